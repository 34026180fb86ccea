/*
 * Holds one xcb connection plus the atoms the program needs, and builds such a session from
 * scratch. x11_connect opens the display, finds the root of the chosen screen, then sends every
 * InternAtom request before reading any reply, so the round trips overlap rather than run one
 * after another. The move operations hand the connection pointer over and null the source, so
 * exactly one session disconnects it. intern_atom does the same lookup for a single name later on.
 * Every failure gives an empty optional.
 */
#include "x11/session.hpp"

#include "x11/display.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace quendaro {

// The fields start at their defaults, so assignment finds a null connection and closes nothing
// first.
X11Session::X11Session(X11Session&& other) noexcept { *this = std::move(other); }

X11Session& X11Session::operator=(X11Session&& other) noexcept {
  if (this != &other) {
    // The target's own connection must be closed before being overwritten, or it would leak.
    if (connection) xcb_disconnect(connection);
    // Nulling the source stops its destructor from disconnecting the connection now owned here;
    // the atom fields below are plain copies.
    connection = std::exchange(other.connection, nullptr);
    root = other.root;
    clipboard_atom = other.clipboard_atom;
    targets_atom = other.targets_atom;
    own_targets_atom = other.own_targets_atom;
    active_window_atom = other.active_window_atom;
    wm_icon_atom = other.wm_icon_atom;
    wm_pid_atom = other.wm_pid_atom;
    password_hint_atom = other.password_hint_atom;
    screen_number = other.screen_number;
  }
  return *this;
}

X11Session::~X11Session() {
  if (connection) xcb_disconnect(connection);
}

// Walks the setup's screen list up to screen_number; for example, index 1 with a single screen
// runs off the list and returns nullptr.
const xcb_screen_t* X11Session::screen() const {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == screen_number) return it.data;
  }
  return nullptr;
}

std::optional<std::uint32_t> intern_atom(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_intern_atom_reply(connection, cookie, &error);
  std::optional<std::uint32_t> atom;
  // An atom of NONE counts as failure just like an error reply.
  if (reply && !error && reply->atom != XCB_ATOM_NONE) atom = reply->atom;
  std::free(reply);
  std::free(error);
  return atom;
}

namespace {

// The order here fixes the indices read back into atoms[0] to atoms[6] below.
constexpr std::array<std::string_view, 7> kAtomNames = {
    "CLIPBOARD",    "TARGETS",     "QUENDARO_TARGETS",          "_NET_ACTIVE_WINDOW",
    "_NET_WM_ICON", "_NET_WM_PID", "x-kde-passwordManagerHint",
};

}  // namespace

std::optional<X11Session> x11_connect() {
  int screen_number = 0;
  xcb_connection_t* connection = x11_open_display(&screen_number);
  if (!connection) return std::nullopt;
  X11Session session;
  session.connection = connection;  // closed by the session on every failure below
  session.screen_number = screen_number;
  if (xcb_connection_has_error(connection)) return std::nullopt;

  const xcb_screen_t* screen = session.screen();
  if (!screen) return std::nullopt;
  session.root = screen->root;

  // Sending all requests first lets one wait cover every reply.
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kAtomNames[i].size()), kAtomNames[i].data());
  }
  std::array<std::uint32_t, kAtomNames.size()> atoms{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_intern_atom_reply(connection, cookies[i], &error);
    const bool ok = reply && !error && reply->atom != XCB_ATOM_NONE;
    if (ok) atoms[i] = reply->atom;
    std::free(reply);
    std::free(error);
    if (!ok) {
      // Marks the unread cookies as discarded so xcb drops their replies instead of queueing them.
      for (std::size_t j = i + 1; j < kAtomNames.size(); ++j) xcb_discard_reply(connection, cookies[j].sequence);
      return std::nullopt;
    }
  }
  session.clipboard_atom = atoms[0];
  session.targets_atom = atoms[1];
  session.own_targets_atom = atoms[2];
  session.active_window_atom = atoms[3];
  session.wm_icon_atom = atoms[4];
  session.wm_pid_atom = atoms[5];
  session.password_hint_atom = atoms[6];
  return session;
}

}  // namespace quendaro
