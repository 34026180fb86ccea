#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/clipboard_writers.hpp"
#include "enrich/http_client.hpp"
#include "history/history.hpp"
#include "util/settings.hpp"
#include "x11/window_queries.hpp"

namespace quendaro {

// The panel's last position while visible, physical pixels; kept for the run.
struct PanelPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A value under its own lock; held only for a copy or an update.
template <typename T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  T get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
  // Reads the value and leaves an empty one in its place.
  T take() {
    std::lock_guard lock(mutex);
    return std::exchange(value, T{});
  }
};

// A facility object that lives as long as the application, kept in the
// shell's managed state by its type.
template <typename T>
struct Kept {
  std::unique_ptr<T> object;
};

// The application state, registered once with the shell by set-up.
struct AppState {
  std::unique_ptr<History> history;
  Guarded<Settings> settings;
  std::filesystem::path settings_path;
  std::unique_ptr<HttpClient> http_client;  // shared by every link preview
  Guarded<std::optional<Focus>> previous_focus;
  Guarded<std::optional<Focus>> last_foreign_window;
  // Held across the program's own clipboard writes (see paste_clip).
  SelfWrittenChange self_written_change;
  Guarded<std::optional<PanelPosition>> panel_position;
  std::atomic<bool> pinned{false};
};

inline Settings settings_snapshot(const AppState& state) { return state.settings.get(); }

}  // namespace quendaro
