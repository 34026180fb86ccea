#pragma once
#include <future>
#include <memory>
#include <string>

#include "history/history.hpp"
#include "shell/app.hpp"
#include "util/expected.hpp"
#include "util/settings.hpp"

namespace quendaro {

// The settings as read at start, and the history opened with their limit.
struct OpenedHistory {
  Settings settings;
  Expected<std::unique_ptr<History>> history;
};

// Reads the settings, then opens the history on a thread of its own, so that
// checking a large store runs beside the start of GTK and the web engine
// instead of after it. Started once this process owns the data folder.
std::future<OpenedHistory> start_opening_history(const std::string& identifier);

// The shell's set-up hook: waits for the history, builds and registers
// AppState, then the shortcut, the tray and the background threads.
Expected<void> setup(App& app, std::future<OpenedHistory>& opening);

}  // namespace quendaro
