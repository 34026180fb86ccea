#include "shell/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "shell/accelerator.hpp"
#include "shell/gobject.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace quendaro {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
// How long a new indicator may take to register while a host is present
// before it is made again, and how often.
constexpr guint kRegisterCheckMs = 1000;
constexpr int kMaxRecreations = 5;

// The few entry points of the AppIndicator library we use.
struct IndicatorLibrary {
  void* (*new_with_path)(const char*, const char*, int, const char*) = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;

  // Loads the first library that has every entry point; the handle is kept
  // for the life of the process (its GTypes cannot be unloaded).
  bool load(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) continue;
      new_with_path = reinterpret_cast<decltype(new_with_path)>(dlsym(h, "app_indicator_new_with_path"));
      set_status = reinterpret_cast<decltype(set_status)>(dlsym(h, "app_indicator_set_status"));
      set_menu = reinterpret_cast<decltype(set_menu)>(dlsym(h, "app_indicator_set_menu"));
      set_title = reinterpret_cast<decltype(set_title)>(dlsym(h, "app_indicator_set_title"));
      if (new_with_path && set_status && set_menu && set_title) return true;
      dlclose(h);
    }
    return false;
  }
};

void say(const std::string& message) { write_error_line(message); }

GdkModifierType gdk_modifiers(unsigned mods) {
  unsigned m = 0;
  if (mods & kModShift) m |= GDK_SHIFT_MASK;
  if (mods & kModControl) m |= GDK_CONTROL_MASK;
  if (mods & kModAlt) m |= GDK_MOD1_MASK;
  if (mods & kModSuper) m |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(m);
}

std::string escape_underscores(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

struct Tray::Impl {
  TrayOptions options;
  IndicatorLibrary lib;
  GRef<GDBusConnection> bus;
  GRef<GtkWidget> menu;
  GRef<GtkAccelGroup> accel_group;
  std::string icon_dir, icon_name;
  bool icon_dir_is_temporary = false;  // removed with the tray; the shared one stays for the next start
  GRef<GObject> indicator;
  bool connected = false;
  bool host_present = false;
  bool said_no_host = false;
  int recreations = 0;
  guint watch_id = 0;
  guint check_id = 0;

  ~Impl() {
    if (check_id) g_source_remove(check_id);
    if (watch_id) g_bus_unwatch_name(watch_id);
    drop_indicator();
    if (menu) {
      gtk_widget_destroy(menu.get());
      menu.reset();
    }
    accel_group.reset();
    bus.reset();
    if (icon_dir_is_temporary) {
      std::error_code ec;
      std::filesystem::remove_all(icon_dir, ec);
    }
  }

  Expected<void> build_menu() {
    menu = GRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    accel_group = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_menu_set_accel_group(GTK_MENU(menu.get()), accel_group.get());
    for (const auto& item : options.menu) {
      GtkWidget* w;
      if (item.separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_mnemonic(escape_underscores(item.text).c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        if (!item.accelerator.empty()) {
          auto acc = parse_accelerator(item.accelerator);
          if (!acc)
            return Unexpected{"invalid accelerator \"" + item.accelerator + "\" for tray item \"" + item.id + "\""};
          // An accelerator in a group the exported menu reads (and the GTK
          // label shows); the group belongs to no window, so it never fires.
          gtk_widget_add_accelerator(w, "activate", accel_group.get(), acc->keysym, gdk_modifiers(acc->modifiers),
                                     GTK_ACCEL_VISIBLE);
        }
        g_object_set_data_full(G_OBJECT(w), "quendaro-tray-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* impl = static_cast<Impl*>(self);
                           const char* id =
                               static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "quendaro-tray-id"));
                           if (impl->options.on_menu_event && id) impl->options.on_menu_event(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), w);
    }
    gtk_widget_show_all(menu.get());
    return {};
  }

  // Writes the icon where the tray host can read it by name: the library
  // passes an icon name plus a theme folder over the bus, not pixels.
  Expected<void> write_icon() {
    const size_t expected = static_cast<size_t>(options.width) * options.height * 4;
    if (options.width <= 0 || options.height <= 0 || options.rgba.size() != expected)
      return Unexpected{"the tray icon needs " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                        " RGBA pixels"};
    // One folder in the private runtime folder, used again by every start:
    // the process ends without tearing down, so a folder per start would
    // pile up there. Without a usable one of the user's own (another user or
    // a link may have taken the name first), a fresh folder in the temp folder.
    const std::string shared = std::string(g_get_user_runtime_dir()) + "/quendaro-tray";
    if (make_private_dir(shared)) {
      icon_dir = shared;
    } else if (gchar* dir = g_dir_make_tmp("quendaro-tray-XXXXXX", nullptr)) {
      icon_dir = dir;
      icon_dir_is_temporary = true;
      g_free(dir);
    }
    if (icon_dir.empty()) return Unexpected{"could not create a folder for the tray icon"};
    icon_name = options.id + "-icon";
    auto pixbuf =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(options.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, options.width,
                                                        options.height, options.width * 4, nullptr, nullptr));
    GError* e = nullptr;
    gchar* png = nullptr;
    gsize png_size = 0;
    const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", &e, nullptr);
    std::string error = encoded ? std::string() : std::string(e ? e->message : "the image was not saved");
    if (e) g_error_free(e);
    // Written under another name and renamed over the old one, so a tray
    // host never reads half a file.
    const std::string file = icon_dir + "/" + icon_name + ".png";
    const std::string part = file + "." + std::to_string(::getpid());
    if (encoded) {
      if (auto written = write_file(part, std::string_view(png, png_size)); !written)
        error = part + ": " + written.error();
      else if (std::rename(part.c_str(), file.c_str()) != 0)
        error = file + ": " + g_strerror(errno);
    }
    g_free(png);
    if (error.empty()) return {};
    ::unlink(part.c_str());
    return Unexpected{"could not write the tray icon: " + error};
  }

  // Lets go of the indicator and of its objects on the bus. Each indicator
  // exports itself and its menu at paths made from the id, so a new one
  // cannot export while the old is alive. The library keeps its own
  // reference across a call in flight, and loses one for good when it asks
  // for its watcher proxy before its bus connection has arrived: then the
  // old one is disposed at once, which unexports both. Its dispose may not
  // run twice, so it is never finalised: our reference stays.
  void drop_indicator() {
    if (!indicator) return;
    GObject* old = indicator.get();
    g_signal_handlers_disconnect_by_data(old, this);
    GObject* alive = old;
    g_object_add_weak_pointer(old, reinterpret_cast<gpointer*>(&alive));
    indicator.reset();
    if (!alive) return;
    g_object_remove_weak_pointer(alive, reinterpret_cast<gpointer*>(&alive));
    g_object_ref(alive);  // never released
    g_object_run_dispose(alive);
  }

  void make_indicator() {
    drop_indicator();
    connected = false;
    indicator = GRef<GObject>::adopt(static_cast<GObject*>(
        lib.new_with_path(options.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus, icon_dir.c_str())));
    if (!indicator) return;
    g_signal_connect(
        indicator.get(), "connection-changed",
        G_CALLBACK(+[](GObject*, gboolean now, gpointer self) { static_cast<Impl*>(self)->connected = now; }), this);
    lib.set_title(indicator.get(), options.tooltip.c_str());
    lib.set_menu(indicator.get(), GTK_MENU(menu.get()));
    lib.set_status(indicator.get(), kStatusActive);
  }

  // A new indicator sometimes never registers (it may use the bus before
  // its connection is ready); make it again when a host is there but the
  // icon did not arrive.
  void schedule_check() {
    if (check_id) g_source_remove(check_id);
    check_id = g_timeout_add(
        kRegisterCheckMs,
        +[](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->check_id = 0;
          if (impl->connected || !impl->host_present) return G_SOURCE_REMOVE;
          if (impl->recreations++ >= kMaxRecreations) {
            say("the tray icon could not register with the tray host");
            return G_SOURCE_REMOVE;
          }
          impl->make_indicator();
          impl->schedule_check();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void watch_host() {
    watch_id = g_bus_watch_name_on_connection(
        bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* impl = static_cast<Impl*>(self);
          impl->host_present = true;
          impl->recreations = 0;
          impl->schedule_check();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          auto* impl = static_cast<Impl*>(self);
          impl->host_present = false;
          impl->connected = false;
          if (!impl->said_no_host) say("no system tray host is running; the tray icon appears when one starts");
          impl->said_no_host = true;
        },
        this, nullptr);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

bool Tray::connected() const { return impl_->connected; }

Expected<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (impl->options.id.empty()) return Unexpected{"the tray icon needs an identifier"};
  if (auto built = impl->build_menu(); !built) return Unexpected{built.error()};
  if (auto written = impl->write_icon(); !written) return Unexpected{written.error()};
  std::unique_ptr<Tray> tray(new Tray(std::move(impl)));
  Impl* p = tray->impl_.get();
  if (!p->lib.load(p->options.libraries)) {
    say("no tray icon: the AppIndicator library (libayatana-appindicator3) is not installed");
    return tray;
  }
  // Open the shared session connection before the library asks for it.
  GError* e = nullptr;
  p->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!p->bus) {
    say(std::string("no tray icon: no session bus: ") + (e ? e->message : ""));
    if (e) g_error_free(e);
    return tray;
  }
  p->make_indicator();
  if (!p->indicator) {
    say("no tray icon: the AppIndicator library could not make one");
    return tray;
  }
  p->watch_host();
  return tray;
}

}  // namespace quendaro
