// The script every page gets at document start: window.__QUENDARO__.
#include <nlohmann/json.hpp>

#include "shell/native_window.hpp"
#include "shell/uri_scheme.hpp"

namespace quendaro {
namespace {

// Replies from the back end are strings: "J<json>" carries the JSON text
// itself, "F<id>" says the payload waits at <origin>/__ipc/<id> (large
// payloads: fetching and JSON.parse beat converting script values).
constexpr const char* kBridge = R"JS(
(() => {
  if (window.__QUENDARO__) return;
  const handler = window.webkit.messageHandlers.quendaro;
  const listeners = new Map();
  let nextListener = 1;
  let eventQueue = Promise.resolve();

  const fetchPayload = (id, drop) =>
    fetch(ORIGIN + '/__ipc/' + id + (drop ? '?drop' : ''), { cache: 'no-store' }).then((r) => {
      if (!r.ok) throw new Error('payload ' + id + ' is no longer available');
      return drop ? null : r.json();
    });

  const decode = (reply) => {
    if (typeof reply !== 'string' || reply.length === 0) return null;
    if (reply.charCodeAt(0) === 74) return JSON.parse(reply.slice(1));
    return fetchPayload(reply.slice(1), false);
  };

  const send = (kind, name, args) => {
    let body;
    try {
      body = JSON.stringify({ k: kind, c: String(name), a: args === undefined ? {} : args });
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
    invoke: (cmd, args = {}) => send('invoke', cmd, args),
    shellOp: (name, args = {}) => send('op', name, args),
    listen: (event, handler) =>
      send('op', 'event:listen', { event: String(event) }).then(() => {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return () => {
          const set = listeners.get(event);
          if (set && set.delete(id)) {
            if (set.size === 0) listeners.delete(event);
            send('op', 'event:unlisten', { event: String(event), id }).catch(() => {});
          }
        };
      }),
    closeWindow: () => send('op', 'window:close', {}).then(() => undefined),
    convertFileSrc: (path, scheme = 'asset') => scheme + '://localhost/' + encodeURIComponent(path),
    // Called by the shell. Events are handed to listeners in the order sent,
    // also when a large one is still being fetched.
    _event: (event, payload, fetchId) => {
      const wanted = listeners.has(event);
      const p = fetchId ? fetchPayload(fetchId, !wanted) : Promise.resolve(payload);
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
})();
)JS";

}  // namespace

std::string page_bridge_script(const std::string& label, const std::string& version) {
  std::string s = "(() => { const LABEL = " + nlohmann::json(label).dump() +
                  "; const VERSION = " + nlohmann::json(version).dump() +
                  "; const ORIGIN = " + nlohmann::json(std::string(kAppOrigin)).dump() + ";\n";
  s += kBridge;
  s += "})();\n";
  return s;
}

}  // namespace quendaro
