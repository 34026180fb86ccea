// After an update is installed, restart_app starts the new release through
// the installed tree's link, not the old program file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "update_test_support.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstall;
using testing::Feed;
namespace fs = std::filesystem;

TEST(UpdateRestart, RestartAppStartsTheInstalledNewRelease) {
  Feed feed;
  FakeInstall install;
  // The running program is the probe on the window shell.
  fs::copy_file(QUENDARO_RESTART_PROBE, install.running_program(), fs::copy_options::overwrite_existing);
  std::string file = testing::package_name("1.0.31");
  std::string package = testing::make_tar_gz(testing::release_files("1.0.31"));
  std::string signature = feed.sign(package, "version:1.0.31 file:" + file);
  feed.put("updates/" + file, package);
  feed.put("updates/latest.json",
           nlohmann::json{
               {"version", "1.0.31"},
               {"platforms", {{"linux-x86_64", {{"url", feed.url("/updates/" + file)}, {"signature", signature}}}}}}
               .dump());

  fs::path marker = install.dir / "ran";
  setenv("PROBE_ENDPOINT", feed.endpoint().c_str(), 1);
  setenv("PROBE_PUBKEY", feed.pubkey().c_str(), 1);
  setenv("PROBE_CA", feed.ca_file().c_str(), 1);
  setenv("QUENDARO_TEST_RAN", marker.c_str(), 1);
  testing::PeerProcess probe({(install.prefix / "bin/quendaro").string()});
  ASSERT_TRUE(probe.started());
  auto outcome = probe.read_line(60s);
  ASSERT_TRUE(outcome) << "the probe said nothing";
  EXPECT_EQ(*outcome, "outcome 1 1.0.31");
  // The same process, re-executed as the new release's program.
  EXPECT_EQ(probe.read_line(30s).value_or("(nothing)"), "1.0.31");
  EXPECT_EQ(probe.wait(10s), 0);
  EXPECT_EQ(testing::read_bytes(marker), (install.root / "current/quendaro-app").string() + " 1.0.31\n");
  EXPECT_EQ(fs::read_symlink(install.root / "current"), "1.0.31");
}

}  // namespace
}  // namespace quendaro
