// The desktop's light or dark preference, read from the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme") at start and followed while the program runs. It is handed
// to GTK as the screen-wide dark-theme preference, which WebKitGTK turns into
// the pages' prefers-color-scheme without a reload.
//
//   ColorSchemePortal portal;  // main thread, after gtk_init; asynchronous
//
// Without a portal (or with "no preference") GTK's own setting stays as it
// was. The portal is never started for us: a missing one costs one failed call.
#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "shell/gobject.hpp"

namespace quendaro {

class ColorSchemePortal {
 public:
  ColorSchemePortal();
  ~ColorSchemePortal();
  ColorSchemePortal(const ColorSchemePortal&) = delete;
  ColorSchemePortal& operator=(const ColorSchemePortal&) = delete;

 private:
  // The portal's values: 0 no preference, 1 dark, 2 light.
  void apply(std::uint32_t scheme);
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_read(GObject*, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self);
  void read(const char* method);

  GRef<GCancellable> cancellable_;
  GRef<GDBusConnection> bus_;
  guint subscription_ = 0;
  bool gtk_prefers_dark_ = false;  // GTK's own preference, restored for "no preference"
  bool tried_read_ = false;        // ReadOne failed once; Read is the older portals' method
  std::optional<std::uint32_t> last_;
};

}  // namespace quendaro
