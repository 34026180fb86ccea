#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "x11/session.hpp"

namespace quendaro {

// A window to hand focus back to and to paste into.
struct Focus {
  std::uint32_t window = 0;
  friend bool operator==(const Focus&, const Focus&) = default;
};

// "Focus(123)"; for an optional: "Some(Focus(123))" or "None".
std::string debug_text(const Focus& focus);
std::string debug_text(const std::optional<Focus>& focus);

struct SharedX11Connection {
  std::mutex mutex;
  std::optional<X11Session> session;
  // At exit, under the lock: a detached icon fetch may have used the session
  // last, or may still be using it.
  ~SharedX11Connection() {
    std::lock_guard lock(mutex);
    session.reset();
  }
};
// The one connection for window queries, icon fetches, focus hand-back and
// synthetic keys. Hold the mutex for one whole operation, take no other lock inside.
extern SharedX11Connection X11_SHARED_CONNECTION;

// With X11_SHARED_CONNECTION.mutex held: the session, connecting when the
// slot is empty; nullptr when no connection can be made.
X11Session* shared_session_locked();
// With X11_SHARED_CONNECTION.mutex held: sends GetInputFocus without waiting
// and drops the session when the request cannot be sent.
void check_shared_connection_locked();

std::optional<Focus> active_window();
bool active_window_is_own(std::uint32_t window);
std::optional<std::string> window_class_names(std::uint32_t window);

// GetProperty of a format-32 value; none on any failure or another format.
// Takes no lock: the caller holds X11_SHARED_CONNECTION or owns the session.
std::optional<std::vector<std::uint32_t>> get_property_u32(const X11Session& session, std::uint32_t window,
                                                           std::uint32_t property, std::uint32_t type,
                                                           std::uint32_t long_length);

// Predefined atoms of the core protocol used by the queries.
inline constexpr std::uint32_t kAtomCardinal = 6;
inline constexpr std::uint32_t kAtomString = 31;
inline constexpr std::uint32_t kAtomWindow = 33;
inline constexpr std::uint32_t kAtomWmClass = 67;

}  // namespace quendaro
