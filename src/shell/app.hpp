// The window shell's application: builder, event loop, windows, events,
// managed state, main-thread tasks, exit and restart.
//
//   int main() {
//     return quendaro::AppBuilder()
//         .facility("single-instance", [](App& app) -> Expected<void> { ...; return {}; })
//         .uri_scheme("clipimg", serve)                // SchemeHandler
//         .setup([](App& app) -> Expected<void> { app.manage(std::make_shared<State>()); return {}; })
//         .on_window_event([](App& app, WindowRef w, const WindowEvent& e) { ... })
//         .on_command([](Invoke& inv) { return dispatch(inv); })
//         .run(build_app_context());                   // returns the exit code
//   }
//
// run() initialises GTK on the calling thread (the main thread from then on),
// sets up the facilities in registration order, builds the context's windows,
// then calls the set-up hook once the loop runs. A facility or set-up error is
// fatal: "<program>: <error>" is printed to stderr, the error is appended to the
// log once its path is set, and the process ends with code 1.
//
// Threads: window operations (WindowRef), build_window(), emit(), listen(),
// run_on_main(), exit() and restart() may be called from any thread. The
// set-up hook, window events and commands run on the main thread. URI scheme
// handlers run on the blocking pool.
//
// Pages are served from the context's asset table at quendaro://localhost/
// and get window.__QUENDARO__ (label, version, invoke, listen, closeWindow,
// shellOp, convertFileSrc, drag areas) before any page script. When started
// by WebKitWebDriver (WEBKIT_INSPECTOR_SERVER set, or --automation) the web
// views are its browsing contexts and closing one ends the program.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"
#include "shell/uri_scheme.hpp"
#include "shell/window.hpp"
#include "util/events.hpp"
#include "util/expected.hpp"

namespace quendaro {

class App;
class AppImpl;

using SetupHook = std::function<Expected<void>(App&)>;
using FacilitySetup = std::function<Expected<void>(App&)>;
using WindowEventHandler = std::function<void(App&, WindowRef, const WindowEvent&)>;
using EventListener = std::function<void(std::string_view event, const std::string& payload_json)>;
using ListenerId = std::uint64_t;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder& facility(std::string name, FacilitySetup setup);
  AppBuilder& uri_scheme(std::string scheme, SchemeHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& on_command(CommandHandler handler);
  // Builds the shell with `context` and runs the event loop until exit() is
  // requested; returns that exit code.
  int run(AppContext context);

 private:
  std::unique_ptr<AppImpl> impl_;
};

class App {
 public:
  const AppContext& context() const;

  // Windows.
  std::optional<WindowRef> get_window(std::string_view label);
  std::vector<std::string> window_labels();
  // Builds a window at run time (refused when the label exists). From another
  // thread it is posted and waited for.
  Expected<void> build_window(WindowConfig config);
  // The monitor containing the point (physical px), or nothing.
  Expected<std::optional<Monitor>> monitor_from_point(PhysicalPosition point);
  Expected<std::optional<Monitor>> primary_monitor();

  // Events: to every window's page listeners and to in-process listeners.
  // In-process listeners run on the emitting thread; pages get it on the main loop.
  void emit(std::string_view event, std::string payload_json);
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json);
  // As emit, and the payload is kept: a page that starts listening to the
  // event later (loaded or reloaded afterwards) gets it once, with the reply
  // to its listen call. Pages already listening get it once, as with emit.
  void emit_retained(std::string_view event, std::string payload_json);
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);
  EmitFn emitter();

  // Managed state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put_state(typeid(T), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    return std::static_pointer_cast<T>(get_state(typeid(T)));
  }
  // Fatal when the state is not managed yet.
  template <class T>
  std::shared_ptr<T> state() {
    auto p = try_state<T>();
    if (!p) fatal(std::string("state not managed: ") + typeid(T).name());
    return p;
  }

  // Main thread.
  static bool is_main_thread();
  // At once on the main thread, else posted to the main loop.
  void run_on_main(std::function<void()> task);
  // Always posted to the main loop (g_idle_add), from any thread.
  void post_to_main(std::function<void()> task);

  AsyncRuntime& runtime();

  // Ends the event loop; run() returns `code`.
  void exit(int code);
  // Ends the program and starts it again with the same arguments (re-exec).
  void restart();
  // The program file restart() starts from now on (an installed update's).
  void set_restart_program(std::string path);
  // Prints "<program>: <message>" to stderr and ends the process with code 1 at once.
  [[noreturn]] static void fatal(std::string_view message);

  AppImpl& impl() { return *impl_; }

 private:
  friend class AppImpl;
  explicit App(AppImpl* impl) : impl_(impl) {}
  void put_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> get_state(std::type_index type);
  void notify_listeners(std::string_view event, const std::string& payload_json);
  AppImpl* impl_;
};

// This process's arguments as started, program name first (read from
// /proc/self/cmdline): what a restart starts again and a second start hands over.
std::vector<std::string> own_arguments();

}  // namespace quendaro
