#include "capture/paste_worker.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "capture/paste_keys.hpp"
#include "util/desktop.hpp"
#include "util/log.hpp"
#include "x11/keys.hpp"

extern char** environ;

namespace quendaro {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs a program by its bare name with inherited standard streams; true on exit status 0.
bool run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Expected<void> paste_on_wayland_without_target() {
  if (find_in_path("wtype") && run_tool({"wtype", "-M", "ctrl", "v", "-m", "ctrl"})) return {};
  if (find_in_path("ydotool") && run_tool({"ydotool", "key", "29:1", "47:1", "47:0", "29:0"})) return {};
  return Unexpected{std::string(kPasteWaylandCopied)};
}

// The whole key sequence under one hold of the shared connection, so no
// other user of it can interleave requests with the key events.
bool send_paste_keys(bool terminal) {
  std::lock_guard lock(X11_SHARED_CONNECTION.mutex);
  X11Session* session = shared_session_locked();
  if (!session) return false;
  bool ok = [&] {
    auto v = keycode_for_keysym(*session, kKeysymV);
    auto ctrl = keycode_for_keysym(*session, kKeysymControlL);
    auto shift = keycode_for_keysym(*session, kKeysymShiftL);
    if (!v || !ctrl || !shift) return false;
    auto held = query_keymap(*session);
    if (!held) return false;
    PasteKeycodes codes{*v, *ctrl, *shift, keycode_for_keysym(*session, kKeysymShiftR)};
    for (const KeyEvent& e : paste_key_sequence(codes, *held, terminal)) {
      if (!send_fake_key(*session, e.press ? KeyAction::press : KeyAction::release, e.keycode)) return false;
    }
    return sync_with_server(*session);
  }();
  if (!ok) check_shared_connection_locked();
  return ok;
}

}  // namespace

Expected<void> auto_paste(std::optional<Focus> target, Clock::time_point started, const ShortcutPause& pause) {
  if (target) {
    const auto deadline = Clock::now() + 600ms;
    for (;;) {
      if (active_window() == target) break;
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(4ms);
    }
    std::this_thread::sleep_for(45ms);
  } else {
    std::this_thread::sleep_for(80ms);
  }
  const std::optional<Focus> frontmost = active_window();

  Expected<void> result;
  bool keys_needed = true;
  bool terminal = false;
  if (target) {
    auto cls = window_class_names(target->window);
    terminal = cls && is_terminal_class(*cls);
  } else if (is_wayland()) {
    result = paste_on_wayland_without_target();
    keys_needed = false;
  }
  if (keys_needed) {
    if (pause.suspend) pause.suspend();
    if (!send_paste_keys(terminal)) result = Unexpected{std::string(kPasteSendFailed)};
    if (pause.resume) pause.resume();
  }

  const auto now = Clock::now();
  const uint64_t after_ms =
      now < started ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  write_log_line(paste_log_line(target, frontmost, after_ms, result));
  return result;
}

}  // namespace quendaro
