/*
 * Runs window operations by label on the main thread. Setters go through apply: they run at once
 * on the main thread, and from other threads they are posted and return ok without waiting. Reads
 * go through query, which posts a closure and waits at most 2 s on a shared promise for its
 * answer. hide_and_wait posts a hide and waits up to the caller's bound on a condition variable.
 * Each posted closure looks the window up again by label, because it may have been destroyed
 * before the closure runs.
 */
#include <future>

#include "shell/app_impl.hpp"
#include "shell/window.hpp"

namespace quendaro {
namespace {

// The one error text for a label that names no window.
Unexpected gone(const std::string& label) { return Unexpected{"window \"" + label + "\" not found"}; }

// A setter: at once on the main thread, else posted (the caller does not wait).
Expected<void> apply(App* app, const std::string& label, std::function<void(NativeWindow&)> fn) {
  if (App::is_main_thread()) {
    NativeWindow* w = app->impl().window(label);
    if (!w) return gone(label);
    fn(*w);
    return {};
  }
  // Off the main thread this is only an early check: if the window is destroyed before the closure
  // runs, the closure does nothing and the caller has already been told ok.
  if (!app->impl().has_window(label)) return gone(label);
  // The label is captured by value, because the caller's string may be gone when the closure runs.
  app->post_to_main([app, label, fn = std::move(fn)] {
    if (NativeWindow* w = app->impl().window(label)) fn(*w);
  });
  return {};
}

// A query: at once on the main thread, else posted and waited for (bounded).
template <class T>
Expected<T> query(App* app, const std::string& label, std::function<T(NativeWindow&)> fn) {
  if (App::is_main_thread()) {
    NativeWindow* w = app->impl().window(label);
    if (!w) return gone(label);
    return fn(*w);
  }
  // Shared, so a closure that runs after the wait timed out still has a promise to fill. nullopt
  // means the window was missing, not that the main thread was late.
  auto done = std::make_shared<std::promise<std::optional<T>>>();
  auto fut = done->get_future();
  app->post_to_main([app, label, fn = std::move(fn), done] {
    NativeWindow* w = app->impl().window(label);
    done->set_value(w ? std::optional<T>(fn(*w)) : std::nullopt);
  });
  // On timeout the posted closure still runs later, and its answer is dropped with the promise.
  if (fut.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
    return Unexpected{"the main thread did not answer in time"};
  auto v = fut.get();
  if (!v) return gone(label);
  return std::move(*v);
}

}  // namespace

Expected<void> WindowRef::show() const {
  return apply(app_, label_, [](NativeWindow& w) { w.show(); });
}
Expected<void> WindowRef::hide() const {
  return apply(app_, label_, [](NativeWindow& w) { w.hide(); });
}
Expected<void> WindowRef::set_focus() const {
  return apply(app_, label_, [](NativeWindow& w) { w.focus(); });
}
Expected<void> WindowRef::close() const {
  return apply(app_, label_, [](NativeWindow& w) { w.destroy(); });
}
Expected<void> WindowRef::set_size(LogicalSize s) const {
  return apply(app_, label_, [s](NativeWindow& w) { w.set_size(s); });
}
Expected<void> WindowRef::set_position(PhysicalPosition p) const {
  return apply(app_, label_, [p](NativeWindow& w) { w.set_position(p); });
}
Expected<void> WindowRef::center() const {
  return apply(app_, label_, [](NativeWindow& w) { w.center(); });
}
Expected<void> WindowRef::set_content_protected(bool on) const {
  return apply(app_, label_, [on](NativeWindow& w) { w.set_content_protected(on); });
}
Expected<void> WindowRef::set_title(std::string title) const {
  return apply(app_, label_, [t = std::move(title)](NativeWindow& w) { w.set_title(t); });
}
Expected<void> WindowRef::eval(std::string script) const {
  return apply(app_, label_, [s = std::move(script)](NativeWindow& w) { w.eval(s); });
}

bool WindowRef::hide_and_wait(std::chrono::milliseconds bound) const {
  // On the main thread the hide is done at once; the result is true only when the window existed.
  if (App::is_main_thread()) return static_cast<bool>(hide());
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, because the posted closure may run after this call has given up waiting and returned.
  auto d = std::make_shared<Done>();
  app_->post_to_main([app = app_, label = label_, d] {
    // done is set even when the window is gone, so a missing window still reports true once the
    // closure has run.
    if (NativeWindow* w = app->impl().window(label)) w->hide();
    std::lock_guard lock(d->mu);
    d->done = true;
    d->cv.notify_all();
  });
  std::unique_lock lock(d->mu);
  // The predicate covers a closure that finished before the wait began, as well as spurious
  // wakeups.
  return d->cv.wait_for(lock, bound, [&] { return d->done; });
}

Expected<bool> WindowRef::is_visible() const {
  return query<bool>(app_, label_, [](NativeWindow& w) { return w.is_visible(); });
}
Expected<bool> WindowRef::is_focused() const {
  return query<bool>(app_, label_, [](NativeWindow& w) { return w.is_focused(); });
}
Expected<std::uint32_t> WindowRef::x11_id() const {
  return query<std::uint32_t>(app_, label_, [](NativeWindow& w) { return w.x11_id(); });
}
Expected<PhysicalPosition> WindowRef::outer_position() const {
  return query<PhysicalPosition>(app_, label_, [](NativeWindow& w) { return w.outer_position(); });
}
Expected<PhysicalSize> WindowRef::inner_size() const {
  return query<PhysicalSize>(app_, label_, [](NativeWindow& w) { return w.inner_size(); });
}
Expected<double> WindowRef::scale_factor() const {
  return query<double>(app_, label_, [](NativeWindow& w) { return w.scale(); });
}
Expected<std::string> WindowRef::url() const {
  return query<std::string>(app_, label_, [](NativeWindow& w) { return w.url(); });
}

}  // namespace quendaro
