#pragma once
#include <cstdint>
#include <vector>

#include "shell/context.hpp"

namespace quendaro {

inline constexpr const char* kProductName = "Quendaro";
inline constexpr const char* kVersion = "1.0.30";
inline constexpr const char* kIdentifier = "org.quendaro.Quendaro";

// The program's fixed shell configuration: identity, the hidden panel window,
// updater settings, window icon, capability and the embedded web interface.
AppContext build_app_context();

// The program's mark on a light rounded tile, 32x32 straight RGBA.
WindowIcon program_mark_icon();

}  // namespace quendaro
