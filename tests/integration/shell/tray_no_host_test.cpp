// The tray when things are missing: no library, no tray host (yet), a host
// that loses the first registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/tray.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {
namespace {

using test::iterate_until;
using test::StatusNotifierWatcher;

// Sends this process's standard error to a file that can be read while the
// test runs.
class StderrFile {
 public:
  StderrFile() {
    char tmpl[] = "/tmp/quendaro-stderr-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrFile() {
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
  }
  std::string text() const { return testing::read_bytes(path_); }

 private:
  std::string path_;
  int saved_;
};

TrayOptions options() {
  TrayOptions o;
  o.id = "tray";
  o.rgba.assign(16 * 16 * 4, 0xff);
  o.width = o.height = 16;
  o.tooltip = "Quendaro";
  o.menu = {TrayMenuItem::item("open", "Open Quendaro")};
  return o;
}

class TrayWithoutHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(TrayWithoutHostTest, MissingLibraryIsReportedAndTheProgramRunsOn) {
  StderrFile err;
  auto o = options();
  o.libraries = {"libquendaro-no-such-indicator.so.1"};
  auto created = Tray::create(o);
  ASSERT_TRUE(created) << created.error();
  auto& tray = *created;
  EXPECT_FALSE(tray->connected());
  EXPECT_NE(err.text().find("quendaro: no tray icon: the AppIndicator library"), std::string::npos) << err.text();
}

TEST_F(TrayWithoutHostTest, NoHostIsReportedAndTheIconAppearsWhenAHostStarts) {
  StderrFile err;
  auto created = Tray::create(options());
  ASSERT_TRUE(created) << created.error();
  auto& tray = *created;
  EXPECT_TRUE(iterate_until([&] { return err.text().find("no system tray host") != std::string::npos; })) << err.text();
  EXPECT_FALSE(tray->connected());

  StatusNotifierWatcher watcher;
  EXPECT_TRUE(iterate_until([&] { return tray->connected() && !watcher.items().empty(); }));
}

TEST_F(TrayWithoutHostTest, LostRegistrationIsMadeAgain) {
  StatusNotifierWatcher watcher(/*refuse_registrations=*/1);
  auto created = Tray::create(options());
  ASSERT_TRUE(created) << created.error();
  auto& tray = *created;
  EXPECT_TRUE(iterate_until([&] { return tray->connected() && !watcher.items().empty(); }));
  EXPECT_GE(watcher.registration_calls(), 2);
}

// A host that never answers the first registration: the library holds that
// indicator, and its objects on the bus, while the call is open. The one made
// again still registers, and its menu is served.
TEST_F(TrayWithoutHostTest, UnansweredRegistrationIsMadeAgain) {
  StatusNotifierWatcher watcher(/*refuse_registrations=*/1, /*hold_refusals=*/true);
  auto created = Tray::create(options());
  ASSERT_TRUE(created) << created.error();
  auto& tray = *created;
  ASSERT_TRUE(iterate_until([&] { return tray->connected() && !watcher.items().empty(); }, std::chrono::seconds(15)));
  EXPECT_GE(watcher.registration_calls(), 2);

  const auto item = watcher.items().front();
  GVariant* reply = watcher.call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(reply, nullptr);
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  const std::string menu = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  reply = watcher.call(item.bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr) << menu;
  gchar* layout = g_variant_print(reply, FALSE);
  EXPECT_NE(std::string(layout).find("Open Quendaro"), std::string::npos) << layout;
  g_free(layout);
  g_variant_unref(reply);
}

}  // namespace
}  // namespace quendaro
