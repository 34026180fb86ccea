#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "util/events.hpp"

namespace quendaro {

inline constexpr std::chrono::seconds kUpdateCheckPeriod{14400};

struct UpdateOutcome {
  enum class Kind { NoUpdate, Installed, Failed };
  Kind kind = Kind::NoUpdate;
  std::string text;  // the installed version, or the error
};

// One attempt with an updater (or the error of making one): check, then
// download and install a newer release.
UpdateOutcome check_and_install_with(Expected<Updater> updater);

// The attempt as an async task on the shell's runtime.
std::future<UpdateOutcome> check_and_install_update(App& app);

// What the checker loop runs on; the clock, the sleep and the error line are
// replaceable so the schedule can be tested without waiting hours.
struct UpdateCheckerParts {
  std::function<UpdateOutcome()> attempt;  // runs one attempt and waits for it
  EmitFn emit;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Sleeps until the point on the monotonic clock; false ends the loop (tests only).
  std::function<bool(std::chrono::steady_clock::time_point)> sleep_until;
  std::function<void(const std::string& line)> report;  // the standard-error line
  std::chrono::seconds period = kUpdateCheckPeriod;
};

// Checks at once, then one period after each attempt ends, until an update
// is installed: then "update-ready" is sent with its version and it returns.
void run_update_checker_loop(UpdateCheckerParts parts);

std::string update_failed_line(const std::string& error);

// The background thread's body.
void run_update_checker(App& app);

}  // namespace quendaro
