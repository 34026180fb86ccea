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

struct Recorder {
  std::vector<std::string> log;
  std::optional<std::string> shortcut_error, login_error, save_error;
  SettingsChangeSteps<FakeSettings> steps() {
    return {
        [this](const std::string& s) {
          log.push_back("shortcut " + s);
          return s == "taken" ? shortcut_error : std::nullopt;
        },
        [this](bool on) {
          log.push_back(on ? "login on" : "login off");
          return login_error;
        },
        [this](uint64_t n) { log.push_back("trim " + std::to_string(n)); },
        [this](const FakeSettings&) {
          log.push_back("save");
          return save_error;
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
  ASSERT_TRUE(std::holds_alternative<FakeSettings>(out));
  EXPECT_EQ(std::get<FakeSettings>(out).historyLimit, 20u);
  EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut Ctrl+K", "login on", "trim 20", "save", "store 20",
                                             "sharing off", "changed"}));
}

TEST(SettingsChangeSteps, UnchangedRecordOnlySavesStoresAndAnnounces) {
  Recorder r;
  FakeSettings old;
  auto out = apply_settings_change(r.steps(), old, old);
  ASSERT_TRUE(std::holds_alternative<FakeSettings>(out));
  EXPECT_EQ(r.log, (std::vector<std::string>{"save", "store 1000", "sharing off", "changed"}));
  FakeSettings huge = old;
  huge.historyLimit = 99999;
  EXPECT_EQ(std::get<FakeSettings>(apply_settings_change(r.steps(), old, huge)).historyLimit, 10000u);
}

TEST(SettingsChangeSteps, FirstFailureEndsAndEarlierStepsStay) {
  {
    Recorder r;
    r.shortcut_error = "That shortcut is already used by another app.";
    FakeSettings old, next;
    next.shortcut = "taken";
    next.launchAtLogin = true;
    auto out = apply_settings_change(r.steps(), old, next);
    EXPECT_EQ(std::get<std::string>(out), *r.shortcut_error);
    EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut taken", "shortcut CommandOrControl+Shift+V"}));
  }
  {
    Recorder r;
    r.login_error = "permission denied";
    FakeSettings old, next;
    next.shortcut = "Ctrl+K";
    next.launchAtLogin = true;
    auto out = apply_settings_change(r.steps(), old, next);
    EXPECT_EQ(std::get<std::string>(out), "Couldn't change the login item: permission denied");
    EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut Ctrl+K", "login on"}));
  }
  {
    Recorder r;
    r.save_error = "Permission denied (os error 13)";
    FakeSettings old, next;
    next.historyLimit = 200;
    auto out = apply_settings_change(r.steps(), old, next);
    EXPECT_EQ(std::get<std::string>(out), *r.save_error);
    EXPECT_EQ(r.log, (std::vector<std::string>{"trim 200", "save"}));
  }
}

}  // namespace
}  // namespace quendaro
