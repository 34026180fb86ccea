/*
 * Serves the StatusNotifierWatcher interface at /StatusNotifierWatcher and claims its well-known
 * name on a session-bus connection opened only for it. Item registrations are recorded, can be
 * refused or held on request, and are announced with the Registered signal. Property reads report
 * the recorded items. `iterate_until` pumps the default main context, so the item under test,
 * living in the same process, can answer both the registration replies and the method calls made
 * through `call`.
 */
#pragma once
// A minimal StatusNotifierWatcher on the private session bus, on a bus
// connection of its own, plus helpers to drive the main loop and call the
// registered item over D-Bus.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quendaro::test {

// Runs the default main context until `done` or the deadline.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The 10 ms timer wakes the blocking iteration regularly, so the deadline is checked even when
  // no other event arrives.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

class StatusNotifierWatcher {
 public:
  struct Item {
    std::string bus_name;
    std::string path;
  };

  // refuse_registrations: that many first item registrations fail, like a
  // host that lost them. hold_refusals: those calls get their answer only
  // when the watcher goes, like a host too busy to answer.
  explicit StatusNotifierWatcher(int refuse_registrations = 0, bool hold_refusals = false)
      : refuse_(refuse_registrations), hold_refusals_(hold_refusals) {
    // MESSAGE_BUS_CONNECTION makes the new connection register with the bus and get a unique name
    // of its own, separate from any shared session connection.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Static because the registration keeps the vtable pointer. With no set_property handler,
    // properties can only be read.
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    // `this` is the user data, so the watcher must stay at one address until the destructor
    // unregisters it.
    registration_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  // Held calls are answered first and the connection is then flushed, so the refusals go out
  // before the object and connection are gone.
  ~StatusNotifierWatcher() {
    for (GDBusMethodInvocation* inv : held_) refuse(inv);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    g_dbus_connection_unregister_object(conn_, registration_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  const std::vector<Item>& items() const { return items_; }
  // Counts every RegisterStatusNotifierItem call, including the refused ones.
  int registration_calls() const { return calls_; }

  // Calls a method on the item's side while the main loop runs (the item
  // answers from this process's main loop). Returns the reply or null.
  GVariant* call(const std::string& bus_name, const std::string& path, const char* interface, const char* method,
                 GVariant* params) {
    // Lives on this stack frame. The call's 3000 ms timeout ends within the 5 s default limit of
    // iterate_until, so `done` is set by either a reply or the timeout error.
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
    } pending;
    g_dbus_connection_call(
        conn_, bus_name.c_str(), path.c_str(), interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
        nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* pd = static_cast<Pending*>(p);
          pd->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          pd->done = true;
        },
        &pending);
    iterate_until([&] { return pending.done; });
    return pending.reply;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  static void method_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<StatusNotifierWatcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      // Post-increment: with refuse_ set to 2, the first two calls are refused and the third is
      // accepted.
      if (w->calls_++ < w->refuse_) {
        if (w->hold_refusals_)
          w->held_.push_back(inv);  // the call's reference, answered later
        else
          refuse(inv);
        return;
      }
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An argument starting with '/' is an object path on the sender's own name, so ":1.5"
      // sending "/x" gives {":1.5", "/x"}. Any other argument is taken as a bus name with the
      // default path.
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
      w->items_.push_back(item);
      std::string id = item.bus_name + item.path;
      g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()), nullptr);
    }
    // Also reached by RegisterStatusNotifierHost, which gets an empty success reply and has no
    // other effect.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // Takes the invocation's reference.
  static void refuse(GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "lost");
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer self) {
    auto* w = static_cast<StatusNotifierWatcher*>(self);
    // A host is always reported as registered. Any other name, which by the XML can only be
    // RegisteredStatusNotifierItems, gets the recorded items as bus name followed by path.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : w->items_) g_variant_builder_add(&b, "s", (i.bus_name + i.path).c_str());
    return g_variant_builder_end(&b);
  }

  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  std::vector<Item> items_;
  int refuse_ = 0;
  bool hold_refusals_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  int calls_ = 0;
};

}  // namespace quendaro::test
