/*
 * Assembles the program's manifest from compile-time constants and embedded assets: the identity,
 * with its version checked as semantic versioning, one hidden, undecorated, always-on-top window
 * "main", the updater endpoint and key, the window icon decoded from an embedded PNG into packed
 * RGBA, and the pages capability. Every malformed piece ends the program through App::fatal
 * instead of returning an error, so a caller either gets a complete AppContext or the process
 * stops.
 */
#include "manifest/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <regex>

#include "manifest/identity.hpp"
#include "shell/app.hpp"
#include "shell/gobject.hpp"

namespace quendaro {
namespace {

// Compiled once. It requires numeric parts without leading zeros, plus optional dot-separated
// pre-release and build parts: "1.2.3-rc.1+b5" matches, while "01.2.3" and "1.2" do not.
bool is_semver(const std::string& v) {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(v, re);
}

}  // namespace

WindowIcon default_window_icon() {
  // Rendered from the mark at build time (scripts/make-icons.py) and embedded.
  auto png = icon_assets().get("/window-icon.png");
  if (!png) App::fatal("the window icon is not embedded");
  GRef<GInputStream> in =
      GRef<GInputStream>::adopt(g_memory_input_stream_new_from_data(png->data(), gssize(png->size()), nullptr));
  GError* e = nullptr;
  GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_stream(in.get(), nullptr, &e));
  // When e is null the message simply ends after the colon.
  if (!pixbuf) App::fatal(std::string("the window icon cannot be decoded: ") + (e ? e->message : ""));
  const int w = gdk_pixbuf_get_width(pixbuf.get()), h = gdk_pixbuf_get_height(pixbuf.get());
  // Alpha with 8 bits per sample means four bytes per pixel, which the row copy below relies on.
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get()) || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    App::fatal("the window icon is not 8-bit RGBA");
  WindowIcon icon{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  // Rows are copied one by one because the rowstride may include padding; for w=32 each row copies
  // 128 bytes from offset y*stride into offset y*128.
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels + std::size_t(y) * stride, std::size_t(w) * 4, &icon.rgba[std::size_t(y) * w * 4]);
  return icon;
}

Capability pages_capability() {
  auto cap = Capability::build("pages", {"main", "settings"},
                               {"core:default", "core:window:allow-close", "core:window:allow-start-dragging"});
  if (!cap) App::fatal("invalid capability: " + cap.error());
  return *cap;
}

AppIdentity app_identity() { return {kProductName, QUENDARO_VERSION, kAppIdentifier}; }

AppContext build_app_context() {
  AppContext ctx;
  ctx.identity = app_identity();
  if (!is_semver(ctx.identity.version)) App::fatal("invalid version: " + ctx.identity.version);

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quendaro";
  main.width = 440;
  main.height = 520;
  main.center = true;
  main.resizable = false;
  main.transparent = true;
  main.visible = false;
  main.decorations = false;
  main.always_on_top = true;
  main.visible_on_all_workspaces = true;
  main.skip_taskbar = true;
  ctx.windows.push_back(main);

  // A single endpoint, built from the compile-time host.
  ctx.updater.endpoints = {std::string("https://") + QUENDARO_UPDATE_HOST + "/updates/latest.json"};
  ctx.updater.pubkey = QUENDARO_UPDATE_PUBKEY;
  ctx.icon = default_window_icon();
  ctx.capabilities.push_back(pages_capability());
  ctx.assets = ui_assets();
  return ctx;
}

}  // namespace quendaro
