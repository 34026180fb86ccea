#include "manifest/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <regex>

#include "manifest/identity.hpp"
#include "shell/app.hpp"

namespace quendaro {
namespace {

bool is_semver(const std::string& v) {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(v, re);
}

struct Rgba {
  double r, g, b, a;
};

// Coverage-weighted paint of the mark at one pixel, 4x4 supersampled.
Rgba mark_pixel(int px, int py) {
  Rgba acc{0, 0, 0, 0};
  const int n = 4;
  for (int sy = 0; sy < n; ++sy)
    for (int sx = 0; sx < n; ++sx) {
      double x = px + (sx + 0.5) / n, y = py + (sy + 0.5) / n;
      Rgba c{0, 0, 0, 0};
      // Light rounded tile with a 1 px transparent margin.
      double cx = std::clamp(x, 7.0, 25.0), cy = std::clamp(y, 7.0, 25.0);
      if (std::hypot(x - cx, y - cy) <= 6.0) c = {0xF4, 0xF1, 0xEC, 255};
      // Dark ring of the mark.
      double d = std::hypot(x - 15.0, y - 15.0);
      if (d >= 6.2 && d <= 8.6) c = {0x11, 0x11, 0x11, 255};
      // Its tail, down and to the right.
      double t = ((x - 18.0) + (y - 18.0)) / 2.0;
      double off = std::fabs((x - 18.0) - (y - 18.0)) / std::sqrt(2.0);
      if (t >= 0 && t <= 4.2 && off <= 1.3) c = {0x11, 0x11, 0x11, 255};
      // Orange detail at the centre.
      if (std::hypot(x - 15.0, y - 15.0) <= 2.6) c = {0xFF, 0x6B, 0x2C, 255};
      acc.r += c.r * c.a;
      acc.g += c.g * c.a;
      acc.b += c.b * c.a;
      acc.a += c.a;
    }
  if (acc.a == 0) return {0, 0, 0, 0};
  return {acc.r / acc.a, acc.g / acc.a, acc.b / acc.a, acc.a / (n * n)};
}

}  // namespace

WindowIcon default_window_icon() {
  WindowIcon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      Rgba p = mark_pixel(x, y);
      auto* o = &icon.rgba[(y * 32 + x) * 4];
      o[0] = std::uint8_t(std::lround(p.r));
      o[1] = std::uint8_t(std::lround(p.g));
      o[2] = std::uint8_t(std::lround(p.b));
      o[3] = std::uint8_t(std::lround(p.a));
    }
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

  ctx.updater.endpoints = {std::string("https://") + QUENDARO_UPDATE_HOST + "/updates/latest.json"};
  ctx.updater.pubkey = QUENDARO_UPDATE_PUBKEY;
  ctx.icon = default_window_icon();
  ctx.capabilities.push_back(pages_capability());
  ctx.assets = ui_assets();
  return ctx;
}

}  // namespace quendaro
