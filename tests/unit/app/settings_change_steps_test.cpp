#include "app/settings_change_steps.hpp"

#include <gtest/gtest.h>

namespace quendaro {
namespace {

struct FakeSettings {
  std::string shortcut = "CommandOrControl+Shift+V";
  bool launchAtLogin = false;
  uint64_t historyLimit = 1000;
  bool showInScreenSharing = false;
};

// A step's outcome: its error text when one is set.
Expected<void> outcome(const std::optional<std::string>& error) {
  if (error) return Unexpected{*error};
  return {};
}

struct Recorder {
  std::vector<std::string> log;
  std::optional<std::string> shortcut_error, login_error, save_error;
  SettingsChangeSteps<FakeSettings> steps() {
    return {
        [this](const std::string& s) {
          log.push_back("shortcut " + s);
          return outcome(s == "taken" ? shortcut_error : std::nullopt);
        },
        [this](bool on) {
          log.push_back(on ? "login on" : "login off");
          return outcome(login_error);
        },
        [this](uint64_t n) { log.push_back("trim " + std::to_string(n)); },
        [this](const FakeSettings&) {
          log.push_back("save");
          return outcome(save_error);
        },
        [this](const FakeSettings& s) { log.push_back("store " + std::to_string(s.historyLimit)); },
        [this](bool v) { log.push_back(v ? "sharing on" : "sharing off"); },
        [this](const FakeSettings&) { log.push_back("changed"); },
    };
  }
};

TEST(SettingsChangeSteps, StepsInOrderAndClamp) {
  Recorder r;
  FakeSettings old, next;
  next.shortcut = "Ctrl+K";
  next.launchAtLogin = true;
  next.historyLimit = 5;
  auto out = apply_settings_change(r.steps(), old, next);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->historyLimit, 20u);
  EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut Ctrl+K", "login on", "trim 20", "save", "store 20",
                                             "sharing off", "changed"}));
}

TEST(SettingsChangeSteps, UnchangedRecordOnlySavesStoresAndAnnounces) {
  Recorder r;
  FakeSettings old;
  auto out = apply_settings_change(r.steps(), old, old);
  ASSERT_TRUE(out);
  EXPECT_EQ(r.log, (std::vector<std::string>{"save", "store 1000", "sharing off", "changed"}));
  FakeSettings huge = old;
  huge.historyLimit = 99999;
  EXPECT_EQ(apply_settings_change(r.steps(), old, huge).value().historyLimit, 10000u);
}

TEST(SettingsChangeSteps, FirstFailureEndsAndEarlierStepsStay) {
  struct Case {
    std::optional<std::string> shortcut_error, login_error, save_error;
    std::string shortcut;
    bool launch_at_login;
    uint64_t history_limit;
    std::string error;
    std::vector<std::string> log;
  } cases[] = {
      {"That shortcut is already used by another app.",
       {},
       {},
       "taken",
       true,
       1000,
       "That shortcut is already used by another app.",
       {"shortcut taken", "shortcut CommandOrControl+Shift+V"}},
      {{},
       "permission denied",
       {},
       "Ctrl+K",
       true,
       1000,
       "Couldn't change the login item: permission denied",
       {"shortcut Ctrl+K", "login on"}},
      {{},
       {},
       "Permission denied (os error 13)",
       "CommandOrControl+Shift+V",
       false,
       200,
       "Permission denied (os error 13)",
       {"trim 200", "save"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.shortcut_error = c.shortcut_error;
    r.login_error = c.login_error;
    r.save_error = c.save_error;
    FakeSettings old, next;
    next.shortcut = c.shortcut;
    next.launchAtLogin = c.launch_at_login;
    next.historyLimit = c.history_limit;
    auto out = apply_settings_change(r.steps(), old, next);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(r.log, c.log) << c.error;
  }
}

}  // namespace
}  // namespace quendaro
