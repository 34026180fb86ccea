/*
 * Follows the desktop's light or dark preference through the settings portal and hands it to GTK.
 * The constructor saves GTK's own dark-theme setting and asks for the session bus asynchronously.
 * on_bus subscribes to SettingChanged and then calls ReadOne, and on_read falls back once to Read
 * when ReadOne is unknown. Both the read reply and the signal go through scheme_of and apply,
 * which records the value in last_. Every asynchronous request uses the one cancellable that the
 * destructor cancels.
 */
#include "shell/color_scheme.hpp"

#include <gtk/gtk.h>

namespace quendaro {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Read wraps the value in one more variant than ReadOne and the signal do.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  // The extra reference lets the loop unref every level the same way, while the caller keeps its
  // own reference to `value`.
  GVariant* v = g_variant_ref(value);
  // Peels nested variants of any depth, so Read's extra wrapping and ReadOne's single one reach
  // the same value. A final type other than uint32 yields nothing, which callers ignore.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

// A null error is the success case and counts as not cancelled.
bool cancelled(GError* e) { return e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

ColorSchemePortal::ColorSchemePortal() : cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  gtk_prefers_dark_ = dark;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus, this);
}

ColorSchemePortal::~ColorSchemePortal() {
  // Cancelling first makes pending bus and call replies finish with a cancelled error, so their
  // callbacks return before touching this object.
  g_cancellable_cancel(cancellable_.get());
  // subscription_ stays zero when no bus arrived, and then bus_ is empty as well.
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemePortal::on_bus(GObject*, GAsyncResult* result, gpointer p) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &e);
  if (!bus) {
    // Without a session bus there is no portal either: GTK's setting stays.
    g_clear_error(&e);
    return;
  }
  auto* self = static_cast<ColorSchemePortal*>(p);
  self->bus_ = GRef<GDBusConnection>::adopt(bus);
  // Listen before asking, so a change between the two is not lost.
  self->subscription_ =
      g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                                         kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
  self->read("ReadOne");
}

void ColorSchemePortal::read(const char* method) {
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(), on_read, this);
}

void ColorSchemePortal::on_read(GObject* source, GAsyncResult* result, gpointer p) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
  if (cancelled(e)) {
    g_error_free(e);
    return;
  }
  auto* self = static_cast<ColorSchemePortal*>(p);
  if (!reply) {
    // Portals before version 2 have Read only; no portal at all ends here.
    const bool no_read_one = g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(e);
    // tried_read_ limits the fallback to one attempt; if Read also fails, nothing is retried.
    if (no_read_one && !self->tried_read_) {
      self->tried_read_ = true;
      self->read("Read");
    }
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  // A change signalled meanwhile is newer than this answer.
  if (auto scheme = scheme_of(value); scheme && !self->last_) self->apply(*scheme);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ColorSchemePortal::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                           GVariant* params, gpointer p) {
  // Checking the shape first keeps g_variant_get below from being handed parameters of another
  // layout.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from params, but `value` is a new reference, which is released
  // after the comparison.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
    if (auto scheme = scheme_of(value)) static_cast<ColorSchemePortal*>(p)->apply(*scheme);
  g_variant_unref(value);
}

void ColorSchemePortal::apply(std::uint32_t scheme) {
  // last_ is set even for 0, so a ReadOne answer arriving after any signal is ignored by on_read.
  last_ = scheme;
  // Example: 1 sets TRUE and 2 sets FALSE. 0 or any other value restores the preference saved at
  // construction.
  const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : gtk_prefers_dark_;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace quendaro
