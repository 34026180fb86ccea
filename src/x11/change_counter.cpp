/*
 * Counts CLIPBOARD owner changes on a background thread. clipboard_change_count starts that thread
 * once under WATCHER_STARTED's mutex and returns the counter. The thread connects, subscribes
 * through XFIXES and adds one per notification until the connection ends. It then logs, waits 2 s
 * and starts again, forever.
 */
#include "x11/change_counter.hpp"

#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "util/log.hpp"
#include "x11/session.hpp"

namespace quendaro {

std::atomic<std::uint64_t> CHANGE_COUNTER{0};
WatcherStartedFlag WATCHER_STARTED;

namespace {

// Subscribes the session to CLIPBOARD owner changes; the XFIXES event base on success.
std::optional<std::uint8_t> subscribe(const X11Session& session) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(session.connection, &xcb_xfixes_id);
  if (!ext || !ext->present) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  // The XFIXES protocol needs QueryVersion before its other requests; the reply and error are
  // freed either way.
  auto* version =
      xcb_xfixes_query_version_reply(session.connection, xcb_xfixes_query_version(session.connection, 5, 0), &error);
  const bool ok = version && !error;
  std::free(version);
  std::free(error);
  if (!ok) return std::nullopt;
  auto cookie = xcb_xfixes_select_selection_input_checked(session.connection, session.root, session.clipboard_atom,
                                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  // Any error of the subscription is discarded, not awaited.
  xcb_discard_reply(session.connection, cookie.sequence);
  if (xcb_flush(session.connection) <= 0) return std::nullopt;
  return ext->first_event;
}

void count_until_disconnected(const X11Session& session, std::uint8_t first_event) {
  // Extension events are numbered from the base the server assigned; the mask below drops the
  // sent-event bit.
  const std::uint8_t notify = first_event + XCB_XFIXES_SELECTION_NOTIFY;
  // A null event means the connection broke, which ends the count.
  while (xcb_generic_event_t* event = xcb_wait_for_event(session.connection)) {
    if ((event->response_type & 0x7f) == notify) CHANGE_COUNTER.fetch_add(1, std::memory_order_relaxed);
    std::free(event);
  }
}

void sleep_full(std::chrono::steady_clock::duration duration) {
  // sleep_until resumes after interruptions until the deadline.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

}  // namespace

void watch_clipboard_owner() {
  for (;;) {
    {
      // The block ends the session's life before the log line and the wait.
      std::optional<X11Session> session = x11_connect();
      if (session) {
        if (auto first_event = subscribe(*session)) count_until_disconnected(*session, *first_event);
      }
    }
    write_log_line("lost the X11 connection for the clipboard; retrying");
    sleep_full(std::chrono::seconds(2));
  }
}

void watch_clipboard_owner_thread_entry() { watch_clipboard_owner(); }

std::uint64_t clipboard_change_count() {
  std::lock_guard lock(WATCHER_STARTED.mutex);
  if (!WATCHER_STARTED.started) {
    WATCHER_STARTED.started = true;
    try {
      // The thread is detached: it never returns, and the counter is its only output, read with
      // relaxed order.
      std::thread(watch_clipboard_owner_thread_entry).detach();
    } catch (const std::system_error& error) {
      write_error_line(std::string("failed to start the clipboard watcher thread: ") + error.what());
      // _Exit ends the process without running destructors or exit handlers.
      std::_Exit(1);
    }
  }
  return CHANGE_COUNTER.load(std::memory_order_relaxed);
}

}  // namespace quendaro
