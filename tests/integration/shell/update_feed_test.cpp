// The updater and the update checker against a real https feed on 127.0.0.1,
// with packages signed by the real minisign tool and a fake installed tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/update_checker.hpp"
#include "shell/runtime.hpp"
#include "update_test_support.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstall;
using testing::Feed;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

Feed& feed() {
  static Feed f;  // its destructor ends the server
  return f;
}

UpdateOutcome attempt(AsyncRuntime& rt, const FakeInstall& install, const std::string& pubkey) {
  UpdaterConfig config{{feed().endpoint()}, pubkey};
  UpdaterOptions options;
  options.program = install.running_program();
  options.ca_file = feed().ca_file();
  options.target = "linux-x86_64";
  return rt.spawn_blocking([=] { return check_and_install_with(Updater::make(config, "1.0.30", options)); }).get();
}

// One run of the checker loop on a fake monotonic clock: each attempt takes
// seven seconds, and the loop stops at its `sleeps_allowed`+1-th sleep.
struct LoopRun {
  std::vector<Clock::time_point> attempt_starts, attempt_ends, sleeps;
  std::vector<std::string> events, lines;
};

LoopRun run_loop(AsyncRuntime& rt, const FakeInstall& install, int sleeps_allowed,
                 const std::string& pubkey = feed().pubkey()) {
  LoopRun run;
  Clock::time_point now{};
  UpdateCheckerParts parts;
  parts.attempt = [&] {
    run.attempt_starts.push_back(now);
    auto outcome = attempt(rt, install, pubkey);
    now += 7s;
    run.attempt_ends.push_back(now);
    return outcome;
  };
  parts.emit = [&](std::string_view event, std::string payload) {
    run.events.push_back(std::string(event) + " " + payload);
  };
  parts.now = [&] { return now; };
  parts.sleep_until = [&](Clock::time_point until) {
    run.sleeps.push_back(until);
    now = until;
    return int(run.sleeps.size()) <= sleeps_allowed;
  };
  parts.report = [&](const std::string& line) { run.lines.push_back(line); };
  run_update_checker_loop(parts);
  return run;
}

enum class Tamper { None, FlipByte, Truncate, TruncateThenSign, ParentEntry, HttpRedirect, OtherFile, EditComment };

struct FeedCase {
  const char* name;
  std::string announced;  // the release document's version
  std::string packaged;   // the version in the package and its trusted comment
  const char* key = "trusted";
  bool legacy = false;
  Tamper tamper = Tamper::None;
  const char* error_part = nullptr;  // none: installs (newer) or no update (not newer)
};

void publish(const FeedCase& c) {
  feed().clear();
  std::string file = testing::package_name(c.packaged);
  auto entries = testing::release_files(c.packaged);
  if (c.tamper == Tamper::ParentEntry)
    entries.push_back({testing::TarEntry::Kind::File, "../../../escaped", "outside"});
  std::string package = testing::make_tar_gz(entries);
  if (c.tamper == Tamper::TruncateThenSign) package.resize(package.size() / 2);
  std::string comment = "version:" + c.packaged + " file:" + (c.tamper == Tamper::OtherFile ? "other.tar.gz" : file);
  std::string signature = feed().sign(package, comment, c.key, c.legacy);
  if (c.tamper == Tamper::FlipByte) package[package.size() / 2] ^= 0x20;
  if (c.tamper == Tamper::EditComment) {  // re-label an older signed package as the announced version
    auto at = signature.find("version:" + c.packaged);
    signature.replace(at, 8 + c.packaged.size(), "version:" + c.announced);
  }
  if (c.tamper == Tamper::Truncate) package.resize(package.size() / 2);
  feed().put("updates/" + file, package);
  if (c.tamper == Tamper::HttpRedirect) feed().redirect("updates/" + file, "http://127.0.0.1:9/updates/" + file);
  nlohmann::json doc = {{"version", c.announced},
                        {"notes", "test release"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", feed().url("/updates/" + file)}, {"signature", signature}}},
                          {"linux-aarch64", {{"url", "https://127.0.0.1:1/wrong"}, {"signature", "x"}}}}}};
  feed().put("updates/latest.json", doc.dump(2));
  feed().requests(50ms);  // forget earlier requests
}

class UpdateFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(UpdateFeed, InstallsOnlyANewerCorrectlySignedPackage) {
  const FeedCase& c = GetParam();
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  publish(c);
  LoopRun run = run_loop(rt, install, 0);
  auto requests = feed().requests();
  ASSERT_EQ(run.attempt_starts.size(), 1u);
  EXPECT_EQ(run.attempt_starts[0], Clock::time_point{}) << "the first check starts at once";
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "/updates/latest.json");
  const bool newer = c.announced != "1.0.30" && c.announced != "1.0.29";

  if (newer && !c.error_part) {
    // Installed: "update-ready" once with the version, the thread ends, no further request.
    EXPECT_EQ(run.events, std::vector<std::string>{"update-ready \"" + c.announced + "\""});
    EXPECT_TRUE(run.lines.empty()) << run.lines[0];
    EXPECT_TRUE(run.sleeps.empty());
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(fs::read_symlink(install.root / "current"), c.announced);
    EXPECT_EQ(install.launcher_output(), c.announced + "\n");
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", c.announced, "current"}));
    EXPECT_TRUE(feed().requests(500ms).empty());
    return;
  }
  // Otherwise: nothing installed, the installed program runs as before, next check after the period.
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"}));
  EXPECT_EQ(fs::read_symlink(install.root / "current"), "1.0.30");
  EXPECT_EQ(install.launcher_output(), "1.0.30\n");
  EXPECT_FALSE(fs::exists(install.dir / "escaped") || fs::exists(install.prefix / "escaped"));
  ASSERT_EQ(run.sleeps.size(), 1u);
  EXPECT_EQ(run.sleeps[0], run.attempt_ends[0] + 14400s);
  if (!c.error_part) {
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(requests, std::vector<std::string>{"/updates/latest.json"}) << "nothing is downloaded";
    return;
  }
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.lines[0].starts_with("quendaro: update check failed: ")) << run.lines[0];
  EXPECT_TRUE(run.lines[0].ends_with("\n"));
  EXPECT_NE(run.lines[0].find(c.error_part), std::string::npos) << run.lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFeed,
    ::testing::Values(
        FeedCase{"newer", "1.0.31", "1.0.31"}, FeedCase{"newer_legacy_signature", "1.0.31", "1.0.31", "trusted", true},
        FeedCase{"newer_by_build_metadata", "1.0.30+build.2", "1.0.30+build.2"}, FeedCase{"same", "1.0.30", "1.0.30"},
        FeedCase{"lower", "1.0.29", "1.0.29"},
        FeedCase{"bad_signature", "1.0.31", "1.0.31", "trusted", false, Tamper::FlipByte, "does not verify"},
        FeedCase{"other_key", "1.0.31", "1.0.31", "other", false, Tamper::None, "another key"},
        FeedCase{"older_package_announced_newer", "1.0.31", "1.0.29", "trusted", false, Tamper::None,
                 "signed as version \"1.0.29\""},
        FeedCase{"older_package_with_edited_trusted_comment", "1.0.31", "1.0.29", "trusted", false, Tamper::EditComment,
                 "trusted comment of the package signature does not verify"},
        FeedCase{"signed_for_another_file", "1.0.31", "1.0.31", "trusted", false, Tamper::OtherFile, "signed as file"},
        FeedCase{"truncated_package", "1.0.31", "1.0.31", "trusted", false, Tamper::Truncate, "does not verify"},
        FeedCase{"truncated_then_signed", "1.0.31", "1.0.31", "trusted", false, Tamper::TruncateThenSign, "damaged"},
        FeedCase{"parent_entries", "1.0.31", "1.0.31", "trusted", false, Tamper::ParentEntry, "climbs out"},
        FeedCase{"package_redirected_to_http", "1.0.31", "1.0.31", "trusted", false, Tamper::HttpRedirect,
                 "could not download the update package"}),
    [](const auto& info) { return std::string(info.param.name); });

// The schedule on the fake clock: at once, then 14,400 s after each attempt ends.
TEST(UpdateChecker, ChecksAgainOnePeriodAfterEachAttemptEnds) {
  struct Schedule {
    const char* name;
    bool serve_document;
    bool failure_lines;
  };
  for (const Schedule& s : {Schedule{"no update", true, false}, Schedule{"feed answers 404", false, true}}) {
    AsyncRuntime rt(1, 4);
    FakeInstall install;
    publish(FeedCase{"same", "1.0.30", "1.0.30"});
    if (!s.serve_document) fs::remove(feed().www() / "updates/latest.json");
    LoopRun run = run_loop(rt, install, 2);
    ASSERT_EQ(run.attempt_starts.size(), 3u) << s.name;
    EXPECT_EQ(run.attempt_starts[0], Clock::time_point{}) << s.name;
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(run.attempt_starts[i], run.attempt_ends[i - 1] + 14400s) << s.name;
    EXPECT_EQ(feed().requests(), std::vector<std::string>(3, "/updates/latest.json")) << s.name;
    EXPECT_EQ(run.lines.size(), s.failure_lines ? 3u : 0u) << s.name;
    if (s.failure_lines) {
      EXPECT_NE(run.lines[0].find("HTTP 404"), std::string::npos) << run.lines[0];
    }
    EXPECT_TRUE(run.events.empty()) << s.name;
  }
}

// Where updates refuse to go: a build folder, a tree the user cannot write.
TEST(UpdateChecker, ReportsAProgramOutsideAWritableInstalledTree) {
  AsyncRuntime rt(1, 4);
  publish(FeedCase{"newer", "1.0.31", "1.0.31"});
  {
    FakeInstall install;
    fs::remove(install.root / "current");  // like a build folder: no release link
    LoopRun run = run_loop(rt, install, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].find("not from an installed copy"), std::string::npos) << run.lines[0];
    EXPECT_EQ(install.entries(), std::vector<std::string>{"1.0.30"});
  }
  {
    // Root writes through permissions, but not into an immutable folder.
    FakeInstall install;
    const std::string root = install.root.string();
    fs::permissions(install.root, fs::perms::owner_write, fs::perm_options::remove);
    struct Locked {
      std::string path;
      bool on;
      ~Locked() {
        if (on) testing::run_peer({"chattr", "-i", path});
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      }
    } locked{root, geteuid() == 0 && testing::run_peer({"chattr", "+i", root}).status == 0};
    if (access(root.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot make a folder this user cannot write";
    LoopRun run = run_loop(rt, install, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].find("cannot write"), std::string::npos) << run.lines[0];
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"}));
  }
  feed().requests();
}

// Configuration errors come back as the attempt's error, never as a crash.
TEST(UpdateChecker, UnusableConfigurationIsAnAttemptError) {
  struct Bad {
    UpdaterConfig config;
    const char* error_part;
  };
  const Bad cases[] = {
      {{{"http://127.0.0.1/updates/latest.json"}, feed().pubkey()}, "not an https address"},
      {{{"https://127.0.0.1/other.json"}, feed().pubkey()}, "not an https address"},
      {{{}, feed().pubkey()}, "exactly one endpoint"},
      {{{feed().endpoint()}, "not base64!"}, "not Base64"},
      {{{feed().endpoint()}, testing::base64("untrusted comment: x\nAAAA\n")}, "not a minisign"},
  };
  for (const auto& b : cases) {
    auto outcome = check_and_install_with(Updater::make(b.config, "1.0.30"));
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed);
    EXPECT_NE(outcome.text.find(b.error_part), std::string::npos) << outcome.text;
  }
}

}  // namespace
}  // namespace quendaro
