/*
 * Polls the clipboard change counter on its own thread and turns each new change into a history
 * clip. Each pass first records the active window when it isn't one of the program's own. It then
 * skips changes the program wrote itself and changes that offer a password hint. A change is read
 * once through the shared handle: a file list wins over text, and text wins over an image, which
 * is read through the loop's own handle. A repeat moves the existing clip to the top instead of
 * inserting a new one.
 */
#include "capture/capture_loop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "capture/clipboard_contents.hpp"
#include "capture/clipboard_writers.hpp"
#include "capture/masking.hpp"
#include "capture/password_hint.hpp"
#include "capture/source_app.hpp"
#include "capture/unicode_text.hpp"
#include "history/history.hpp"
#include "history/image_store.hpp"
#include "util/log.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace quendaro {

namespace {

// Reads text, HTML and the file list through the shared handle, making the
// handle first when there is none; nothing when it cannot be made.
ClipboardContents read_through_shared_handle() {
  // The shared handle's mutex is held for the whole read, so no other user of the handle
  // interleaves requests.
  std::lock_guard lock(CLIPBOARD_HANDLE.mutex);
  ClipboardHandle* handle = clipboard_handle_locked();
  if (!handle) return {};
  return read_clipboard_contents(*handle);
}

}  // namespace

CaptureLoop::CaptureLoop(CaptureContext context) : context_(std::move(context)) {
  // If the handle can't be opened, image_handle_ stays null and images are never stored.
  if (auto handle = ClipboardHandle::open()) image_handle_ = std::make_unique<ClipboardHandle>(std::move(*handle));
  last_seen_count_ = clipboard_change_count();
}

CaptureLoop::~CaptureLoop() = default;

void CaptureLoop::run(std::stop_token stop) {
  // A plain sleep is the one system call a quiet pass needs for its wake; a
  // stop is seen at the next wake.
  while (!stop.stop_requested()) {
    // Because the sleep comes first, the first check happens one period, 400 ms, after start.
    std::this_thread::sleep_for(kCapturePeriod);
    if (stop.stop_requested()) return;
    run_pass();
  }
}

void CaptureLoop::run_pass() {
  if (const auto active = active_window()) {
    if (active->window != last_active_window_) {
      last_active_window_ = active->window;
      last_active_is_own_ = active_window_is_own(active->window);
    }
    if (!last_active_is_own_) context_.note_foreign_window(*active);
  }

  const std::uint64_t count = clipboard_change_count();
  if (count == last_seen_count_) return;
  // Consumed before the test, so a skipped change is never examined again.
  last_seen_count_ = count;
  // Own writes and password-hinted content are skipped; the count was already consumed, so they
  // are not looked at again.
  if (is_self_written(context_.self_written_change, count)) return;
  if (offers_password_hint()) return;

  ClipboardContents contents = read_through_shared_handle();

  std::optional<SourceApp> source;
  // The active window is queried again after the read; without class names the clip has no source.
  if (const auto active = active_window()) {
    if (const auto window_class = window_class_names(active->window)) {
      source = source_app_for_window(*window_class, active->window);
      ensure_app_icon(context_.history, *source);
    }
  }

  const Settings settings = context_.hooks.settings();
  // Order: a non-empty file list first, then text that isn't only Unicode white space, then an
  // image, only when captureImages is on and the owner may offer one.
  if (!contents.file_paths.empty()) {
    store_file_list(std::move(contents.file_paths), source, settings.historyLimit);
  } else if (contents.text && !trim_unicode_white_space(*contents.text).empty()) {
    store_text(std::move(*contents.text), std::move(contents.html), source, settings.historyLimit);
  } else if (settings.captureImages && image_handle_ && contents.image_may_be_offered) {
    store_image(source, settings.historyLimit);
  }
}

namespace {

// Every new clip takes a fresh id from the history; the source's name and bundle are copied only
// when known.
Clip new_clip(History& history, ClipKind kind, std::string text, const std::optional<SourceApp>& source) {
  Clip clip;
  clip.id = history.take_id();
  clip.kind = kind;
  clip.text = std::move(text);
  if (source) {
    clip.source_app = source->name;
    clip.source_bundle = source->bundle;
  }
  return clip;
}

// Moves the first clip that `equal` accepts to the top. Returns whether one
// was found.
template <typename Equal>
bool move_equal_clip_to_top(History& history, const Equal& equal) {
  return history.move_first_to_top(equal);
}

}  // namespace

void CaptureLoop::store_file_list(std::vector<std::string> paths, const std::optional<SourceApp>& source,
                                  std::uint64_t limit) {
  History& history = context_.history;
  // A file clip counts as equal only when its whole path list matches, in order.
  const bool moved = move_equal_clip_to_top(
      history, [&](const Clip& clip) { return clip.kind == ClipKind::file && clip.file_paths == paths; });
  if (moved) {
    // A moved clip passes nullopt, since nothing was inserted.
    after_clip_stored(history, context_.emit, context_.hooks, std::nullopt);
    return;
  }
  Clip clip = new_clip(history, ClipKind::file, file_list_text(paths), source);
  clip.file_paths = std::move(paths);
  const Clip stored = insert_clip(history, std::move(clip), RichData{}, limit);
  after_clip_stored(history, context_.emit, context_.hooks, stored);
}

void CaptureLoop::store_text(std::string text, std::optional<std::string> html, const std::optional<SourceApp>& source,
                             std::uint64_t limit) {
  History& history = context_.history;
  if (history.move_text_to_top(text)) {
    after_clip_stored(history, context_.emit, context_.hooks, std::nullopt);
    return;
  }
  // Masking is worked out from the raw text before the text is moved into the clip.
  std::optional<std::string> masked = mask_sensitive(text);
  Clip clip = new_clip(history, ClipKind::text, std::move(text), source);
  clip.masked = std::move(masked);
  RichData rich;
  rich.html = std::move(html);
  const Clip stored = insert_clip(history, std::move(clip), rich, limit);
  after_clip_stored(history, context_.emit, context_.hooks, stored);
}

void CaptureLoop::store_image(const std::optional<SourceApp>& source, std::uint64_t limit) {
  // Only the image target is asked for. An unreadable or undecodable image is dropped silently,
  // while a storage failure is logged.
  const auto png = image_handle_->read({kImageTarget});
  if (!png) return;
  auto image = decode_png_rgba(png->bytes);
  if (!image) return;
  auto result = store_image_clip(context_.history, std::move(*image), std::nullopt, source, limit);
  if (!result) {
    write_error_line("failed to store image: " + result.error());
    return;
  }
  after_clip_stored(context_.history, context_.emit, context_.hooks, *result);
}

void start_capture_loop(CaptureContext context) {
  try {
    // The thread owns the context and the loop. It is detached, so nothing joins it and run gets
    // an empty stop token.
    std::thread([context = std::move(context)]() mutable {
      CaptureLoop loop(std::move(context));
      loop.run();
    }).detach();
  } catch (const std::system_error& error) {
    write_error_line(std::string("failed to start the capture loop: ") + error.what());
    // _Exit ends the process at once without running exit handlers.
    std::_Exit(1);
  }
}

}  // namespace quendaro
