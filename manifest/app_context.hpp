// The program's manifest: identity, the panel window "main", updater
// settings, the default window icon, the capability of the pages and the
// embedded web interface (every file of ui/dist at build time).
//
//   quendaro::AppContext ctx = quendaro::build_app_context();
//
// A malformed value (version, capability) ends the program with a fatal error.
#pragma once
#include "shell/context.hpp"

namespace quendaro {

AppContext build_app_context();

// The identity alone: known before anything else is built, for the checks
// that must come first (is another instance running, where is our data).
AppIdentity app_identity();

// The 32x32 RGBA default window icon (4,096 bytes), also the tray's: the
// mark on a light tile, rendered at build time.
WindowIcon default_window_icon();

// The capability granted to the windows "main" and "settings".
Capability pages_capability();

// The embedded web interface (keys "/index.html", "/assets/...").
const AssetTable& ui_assets();

// The icons rendered from the mark at build time (key "/window-icon.png").
const AssetTable& icon_assets();

}  // namespace quendaro
