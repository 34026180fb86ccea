#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "history/snapshot.hpp"
#include "util/events.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

class History;
class ClipboardHandle;
struct SelfWrittenChange;

inline constexpr std::chrono::milliseconds kCapturePeriod{400};

// What the capture loop needs of the application, passed in narrowly.
struct CaptureContext {
  History& history;
  EmitFn emit;
  // The settings snapshot (captureImages, historyLimit) and the starts of
  // text recognition and link previews for newly stored clips.
  AfterStoreHooks hooks;
  // The program's own clipboard writes: the writer holds its lock across
  // the write and stores the change count it caused.
  SelfWrittenChange& self_written_change;
  // Remembers the last active window that is not one of the program's own.
  std::function<void(Focus)> note_foreign_window;
};

// Turns CLIPBOARD owner changes into history clips: texts (with HTML), file
// lists and images, de-duplicated, masked, named after their source.
class CaptureLoop {
 public:
  // Makes the loop's own image handle and reads the change counter once, so
  // what is on the clipboard now is not captured until it changes.
  explicit CaptureLoop(CaptureContext context);
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  // One pass without the sleep: notes the active foreign window, then
  // examines a change of the counter not seen before.
  void run_pass();

  // Sleeps a period, runs a pass, and again, until `stop` is requested (the
  // program never requests it; the loop sees it at its next wake).
  void run(std::stop_token stop = {});

 private:
  void store_file_list(std::vector<std::string> paths, const std::optional<SourceApp>& source, std::uint64_t limit);
  void store_text(std::string text, std::optional<std::string> html, const std::optional<SourceApp>& source,
                  std::uint64_t limit);
  void store_image(const std::optional<SourceApp>& source, std::uint64_t limit);

  CaptureContext context_;
  std::uint64_t last_seen_count_ = 0;
  // Whose the active window was at the last pass: a window's owner never
  // changes, so only a new active window costs a second round trip.
  std::uint32_t last_active_window_ = 0;
  bool last_active_is_own_ = false;
  std::unique_ptr<ClipboardHandle> image_handle_;  // absent for the whole run when it could not be made
};

// Starts the loop on a detached thread that runs for the rest of the
// process. A thread that cannot be started is fatal.
void start_capture_loop(CaptureContext context);

}  // namespace quendaro
