#include "app/update_checker.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/log.hpp"

namespace quendaro {

UpdateOutcome check_and_install_with(Expected<Updater> updater) {
  using Kind = UpdateOutcome::Kind;
  if (!updater) return {Kind::Failed, updater.error()};
  auto found = updater->check();
  if (!found) return {Kind::Failed, found.error()};
  if (!*found) return {Kind::NoUpdate, {}};
  if (Expected<void> installed = updater->download_and_install(**found); !installed)
    return {Kind::Failed, installed.error()};
  return {Kind::Installed, (*found)->version};
}

std::future<UpdateOutcome> check_and_install_update(App& app) {
  auto facility = app.try_state<SelfUpdate>();
  return app.runtime().spawn_blocking([facility] {
    if (!facility) return UpdateOutcome{UpdateOutcome::Kind::Failed, "the self-update facility is not registered"};
    return check_and_install_with(facility->make());
  });
}

// The error may quote the feed (its version text, an address): one line, no terminal controls.
std::string update_failed_line(const std::string& error) {
  return "quendaro: update check failed: " + one_line_text(error) + "\n";
}

void run_update_checker_loop(UpdateCheckerParts parts) {
  while (true) {
    UpdateOutcome outcome = parts.attempt();
    if (outcome.kind == UpdateOutcome::Kind::Installed) {
      parts.emit("update-ready", nlohmann::json(outcome.text).dump());
      return;
    }
    if (outcome.kind == UpdateOutcome::Kind::Failed) parts.report(update_failed_line(outcome.text));
    if (!parts.sleep_until(parts.now() + parts.period)) return;
  }
}

void run_update_checker(App& app) {
  UpdateCheckerParts parts;
  parts.attempt = [&app] { return check_and_install_update(app).get(); };
  // Kept by the shell: a page that loads after the install still offers the restart.
  parts.emit = [&app](std::string_view event, std::string payload) { app.emit_retained(event, std::move(payload)); };
  parts.sleep_until = [](std::chrono::steady_clock::time_point deadline) {
    // sleep_until resumes by itself after an interruption; the loop guards early wake-ups.
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
    return true;
  };
  parts.report = [](const std::string& line) {
    fputs(line.c_str(), stderr);
    fflush(stderr);
  };
  run_update_checker_loop(std::move(parts));
}

}  // namespace quendaro
