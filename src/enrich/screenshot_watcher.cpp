#include "enrich/screenshot_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "enrich/child_process.hpp"
#include "enrich/text_recognition.hpp"
#include "history/history.hpp"
#include "history/image_store.hpp"
#include "shell/gobject.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

timespec wall_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// a - b in nanoseconds (file times and now stay far from overflow).
std::int64_t nanos_between(const timespec& a, const timespec& b) {
  return (static_cast<std::int64_t>(a.tv_sec) - b.tv_sec) * kNanosPerSecond + (a.tv_nsec - b.tv_nsec);
}

std::string lower_case(std::string_view valid_utf8) {
  gchar* lowered = g_utf8_strdown(valid_utf8.data(), static_cast<gssize>(valid_utf8.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// Path equality by components, so that "/home/me/" and "/home/me" match.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      if (part.empty() || (part == "." && !out.empty())) continue;
      out.push_back(part.native());
    }
    return out;
  };
  return parts(a) == parts(b);
}

// The last component of a folder path, also when it ends in "/".
std::string folder_name(const std::filesystem::path& folder) {
  std::filesystem::path trimmed = folder;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  return utf8_lossy(trimmed.filename().native());
}

struct HeaderSize {
  bool known = false;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* size = static_cast<HeaderSize*>(data);
  size->known = true;
  size->width = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  size->height = height > 0 ? static_cast<std::uint64_t>(height) : 0;
  // A zero size makes the loader stop before it allocates any pixels.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The image's dimensions as its header states them, fed to the decoder in
// small pieces so that it stops right after the header.
HeaderSize read_header_size(std::span<const std::uint8_t> bytes) {
  HeaderSize size;
  const auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
  constexpr std::size_t kPiece = 4096;
  for (std::size_t offset = 0; offset < bytes.size() && !size.known; offset += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - offset);
    if (!gdk_pixbuf_loader_write(loader.get(), bytes.data() + offset, n, nullptr)) break;
  }
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return size;
}

}  // namespace

void ScreenshotWake::notify() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  notified_.notify_all();
}

std::uint64_t ScreenshotWake::seen() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool ScreenshotWake::wait_beyond(std::uint64_t seen, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return notified_.wait(lock, std::move(stop), [&] { return count_ != seen; });
}

ScreenshotWake& screenshot_wake() {
  static ScreenshotWake wake;
  return wake;
}

Expected<RgbaImage> decode_image_within(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  const HeaderSize size = read_header_size(bytes);
  if (!size.known) return Unexpected{std::string("unrecognised image data")};
  if (size.width == 0 || size.height == 0 || size.width * size.height * 4 > max_bytes)
    return Unexpected{std::string("image too large")};
  return decode_image(bytes);
}

bool looks_like_screenshot(std::string_view folder_name, std::string_view file_name) {
  return folder_name == "Screenshots" || lower_case(file_name).find("screenshot") != std::string::npos;
}

bool has_screenshot_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = lower_case(file_name.substr(dot + 1));
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp";
}

std::filesystem::path find_pictures_folder() {
  const char* home_value = std::getenv("HOME");
  const std::filesystem::path home = home_value ? std::filesystem::path(home_value) : std::filesystem::path();
  if (auto child = start_child({"xdg-user-dir", "PICTURES"}, false)) {
    const std::string output = read_to_end(child->stdout_fd);
    if (wait_for_exit(child->pid) == 0) {
      const std::string decoded = utf8_lossy(output);
      const std::filesystem::path named(std::string(trim_unicode_white_space(decoded)));
      std::error_code ec;
      if (!named.empty() && std::filesystem::is_directory(named, ec) && !same_components(named, home)) return named;
    }
  }
  return home / "Pictures";
}

ScreenshotWatcher::ScreenshotWatcher(ScreenshotWatcherContext context) : context_(std::move(context)) {
  if (!context_.pictures_folder) context_.pictures_folder = find_pictures_folder;
  if (!context_.wall_clock) context_.wall_clock = wall_now;
  start_time_ = context_.wall_clock();
}

void ScreenshotWatcher::run(std::chrono::nanoseconds period, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any period_over;
  while (!stop.stop_requested()) {
    // Waits the whole period on the steady clock; nothing wakes it early.
    std::unique_lock lock(mutex);
    if (period_over.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
    lock.unlock();
    // Counted before the setting is read, so a change stored in between
    // is not slept through.
    const std::uint64_t notified = context_.wake ? context_.wake->seen() : 0;
    if (tick() || !context_.wake) continue;
    // Off: ticking would only move the start time, so the start time is set
    // once the setting changes, and nothing written before that counts.
    if (!context_.wake->wait_beyond(notified, stop)) return;
    start_time_ = context_.wall_clock();
  }
}

bool ScreenshotWatcher::tick() {
  const Settings settings = context_.hooks.settings ? context_.hooks.settings() : Settings{};
  if (!settings.copyScreenshots) {
    start_time_ = context_.wall_clock();
    return false;
  }
  const std::filesystem::path pictures = context_.pictures_folder();
  look_into(pictures / "Screenshots");
  look_into(pictures);
  return true;
}

void ScreenshotWatcher::look_into(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string holder = folder_name(folder);
  const int fd = ::dirfd(dir);
  // readdir gives no way to tell an error from the end: either ends the folder.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    examine(folder, holder, fd, entry->d_name);
  }
  ::closedir(dir);
}

void ScreenshotWatcher::examine(const std::filesystem::path& folder, std::string_view holder, int folder_fd,
                                const char* name) {
  // Old files are turned away on their own metadata, before anything else.
  struct stat own {};
  if (::fstatat(folder_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0 || earlier(own.st_mtim, start_time_)) return;
  const std::string file_name = utf8_lossy(name);
  if (file_name.starts_with('.')) return;

  const std::filesystem::path path = folder / name;
  if (seen_.contains(path.native())) return;
  if (!looks_like_screenshot(holder, file_name) || !has_screenshot_extension(file_name)) return;

  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return;
  // Too young or from the future: perhaps still being written; look again later.
  const std::int64_t age = nanos_between(context_.wall_clock(), target.st_mtim);
  if (age < std::chrono::nanoseconds(kScreenshotSettleTime).count()) return;

  seen_.insert(path.native());
  take(path);
}

void ScreenshotWatcher::take(const std::filesystem::path& path) {
  // Only a regular file within the size cap, opened without blocking: a FIFO
  // named like a screenshot would otherwise hold the watcher for good.
  const auto file = read_regular_file(path, context_.max_file_bytes);
  if (!file) return;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
  auto image = decode_image_within(bytes, context_.max_decoded_bytes);
  if (!image) return;

  // A screenshot has neither icon key nor window, so there is no icon to fetch.
  const SourceApp source{"Screenshot", std::nullopt, std::nullopt};
  const Settings settings = context_.hooks.settings ? context_.hooks.settings() : Settings{};
  auto stored = store_image_clip(context_.history, std::move(*image), path, source, settings.historyLimit);
  if (!stored) {
    write_error_line("failed to store screenshot: " + stored.error());
    return;
  }
  if (context_.write_to_clipboard_as_own) context_.write_to_clipboard_as_own(bytes);
  after_clip_stored(context_.history, context_.emit, context_.hooks, *stored);
}

void watch_screenshots(ScreenshotWatcherContext context) {
  ScreenshotWatcher watcher(std::move(context));
  for (;;) watcher.run();
}

void start_screenshot_watcher(ScreenshotWatcherContext context) {
  try {
    std::thread([context = std::move(context)]() mutable { watch_screenshots(std::move(context)); }).detach();
  } catch (const std::system_error& error) {
    write_error_line(std::string("failed to start the screenshot watcher: ") + error.what());
    std::_Exit(1);
  }
}

}  // namespace quendaro
