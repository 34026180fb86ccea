#include "capture/clipboard_writers.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "history/image.hpp"

namespace quendaro {

ClipboardHandleSlot CLIPBOARD_HANDLE;

namespace {

bool is_uri_safe(unsigned char byte) {
  if (byte < 0x20 || byte >= 0x7F) return false;
  switch (byte) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case ';':
    case '<':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return false;
    default: return true;
  }
}

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

ClipboardHandle* clipboard_handle_locked() {
  auto& slot = CLIPBOARD_HANDLE.handle;
  if (!slot) slot = ClipboardHandle::open();
  return slot ? &*slot : nullptr;
}

void wait_for_clipboard_change(std::uint64_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (;;) {
    if (clipboard_change_count() != before) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  }
}

bool write_clipboard(std::string_view text, std::optional<std::string_view> html) {
  const std::uint64_t before = clipboard_change_count();
  std::vector<ClipboardOffer> offers;
  offers.push_back({"UTF8_STRING", std::string(text)});
  if (html) offers.push_back({"text/html", std::string(*html)});
  bool ok;
  {
    std::lock_guard lock(CLIPBOARD_HANDLE.mutex);
    ClipboardHandle* handle = clipboard_handle_locked();
    ok = handle && handle->set_contents(std::move(offers));
  }
  if (!ok) return false;
  wait_for_clipboard_change(before);
  return true;
}

bool write_image_to_clipboard(std::span<const std::uint8_t> file_bytes) {
  auto image = decode_image(file_bytes);
  if (!image) return false;
  const std::uint64_t before = clipboard_change_count();
  bool ok;
  {
    std::lock_guard lock(CLIPBOARD_HANDLE.mutex);
    ClipboardHandle* handle = clipboard_handle_locked();
    ok = handle && handle->set_image(image->width, image->height, image->pixels);
  }
  if (!ok) return false;
  wait_for_clipboard_change(before);
  return true;
}

std::string file_uri_for_path(std::string_view canonical_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + canonical_path.size());
  for (char ch : canonical_path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (is_uri_safe(byte)) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0xF]);
    }
  }
  return uri;
}

std::optional<std::string> uri_list_for_paths(std::span<const std::string> paths) {
  std::string list;
  bool any = false;
  for (const auto& path : paths) {
    auto canonical = canonical_path(path);
    if (!canonical) continue;  // gone since it was copied: skipped silently
    if (any) list += "\r\n";
    list += file_uri_for_path(*canonical);
    any = true;
  }
  if (!any) return std::nullopt;
  return list;
}

bool write_files_to_clipboard(std::span<const std::string> paths) {
  const std::uint64_t before = clipboard_change_count();
  bool ok = false;
  {
    std::lock_guard lock(CLIPBOARD_HANDLE.mutex);
    ClipboardHandle* handle = clipboard_handle_locked();
    if (!handle) return false;
    auto list = uri_list_for_paths(paths);
    if (!list) return false;
    std::vector<ClipboardOffer> offers;
    offers.push_back({"text/uri-list", std::move(*list)});
    ok = handle->set_contents(std::move(offers));
  }
  if (!ok) return false;
  wait_for_clipboard_change(before);
  return true;
}

}  // namespace quendaro
