/*
 * Runs the single-instance probe as child processes on the session bus and checks the hand-off
 * between starts. A second start passes its arguments and working directory to the first and exits
 * 0. The bus name is free again once the first ends, and a missing bus only prints a warning. A
 * name owner that serves nothing makes a second start fail with status 1. SingleInstanceTest gives
 * each test a fresh temporary directory for the callback output and for the path of a bus that
 * does not exist.
 */
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {
namespace {

namespace fs = std::filesystem;
using testing::PeerOptions;
using testing::PeerProcess;
using testing::read_bytes;

const std::string kName = "org.quendaro.FacilityProbe.SingleInstance";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quendaro-single-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns it; root_ copies the path before
    // tmpl goes out of scope at the end of SetUp.
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(SingleInstanceTest, SecondStartHandsArgumentsToTheFirstAndExitsZero) {
  PeerProcess first({PROBE_PATH}, {.env = {{"PROBE_OUT", path("callback")}}, .capture_stderr = true});
  // The second start must wait until the first has printed "first", which it does after the ensure
  // call, or the second could itself become the first instance.
  ASSERT_TRUE(first.wait_for_output("first\n")) << first.err();

  const fs::path work = root_ / "work dir";
  fs::create_directories(work);
  // The working directory holds a space, and "bad\xff" is not valid UTF-8; the expected callback
  // text below shows that byte replaced by U+FFFD (\xef\xbf\xbd) while the other arguments arrive
  // unchanged.
  PeerProcess second({PROBE_PATH, "--toggle", "two words", "bad\xff"}, {.cwd = work.string(), .capture_stderr = true});
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out(), "");  // it never ran as an instance of its own

  EXPECT_EQ(first.wait(), 0) << first.err();  // the callback ran and ended it
  EXPECT_EQ(read_bytes(path("callback")), "main-thread=1\ncwd=" + work.string() +
                                              "\narg=" PROBE_PATH
                                              "\narg=--toggle\narg=two words\narg=bad\xef\xbf\xbd\n");
}

TEST_F(SingleInstanceTest, NameIsFreeAgainAfterTheFirstEnds) {
  for (int i = 0; i < 2; ++i) {
    // Two one-shot runs in a row: the second prints "first" only if the name was released when the
    // first process ended.
    PeerProcess p({PROBE_PATH}, {.env = {{"PROBE_ONESHOT", "1"}}, .capture_stderr = true});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out(), "first\n") << p.err();
  }
}

TEST_F(SingleInstanceTest, RunsWithAWarningWithoutSessionBus) {
  PeerProcess p({PROBE_PATH},
                {.env = {{"PROBE_ONESHOT", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus")}},
                 .capture_stderr = true});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.out(), "first\n");
  EXPECT_NE(p.err().find("quendaro: no session bus"), std::string::npos) << p.err();
}

TEST_F(SingleInstanceTest, UnreachableRunningInstanceEndsTheSecondWithAnError) {
  // A process that owns the name but serves nothing.
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(conn, nullptr);
  // This test process takes the name itself, so the probe finds an owner that never answers the
  // hand-off call.
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);

  PeerProcess p({PROBE_PATH}, {.capture_stderr = true});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.out(), "");
  EXPECT_NE(p.err().find("quendaro: could not reach the running instance"), std::string::npos) << p.err();

  // The name is released so that later tests can claim it; a failed release is not fatal here.
  r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", kName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                  -1, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_object_unref(conn);
}

TEST(SingleInstanceClaimTest, InvalidIdentifierFails) {
  // The identifier holds spaces, so it is not a valid bus name; claim returns Failed with no
  // instance and a message.
  auto claimed = SingleInstance::claim("not a name", {}, "/", nullptr);
  EXPECT_EQ(claimed.outcome, SingleInstance::Outcome::Failed);
  EXPECT_EQ(claimed.instance, nullptr);
  EXPECT_FALSE(claimed.message.empty());
}

}  // namespace
}  // namespace quendaro
