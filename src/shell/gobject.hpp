// Ownership of GObject references and signal connections by C++ objects.
//
//   GRef<WebKitWebView> view = GRef<WebKitWebView>::adopt(ptr);  // takes a reference we own
//   GRef<GtkWidget> w = GRef<GtkWidget>::retain(ptr);             // adds a reference
//   SignalConnection c(view.get(), "close", G_CALLBACK(cb), data); // disconnected with c
//
// A GRef drops its reference when destroyed; a SignalConnection disconnects
// when destroyed (unless the instance is already gone).
#pragma once
#include <glib-object.h>

#include <utility>

namespace quendaro {

template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  static GRef retain(T* p) {
    GRef r;
    r.p_ = p;
    if (p) g_object_ref(p);
    return r;
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

 private:
  T* p_ = nullptr;
};

class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback cb, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : instance_(instance), id_(g_signal_connect_data(instance, signal, cb, data, nullptr, flags)) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      if (o.instance_) {
        g_object_remove_weak_pointer(G_OBJECT(o.instance_), &o.instance_);
        instance_ = std::exchange(o.instance_, nullptr);
        id_ = std::exchange(o.id_, 0);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }
  void disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace quendaro
