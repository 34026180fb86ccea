/*
 * Implements the shell's application on top of a GLib main loop. AppBuilder gathers facilities,
 * schemes and hooks into an AppImpl. run() then initialises GTK, sets up the facilities and builds
 * the windows, and loops until end_loop sets the exit code. Work from other threads reaches the
 * loop as heap-allocated Task objects added through g_idle_add_full. Label lookups use a
 * mutex-guarded label set that any thread may read, while the window map itself is touched on the
 * main thread. Events go first to in-process listeners on the emitting thread, then to pages
 * through deliver_event on the main loop.
 */
#include "shell/app.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "shell/app_impl.hpp"
#include "util/log.hpp"

namespace quendaro {
namespace {

struct Task {
  std::function<void()> fn;
};

// Takes back ownership of the Task allocated by post, so the Task is freed after its single call.
// Returning G_SOURCE_REMOVE stops the idle source from firing again.
gboolean run_task(gpointer p) {
  std::unique_ptr<Task> task(static_cast<Task*>(p));
  task->fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---- AppImpl --------------------------------------------------------------

AppImpl::AppImpl() = default;

AppImpl::~AppImpl() {
  windows_.clear();
  if (loop_) g_main_loop_unref(loop_);
}

// Uses G_PRIORITY_DEFAULT rather than idle priority, so posted tasks are not queued behind
// idle-priority work. The task runs on the default main context, which is the one loop_ runs.
void AppImpl::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, nullptr);
}

// Stores the code before quitting, so that run() returns it when g_main_loop_run comes back. If no
// loop exists yet, only the code is stored.
void AppImpl::end_loop(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

int AppImpl::run(AppContext ctx) {
  context = std::move(ctx);
  main_thread = std::this_thread::get_id();
  argv = own_arguments();
  // Remembered now: after an update replaced the file, /proc/self/exe still
  // names the old (deleted) one, and a restart must start the new one.
  if (char* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    exe_path = exe;
    g_free(exe);
  }
  for (const auto& a : argv)
    if (a == "--automation") automation_ = true;
  // The mere presence of this variable turns automation on, even with an empty value.
  if (getenv("WEBKIT_INSPECTOR_SERVER")) automation_ = true;

  // Fails when no display can be opened. fatal then ends the process with code 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = getenv("DISPLAY");
    App::fatal(std::string("cannot open the display \"") + (display ? display : "") +
               "\" (GTK could not be initialised)");
  }
  if (!context.identity.identifier.empty()) g_set_prgname(context.identity.identifier.c_str());
  if (!context.identity.product_name.empty()) g_set_application_name(context.identity.product_name.c_str());
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Asked now, answered once the loop runs: start-up does not wait for it.
  color_scheme_ = std::make_unique<ColorSchemePortal>();

  init_web_context();
  if (automation_) start_automation();

  // Facilities first: a second instance hands over and leaves before any
  // web process is started for it.
  for (auto& [name, setup] : facilities) {
    // Facilities are set up in registration order. The first error ends the process, prefixed with
    // the facility's name.
    if (auto s = setup(app_); !s) App::fatal(name + ": " + s.error());
  }
  for (const auto& config : context.windows) {
    if (auto s = create_window(config); !s)
      App::fatal("cannot build the window \"" + config.label + "\": " + s.error());
  }
  // The set-up hook runs once the loop is running.
  post([this] {
    // A missing hook is skipped. A hook error is fatal and carries no name prefix.
    if (setup_hook)
      if (auto s = setup_hook(app_); !s) App::fatal(s.error());
  });
  g_main_loop_run(loop_);
  return exit_code_;
}

// Returns null both for an unknown label and for a window that is destroyed but still in the map.
NativeWindow* AppImpl::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed() ? nullptr : it->second.get();
}

NativeWindow* AppImpl::window_for_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view() == view && !w->destroyed()) return w.get();
  return nullptr;
}

bool AppImpl::has_window(std::string_view label) {
  std::lock_guard lock(labels_mu_);
  return labels_.find(label) != labels_.end();
}

std::vector<std::string> AppImpl::labels() {
  std::lock_guard lock(labels_mu_);
  return {labels_.begin(), labels_.end()};
}

// An entry still in the map at this point belongs to a destroyed window. Erasing it frees that
// window and lets the label be used again. The label enters labels_ before construction, so
// lookups from other threads see it from then on.
Expected<void> AppImpl::create_window(const WindowConfig& config) {
  if (config.label.empty()) return Unexpected{"a window needs a label"};
  if (window(config.label)) return Unexpected{"a window with the label \"" + config.label + "\" already exists"};
  windows_.erase(config.label);
  {
    std::lock_guard lock(labels_mu_);
    labels_.insert(config.label);
  }
  windows_[config.label] = std::make_unique<NativeWindow>(*this, config);
  return {};
}

// The label is removed first, so has_window stops reporting it immediately. The pointer comparison
// keeps a newer window that took the same label from being released. Deleting in a posted task
// keeps the NativeWindow alive until the GTK destroy has unwound.
void AppImpl::forget_window(NativeWindow* w) {
  {
    std::lock_guard lock(labels_mu_);
    labels_.erase(w->label());
  }
  // The GTK window is still being destroyed: free our side afterwards.
  auto it = windows_.find(w->label());
  if (it != windows_.end() && it->second.get() == w) {
    auto* owned = it->second.release();
    windows_.erase(it);
    post([owned] { delete owned; });
  }
}

void AppImpl::dispatch_window_event(NativeWindow& w, const WindowEvent& e) {
  if (window_event_handler) window_event_handler(app_, WindowRef(app_, w.label()), e);
}

// A URL containing "://" is used unchanged. Any other URL has its leading slashes stripped and is
// joined to kAppOrigin, so "//index.html" becomes kAppOrigin + "/index.html".
std::string AppImpl::page_url(const std::string& url) const {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(kAppOrigin) + "/" + path;
}

// ---- App ------------------------------------------------------------------

const AppContext& App::context() const { return impl_->context; }

// Answers from the label set, so it works off the main thread. The window may be gone by the time
// the returned WindowRef is used.
std::optional<WindowRef> App::get_window(std::string_view label) {
  if (!impl_->has_window(label)) return std::nullopt;
  return WindowRef(*this, std::string(label));
}

std::vector<std::string> App::window_labels() { return impl_->labels(); }

// Off the main thread, this waits up to five seconds for the posted build. The promise is shared
// so that a late set_value still has a target after a timeout. A task that times out still runs
// later.
Expected<void> App::build_window(WindowConfig config) {
  if (is_main_thread()) return impl_->create_window(config);
  auto done = std::make_shared<std::promise<Expected<void>>>();
  auto fut = done->get_future();
  post_to_main([this, config = std::move(config), done] { done->set_value(impl_->create_window(config)); });
  if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return Unexpected{"building the window timed out"};
  return fut.get();
}

namespace {
// GDK gives geometry in logical pixels, and multiplying by the integer scale gives physical
// pixels. For example, 1920×1080 at scale 2 gives 3840×2160, with the position doubled as well.
std::optional<Monitor> describe_monitor(GdkMonitor* m) {
  if (!m) return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{
      model ? model : "", {g.x * s, g.y * s}, {std::uint32_t(g.width * s), std::uint32_t(g.height * s)}, double(s)};
}

template <class T>
Expected<T> on_main_sync(App& app, std::function<T()> fn) {
  // On the main thread fn runs directly, because posting and then waiting would block the very
  // loop that must run the task.
  if (App::is_main_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  app.post_to_main([fn = std::move(fn), done] { done->set_value(fn()); });
  if (fut.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
    return Unexpected{"the main thread did not answer in time"};
  return fut.get();
}
}  // namespace

// The first monitor in GDK order that contains the point wins. Bounds are half-open, so a right or
// bottom edge belongs to the neighbouring monitor. Sizes are widened to std::int64_t before they
// are added.
Expected<std::optional<Monitor>> App::monitor_from_point(PhysicalPosition point) {
  return on_main_sync<std::optional<Monitor>>(*this, [point]() -> std::optional<Monitor> {
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      auto m = describe_monitor(gdk_display_get_monitor(d, i));
      if (m && point.x >= m->position.x && point.y >= m->position.y &&
          point.x < m->position.x + std::int64_t(m->size.width) &&
          point.y < m->position.y + std::int64_t(m->size.height))
        return m;
    }
    return std::nullopt;
  });
}

Expected<std::optional<Monitor>> App::primary_monitor() {
  return on_main_sync<std::optional<Monitor>>(
      *this, [] { return describe_monitor(gdk_display_get_primary_monitor(gdk_display_get_default())); });
}

void App::emit(std::string_view event, std::string payload_json) {
  // Runs before the payload is moved into the page task, since both use it.
  notify_listeners(event, payload_json);
  run_on_main(
      [impl = impl_, ev = std::string(event), p = std::move(payload_json)] { impl->deliver_event(nullptr, ev, p); });
}

void App::emit_retained(std::string_view event, std::string payload_json) {
  notify_listeners(event, payload_json);
  // Kept and delivered in one main-loop step: a page's listen call comes
  // before it (no payload in the reply, the event follows) or after (the
  // reply carries it, the event went to no listener of that page).
  run_on_main([impl = impl_, ev = std::string(event), p = std::move(payload_json)] {
    impl->retained_events[ev] = p;
    impl->deliver_event(nullptr, ev, p);
  });
}

// Matching listeners are copied out under the lock and called after it is released, so a listener
// may call listen or unlisten itself. The shared_ptr keeps an unlistened listener alive until it
// returns.
void App::notify_listeners(std::string_view event, const std::string& payload_json) {
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    std::lock_guard lock(impl_->listeners_mu);
    for (auto& [id, l] : impl_->listeners)
      if (l.first == event) targets.push_back(l.second);
  }
  for (auto& l : targets) (*l)(event, payload_json);
}

// Reaches only that window's pages. No in-process listener is called, and nothing is retained.
void App::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  run_on_main([impl = impl_, label = std::string(window_label), ev = std::string(event), p = std::move(payload_json)] {
    impl->deliver_event(&label, ev, p);
  });
}

ListenerId App::listen(std::string event, EventListener listener) {
  std::lock_guard lock(impl_->listeners_mu);
  // Ids start at 1 and only increase, so an id is not handed out twice.
  auto id = impl_->next_listener++;
  impl_->listeners[id] = {std::move(event), std::make_shared<EventListener>(std::move(listener))};
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mu);
  impl_->listeners.erase(id);
}

EmitFn App::emitter() {
  // Captures this, so the returned function must not outlive the App.
  return [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); };
}

void App::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->state_mu);
  // Each type holds one value, and a later call replaces the earlier one.
  impl_->states[type] = std::move(value);
}

std::shared_ptr<void> App::get_state(std::type_index type) {
  std::lock_guard lock(impl_->state_mu);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second;
}

namespace {
// Stays default-constructed until AppBuilder::run sets it. A default id matches no thread, so
// until then is_main_thread is false everywhere.
std::thread::id g_main_thread;
}

bool App::is_main_thread() { return g_main_thread == std::this_thread::get_id(); }

void App::run_on_main(std::function<void()> task) {
  if (is_main_thread())
    task();
  else
    impl_->post(std::move(task));
}

void App::post_to_main(std::function<void()> task) { impl_->post(std::move(task)); }

AsyncRuntime& App::runtime() { return impl_->runtime; }

void App::exit(int code) {
  // Posted even from the main thread, so the loop quits from its own task rather than inside the
  // caller.
  impl_->post([impl = impl_, code] { impl->end_loop(code); });
}

void App::restart() {
  // The arguments are gathered on the main thread, from the strings held in impl. fflush(nullptr)
  // empties every stdio buffer, since exec discards them. If the remembered path fails,
  // /proc/self/exe is tried next, and fatal follows only when both fail.
  post_to_main([impl = impl_] {
    std::vector<char*> args;
    for (auto& a : impl->argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    if (!impl->exe_path.empty()) execv(impl->exe_path.c_str(), args.data());
    execv("/proc/self/exe", args.data());
    App::fatal(std::string("restart failed: ") + g_strerror(errno));
  });
}

void App::set_restart_program(std::string path) {
  // Goes through the main thread because restart's task reads exe_path there.
  run_on_main([impl = impl_, path = std::move(path)] { impl->exe_path = path; });
}

void App::fatal(std::string_view message) {
  // Named like the program's other error lines: "<program>: <what failed>".
  const std::string line = one_line_text(message);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
  // A program started at login has nobody reading standard error.
  write_log_file_line(line);
  // _Exit skips destructors and atexit handlers, which is why stderr was flushed by hand above.
  std::_Exit(1);
}

// Arguments are separated by NUL bytes. The final NUL ends the loop without adding an empty entry,
// so "app\0--x\0" gives {"app", "--x"}. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < all.size()) {
    auto j = all.find('\0', i);
    if (j == std::string::npos) j = all.size();
    out.push_back(all.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// ---- AppBuilder -----------------------------------------------------------

AppBuilder::AppBuilder() : impl_(std::make_unique<AppImpl>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::facility(std::string name, FacilitySetup setup) {
  impl_->facilities.emplace_back(std::move(name), std::move(setup));
  return *this;
}
AppBuilder& AppBuilder::uri_scheme(std::string scheme, SchemeHandler handler) {
  impl_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  impl_->setup_hook = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_command(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
  return *this;
}

int AppBuilder::run(AppContext context) {
  // Set before impl->run, so is_main_thread already holds for GTK initialisation and the facility
  // setups on this thread.
  g_main_thread = std::this_thread::get_id();
  return impl_->run(std::move(context));
}

}  // namespace quendaro
