#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quendaro {

// Owner changes of CLIPBOARD seen by the watcher since it started. Only the
// watcher thread writes it.
extern std::atomic<std::uint64_t> CHANGE_COUNTER;

struct WatcherStartedFlag {
  std::mutex mutex;
  bool started = false;
};
// Guards the single start of the watcher thread.
extern WatcherStartedFlag WATCHER_STARTED;

// Current value of CHANGE_COUNTER; the first call starts the watcher thread.
std::uint64_t clipboard_change_count();

// Body of the watcher thread: subscribes to CLIPBOARD owner changes through
// XFIXES and counts them, reconnecting every 2 s after a failure.
[[noreturn]] void watch_clipboard_owner();
void watch_clipboard_owner_thread_entry();

}  // namespace quendaro
