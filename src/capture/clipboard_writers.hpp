#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace quendaro {

struct ClipboardHandleSlot {
  std::mutex mutex;
  std::optional<ClipboardHandle> handle;
};
// The clipboard-library handle shared by the writers and the capture loop's
// reads; made on first use, kept until the process ends. Never read the
// change counter while holding it.
extern ClipboardHandleSlot CLIPBOARD_HANDLE;

// With CLIPBOARD_HANDLE.mutex held: the handle, made when the slot is empty;
// nullptr when it cannot be made (the next use tries again).
ClipboardHandle* clipboard_handle_locked();

// Offers the text as UTF8_STRING, and the HTML unchanged as text/html when given.
bool write_clipboard(std::string_view text, std::optional<std::string_view> html = std::nullopt);
// Decodes an image file (format by content) and offers it as an RGBA PNG.
bool write_image_to_clipboard(std::span<const std::uint8_t> file_bytes);
// Offers the existing files, canonicalised, as a CR LF separated text/uri-list.
bool write_files_to_clipboard(std::span<const std::string> paths);
// Returns once the change counter differs from `before`, or after 100 ms.
void wait_for_clipboard_change(std::uint64_t before);

// "file://" and the path's bytes with the URI-unsafe ones as %XX.
std::string file_uri_for_path(std::string_view canonical_path);
// The URIs of the paths that still exist, in order, joined by CR LF; none when no path exists.
std::optional<std::string> uri_list_for_paths(std::span<const std::string> paths);

// The count of the program's own last clipboard write, so that the capture
// loop can skip exactly that change. The application state holds one.
struct SelfWrittenChange {
  std::mutex mutex;
  std::optional<std::uint64_t> count;
};

// Holds the lock for a write of the program's own; record() stores the
// change counter's value. A caller that gives up before writing may leave
// without recording.
class SelfWrittenScope {
 public:
  explicit SelfWrittenScope(SelfWrittenChange& change) : change_(change), lock_(change.mutex) {}
  void record() { change_.count = clipboard_change_count(); }

 private:
  SelfWrittenChange& change_;
  std::lock_guard<std::mutex> lock_;
};

// Runs a writer under the lock and records the counter whatever it returned.
template <class Write>
auto write_as_self(SelfWrittenChange& change, Write&& write) {
  SelfWrittenScope scope(change);
  auto result = std::forward<Write>(write)();
  scope.record();
  return result;
}

// For the capture loop: true when `count` is the program's own last write.
inline bool is_self_written(SelfWrittenChange& change, std::uint64_t count) {
  std::lock_guard lock(change.mutex);
  return change.count == count;
}

}  // namespace quendaro
