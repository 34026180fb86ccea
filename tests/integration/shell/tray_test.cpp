/*
 * Checks the tray icon end to end against a StatusNotifierWatcher test host on the session bus.
 * The host must see the item with its id, title, status and menu path, and the icon file must hold
 * exactly the given pixels. The dbusmenu layout must show labels, shortcuts, enabled state and the
 * separator, and click events sent over the bus must reach on_menu_event in the order sent.
 * lookup_string and read_layout unpack the bus replies; a second test checks that bad pixel data
 * and a bad accelerator are refused by Tray::create.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "support/status_notifier_watcher.hpp"

namespace quendaro {
namespace {

using test::iterate_until;
using test::StatusNotifierWatcher;

std::vector<uint8_t> test_icon() {
  // Pixel n sits at column n%32 and row n/32: red 8 per column, green 8 per row, and alpha 0x80 on
  // every third pixel, so a channel swap, flip or alpha change would show; pixel 33 has red 8,
  // green 8, alpha 0x80.
  std::vector<uint8_t> px(32 * 32 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i / 4 % 32 * 8);      // red across
    px[i + 1] = static_cast<uint8_t>(i / 4 / 32 * 8);  // green down
    px[i + 2] = 0x40;
    px[i + 3] = (i / 4) % 3 ? 0xff : 0x80;
  }
  return px;
}

TrayOptions app_menu(std::vector<std::string>& clicked) {
  TrayOptions o;
  o.id = "tray";
  o.rgba = test_icon();
  o.width = o.height = 32;
  o.tooltip = "Quendaro";
  o.menu = {TrayMenuItem::item("open", "Open Quendaro"),
            TrayMenuItem::item("settings", "Settings\u2026", "CmdOrCtrl+,"),
            TrayMenuItem::item("later", "Not_yet", "", false), TrayMenuItem::make_separator(),
            TrayMenuItem::item("quit", "Quit Quendaro", "CmdOrCtrl+Q")};
  // clicked is captured by reference, so the caller's vector must outlive the tray.
  o.on_menu_event = [&clicked](const std::string& id) { clicked.push_back(id); };
  return o;
}

struct MenuEntry {
  int id;
  std::string label, type, shortcut;
  bool enabled;
};

std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* s = nullptr;
  // A missing key gives an empty string, so a failed check shows as a mismatch rather than a
  // crash.
  if (!g_variant_lookup(dict, key, "&s", &s)) return "";
  return s;
}

std::vector<MenuEntry> read_layout(GVariant* reply) {
  std::vector<MenuEntry> out;
  guint revision = 0;
  GVariant* root = nullptr;
  // The reply is (revision, root); each child of the root is a variant wrapping (id, properties,
  // children), and only this top level is read.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // enabled starts true because the property may be absent, which a menu host takes as enabled.
    MenuEntry e{id, lookup_string(props, "label"), lookup_string(props, "type"), "", true};
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    // Each inner string array is one key combination, its parts joined with '+': [["Control","q"]]
    // gives "Control+q"; several combinations would be run together with no separator.
    if (GVariant* sc = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      for (gsize k = 0; k < g_variant_n_children(sc); ++k) {
        GVariant* combo = g_variant_get_child_value(sc, k);
        for (gsize m = 0; m < g_variant_n_children(combo); ++m) {
          const gchar* part = nullptr;
          g_variant_get_child(combo, m, "&s", &part);
          if (m) e.shortcut += '+';
          e.shortcut += part;
        }
        g_variant_unref(combo);
      }
      g_variant_unref(sc);
    }
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(TrayTest, HostSeesTheItemAndItsMenuFiresTheHandler) {
  StatusNotifierWatcher watcher;
  std::vector<std::string> clicked;
  auto created = Tray::create(app_menu(clicked));
  ASSERT_TRUE(created) << created.error();
  auto& tray = *created;
  // Waits until the host has the item and the tray reports connected, so the bus calls below reach
  // a registered item.
  ASSERT_TRUE(iterate_until([&] { return !watcher.items().empty() && tray->connected(); }));
  const auto item = watcher.items().front();

  GVariant* reply = watcher.call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                                 g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(reply, nullptr);
  GVariant* props = g_variant_get_child_value(reply, 0);
  EXPECT_EQ(lookup_string(props, "Id"), "tray");
  EXPECT_EQ(lookup_string(props, "Title"), "Quendaro");
  EXPECT_EQ(lookup_string(props, "Status"), "Active");
  // The icon is read back from the file named by the item's theme path and icon name.
  const std::string icon = lookup_string(props, "IconThemePath") + "/" + lookup_string(props, "IconName") + ".png";
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu_path));
  const std::string menu = menu_path;
  g_variant_unref(props);
  g_variant_unref(reply);

  // The icon file holds exactly the given pixels.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
  ASSERT_NE(pb, nullptr) << icon;
  ASSERT_EQ(gdk_pixbuf_get_width(pb), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(pb), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
  const auto expected = test_icon();
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  bool same = true;
  // Row by row because a pixbuf row may be wider than 128 bytes (32 pixels times 4) by its
  // rowstride padding.
  for (int y = 0; y < 32; ++y)
    same &=
        std::equal(expected.begin() + y * 128, expected.begin() + (y + 1) * 128, px + y * gdk_pixbuf_get_rowstride(pb));
  EXPECT_TRUE(same);
  g_object_unref(pb);

  reply = watcher.call(item.bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  auto entries = read_layout(reply);
  g_variant_unref(reply);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].label, "Open Quendaro");
  EXPECT_EQ(entries[1].label, "Settings\u2026");
  EXPECT_EQ(entries[1].shortcut, "Control+comma");
  // The underscore is doubled in the sent label, so the host does not take it as a mnemonic
  // marker.
  EXPECT_EQ(entries[2].label, "Not__yet");  // the host shows "Not_yet"
  EXPECT_FALSE(entries[2].enabled);
  EXPECT_EQ(entries[3].type, "separator");
  EXPECT_EQ(entries[4].label, "Quit Quendaro");
  EXPECT_EQ(entries[4].shortcut, "Control+q");
  EXPECT_TRUE(entries[4].enabled);

  // Clicks go in an order unlike the menu order, so the check below also proves handlers run in
  // the order clicks arrive.
  for (int index : {1, 4, 0}) {
    reply = watcher.call(item.bus_name, menu, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", entries[index].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  EXPECT_TRUE(iterate_until([&] { return clicked.size() >= 3; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"settings", "quit", "open"}));
}

TEST_F(TrayTest, InvalidOptionsAreErrors) {
  std::vector<std::string> clicked;
  auto bad_icon = app_menu(clicked);
  // One byte short of 32*32*4, so the pixel data no longer matches the given width and height.
  bad_icon.rgba.pop_back();
  auto created = Tray::create(bad_icon);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("RGBA"), std::string::npos) << created.error();

  auto bad_accel = app_menu(clicked);
  // A modifier with no key after it; the error must quote the bad accelerator.
  bad_accel.menu[0].accelerator = "Ctrl+";
  created = Tray::create(bad_accel);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("Ctrl+"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace quendaro
