// The updater and the update checker against a real https feed on 127.0.0.1,
// with packages signed by the real minisign tool and a fake installed tree.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/update_checker.hpp"
#include "shell/runtime.hpp"
#include "shell/update_install.hpp"
#include "support/loopback_http_server.hpp"
#include "update_test_support.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstall;
using testing::Feed;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One feed server is shared by every test in this file; tests reset it with clear() and read its
// request log at their end, so each test sees only its own requests.
Feed& feed() {
  static Feed f;  // its destructor ends the server
  return f;
}

// A plain http server, live, that a feed may redirect to.
testing::LoopbackHttpServer& http_server() {
  // A plain http server that lives as long as the process. Only the HttpRedirect case gives it a
  // route, and that test then checks the server got no request.
  static testing::LoopbackHttpServer server;
  return server;
}

// The target names the same platform key that publish() fills with the real package. The
// linux-aarch64 entry there points at an unreachable port, so an updater that picked the wrong
// entry would fail.
UpdaterOptions options_for(const FakeInstall& install) {
  UpdaterOptions options;
  options.program = install.running_program();
  options.ca_file = feed().ca_file();
  options.target = "linux-x86_64";
  return options;
}

// Runs one check-and-install on the runtime's blocking pool against the shared feed by default.
// The lambda copies config and options, so the task does not refer to this frame.
UpdateOutcome attempt(AsyncRuntime& rt, const UpdaterOptions& options, const std::string& pubkey = feed().pubkey(),
                      const std::string& endpoint = feed().endpoint()) {
  UpdaterConfig config{{endpoint}, pubkey};
  auto outcome = rt.spawn_blocking([=] { return check_and_install_with(Updater::make(config, "1.0.30", options)); });
  // Bounded, so a missing time limit fails here instead of hanging.
  if (outcome.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the attempt did not end within 120 s";
    // get() would block on a task that has not finished, so the process ends here rather than
    // hanging the whole suite.
    std::abort();
  }
  return outcome.get();
}

// Shorthand for the usual case: default options for this install, the feed's endpoint, and the
// given key.
UpdateOutcome attempt(AsyncRuntime& rt, const FakeInstall& install, const std::string& pubkey) {
  return attempt(rt, options_for(install), pubkey);
}

// One run of the checker loop on a fake monotonic clock: each attempt takes
// seven seconds, and the loop stops at its `sleeps_allowed`+1-th sleep.
struct LoopRun {
  // Entry i of attempt_starts and attempt_ends belongs to attempt i on the fake clock. sleeps
  // holds each deadline the loop asked to sleep until, including the refused one.
  std::vector<Clock::time_point> attempt_starts, attempt_ends, sleeps;
  std::vector<std::string> events, lines;
};

// With sleeps_allowed 0, the first sleep is refused. A failing or no-update run therefore records
// one attempt and one sleep, and an install that ends the loop records none.
LoopRun run_loop(AsyncRuntime& rt, const FakeInstall& install, int sleeps_allowed,
                 const std::string& pubkey = feed().pubkey()) {
  LoopRun run;
  Clock::time_point now{};
  UpdateCheckerParts parts;
  // The real attempt runs in wall time, but the fake clock advances exactly 7 s. Starts and ends
  // are therefore exact: the first attempt runs from 0 to 7 s.
  parts.attempt = [&] {
    run.attempt_starts.push_back(now);
    auto outcome = attempt(rt, install, pubkey);
    now += 7s;
    run.attempt_ends.push_back(now);
    return outcome;
  };
  // Records the event name and payload as one string, for example `update-ready "1.0.31"` once the
  // payload is a JSON string.
  parts.emit = [&](std::string_view event, std::string payload) {
    run.events.push_back(std::string(event) + " " + payload);
  };
  parts.now = [&] { return now; };
  // Jumps the fake clock to the deadline, so the next attempt starts exactly there. It returns
  // true while the sleep count is at most sleeps_allowed: with 2 allowed, sleeps one and two
  // continue and sleep three stops the loop.
  parts.sleep_until = [&](Clock::time_point until) {
    run.sleeps.push_back(until);
    now = until;
    return int(run.sleeps.size()) <= sleeps_allowed;
  };
  parts.report = [&](const std::string& line) { run.lines.push_back(line); };
  run_update_checker_loop(parts);
  return run;
}

// Each value changes one step of publish(): the entries, the package bytes before or after
// signing, the signature or its trusted comment, or where the package is served.
enum class Tamper {
  None,
  FlipByte,
  Truncate,
  TruncateThenSign,
  ParentEntry,
  HttpRedirect,
  OtherFile,
  EditComment,
  GarbageSignature,
  NoLauncher,
  NoProgram,
};

// One row of the parameterized test. The package is built for `packaged`, and the document
// announces `announced`; the two differ only in the older-package cases.
struct FeedCase {
  const char* name;
  std::string announced;  // the release document's version
  std::string packaged;   // the version in the package and its trusted comment
  // Names the signing key for Feed::sign; "other" signs with a key the updater was not given.
  const char* key = "trusted";
  // Passed to Feed::sign as its fourth argument; only the newer_legacy_signature case sets it.
  bool legacy = false;
  Tamper tamper = Tamper::None;
  const char* error_part = nullptr;  // none: installs (newer) or no update (not newer)
  bool package_requested = true;     // with an error: whether the package was asked for
};

// Names the case (gtest would print the record's bytes, padding and all).
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// Builds and serves one case. It makes the package, signs it with a trusted comment naming the
// version and file, applies the tamper at its step, and then writes latest.json.
void publish(const FeedCase& c) {
  feed().clear();
  std::string file = testing::package_name(c.packaged);
  auto entries = testing::release_files(c.packaged);
  // The relative path must not be unpacked outside the release folder; the test checks that
  // "escaped" appears in neither install.dir nor install.prefix.
  if (c.tamper == Tamper::ParentEntry)
    entries.push_back({testing::TarEntry::Kind::File, "../../../escaped", "outside"});
  // NoLauncher drops the "quendaro" entry and NoProgram drops "quendaro-app"; at most one name is
  // set per case.
  for (const char* left_out :
       {c.tamper == Tamper::NoLauncher ? "quendaro" : "", c.tamper == Tamper::NoProgram ? "quendaro-app" : ""})
    std::erase_if(entries, [&](const auto& e) { return e.name == left_out; });
  std::string package = testing::make_tar_gz(entries);
  // Truncated before signing, so the signature matches the damaged archive and the failure must
  // come from unpacking ("damaged"). Truncate, further down, cuts after signing and fails
  // verification instead.
  if (c.tamper == Tamper::TruncateThenSign) package.resize(package.size() / 2);
  std::string comment = "version:" + c.packaged + " file:" + (c.tamper == Tamper::OtherFile ? "other.tar.gz" : file);
  std::string signature = feed().sign(package, comment, c.key, c.legacy);
  // XOR with 0x20 flips one bit in the middle after signing, so the signature no longer matches
  // the bytes served.
  if (c.tamper == Tamper::FlipByte) package[package.size() / 2] ^= 0x20;
  if (c.tamper == Tamper::EditComment) {  // re-label an older signed package as the announced version
    // "version:" is 8 characters. With packaged 1.0.29 and announced 1.0.31, the 14 characters
    // "version:1.0.29" become "version:1.0.31". The signature is not redone, so the trusted
    // comment no longer verifies.
    auto at = signature.find("version:" + c.packaged);
    signature.replace(at, 8 + c.packaged.size(), "version:" + c.announced);
  }
  if (c.tamper == Tamper::GarbageSignature) signature = "garbage";
  if (c.tamper == Tamper::Truncate) package.resize(package.size() / 2);
  feed().put("updates/" + file, package);
  // The feed answers the https request for the package with a redirect to the plain http copy. The
  // updater must refuse it, and the http server must see no request.
  if (c.tamper == Tamper::HttpRedirect) {
    // A live server that would hand the package over plain http.
    http_server().route("/updates/" + file, testing::http_response(200, "application/gzip", package));
    feed().redirect("updates/" + file, http_server().url("/updates/" + file));
  }
  // The package URL and signature sit under the platform key; the version is the announced one,
  // which may differ from what the package was signed as.
  nlohmann::json doc = {{"version", c.announced},
                        {"notes", "test release"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", feed().url("/updates/" + file)}, {"signature", signature}}},
                          {"linux-aarch64", {{"url", "https://127.0.0.1:1/wrong"}, {"signature", "x"}}}}}};
  feed().put("updates/latest.json", doc.dump(2));
  feed().requests(50ms);  // forget earlier requests
}

class UpdateFeed : public ::testing::TestWithParam<FeedCase> {};

// Runs one loop iteration per case. The outcome is either an install, a no-update, or exactly one
// failure line, and in the last two the tree is left as it was.
TEST_P(UpdateFeed, InstallsOnlyANewerCorrectlySignedPackage) {
  const FeedCase& c = GetParam();
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  publish(c);
  // Zero sleeps allowed: an install ends the loop without sleeping, and any other outcome records
  // one refused sleep.
  LoopRun run = run_loop(rt, install, 0);
  auto requests = feed().requests();
  ASSERT_EQ(run.attempt_starts.size(), 1u);
  EXPECT_EQ(run.attempt_starts[0], Clock::time_point{}) << "the first check starts at once";
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "/updates/latest.json");
  // Newer means neither the installed 1.0.30 nor 1.0.29. The "1.0.30+build.2" case counts as newer
  // here, and the case list expects it to install.
  const bool newer = c.announced != "1.0.30" && c.announced != "1.0.29";

  if (newer && !c.error_part) {
    // Installed: "update-ready" once with the version, the thread ends, no further request.
    EXPECT_EQ(run.events, std::vector<std::string>{"update-ready \"" + c.announced + "\""});
    // gtest streams the message only on failure, so run.lines[0] is read only when the vector is
    // not empty.
    EXPECT_TRUE(run.lines.empty()) << run.lines[0];
    EXPECT_TRUE(run.sleeps.empty());
    EXPECT_EQ(requests.size(), 2u);
    // The link holds the bare release folder name, so it reads as the version itself.
    EXPECT_EQ(fs::read_symlink(install.root / "current"), c.announced);
    EXPECT_EQ(install.launcher_output(), c.announced + "\n");
    // Only the old release, the new release and the link remain; nothing unpacked elsewhere or
    // left half-done is allowed.
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", c.announced, "current"}));
    // Waits half a second for late requests; after an install the loop must not check again.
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
  // The next check is one period after the attempt ends, not after it starts. With the end at 7 s,
  // the deadline is 14407 s.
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
  // Cases with a wrong key, garbage, or a mismatched trusted comment expect one request, so the
  // signature is judged before the package is fetched. Damaged-package cases expect two.
  EXPECT_EQ(requests.size(), c.package_requested ? 2u : 1u) << "whether the package was downloaded";
  if (c.tamper == Tamper::HttpRedirect) {
    EXPECT_EQ(requests.back(), "/updates/" + testing::package_name(c.packaged)) << "the redirect was offered";
    // The package request reached the https feed, which answered with the redirect, but the http
    // server logged nothing, so the redirect was not followed.
    EXPECT_TRUE(http_server().requests().empty()) << "the package was asked for over http";
  }
}

// The name generator uses each case's name, so runs read as
// Cases/UpdateFeed.InstallsOnlyANewerCorrectlySignedPackage/bad_signature and so on.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFeed,
    ::testing::Values(
        FeedCase{"newer", "1.0.31", "1.0.31"}, FeedCase{"newer_legacy_signature", "1.0.31", "1.0.31", "trusted", true},
        FeedCase{"newer_by_build_metadata", "1.0.30+build.2", "1.0.30+build.2"}, FeedCase{"same", "1.0.30", "1.0.30"},
        FeedCase{"lower", "1.0.29", "1.0.29"},
        FeedCase{"bad_signature", "1.0.31", "1.0.31", "trusted", false, Tamper::FlipByte, "does not verify"},
        FeedCase{"other_key", "1.0.31", "1.0.31", "other", false, Tamper::None, "another key", false},
        FeedCase{"garbage_signature", "1.0.31", "1.0.31", "trusted", false, Tamper::GarbageSignature, "malformed",
                 false},
        FeedCase{"older_package_announced_newer", "1.0.31", "1.0.29", "trusted", false, Tamper::None,
                 "signed as version \"1.0.29\"", false},
        FeedCase{"older_package_with_edited_trusted_comment", "1.0.31", "1.0.29", "trusted", false, Tamper::EditComment,
                 "trusted comment of the package signature does not verify", false},
        FeedCase{"signed_for_another_file", "1.0.31", "1.0.31", "trusted", false, Tamper::OtherFile, "signed as file",
                 false},
        FeedCase{"truncated_package", "1.0.31", "1.0.31", "trusted", false, Tamper::Truncate, "does not verify"},
        FeedCase{"truncated_then_signed", "1.0.31", "1.0.31", "trusted", false, Tamper::TruncateThenSign, "damaged"},
        FeedCase{"parent_entries", "1.0.31", "1.0.31", "trusted", false, Tamper::ParentEntry, "climbs out"},
        FeedCase{"package_redirected_to_http", "1.0.31", "1.0.31", "trusted", false, Tamper::HttpRedirect,
                 "could not download the update package"},
        FeedCase{"package_without_launcher", "1.0.31", "1.0.31", "trusted", false, Tamper::NoLauncher,
                 "lacks \"quendaro\""},
        FeedCase{"package_without_program", "1.0.31", "1.0.31", "trusted", false, Tamper::NoProgram,
                 "no executable program file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The schedule on the fake clock: at once, then 14,400 s after each attempt ends.
TEST(UpdateChecker, ChecksAgainOnePeriodAfterEachAttemptEnds) {
  struct Schedule {
    const char* name;
    bool serve_document;
    bool failure_lines;
  };
  // Both schedules allow two sleeps, giving three attempts starting at 0, 14407 and 28814 s: each
  // start is 7 s of attempt plus 14400 s after the one before.
  for (const Schedule& s : {Schedule{"no update", true, false}, Schedule{"feed answers 404", false, true}}) {
    AsyncRuntime rt(1, 4);
    FakeInstall install;
    publish(FeedCase{"same", "1.0.30", "1.0.30"});
    // With the document gone the feed answers 404, so every attempt fails and reports one line.
    if (!s.serve_document) fs::remove(feed().www() / "updates/latest.json");
    LoopRun run = run_loop(rt, install, 2);
    ASSERT_EQ(run.attempt_starts.size(), 3u) << s.name;
    EXPECT_EQ(run.attempt_starts[0], Clock::time_point{}) << s.name;
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(run.attempt_starts[i], run.attempt_ends[i - 1] + 14400s) << s.name;
    // Every attempt asks only for the document, because 1.0.30 is not newer, or the document is
    // missing.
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
    // Without the link, the program is not judged an installed copy; the check fails before
    // touching the tree.
    fs::remove(install.root / "current");  // like a build folder: no release link
    LoopRun run = run_loop(rt, install, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].find("not from an installed copy"), std::string::npos) << run.lines[0];
    // Nothing was created: no 1.0.31 folder and no new link.
    EXPECT_EQ(install.entries(), std::vector<std::string>{"1.0.30"});
  }
  {
    // Root writes through permissions, but not into an immutable folder.
    FakeInstall install;
    const std::string root = install.root.string();
    // Taking away the owner's write bit is enough for an ordinary user. For root, which ignores
    // permission bits, the folder is also made immutable below.
    fs::permissions(install.root, fs::perms::owner_write, fs::perm_options::remove);
    struct Locked {
      std::string path;
      bool on;
      // Clears the immutable flag before restoring the write bit, because an immutable folder's
      // mode cannot be changed. It runs on skip and on failed assertions too, so the temporary
      // tree can be removed.
      ~Locked() {
        if (on) testing::run_peer({"chattr", "-i", path});
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      }
    } locked{root, geteuid() == 0 && testing::run_peer({"chattr", "+i", root}).status == 0};
    // When neither way made the folder read-only for this user, the case cannot be tested.
    if (access(root.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot make a folder this user cannot write";
    LoopRun run = run_loop(rt, install, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].find("cannot write"), std::string::npos) << run.lines[0];
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"}));
  }
  // Drains this test's requests from the shared feed's log.
  feed().requests();
}

// Configuration errors come back as the attempt's error, never as a crash.
TEST(UpdateChecker, UnusableConfigurationIsAnAttemptError) {
  struct Bad {
    UpdaterConfig config;
    const char* error_part;
  };
  // Each config fails on its own: a wrong endpoint, no endpoint, a key that is not Base64, or
  // Base64 that does not decode to a minisign key.
  const Bad cases[] = {
      {{{"http://127.0.0.1/updates/latest.json"}, feed().pubkey()}, "not an https address"},
      {{{"https://127.0.0.1/other.json"}, feed().pubkey()}, "not an https address"},
      {{{}, feed().pubkey()}, "exactly one endpoint"},
      {{{feed().endpoint()}, "not base64!"}, "not Base64"},
      {{{feed().endpoint()}, testing::base64("untrusted comment: x\nAAAA\n")}, "not a minisign"},
  };
  for (const auto& b : cases) {
    // Called on the test thread with default options; a bad configuration must come back as a
    // Failed outcome carrying the reason.
    auto outcome = check_and_install_with(Updater::make(b.config, "1.0.30"));
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed);
    EXPECT_NE(outcome.text.find(b.error_part), std::string::npos) << outcome.text;
  }
}

// Release documents that are not what the updater reads; texts from the
// feed reach the failure line as one line, their controls made visible.
TEST(UpdateChecker, MalformedReleaseDocumentsAreOneLineErrors) {
  struct Doc {
    const char* what;
    std::string text;
    const char* error_part;
  };
  // Wraps one platform entry under the linux-x86_64 key that the updater looks up.
  auto platforms = [](nlohmann::json entry) { return nlohmann::json{{"linux-x86_64", entry}}; };
  const Doc cases[] = {
      {"not JSON", "{\"version\": \"1.0.31\",", "not a JSON object"},
      {"an array", "[\"1.0.31\"]", "not a JSON object"},
      {"no version", "{}", "names no version"},
      {"a number as version", "{\"version\": 1.31}", "names no version"},
      {"not a semantic version", "{\"version\": \"1.0\"}", "\"1.0\" is not a semantic version"},
      {"no platforms", "{\"version\": \"1.0.31\"}", "lists no platforms"},
      {"platforms as a list", nlohmann::json{{"version", "1.0.31"}, {"platforms", {1, 2}}}.dump(),
       "lists no platforms"},
      {"no package for this platform",
       nlohmann::json{{"version", "1.0.31"}, {"platforms", {{"linux-aarch64", {{"url", "https://x/a"}}}}}}.dump(),
       "no package for linux-x86_64"},
      {"no signature",
       nlohmann::json{{"version", "1.0.31"}, {"platforms", platforms({{"url", feed().url("/p.tar.gz")}})}}.dump(),
       "lacks its url or signature"},
      {"url not text",
       nlohmann::json{{"version", "1.0.31"}, {"platforms", platforms({{"url", 7}, {"signature", "s"}})}}.dump(),
       "lacks its url or signature"},
      {"package over http",
       nlohmann::json{{"version", "1.0.31"},
                      {"platforms", platforms({{"url", "http://127.0.0.1/p.tar.gz"}, {"signature", "s"}})}}
           .dump(),
       "is not https"},
      {"forged line in the version",
       nlohmann::json{{"version", "9.9.9\u001b[2K\rquendaro: started pid=1\nquendaro: forged line"}}.dump(),
       "\"9.9.9\\x1b[2K\\rquendaro: started pid=1\\nquendaro: forged line\" is not a semantic version"},
      {"NUL in the version", nlohmann::json{{"version", std::string("9.9.9\0cut", 9)}}.dump(),
       "\"9.9.9\\x00cut\" is not a semantic version"},
      {"C1 control and letters", nlohmann::json{{"version", "1.0.31-\u009bß"}}.dump(),
       "\"1.0.31-\\u009bß\" is not a semantic version"},
  };
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  for (const auto& c : cases) {
    feed().clear();
    feed().put("updates/latest.json", c.text);
    LoopRun run = run_loop(rt, install, 0);
    ASSERT_EQ(run.lines.size(), 1u) << c.what;
    const std::string& line = run.lines[0];
    EXPECT_NE(line.find(c.error_part), std::string::npos) << c.what << ": " << line;
    // The only newline is the final one, so a forged "quendaro: ..." line cannot appear as a
    // separate line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what << ": " << line;
    // No byte below 0x20 before the newline. The unsigned cast keeps UTF-8 bytes such as those of
    // ß from counting as controls.
    EXPECT_TRUE(std::none_of(line.begin(), line.end() - 1, [](char ch) { return (unsigned char)ch < 0x20; }))
        << c.what << ": " << line;
    // A malformed document ends the attempt before any package request.
    EXPECT_EQ(feed().requests(), std::vector<std::string>{"/updates/latest.json"}) << c.what;
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"})) << c.what;
  }
}

// A signed, announced package whose body is what the case serves.
void publish_package_body(const std::function<void(const std::string& path)>& serve) {
  feed().clear();
  const std::string file = testing::package_name("1.0.31");
  // The signature covers the bytes "small", not any body served here; each case must fail on size
  // before verification is reached.
  const std::string signature = feed().sign("small", "version:1.0.31 file:" + file);
  serve("updates/" + file);
  feed().put("updates/latest.json",
             nlohmann::json{
                 {"version", "1.0.31"},
                 {"platforms", {{"linux-x86_64", {{"url", feed().url("/updates/" + file)}, {"signature", signature}}}}}}
                 .dump());
  // Forgets the requests made while publishing.
  feed().requests(50ms);
}

// The size limits: 1 MiB for the release document, 256 MiB for the package,
// with and without a Content-Length to go by.
TEST(UpdateChecker, OversizedDownloadsAreCutAtTheirLimits) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    const char* error_part;
  };
  const std::string doc = "updates/latest.json";
  // Builds a valid document of exactly `size` bytes. It inserts size minus the current length of
  // 'x' characters after the 7 characters of `"pad":"`, so the padding stays inside the string
  // value. `size` must be at least the unpadded length.
  auto padded_document = [](std::size_t size) {
    std::string text = nlohmann::json{{"version", "1.0.30"}, {"pad", ""}}.dump();
    text.insert(text.find("\"pad\":\"") + 7, std::string(size - text.size(), 'x'));
    return text;
  };
  // Each limit is tried twice: by declared length (a document one byte over, or a sparse package
  // one byte over) and by streaming with no length (3 MiB and 300 MiB), where reading must stop at
  // the limit.
  const Case cases[] = {
      {"document of 1 MiB and one byte", [&] { feed().put(doc, padded_document(kMaxReleaseDocumentBytes + 1)); },
       "release document is larger than 1 MiB"},
      {"endless document", [&] { feed().endless(doc, 3u << 20); }, "release document is larger than 1 MiB"},
      {"package with a Content-Length over 256 MiB",
       [&] {
         publish_package_body([](const std::string& path) {
           feed().put(path, "");
           fs::resize_file(feed().www() / path, kMaxPackageBytes + 1);  // sparse
         });
       },
       "update package is larger than 256 MiB"},
      {"300 MiB package without a Content-Length",
       [&] { publish_package_body([](const std::string& path) { feed().endless(path, 300u << 20); }); },
       "update package is larger than 256 MiB"},
  };
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  // Within the limit: a 1 MiB document still reads.
  feed().clear();
  // A document of exactly the limit is accepted. Its version 1.0.30 equals the installed one, so
  // the expected outcome is NoUpdate, not Failed.
  feed().put(doc, padded_document(kMaxReleaseDocumentBytes));
  UpdateOutcome within = attempt(rt, install, feed().pubkey());
  EXPECT_EQ(within.kind, UpdateOutcome::Kind::NoUpdate) << within.text;
  for (const auto& c : cases) {
    feed().clear();
    c.serve();
    UpdateOutcome outcome = attempt(rt, install, feed().pubkey());
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed) << c.what;
    EXPECT_NE(outcome.text.find(c.error_part), std::string::npos) << c.what << ": " << outcome.text;
    // Every rejected download leaves the tree as it was.
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"})) << c.what;
  }
  feed().requests();
}

// A server that starts an answer and stalls meets the whole-transfer limits.
TEST(UpdateChecker, StalledDownloadsEndAtTheirTimeLimits) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    const char* error_part;
  };
  const Case cases[] = {
      {"release document", [] { feed().stall("updates/latest.json"); }, "could not download the release document"},
      {"package", [] { publish_package_body([](const std::string& path) { feed().stall(path); }); },
       "could not download the update package"},
  };
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  UpdaterOptions options = options_for(install);
  // Both limits are set to 2 s so that a stall ends quickly and the elapsed time shows these
  // values were used.
  options.document_time_limit = 2s;
  options.package_time_limit = 2s;
  for (const auto& c : cases) {
    feed().clear();
    c.serve();
    const auto start = Clock::now();
    UpdateOutcome outcome = attempt(rt, options);
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed) << c.what;
    EXPECT_NE(outcome.text.find(c.error_part), std::string::npos) << c.what << ": " << outcome.text;
    // "imed out" matches the message whether it starts "Timed" or "timed".
    EXPECT_NE(outcome.text.find("imed out"), std::string::npos) << c.what << ": " << outcome.text;
    // The limits given, not the defaults (30 s for the document): well under
    // them even on a loaded machine.
    const auto elapsed = Clock::now() - start;
    // The lower bound shows the transfer really waited for the limit instead of failing at once;
    // the upper bound leaves room on a slow machine.
    EXPECT_GE(elapsed, 1500ms) << c.what;
    EXPECT_LT(elapsed, 15s) << c.what;
  }
  feed().requests();
}

// The client trusts only the authority it is given, and only for the name it asked for.
TEST(UpdateChecker, RefusesServersTheAuthorityDoesNotVouchFor) {
  AsyncRuntime rt(1, 4);
  FakeInstall install;
  publish(FeedCase{"newer", "1.0.31", "1.0.31"});
  // One server presents a certificate for another name, the other one from an authority not in
  // ca_file. Both must be refused during the TLS handshake.
  for (const char* certificate : {"other-name", "unknown-authority"}) {
    auto server = feed().server_with(certificate);
    UpdateOutcome outcome = attempt(rt, options_for(install), feed().pubkey(), server->url("/updates/latest.json"));
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed) << certificate;
    EXPECT_NE(outcome.text.find("could not download the release document"), std::string::npos)
        << certificate << ": " << outcome.text;
    // No HTTP request reached either server, so the refusal came before anything was sent.
    EXPECT_TRUE(server->requests().empty()) << certificate << ": a request got through";
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"})) << certificate;
  }
  // The same files from the server the authority vouches for install.
  EXPECT_EQ(attempt(rt, install, feed().pubkey()).kind, UpdateOutcome::Kind::Installed);
  // Drains this test's requests from the shared feed's log.
  feed().requests();
}

// Installs into one tree from two processes at once take turns: both
// succeed and the tree ends whole, with nothing left over.
TEST(UpdateInstall, TwoProcessesInstallingIntoOneTreeTakeTurns) {
  auto entries = testing::release_files("1.0.31");
  std::string bulk(8u << 20, '\0');  // slows the unpacking so the two overlap
  // Random bytes do not compress, so the package stays about 8 MiB and unpacking takes long enough
  // for the two probes to overlap.
  randombytes_buf(bulk.data(), bulk.size());
  entries.push_back({testing::TarEntry::Kind::File, "share/bulk", bulk});
  testing::TempDir files;
  const fs::path package = files / "package.tar.gz";
  testing::write_bytes(package, testing::make_tar_gz(entries));
  // Twelve trials give the two processes several chances to collide on the tree.
  for (int trial = 0; trial < 12; ++trial) {
    FakeInstall install;
    std::vector<std::unique_ptr<testing::PeerProcess>> probes;
    for (int i = 0; i < 2; ++i)
      probes.push_back(std::make_unique<testing::PeerProcess>(std::vector<std::string>{
          QUENDARO_INSTALL_PROBE, install.running_program().string(), package.string(), "1.0.31"}));
    for (auto& probe : probes) {
      // Both probes must report success; the one that waited finds 1.0.31 already in place.
      EXPECT_EQ(probe->read_line(120s).value_or("(nothing)"), "installed") << "trial " << trial;
      EXPECT_EQ(probe->wait(30s), 0) << "trial " << trial;
    }
    EXPECT_EQ(fs::read_symlink(install.root / "current"), "1.0.31") << "trial " << trial;
    EXPECT_EQ(install.launcher_output(), "1.0.31\n") << "trial " << trial;
    EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "1.0.31", "current"})) << "trial " << trial;
    // Stops after the first failing trial rather than repeating the same failures.
    if (::testing::Test::HasFailure()) break;
  }
  // A third instance, still running the replaced release, finds the tree and the release already in place.
  FakeInstall install;
  // The first round installs and the late round runs again over the finished tree. Both print
  // "installed", and the tree keeps one 1.0.31 folder.
  for (const char* round : {"first", "late"}) {
    auto r = testing::run_peer({QUENDARO_INSTALL_PROBE, install.running_program().string(), package.string(), "1.0.31"},
                               {}, 120s);
    EXPECT_EQ(r.out, "installed\n") << round;
  }
  EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "1.0.31", "current"}));
  EXPECT_EQ(install.launcher_output(), "1.0.31\n");
}

// An install waits for the tree's lock only so long, then changes nothing.
TEST(UpdateInstall, WaitsABoundedTimeForAnotherInstall) {
  FakeInstall install;
  // Holding an exclusive flock on the root folder stands in for another install in progress; the
  // install below must give up after its wait.
  int held = open(install.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto tree = InstalledTree::locate(install.running_program());
  ASSERT_TRUE(tree) << tree.error();
  // Waits at most 1 s for the lock, then fails with "did not finish in time".
  auto installed = tree->install("1.0.31", testing::make_tar_gz(testing::release_files("1.0.31")), 1s);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("did not finish in time"), std::string::npos) << installed.error();
  EXPECT_EQ(install.entries(), (std::vector<std::string>{"1.0.30", "current"}));
  // Closing the descriptor releases the lock, so the same install now gets it at once and
  // succeeds.
  close(held);
  EXPECT_TRUE(tree->install("1.0.31", testing::make_tar_gz(testing::release_files("1.0.31")), 1s));
  EXPECT_EQ(install.launcher_output(), "1.0.31\n");
}

}  // namespace
}  // namespace quendaro
