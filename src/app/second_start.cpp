/*
 * Queues second starts until open() records the App, then replays them in arrival order; after
 * that, each arrival calls on_second_launch directly.
 */
#include "app/second_start.hpp"

#include "app/shortcut.hpp"

namespace quendaro {

void SecondStarts::arrive(std::vector<std::string> argv, std::string cwd) {
  App* app = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!app_) {
      held_.emplace_back(std::move(argv), std::move(cwd));
      return;
    }
    app = app_;
  }
  // This runs after the lock is released, so the toggle never holds mutex_.
  on_second_launch(*app, argv, cwd);
}

void SecondStarts::open(App& app) {
  std::vector<std::pair<std::vector<std::string>, std::string>> held;
  {
    std::lock_guard lock(mutex_);
    app_ = &app;
    held.swap(held_);
  }
  for (const auto& [argv, cwd] : held) on_second_launch(app, argv, cwd);
}

}  // namespace quendaro
