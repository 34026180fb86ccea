/*
 * Builds the shell's fixed configuration and draws the window icon in code. Each pixel of the icon
 * gets coverage values from small distance functions. A value is 0 to 1, with a one-pixel soft
 * edge. These values blend a dark ring, its tail and an orange dot over a light base colour, and
 * the tile's coverage becomes the alpha.
 */
#include "app/manifest.hpp"

#include <algorithm>
#include <cmath>

#include "shell/app.hpp"

namespace quendaro {

// Generated at build time from the web interface's build output.
const AssetTable& quendaro_ui_assets();

namespace {

// Coverage of a point by a rounded rectangle, with a one-pixel soft edge.
float rounded_rect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  // The point is clamped to the rectangle shrunk by r, and the distance to that point minus r is
  // the signed distance to the rounded edge. At the tile centre (16,16) the clamp leaves the point
  // unchanged, so d = -7 and the coverage is 1.
  const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
  const float d = std::hypot(x - cx, y - cy) - r;
  // d = 0 on the edge gives 0.5. The point is fully covered at d ≤ -0.5 and not covered at d ≥
  // 0.5.
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// Coverage of a point by a line segment of the given width.
float stroke(float x, float y, float ax, float ay, float bx, float by, float width) {
  const float vx = bx - ax, vy = by - ay;
  // t projects the point onto the segment. Clamping t to 0..1 rounds off both ends.
  const float t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
  const float d = std::hypot(x - (ax + t * vx), y - (ay + t * vy)) - width / 2;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

float ring(float x, float y, float cx, float cy, float r, float width) {
  // This is the distance from the circle minus half the width. With r = 8 and width 3, points 6.5
  // to 9.5 from the centre are fully inside.
  const float d = std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

}  // namespace

WindowIcon program_mark_icon() {
  constexpr int kSize = 32;
  WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Each pixel is sampled at its centre.
      const float px = x + 0.5f, py = y + 0.5f;
      // Light tile, dark "Q" ring with its tail, orange dot in the middle.
      const float tile = rounded_rect(px, py, 2, 2, 30, 30, 7);
      // Taking the maximum stops the overlap of ring and tail from counting twice.
      const float dark = std::max(ring(px, py, 15, 15, 8, 3), stroke(px, py, 18.5f, 18.5f, 24, 24, 3));
      // An orange disc of radius 2.5 at the ring's centre.
      const float orange = std::clamp(0.5f - (std::hypot(px - 15, py - 15) - 2.5f), 0.0f, 1.0f);
      float r = 0xF4, g = 0xF1, b = 0xEA;
      auto mix = [&](float a, float cr, float cg, float cb) {
        r += (cr - r) * a;
        g += (cg - g) * a;
        b += (cb - b) * a;
      };
      mix(dark, 0x22, 0x24, 0x2A);
      // Mixed after the dark layer, so the dot lies on top of the ring.
      mix(orange, 0xF2, 0x7A, 0x1A);
      std::uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(r));
      p[1] = static_cast<std::uint8_t>(std::lround(g));
      p[2] = static_cast<std::uint8_t>(std::lround(b));
      // Only the tile sets alpha, and the colour channels are not premultiplied.
      p[3] = static_cast<std::uint8_t>(std::lround(tile * 255));
    }
  }
  return icon;
}

AppContext build_app_context() {
  AppContext context;
  context.identity = {kProductName, kVersion, kIdentifier};

  WindowConfig panel;
  // The label must equal kPanelLabel and the "main" entry in the capability's window list.
  panel.label = "main";
  panel.url = "index.html";
  panel.title = kProductName;
  panel.width = 440;
  panel.height = 520;
  panel.center = true;
  panel.resizable = false;
  panel.transparent = true;
  // The window is created hidden and appears only through show_panel.
  panel.visible = false;
  panel.decorations = false;
  panel.always_on_top = true;
  panel.visible_on_all_workspaces = true;
  panel.skip_taskbar = true;
  context.windows.push_back(panel);

  context.updater.endpoints = {"https://updates.quendaro.org/updates/latest.json"};
  context.icon = program_mark_icon();

  auto capability = Capability::build("main-capability", {"main", "settings"},
                                      {"core:default", "core:window:allow-close", "core:window:allow-start-dragging"});
  // A capability that fails to build ends the program.
  if (!capability) App::fatal("capability: " + capability.error());
  context.capabilities.push_back(*capability);
  context.assets = quendaro_ui_assets();
  return context;
}

}  // namespace quendaro
