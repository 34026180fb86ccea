#pragma once
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "history/image.hpp"
#include "history/snapshot.hpp"
#include "util/events.hpp"
#include "util/expected.hpp"

namespace quendaro {

class History;

inline constexpr std::chrono::seconds kScreenshotTick{1};
// A file younger than this may still be being written.
inline constexpr std::chrono::milliseconds kScreenshotSettleTime{400};
// Files larger than this are skipped unread: the capture loop takes no
// clipboard transfer beyond it either.
inline constexpr std::uint64_t kMaxScreenshotFileBytes = std::uint64_t{512} << 20;

// Wakes a watcher that sleeps while copyScreenshots is off. The settings
// change calls notify() after storing the new record.
class ScreenshotWake {
 public:
  void notify();
  // The count of notifications so far.
  std::uint64_t seen() const;
  // Waits until a notification beyond `seen` or a stop request; true when
  // notified.
  bool wait_beyond(std::uint64_t seen, std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any notified_;
  std::uint64_t count_ = 0;
};

// The process-wide wake of the program's watcher.
ScreenshotWake& screenshot_wake();

// What the watcher needs of the application, passed in narrowly.
struct ScreenshotWatcherContext {
  History& history;
  EmitFn emit;
  // The settings snapshot (copyScreenshots, historyLimit) and the start of
  // text recognition for a newly stored screenshot.
  AfterStoreHooks hooks;
  // Puts the image file on the clipboard as the program's own change, so the
  // capture loop does not take it in again.
  std::function<void(std::span<const std::uint8_t> file_bytes)> write_to_clipboard_as_own;
  // Decoded size (RGBA bytes) above which a file is skipped: anyone can drop
  // a file into the pictures folder. The program passes the limit the
  // capture loop applies to clipboard images.
  std::uint64_t max_decoded_bytes = 0;
  // Where the pictures folder is, asked anew at every tick.
  std::function<std::filesystem::path()> pictures_folder;
  // Now, by the wall clock (file times are compared with it).
  std::function<timespec()> wall_clock;
  // Without it the watcher looks every tick also while the setting is off.
  ScreenshotWake* wake = nullptr;
  // Only regular files up to this size are read.
  std::uint64_t max_file_bytes = kMaxScreenshotFileBytes;
};

// Copies new screenshot files from the pictures folder and its
// "Screenshots" subfolder into the history and onto the clipboard while
// copyScreenshots is on. Only files modified after the watcher started (or
// after the setting was last seen off) are taken, each path at most once.
class ScreenshotWatcher {
 public:
  // Empty pictures_folder and wall_clock are filled with the real ones.
  explicit ScreenshotWatcher(ScreenshotWatcherContext context);

  // One look into both folders (what follows each sleep). False when the
  // setting was off, so nothing was looked at.
  bool tick();

  // Sleeps `period` on the monotonic clock, looks, and again, until `stop`
  // is requested (the program never requests it). While the setting is off
  // it sleeps until the wake is notified instead; only files modified after
  // that are taken.
  void run(std::chrono::nanoseconds period = kScreenshotTick, std::stop_token stop = {});

 private:
  void look_into(const std::filesystem::path& folder);
  void examine(const std::filesystem::path& folder, std::string_view holder, int folder_fd, const char* name);
  void take(const std::filesystem::path& path);

  ScreenshotWatcherContext context_;
  timespec start_time_{};
  std::unordered_set<std::string> seen_;
};

// The folder xdg-user-dir names for PICTURES when it names an existing one
// other than the home folder, else home joined with "Pictures".
std::filesystem::path find_pictures_folder();

// True when the file name (lower-cased) holds "screenshot", or the file lies
// in a folder named exactly "Screenshots".
bool looks_like_screenshot(std::string_view folder_name, std::string_view file_name);

// True for the extensions png, jpg, jpeg and webp in any case.
bool has_screenshot_extension(std::string_view file_name);

// Decodes an image file of any format the decoder knows by content, refusing
// one whose decoded RGBA pixels would exceed `max_bytes`; the size is read
// from the header before any pixel memory is taken.
Expected<RgbaImage> decode_image_within(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes);

// The watcher's thread body: never returns.
[[noreturn]] void watch_screenshots(ScreenshotWatcherContext context);

// Runs watch_screenshots on a detached thread for the rest of the process. A thread
// that cannot be started ends the program.
void start_screenshot_watcher(ScreenshotWatcherContext context);

}  // namespace quendaro
