// A CLIPBOARD owner for tests, built directly on xcb so it can misbehave on
// purpose. Prints "ready <window>" once it owns the selection and serves
// until it loses it or is killed.
//
//   quendaro_test_owner [options]
//     --text TARGET=VALUE       offer VALUE under TARGET
//     --file TARGET=PATH        offer the file's bytes
//     --garbage TARGET=SIZE     offer SIZE pseudo-random bytes
//     --silent TARGET           list TARGET but never answer it ("*": answer nothing at all)
//     --refuse TARGET           answer TARGET with a refusal (TARGETS included)
//     --die-mid-incr TARGET=SIZE  start an INCR transfer of SIZE bytes, exit after the first chunk
//     --password-hint           also offer x-kde-passwordManagerHint ("secret")
//     --chunk N                 INCR chunk size and threshold (default 65536)
//     --stay                    keep running after losing the selection
//     --log-requests            print "request TARGET" for every conversion asked of it
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xcb_peer.hpp"

namespace {

// One target this owner serves; die_mid_incr forces an INCR transfer however few bytes there are.
struct Offer {
  std::string target;
  std::string bytes;
  bool die_mid_incr = false;
};

using quendaro::peer::atom;

// Splits at the first =, so a value may hold more of them; an argument without = is all target
// with an empty value.
std::pair<std::string, std::string> split_pair(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos) return {arg, ""};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// A 32-bit xorshift sequence from a fixed seed, so the same SIZE gives the same bytes on every
// run.
std::string garbage(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& ch : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  return out;
}

// One INCR transfer in progress: where the next chunk goes, under which type, and how many bytes
// of the offer are already sent.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  const Offer* offer;
  std::size_t offset;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Offer> offers;
  std::set<std::string> silent;
  std::set<std::string> refused;
  std::size_t chunk = 65536;
  bool stay = false;
  bool log_requests = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the following argument as this option's value; an option at the very end exits with
    // status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--text") {
      auto [t, v] = split_pair(next());
      offers.push_back({t, v});
    } else if (arg == "--file") {
      auto [t, path] = split_pair(next());
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      offers.push_back({t, ss.str()});
    } else if (arg == "--garbage") {
      auto [t, size] = split_pair(next());
      offers.push_back({t, garbage(std::stoul(size))});
    } else if (arg == "--silent") {
      std::string t = next();
      silent.insert(t);
      // A silent target still appears in TARGETS through an empty offer; * does not, since it
      // mutes every request.
      if (t != "*") offers.push_back({t, ""});
    } else if (arg == "--refuse") {
      refused.insert(next());
    } else if (arg == "--die-mid-incr") {
      auto [t, size] = split_pair(next());
      offers.push_back({t, garbage(std::stoul(size)), true});
    } else if (arg == "--password-hint") {
      offers.push_back({"x-kde-passwordManagerHint", "secret"});
    } else if (arg == "--chunk") {
      chunk = std::stoul(next());
    } else if (arg == "--stay") {
      stay = true;
    } else if (arg == "--log-requests") {
      log_requests = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = quendaro::peer::connect_default_screen(c);
  if (!screen) return 1;
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"), incr = atom(c, "INCR");
  std::map<xcb_atom_t, const Offer*> by_atom;
  // offers is not changed after this, so these pointers stay valid; a target given twice keeps its
  // last offer.
  for (const auto& offer : offers) by_atom[atom(c, offer.target)] = &offer;
  std::set<xcb_atom_t> silent_atoms;
  for (const auto& t : silent) silent_atoms.insert(atom(c, t));
  std::set<xcb_atom_t> refused_atoms;
  for (const auto& t : refused) refused_atoms.insert(atom(c, t));

  // A real timestamp for the ownership: from a PropertyNotify on our window.
  xcb_atom_t stamp = atom(c, "TEST_OWNER_STAMP");
  // Appending zero items changes nothing, yet the server still sends a PropertyNotify carrying its
  // current time, which the loop below waits for.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit marks events sent by other clients; masking it lets those match as well.
    bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (found) break;
  }
  xcb_set_selection_owner(c, window, clipboard, time);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  // Ownership is read back, because setting it has no reply and the server ignores it when the
  // time is too old.
  if (!owner || owner->owner != window) return 1;
  std::free(owner);
  std::printf("ready %u\n", window);
  std::fflush(stdout);

  std::vector<Transfer> transfers;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const int type = event->response_type & 0x7f;
    // Losing CLIPBOARD ends the process with status 0 unless --stay was given, in which case
    // requests that still arrive are answered.
    if (type == XCB_SELECTION_CLEAR && !stay) return 0;
    if (type == XCB_SELECTION_REQUEST) {
      auto* req = reinterpret_cast<xcb_selection_request_event_t*>(event);
      if (log_requests) {
        auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, req->target), nullptr);
        if (name) {
          std::printf("request %.*s\n", xcb_get_atom_name_name_length(name), xcb_get_atom_name_name(name));
          std::fflush(stdout);
        }
        std::free(name);
      }
      // A muted request gets no SelectionNotify at all, so its requestor is left waiting.
      const bool mute = silent.count("*") || silent_atoms.count(req->target);
      if (!mute) {
        // A requestor that names no property gets the reply under the target atom.
        xcb_atom_t property = req->property ? req->property : req->target;
        bool ok = true;
        if (refused_atoms.count(req->target)) {
          ok = false;
        } else if (req->target == targets) {
          // TARGETS lists itself first, then every offer in atom order, silent ones included; a
          // refused target appears only if it is also offered.
          std::vector<xcb_atom_t> list{targets};
          for (auto& [a, o] : by_atom) list.push_back(a);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32, list.size(),
                              list.data());
        } else if (auto found = by_atom.find(req->target); found != by_atom.end()) {
          const Offer* offer = found->second;
          // Larger offers go incrementally: the INCR property announces the total, and each time
          // the requestor deletes the property the next chunk follows. With chunk 65536, a
          // 150000-byte offer goes as 65536, 65536 and 18928 bytes, then an empty chunk.
          if (offer->bytes.size() > chunk || offer->die_mid_incr) {
            const std::uint32_t pmask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Event masks are kept per client, so this subscribes this connection to the requestor
            // window's property changes without altering what the requestor receives.
            xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, &pmask);
            std::uint32_t size = offer->bytes.size();
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, incr, 32, 1, &size);
            transfers.push_back({req->requestor, property, req->target, offer, 0});
          } else {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8, offer->bytes.size(),
                                offer->bytes.data());
          }
        } else {
          ok = false;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = req->time;
        notify.requestor = req->requestor;
        notify.selection = req->selection;
        notify.target = req->target;
        // A refusal or an unknown target is answered with property None.
        notify.property = ok ? property : XCB_NONE;
        xcb_send_event(c, 0, req->requestor, 0, reinterpret_cast<const char*>(&notify));
        xcb_flush(c);
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(event);
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        Transfer& t = transfers[i];
        // Only a deletion of this transfer's property on its own requestor window advances it.
        if (pn->state != XCB_PROPERTY_DELETE || pn->window != t.requestor || pn->atom != t.property) continue;
        // Once the offset reaches the end, n is 0 and the empty write marks the end of the
        // transfer.
        const std::size_t n = std::min(chunk, t.offer->bytes.size() - t.offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, n,
                            t.offer->bytes.data() + t.offset);
        xcb_flush(c);
        t.offset += n;
        // Exits right after the first chunk is flushed, leaving the requestor with an unfinished
        // transfer.
        if (t.offer->die_mid_incr) std::_Exit(0);
        // Only the first matching transfer advances per event, and a transfer is dropped once its
        // empty chunk has gone out.
        if (n == 0) transfers.erase(transfers.begin() + i);
        break;
      }
    }
    std::free(event);
  }
  return 0;
}
