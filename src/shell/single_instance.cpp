/*
 * Makes one process the running instance for an identifier over the session D-Bus. claim serves an
 * object with the single method ExecuteCallback, then asks the bus for the well-known name. A
 * winner keeps serving, and on_method_call answers each later start and then passes its arguments
 * and folder to the stored callback; a loser calls the owner's method instead. ensure wraps claim
 * for main and exits on handover or failure.
 */
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/expected.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// Frees the error it is given and returns its text; a null error gives "unknown error".
std::string take_error(GError* e) {
  std::string msg = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return msg;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  if (g_strcmp0(method, "ExecuteCallback") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                          method);
    return;
  }
  GVariant* argv_v = nullptr;
  const gchar* cwd = nullptr;
  // &s borrows cwd from params, and @as yields a new reference, released below once the strings
  // are copied.
  g_variant_get(params, "(@as&s)", &argv_v, &cwd);
  std::vector<std::string> argv;
  gsize n = 0;
  // g_variant_get_strv returns a new array of borrowed strings, so only the array is freed, with
  // g_free.
  const gchar** items = g_variant_get_strv(argv_v, &n);
  for (gsize i = 0; i < n; ++i) argv.emplace_back(items[i]);
  g_free(items);
  std::string folder = cwd;
  g_variant_unref(argv_v);
  // Answer first, so the second process can exit while the program acts.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto* callback = static_cast<SingleInstance::Callback*>(user_data);
  // An empty callback is allowed: the call is still answered, and nothing runs.
  if (*callback) (*callback)(argv, folder);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Calls ExecuteCallback of the name's owner.
Expected<void> execute_callback(GDBusConnection* conn, const std::string& name, const std::vector<std::string>& argv,
                                const std::string& cwd) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  // D-Bus strings must be UTF-8; arguments and folders need not be.
  for (const auto& a : argv) g_variant_builder_add(&builder, "s", utf8_lossy(a).c_str());
  GError* e = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(conn, name.c_str(), SingleInstance::kObjectPath, SingleInstance::kInterface,
                                  "ExecuteCallback", g_variant_new("(ass)", &builder, utf8_lossy(cwd).c_str()), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &e);
  if (!reply) return Unexpected{take_error(e)};
  g_variant_unref(reply);
  return {};
}

}  // namespace

SingleInstance::Claim SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& argv,
                                            const std::string& cwd, Callback callback) {
  const std::string name = bus_name(identifier);
  // Only well-known names pass; a unique name (one the bus assigns, starting with ':') is refused.
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) {
    return {Outcome::Failed, nullptr, "\"" + name + "\" is not a valid bus name"};
  }
  GError* e = nullptr;
  // Our reference lives to the end of this call; the instance holds its own.
  const auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  // Without a session bus this process carries on alone with no instance returned; ensure prints
  // the message and returns null.
  if (!bus) {
    return {Outcome::First, nullptr,
            "no session bus, so further starts cannot hand over to this one: " + take_error(e)};
  }
  GDBusConnection* conn = bus.get();
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->connection_ = bus;
  self->callback_ = std::move(callback);
  // Serve the interface before owning the name, so that no call made right
  // after the name appears finds nothing.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The callback's address goes to the bus as user data; self is on the heap, so that address
  // stays put when self is moved out in the Claim.
  self->registration_ = g_dbus_connection_register_object(conn, kObjectPath, node->interfaces[0], &kVTable,
                                                          &self->callback_, nullptr, &e);
  g_dbus_node_info_unref(node);
  // On this and the later failures self is destroyed on return; its destructor unregisters
  // whatever was registered and releases no name, since name_ is still empty.
  if (!self->registration_) {
    return {Outcome::Failed, nullptr, "could not serve " + name + ": " + take_error(e)};
  }

  GVariant* reply =
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
  if (!reply) {
    return {Outcome::Failed, nullptr, "could not claim " + name + ": " + take_error(e)};
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Any other reply means another connection holds the name, since DO_NOT_QUEUE keeps this one out
  // of the queue.
  if (result == 1 || result == 4) {  // primary owner, already owner
    self->name_ = name;
    return {Outcome::First, std::move(self), ""};
  }
  self.reset();  // stop serving; another process owns the name

  // conn still points at the connection held by bus, so the call goes out even though the instance
  // is gone.
  if (auto called = execute_callback(conn, name, argv, cwd); !called)
    return {Outcome::Failed, nullptr, "could not reach the running instance: " + called.error()};
  return {Outcome::HandedOver, nullptr, ""};
}

bool SingleInstance::hand_over(const std::string& identifier, const std::vector<std::string>& argv,
                               const std::string& cwd) {
  const std::string name = bus_name(identifier);
  // Returns false for an invalid name, a missing bus or a failed call, without telling them apart.
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) return false;
  const auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // Without an owner the bus answers at once (the call never starts a service).
  return execute_callback(bus.get(), name, argv, cwd).has_value();
}

std::unique_ptr<SingleInstance> SingleInstance::ensure(const std::string& identifier, int argc, char** argv,
                                                       Callback callback) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  // If the current folder cannot be read, the error stays in ec and an empty string is passed on.
  std::string cwd = std::filesystem::current_path(ec).string();
  Claim claimed = claim(identifier, args, cwd, std::move(callback));
  switch (claimed.outcome) {
    case Outcome::First:
      if (!claimed.message.empty()) std::fprintf(stderr, "quendaro: %s\n", one_line_text(claimed.message).c_str());
      return std::move(claimed.instance);
    // The running instance has the arguments, so this start ends successfully.
    case Outcome::HandedOver: std::exit(0);
    case Outcome::Failed: break;
  }
  std::fprintf(stderr, "quendaro: %s\n", one_line_text(claimed.message).c_str());
  std::exit(1);
}

SingleInstance::~SingleInstance() {
  if (!connection_) return;
  if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
  if (!name_.empty() && !g_dbus_connection_is_closed(connection_.get())) {
    // A one-second timeout keeps shutdown from hanging on the bus; the reply is otherwise ignored,
    // and so is its absence.
    GVariant* r = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
}

}  // namespace quendaro
