// The script every page gets at document start: window.__QUENDARO__.
#include <glib.h>

#include <nlohmann/json.hpp>

#include "shell/native_window.hpp"
#include "shell/uri_scheme.hpp"

namespace quendaro {
namespace {

// Replies from the back end are strings: "J<json>" carries the JSON text
// itself; large payloads come as a reference: "P<id>" is pushed separately by
// the web process extension (_payload) as the value it parsed, "F<id>" waits
// at <origin>/__ipc/<id>. Either way one JSON text is parsed instead of values
// being converted one by one.
constexpr const char* kBridge = R"JS(
(() => {
  if (window.__QUENDARO__) return;
  const handler = window.webkit.messageHandlers.quendaro;
  const listeners = new Map();
  let nextListener = 1;
  let eventQueue = Promise.resolve();

  // Pushed payloads, parsed by the web process extension: id -> { value }
  // that arrived first, or a waiting { resolve }.
  const pushed = new Map();
  const unwanted = new Set();
  const pushedPayload = (id) => new Promise((resolve) => {
    const entry = pushed.get(id);
    pushed.delete(id);
    if (entry && 'value' in entry) resolve(entry.value);
    else pushed.set(id, { resolve });
  });
  const payloadArrived = (id, value) => {
    if (unwanted.delete(id)) return;
    const waiter = pushed.get(id);
    if (waiter && 'resolve' in waiter) {
      pushed.delete(id);
      waiter.resolve(value);
    } else {
      pushed.set(id, { value });
    }
  };
  const fetchPayload = (id, drop) =>
    fetch(ORIGIN + '/__ipc/' + id + (drop ? '?drop' : ''), { cache: 'no-store' }).then((r) => {
      if (!r.ok) throw new Error('payload ' + id + ' is no longer available');
      return drop ? null : r.json();
    });
  const payloadRef = (ref, wanted) => {
    const id = Number(ref.slice(1));
    if (ref.charCodeAt(0) === 70) return fetchPayload(id, !wanted);
    if (wanted) return pushedPayload(id);
    if (pushed.has(id)) pushed.delete(id); else unwanted.add(id);
    return Promise.resolve(null);
  };

  const decode = (reply) => {
    if (typeof reply !== 'string' || reply.length === 0) return null;
    if (reply.charCodeAt(0) === 74) return JSON.parse(reply.slice(1));
    return payloadRef(reply, true);
  };

  const send = (kind, name, args) => {
    let body;
    try {
      body = JSON.stringify({ k: kind, c: String(name), a: args === undefined ? {} : args, t: KEY });
    } catch (e) {
      return Promise.reject(e);
    }
    return handler.postMessage(body).then(decode, (e) => {
      throw e instanceof Error ? e : new Error(String(e));
    });
  };

  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set.values())) {
      try {
        fn({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const api = {
    label: LABEL,
    version: VERSION,
    home: HOME,
    invoke: (cmd, args = {}) => send('invoke', cmd, args),
    shellOp: (name, args = {}) => send('op', name, args),
    listen: (event, handler) =>
      send('op', 'event:listen', { event: String(event) }).then((reply) => {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        if (reply && 'retained' in reply) {
          const payload = reply.retained;
          eventQueue = eventQueue.then(() => {
            try {
              handler({ event, payload });
            } catch (e) {
              console.error(e);
            }
          });
        }
        return () => {
          const set = listeners.get(event);
          if (set && set.delete(id)) {
            if (set.size === 0) listeners.delete(event);
            send('op', 'event:unlisten', { event: String(event), id }).catch(() => {});
          }
        };
      }),
    closeWindow: () => send('op', 'window:close', {}).then(() => undefined),
    _payload: (id, value) => payloadArrived(id, value),
    convertFileSrc: (path, scheme = 'asset') => scheme + '://localhost/' + encodeURIComponent(path),
    // Called by the shell. Events are handed to listeners in the order sent,
    // also when a large one is still being fetched.
    _event: (event, payload, ref) => {
      const wanted = listeners.has(event);
      const p = ref ? payloadRef(ref, wanted) : Promise.resolve(payload);
      eventQueue = eventQueue.then(() => p).then((v) => { if (wanted) dispatch(event, v); }, (e) => console.error(e));
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, '__QUENDARO__', { value: api, writable: false, configurable: false });

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-drag-region')) return;
    if (e.detail === 2) {
      send('op', 'window:internal_toggle_maximize', {}).catch(() => {});
    } else {
      e.preventDefault();
      send('op', 'window:start_dragging', {}).catch(() => {});
    }
  }, true);

  // When the window is activated or deactivated the engine matches :focus and
  // :focus-visible anew but keeps the focused element's computed style: its
  // focus ring stays drawn while the window is inactive, and for good if the
  // focus moves on before it is active again (a hidden window shown again).
  // An attribute that a style rule names makes the engine match the element's
  // rules again; a change of its inline style alone does not.
  const restyle = new CSSStyleSheet();
  restyle.replaceSync('[data-quendaro-restyle] { --quendaro-restyle: 1; }');
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, restyle];
  const restyleFocused = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return;
    el.setAttribute('data-quendaro-restyle', '');
    el.removeAttribute('data-quendaro-restyle');
  };
  window.addEventListener('focus', restyleFocused);
  window.addEventListener('blur', restyleFocused);
})();
)JS";

// The user's home folder, so pages can show paths under it short. Not valid
// UTF-8 (a byte-named folder) is left out rather than sent mangled.
std::string home_folder() {
  // g_get_home_dir's string belongs to GLib, so it is copied into the returned std::string rather
  // than freed.
  const char* home = g_get_home_dir();
  // nlohmann::json's dump() throws on invalid UTF-8 by default, so an unvalidated home path would
  // make page_bridge_script throw; an empty string is sent instead, and the page sees HOME as "".
  if (!home || !g_utf8_validate(home, -1, nullptr)) return "";
  return home;
}

}  // namespace

// Builds the document-start script for one window: an outer arrow function declares LABEL,
// VERSION, HOME, ORIGIN and KEY as constants, then kBridge runs inside it and reads them as free
// names. The constants stay scoped to that function, so the page sees them only through the frozen
// window.__QUENDARO__ object. KEY is sent back as "t" on every message, and handle_message treats
// a message as local only when the window holds that key.
std::string page_bridge_script(const std::string& label, const std::string& version, const std::string& key) {
  // Each value goes through json dump, which yields a quoted, escaped JavaScript string literal. A
  // label such as a"b becomes "a\"b" and cannot end the literal early. kAppOrigin is copied into a
  // std::string first so the json constructor gets a string type.
  std::string s = "(() => { const LABEL = " + nlohmann::json(label).dump() +
                  "; const VERSION = " + nlohmann::json(version).dump() +
                  "; const HOME = " + nlohmann::json(home_folder()).dump() +
                  "; const ORIGIN = " + nlohmann::json(std::string(kAppOrigin)).dump() +
                  "; const KEY = " + nlohmann::json(key).dump() + ";\n";
  // kBridge is itself a self-invoking function that returns early when window.__QUENDARO__ already
  // exists, so running the script twice in one document leaves the first api in place.
  s += kBridge;
  // Closes the outer function opened by the constant declarations and calls it; without it the
  // script would not parse.
  s += "})();\n";
  return s;
}

}  // namespace quendaro
