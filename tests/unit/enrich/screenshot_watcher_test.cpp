// The screenshot watcher under a private HOME with its own pictures folder,
// the real xdg-user-dir and a wall clock the test moves by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "capture/clipboard_contents.hpp"
#include "enrich/screenshot_watcher.hpp"
#include "enrich_fixture.hpp"
#include "support/peak_memory.hpp"

namespace quendaro {
namespace {

using testing::EventLog;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// Nanoseconds per second. Test times are offsets in nanoseconds from the start time.
constexpr std::int64_t kSecond = 1'000'000'000;

// Polls `condition` for up to 20 s.
template <typename Condition>
bool eventually(Condition condition) {
  // Checks every 5 ms until the deadline, then once more after it, so a condition that turns true
  // at the last moment still counts.
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Splits absolute nanoseconds into a timespec's seconds and remainder. For example, start plus
// 1'400'000'000 adds 1 s and 400'000'000 ns.
timespec at(std::int64_t nanos) { return {static_cast<time_t>(nanos / kSecond), static_cast<long>(nanos % kSecond)}; }

class PrivateHome : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temp folder exists before HOME and
  // XDG_CONFIG_HOME point into it. On teardown both variables are restored before the folder is
  // removed.
  PrivateHome()
      : home_env("HOME", (root / "home").string()),
        config_env("XDG_CONFIG_HOME", (root / "home" / ".config").string()) {
    // Tests that name a pictures folder write user-dirs.dirs here.
    std::filesystem::create_directories(home() / ".config");
  }
  std::filesystem::path home() const { return root / "home"; }

  TempDir root;
  ScopedEnv home_env;
  ScopedEnv config_env;
};

class ScreenshotWatcherTest : public PrivateHome {
 protected:
  void SetUp() override {
    // The history lives in the temp folder, so each test starts with no clips.
    auto opened = open_history(root / "data", 1000);
    ASSERT_TRUE(opened);
    history = std::move(*opened);
    std::filesystem::create_directories(pictures() / "Screenshots");
    // A start time on whole seconds, shortly before now, so file times can be
    // set around it.
    clock_now = (std::int64_t{::time(nullptr)} - 100) * kSecond;
    start = clock_now;
    // The watcher is built once clock_now equals start, the value the fixture treats as the
    // watcher's start time.
    watcher = std::make_unique<ScreenshotWatcher>(context());
  }

  std::filesystem::path pictures() const { return home() / "Pictures"; }

  // Wires the watcher to the fixture. Settings are read live from copy_screenshots and counted,
  // recognitions and clipboard writes are recorded, and the wall clock is whatever clock_now
  // holds.
  ScreenshotWatcherContext context() {
    AfterStoreHooks hooks;
    hooks.settings = [this] {
      ++settings_reads;
      Settings settings;
      settings.copyScreenshots = copy_screenshots;
      return settings;
    };
    hooks.start_text_recognition = [this](std::filesystem::path, std::uint64_t id) { recognitions.push_back(id); };
    // max_decoded_bytes is passed by value, so a change takes effect only for a watcher built
    // afterwards.
    ScreenshotWatcherContext context{*history, events.emitter(), hooks, {}, max_decoded_bytes, {}, {}};
    // Pointing at the fixture's wake lets a test tell the running watcher that the settings
    // changed.
    context.wake = &wake;
    context.max_file_bytes = max_file_bytes;
    context.write_to_clipboard_as_own = [this](std::span<const std::uint8_t> bytes) {
      clipboard_writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // Time moves only when a test sets clock_now, which keeps file ages exact to the nanosecond.
    context.wall_clock = [this] { return at(clock_now); };
    return context;
  }

  // Writes a distinct image file modified `offset` after the start time.
  std::filesystem::path screenshot(const std::filesystem::path& path, std::int64_t offset, std::uint8_t seed = 0) {
    // A seed of 0 draws the next one from next_seed, starting at 1, so plain calls give distinct
    // pixels. An explicit seed repeats an image on purpose. Each call overwrites the scratch file.
    testing::write_bytes(path,
                         testing::png_bytes(testing::seeded_image(seed ? seed : ++next_seed), root / "scratch.png"));
    touch(path, offset);
    return path;
  }

  void touch(const std::filesystem::path& path, std::int64_t offset) {
    // Access and modification times are set alike. With AT_SYMLINK_NOFOLLOW a link gets its own
    // times, not its target's.
    const timespec times[2] = {at(start + offset), at(start + offset)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // The tick runs on the calling thread, so its effects are visible as soon as it returns.
  void tick_at(std::int64_t offset) {
    clock_now = start + offset;
    watcher->tick();
  }

  // Collects the first file path of each clip, in the history snapshot's order. Clips without a
  // path are left out.
  std::vector<std::string> taken_paths() {
    std::vector<std::string> paths;
    for (const Clip& clip : testing::clips_of(*history))
      if (!clip.file_paths.empty()) paths.push_back(clip.file_paths[0]);
    return paths;
  }

  bool taken(const std::filesystem::path& path) {
    const auto paths = taken_paths();
    return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
  }

  std::unique_ptr<History> history;
  EventLog events;
  std::vector<std::uint64_t> recognitions;
  std::vector<std::string> clipboard_writes;
  // Atomic where a watcher thread reads them (the tests that run it).
  std::atomic<bool> copy_screenshots = true;
  std::atomic<int> settings_reads = 0;
  std::uint64_t max_decoded_bytes = kMaxDecodedImageBytes;
  std::uint64_t max_file_bytes = kMaxScreenshotFileBytes;
  ScreenshotWake wake;
  std::atomic<std::int64_t> clock_now = 0;
  std::int64_t start = 0;  // the watcher's start time
  std::uint8_t next_seed = 0;
  std::unique_ptr<ScreenshotWatcher> watcher;
};

// One file modified at one offset and looked at by one tick.
struct TimingCase {
  const char* name;
  std::int64_t modified;  // after the start time
  std::int64_t tick;      // after the start time
  bool taken;
};

TEST_F(ScreenshotWatcherTest, OneFileOneTick) {
  // A file is taken when modified at or after the start and at least 0.4 s before the tick.
  // Modified at 1 s and looked at 1.4 s, it is taken; at 1.399999999 s, it is not.
  const TimingCase cases[] = {
      {"modified before the start", -1, kSecond, false},
      {"modified exactly at the start", 0, kSecond, true},
      {"settled for 0.4 s exactly", kSecond, kSecond + 400'000'000, true},
      {"0.2 s old", kSecond, kSecond + 200'000'000, false},
      {"0.399999999 s old", kSecond, kSecond + 399'999'999, false},
      {"from the future", 5 * kSecond, kSecond, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own name. Removing the file afterwards keeps it out of the later cases'
    // ticks.
    const auto path = screenshot(pictures() / ("Screenshot " + std::to_string(n++) + ".png"), c.modified);
    tick_at(c.tick);
    EXPECT_EQ(taken(path), c.taken) << c.name;
    std::filesystem::remove(path);
  }
}

TEST_F(ScreenshotWatcherTest, AFileTooYoungAtOneTickIsTakenAtTheNext) {
  const auto path = screenshot(pictures() / "Screenshot young.png", 800'000'000);
  // Modified at 0.8 s, the file is 0.2 s old at 1 s and skipped, but not given up. At 2 s it is
  // 1.2 s old and taken.
  tick_at(kSecond);
  EXPECT_FALSE(taken(path));
  EXPECT_TRUE(clipboard_writes.empty());
  tick_at(2 * kSecond);
  EXPECT_TRUE(taken(path));
  EXPECT_EQ(clipboard_writes.size(), 1u);
}

TEST_F(ScreenshotWatcherTest, AFileFromTheFutureWaitsUntilItsTimeHasPassed) {
  const auto path = screenshot(pictures() / "Screenshot ahead.png", 10 * kSecond);
  // At 1 s the file is 9 s ahead and skipped. At 11 s it is 1 s old.
  tick_at(kSecond);
  EXPECT_FALSE(taken(path));
  tick_at(11 * kSecond);
  EXPECT_TRUE(taken(path));
}

TEST_F(ScreenshotWatcherTest, FilesWrittenWhileTheSettingWasOffAreNeverTaken) {
  copy_screenshots = false;
  const auto during_off = screenshot(pictures() / "Screenshot while off.png", 2 * kSecond);
  tick_at(3 * kSecond);  // moves the start time to +3 s
  copy_screenshots = true;
  const auto after_on = screenshot(pictures() / "Screenshot after.png", 3 * kSecond + 500'000'000);
  // after_on, modified at 3.5 s, is 1.5 s old at this tick. The second tick finds it already taken
  // and writes nothing more.
  tick_at(5 * kSecond);
  tick_at(6 * kSecond);
  EXPECT_FALSE(taken(during_off));
  EXPECT_TRUE(taken(after_on));
  EXPECT_EQ(clipboard_writes.size(), 1u);
}

// The program's watcher runs with a wake: while the setting is off it reads
// the setting once and sleeps until a settings change, and then only files
// modified after that change are taken.
TEST_F(ScreenshotWatcherTest, WhileOffItSleepsUntilTheSettingsChange) {
  copy_screenshots = false;
  // The clock is set before the thread starts, since the thread reads it through the wall clock
  // hook.
  clock_now = start + kSecond;
  // Runs with a 10 ms period. The lambda uses the fixture, which outlives the thread because the
  // thread is joined below.
  std::jthread thread([this](std::stop_token stop) { watcher->run(10ms, stop); });
  ASSERT_TRUE(eventually([&] { return settings_reads > 0; }));
  std::this_thread::sleep_for(300ms);  // thirty periods
  EXPECT_EQ(settings_reads, 1) << "woke while the setting was off";

  const auto while_off = screenshot(pictures() / "Screenshot while off.png", 2 * kSecond);
  // The clock passes +3 s before the wake, so the setting turns on after while_off's time of +2 s.
  clock_now = start + 3 * kSecond;
  copy_screenshots = true;
  wake.notify();
  // Awake: it reads the setting again one period later.
  ASSERT_TRUE(eventually([&] { return settings_reads > 1; }));
  // Modified at 3.5 s, the file is 1.5 s old once the clock reads 5 s.
  const auto after_on = screenshot(pictures() / "Screenshot after on.png", 3 * kSecond + 500'000'000);
  clock_now = start + 5 * kSecond;
  EXPECT_TRUE(eventually([&] { return taken(after_on); }));
  // Stopping and joining before the checks means no watcher thread touches the history or
  // clipboard_writes while they are read.
  thread.request_stop();
  thread.join();
  EXPECT_FALSE(taken(while_off));
  EXPECT_EQ(clipboard_writes.size(), 1u);
}

TEST_F(ScreenshotWatcherTest, WhileOffNothingIsLookedAt) {
  copy_screenshots = false;
  screenshot(pictures() / "Screenshot.png", kSecond);
  // A 1 s old file would be taken here if the setting were on.
  tick_at(2 * kSecond);
  EXPECT_TRUE(taken_paths().empty());
  EXPECT_TRUE(events.payloads().empty());
}

TEST_F(ScreenshotWatcherTest, ThePathIsTakenAtMostOnceEvenWhenRewritten) {
  const auto path = screenshot(pictures() / "Screenshot again.png", kSecond);
  tick_at(2 * kSecond);
  ASSERT_TRUE(taken(path));
  // The path is already taken, so the rewrite at +3 s adds no clip and no clipboard write at the 5
  // s tick.
  screenshot(path, 3 * kSecond, 200);  // other pixels, later time
  tick_at(5 * kSecond);
  EXPECT_EQ(testing::clips_of(*history).size(), 1u);
  EXPECT_EQ(clipboard_writes.size(), 1u);
}

TEST_F(ScreenshotWatcherTest, AFileThatDoesNotDecodeIsGivenUpForGood) {
  const auto path = pictures() / "Screenshot broken.png";
  testing::write_bytes(path, "not an image at all");
  touch(path, kSecond);
  tick_at(2 * kSecond);
  // The broken file was tried at 2 s and given up. The real image, with the same time, is not
  // looked at again.
  screenshot(path, kSecond);  // now a real image, same time
  tick_at(3 * kSecond);
  EXPECT_TRUE(taken_paths().empty());
  EXPECT_TRUE(clipboard_writes.empty());
}

TEST_F(ScreenshotWatcherTest, AnImageOverTheDecodedSizeLimitIsSkippedLikeOneThatDoesNotDecode) {
  // A 2x2 RGBA image decodes to 16 bytes, one over this limit. The watcher is rebuilt so it sees
  // the new limit.
  max_decoded_bytes = 2 * 2 * 4 - 1;
  watcher = std::make_unique<ScreenshotWatcher>(context());
  const auto big = screenshot(pictures() / "Screenshot big.png", kSecond);
  tick_at(2 * kSecond);
  EXPECT_FALSE(taken(big));
  EXPECT_TRUE(clipboard_writes.empty());
}

TEST_F(ScreenshotWatcherTest, AFileOverTheSizeCapIsSkipped) {
  const auto path = screenshot(pictures() / "Screenshot.png", kSecond);
  const std::uint64_t size = std::filesystem::file_size(path);
  // The cap is inclusive: one byte under the file's size skips the file, and the exact size takes
  // it.
  for (const std::uint64_t cap : {size - 1, size}) {
    // Resets the clock as SetUp does, so the file at +1 s is after each new watcher's start. Each
    // watcher begins with nothing taken or given up.
    clock_now = start;
    max_file_bytes = cap;
    watcher = std::make_unique<ScreenshotWatcher>(context());
    tick_at(2 * kSecond);
    EXPECT_EQ(taken(path), cap == size) << "cap " << cap << ", file " << size;
  }
}

// Anyone can put such a file into the pictures folder under a screenshot's
// name: it is skipped without being read whole or waited on, and later
// screenshots are still taken.
TEST_F(ScreenshotWatcherTest, OnlyRegularFilesAreRead) {
  int keeper = -1;  // keeps a FIFO's contents while nobody writes to it
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
      {"link to a device", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"sparse 2 GiB file",
       [](const auto& path) {
         testing::write_bytes(path, "");
         // off_t{2} << 30 is 2 GiB. truncate grows the empty file without writing its blocks.
         ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
       }},
      {"FIFO without writer", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"FIFO holding a PNG",
       [&](const auto& path) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         // Opening the read end first, without blocking, lets the write end below open at once.
         // Opening a FIFO for writing waits for a reader.
         keeper = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         const std::string png = testing::png_bytes(testing::seeded_image(77), root / "scratch.png");
         EXPECT_EQ(::write(writer, png.data(), png.size()), static_cast<ssize_t>(png.size()));
         ::close(writer);
       }},
  };
  // Each case moves on by 3 s, so its files are modified after every earlier tick and its real
  // screenshot is 1 s old when looked at.
  std::int64_t offset = kSecond;
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const auto odd = pictures() / ("Screenshot " + std::string(name) + ".png");
    make(odd);
    touch(odd, offset);
    // Measures memory growth from here, so a file read whole, such as 2 GiB of zeros, would fail
    // the 64 MiB check.
    const testing::PeakGrowth peak;
    // The tick runs on its own thread, so a blocked open or read shows up as a timeout instead of
    // hanging the test.
    auto look = std::async(std::launch::async, [&] { tick_at(offset + kSecond); });
    if (look.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the watcher is stuck on the file";
      ::close(::open(odd.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets a blocked open() return
    }
    // Waits for the tick to finish and rethrows anything it threw.
    look.get();
    EXPECT_LT(peak.mib(), 64.0);
    EXPECT_FALSE(taken(odd));

    // Taking a real screenshot after the odd file shows the watcher still works.
    const auto real = screenshot(pictures() / ("Screenshot after " + std::string(name) + ".png"), offset + kSecond);
    tick_at(offset + 2 * kSecond);
    EXPECT_TRUE(taken(real));
    offset += 3 * kSecond;
  }
  ::close(keeper);
}

TEST_F(ScreenshotWatcherTest, TheScreenshotsFolderIsLookedIntoFirst) {
  const auto in_pictures = screenshot(pictures() / "Screenshot.png", kSecond);
  const auto in_subfolder = screenshot(pictures() / "Screenshots" / "Screenshot.png", kSecond);
  // Both files are modified at 1 s, so one tick takes both.
  tick_at(2 * kSecond);
  // Each is taken whole before the next, so the clipboard ends with the last.
  ASSERT_EQ(clipboard_writes.size(), 2u);
  EXPECT_EQ(clipboard_writes[0], testing::read_bytes(in_subfolder));
  EXPECT_EQ(clipboard_writes[1], testing::read_bytes(in_pictures));
  // The snapshot lists in_pictures first, the clip stored last, which is the opposite of the
  // clipboard order.
  EXPECT_EQ(taken_paths(), (std::vector<std::string>{in_pictures.string(), in_subfolder.string()}));
}

struct NamingCase {
  const char* folder;  // under the pictures folder; "" for the pictures folder itself
  const char* name;
  bool taken;
};

TEST_F(ScreenshotWatcherTest, NamingRules) {
  // In the pictures folder, a name must contain "screenshot" in any case and end in .png, .jpg,
  // .jpeg or .webp, in mixed case too. In Screenshots the word is not needed. Hidden names, other
  // extensions and a bare "png" are refused.
  const NamingCase cases[] = {
      {"", "SCREENSHOT 1.png", true},
      {"", "Screenshot from 2024-05-01 10-00-00.png", true},
      {"", "my-screenshot.jpg", true},
      {"", "Screenshot.JPEG", true},
      {"", "\u00DCber SCREENSHOT.Png", true},
      {"", "screenshot.webp", true},
      {"", "holiday.png", false},
      {"", "screenshot.gif", false},
      {"", "screenshot", false},
      {"", "screenshot.png.txt", false},
      {"", ".screenshot.png", false},
      {"Screenshots", "holiday.png", true},
      {"Screenshots", "capture.JPG", true},
      {"Screenshots", ".hidden.png", false},
      {"Screenshots", "notes.txt", false},
      {"Screenshots", "png", false},
  };
  // Contents are PNG whatever the name says: images are decoded by content.
  int n = 0;
  for (const auto& c : cases) {
    const auto path = screenshot(pictures() / c.folder / c.name, kSecond);
    // All files are modified at 1 s. Each tick is one nanosecond after the last, so every file is
    // well over 0.4 s old.
    tick_at(2 * kSecond + n++);
    EXPECT_EQ(taken(path), c.taken) << c.folder << "/" << c.name;
  }
}

TEST_F(ScreenshotWatcherTest, NestedFoldersAreNotSearched) {
  std::filesystem::create_directories(pictures() / "Screenshots" / "Screenshots");
  // A Screenshots folder inside Screenshots is not searched, though the file's name would qualify
  // in either folder.
  const auto nested = screenshot(pictures() / "Screenshots" / "Screenshots" / "Screenshot.png", kSecond);
  tick_at(2 * kSecond);
  EXPECT_FALSE(taken(nested));
}

TEST_F(ScreenshotWatcherTest, ASymbolicLinkIsJudgedByItsOwnTimeAndReadThroughIt) {
  // The target is 10 s older than the start, but the link's own time, +1 s, is what counts. The
  // image is read through the link.
  const auto target = screenshot(root / "elsewhere.png", -10 * kSecond);
  const auto link = pictures() / "Screenshot link.png";
  std::filesystem::create_symlink(target, link);
  touch(link, kSecond);
  tick_at(2 * kSecond);
  EXPECT_TRUE(taken(link));
}

TEST_F(ScreenshotWatcherTest, ATakenScreenshotIsStoredWrittenAndAnnounced) {
  const auto path = screenshot(pictures() / "Screenshots" / "shot.png", kSecond);
  tick_at(2 * kSecond);
  const auto clips = testing::clips_of(*history);
  ASSERT_EQ(clips.size(), 1u);
  // The clip is an image titled with the file name, from "Screenshot" with no bundle. Its byte
  // size is the file's, one event goes out, and text recognition starts for its id.
  EXPECT_EQ(clips[0].kind, ClipKind::image);
  EXPECT_EQ(clips[0].text, "shot.png");
  EXPECT_EQ(clips[0].source_app, "Screenshot");
  EXPECT_EQ(clips[0].source_bundle, std::nullopt);
  EXPECT_EQ(clips[0].byte_size, std::filesystem::file_size(path));
  ASSERT_EQ(clipboard_writes.size(), 1u);
  EXPECT_EQ(clipboard_writes[0], testing::read_bytes(path)) << "the file's own bytes go to the clipboard";
  EXPECT_EQ(events.payloads().size(), 1u);
  EXPECT_EQ(recognitions, std::vector<std::uint64_t>{clips[0].id});
}

TEST_F(ScreenshotWatcherTest, ADuplicateScreenshotMovesTheOldClipUpAndIsStillWritten) {
  auto old = store_image_clip(*history, testing::seeded_image(99), std::nullopt, std::nullopt, 1000);
  // store_image_clip's result is checked at both levels: the result itself and the clip it holds.
  ASSERT_TRUE(old && *old);
  auto other = store_image_clip(*history, testing::seeded_image(98), std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(other && *other);

  // Seed 99 gives the same pixels as the first stored clip, so the screenshot counts as a
  // duplicate.
  const auto path = screenshot(pictures() / "Screenshot same.png", kSecond, 99);
  tick_at(2 * kSecond);
  const auto clips = testing::clips_of(*history);
  ASSERT_EQ(clips.size(), 2u);
  // The old clip is now on top, and the count is still 2.
  EXPECT_EQ(clips[0].id, (*old)->id);
  EXPECT_EQ(clips[0].text, (*old)->text) << "keeps the text of its first copy";
  EXPECT_EQ(clipboard_writes.size(), 1u);
  EXPECT_EQ(events.payloads().size(), 1u);
  EXPECT_TRUE(recognitions.empty()) << "a clip moved to the top is not recognised again";
}

TEST_F(ScreenshotWatcherTest, AFailedStoreIsReportedAndLeavesTheClipboardAlone) {
  // A missing images folder makes the store fail.
  history->images_dir = root / "no such folder";
  const auto path = screenshot(pictures() / "Screenshot.png", kSecond);
  ::testing::internal::CaptureStderr();
  tick_at(2 * kSecond);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The message starts with this prefix and ends in a newline.
  EXPECT_EQ(err.rfind("quendaro: failed to store screenshot: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_TRUE(clipboard_writes.empty());
  EXPECT_TRUE(events.payloads().empty());
  // Given up for the run: not tried again once the folder is back.
  history->images_dir = root / "data" / "images";
  tick_at(3 * kSecond);
  EXPECT_TRUE(taken_paths().empty());
}

struct PicturesCase {
  const char* name;
  std::optional<std::string> user_dirs;  // XDG_PICTURES_DIR line, "$HOME" expanded by xdg-user-dir
  const char* make_folder;               // under home, created when not empty
  const char* expected;                  // under home
};

TEST_F(PrivateHome, FindPicturesFolder) {
  // The named folder is used only when it exists and is not the home folder itself, with or
  // without a trailing slash. Otherwise home/Pictures is used.
  const PicturesCase cases[] = {
      {"no user-dirs file", std::nullopt, "", "Pictures"},
      {"a folder of its own", "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "Bilder", "Bilder"},
      {"a folder that does not exist", "XDG_PICTURES_DIR=\"$HOME/Gone\"", "", "Pictures"},
      {"the home folder itself", "XDG_PICTURES_DIR=\"$HOME/\"", "", "Pictures"},
      {"the home folder without slash", "XDG_PICTURES_DIR=\"$HOME\"", "", "Pictures"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, if any, so a case without one really has none. Folders
    // made by earlier cases stay.
    std::filesystem::remove(home() / ".config" / "user-dirs.dirs");
    if (c.user_dirs) testing::write_bytes(home() / ".config" / "user-dirs.dirs", *c.user_dirs + "\n");
    if (*c.make_folder) std::filesystem::create_directories(home() / c.make_folder);
    EXPECT_EQ(find_pictures_folder(), home() / c.expected) << c.name;
  }
}

TEST_F(PrivateHome, WithoutXdgUserDirTheHomePicturesFolderIsUsed) {
  testing::write_bytes(home() / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  std::filesystem::create_directories(home() / "Bilder");
  // With no xdg-user-dir on PATH, home/Pictures is returned even though the named Bilder folder
  // exists.
  ScopedEnv path("PATH", (root / "empty").string());
  EXPECT_EQ(find_pictures_folder(), home() / "Pictures");
}

TEST_F(ScreenshotWatcherTest, TheFolderXdgUserDirNamesIsWatched) {
  testing::write_bytes(home() / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  std::filesystem::create_directories(home() / "Bilder");
  const auto there = screenshot(home() / "Bilder" / "Screenshot.png", kSecond);
  // Both files are candidates, but only the folder xdg-user-dir names is watched.
  const auto not_there = screenshot(pictures() / "Screenshot.png", kSecond);
  tick_at(2 * kSecond);
  EXPECT_TRUE(taken(there));
  EXPECT_FALSE(taken(not_there));
}

// The start of a PNG that claims the given size: the header and the first
// piece of image data, as a crafted file would begin.
std::string png_start(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  const auto chunk = [&](const std::string& type_and_data) {
    // The length counts the data only, not the 4-byte type.
    be32(png, static_cast<std::uint32_t>(type_and_data.size() - 4));
    png += type_and_data;
    // Computes, bit by bit, the CRC-32 over the chunk type and data that every PNG chunk carries.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : type_and_data) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(png, crc ^ 0xFFFFFFFFu);
  };
  std::string ihdr = "IHDR";
  // IHDR holds the claimed width and height, which the decoder reads before any pixel data.
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(ihdr);
  // A zlib stream holding one stored block of 1024 zero bytes, not finished.
  std::string idat = "IDAT";
  idat += std::string("\x78\x01\x00\x00\x04\xff\xfb", 7);
  idat += std::string(1024, '\0');
  chunk(idat);
  return png;
}

TEST(DecodeImageWithin, TheLimitIsReadFromTheHeader) {
  TempDir dir;
  const std::string small = testing::png_bytes(testing::seeded_image(1), dir / "a.png");
  const auto span_of = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // The 2x2 image needs 16 decoded bytes, so a limit of 16 passes and 15 fails.
  EXPECT_TRUE(decode_image_within(span_of(small), 16));
  EXPECT_FALSE(decode_image_within(span_of(small), 15));
  // 30000 x 30000 RGBA is 3.6 GB: refused from the header, before the
  // decoder would try to allocate it.
  const auto huge = decode_image_within(span_of(png_start(30000, 30000)), kMaxDecodedImageBytes);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "image too large");
  // Just over the capture loop's limit, still a plausible allocation.
  const auto over = decode_image_within(span_of(png_start(12000, 12000)), kMaxDecodedImageBytes);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "image too large");
  // Bytes that are not an image fail too.
  EXPECT_FALSE(decode_image_within(span_of(std::string("garbage")), kMaxDecodedImageBytes));
}

}  // namespace
}  // namespace quendaro
