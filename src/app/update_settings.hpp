#pragma once
#include "shell/app.hpp"
#include "shell/login_item.hpp"
#include "util/expected.hpp"
#include "util/settings.hpp"

namespace quendaro {

// The login-item facility as the application keeps it.
struct LoginItemFacility {
  LoginItem item;
};

// Applies a received settings record step by step (shortcut, login item, trim,
// save, store, screen sharing, "settings-changed"); the stored record or the
// first step's error text.
Expected<Settings> update_settings(App& app, Settings next);

}  // namespace quendaro
