/* A minimal StatusNotifierWatcher for the private session bus, so a tray
 * item can be seen and its menu driven without a desktop panel. Prints one
 * JSON line per registered item: {"sender":":1.5","service":"..."}. */
#include <gio/gio.h>
#include <stdio.h>

/* Introspection for the watcher. Host registration is accepted but not recorded anywhere; the
   properties are answered from fixed values and the item list. */
static const char kXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

/* Service strings in registration order, each a g_strdup copy; entries are never removed and a
   repeated registration is added again. */
static GPtrArray* items;

/* Only RegisterStatusNotifierItem is recorded; every other method gets an empty reply. The service
   string is stored and printed exactly as the item sent it, next to the caller's unique bus name,
   and the JSON line is written without escaping. */
static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)path; (void)iface; (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = NULL;
    g_variant_get(params, "(&s)", &service);
    g_ptr_array_add(items, g_strdup(service));
    printf("{\"sender\":\"%s\",\"service\":\"%s\"}\n", sender, service);
    fflush(stdout);
    g_dbus_connection_emit_signal(c, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), NULL);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

/* IsStatusNotifierHostRegistered is always true, so items act as if a tray host exists;
   ProtocolVersion is 0. Any other property name gets the registered list, built fresh from items
   on each read. */
static GVariant* on_get(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                        const char* prop, GError** err, gpointer data) {
  (void)c; (void)sender; (void)path; (void)iface; (void)err; (void)data;
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&b, "s", (const char*)items->pdata[i]);
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

/* Runs when the bus connection is acquired, before the name-acquired callback, so the object is
   served by the time ready is printed. Registration errors are not checked. */
static void on_bus(GDBusConnection* c, const char* name, gpointer data) {
  (void)name; (void)data;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_dbus_connection_register_object(c, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  (void)c; (void)name; (void)data;
  printf("{\"ready\":true}\n");
  fflush(stdout);
}

int main(void) {
  /* Must exist before the loop runs, since on_call and on_get use it without a check. */
  items = g_ptr_array_new();
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
