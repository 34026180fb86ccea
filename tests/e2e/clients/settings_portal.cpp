// A stand-in for the desktop's settings portal on the test session bus: owns
// org.freedesktop.portal.Desktop and serves org.freedesktop.portal.Settings
// with one value, "org.freedesktop.appearance" "color-scheme".
//
//   settings_portal SCHEME [--read-only]
//
// SCHEME is the starting value (0 none, 1 dark, 2 light). --read-only serves
// only Read (version 1 portals, whose answer wraps the value twice) and
// answers ReadOne with UnknownMethod. Prints {"ready":true} once the name is
// owned, then {"call":"<method>"} for each read; each line on standard input
// is a new value, set and announced with SettingChanged.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Introspection for the one interface served. Read and ReadOne are declared alike, each returning
// a single variant, so the extra wrapping that Read's answer carries is added by hand in on_call
// rather than in the declared type.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// State shared by the D-Bus method handler and the standard-input watch, both run from the main
// loop. pending holds bytes read from standard input that no newline has ended yet.
struct Portal {
  GDBusConnection* bus = nullptr;
  guint32 scheme = 0;
  bool read_only = false;
  std::string pending;
};

// Each call is printed before any check, so a test sees a ReadOne even when read-only mode refuses
// it. Namespace and key must both match exactly, or the caller gets NotFound. ReadOne answers (v)
// holding the uint32; Read wraps it once more, giving a variant within a variant, the shape
// version 1 clients unpack.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer p) {
  auto* portal = static_cast<Portal*>(p);
  std::printf("{\"call\":\"%s\"}\n", method);
  std::fflush(stdout);
  const bool read_one = std::strcmp(method, "ReadOne") == 0;
  if (read_one && portal->read_only) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
    return;
  }
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  // The &s formats borrow the strings from params, so ns and key are valid only while this call
  // runs.
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(portal->scheme);
  // The outer variant takes over the floating reference of the inner one, so neither needs an
  // unref.
  if (!read_one) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Reads at most 256 bytes per wakeup; end of input or a read error ends the process with status 0,
// so closing the pipe is how a test stops the portal. Bytes wait in pending until a newline: with
// "1\n2" buffered, the scheme becomes 1 and is announced, and "2" waits for its newline.
gboolean on_stdin(gint fd, GIOCondition, gpointer p) {
  auto* portal = static_cast<Portal*>(p);
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) std::exit(0);
  portal->pending.append(buf, std::size_t(n));
  for (std::size_t nl; (nl = portal->pending.find('\n')) != std::string::npos;) {
    // strtoul is not checked, so a line that is not a number sets the scheme to 0.
    portal->scheme = guint32(std::strtoul(portal->pending.substr(0, nl).c_str(), nullptr, 10));
    portal->pending.erase(0, nl + 1);
    g_dbus_connection_emit_signal(
        portal->bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(portal->scheme)),
        nullptr);
    // Flushing blocks until the signal has been written to the bus, before the next line is
    // handled.
    g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: settings_portal SCHEME [--read-only]\n");
    return 2;
  }
  Portal portal;
  // Parsed the same way as standard-input lines: text that is not a number starts the scheme at 0.
  portal.scheme = guint32(std::strtoul(argv[1], nullptr, 10));
  // Only the second argument is looked at; any other word there leaves both methods served.
  portal.read_only = argc > 2 && std::strcmp(argv[2], "--read-only") == 0;
  GError* e = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!portal.bus) {
    std::fprintf(stderr, "settings_portal: %s\n", e->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                         &portal, nullptr, &e)) {
    std::fprintf(stderr, "settings_portal: %s\n", e->message);
    return 1;
  }
  // The object is registered before the name is requested, so a client that sees the name can call
  // at once. Flag 4 asks not to be queued; a reply of 1 means primary owner. A failed call leaves
  // result at 0 and also ends with status 1.
  GVariant* reply = g_dbus_connection_call_sync(
      portal.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  if (result != 1) {
    std::fprintf(stderr, "settings_portal: the portal's name is taken\n");
    return 1;
  }
  g_variant_unref(reply);
  // The ready line is printed only after the name is owned, and values from standard input are
  // handled only once the main loop runs.
  g_unix_fd_add(0, G_IO_IN, on_stdin, &portal);
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
}
