// The capture loop end to end: real peers own CLIPBOARD, the loop reads
// them and the clips land in a real history.sqlite.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "capture/clipboard_contents.hpp"
#include "capture/masking.hpp"
#include "capture/password_hint.hpp"
#include "capture/source_app.hpp"
#include "support/capture_test_support.hpp"
#include "support/png_forms.hpp"
#include "x11/change_counter.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ActiveTestWindow;
using testing::CaptureHarness;
using testing::TestOwner;
using testing::wait_until;
using testing::XclipOwner;

// The watcher must be subscribed before any test copies, or the first
// change would go uncounted.
class WatcherRunning : public ::testing::Environment {
 public:
  // Copies up to 20 times through xclip, giving each copy 500 ms for the counter to move; the
  // first counted change proves the watcher is subscribed. Each owner is destroyed at the end of
  // its iteration, giving up the clipboard again.
  void SetUp() override {
    const auto before = clipboard_change_count();
    for (int attempt = 0; attempt < 20; ++attempt) {
      XclipOwner owner("UTF8_STRING", "warm-up " + std::to_string(attempt));
      if (wait_until([&] { return clipboard_change_count() != before; }, 500ms)) return;
    }
    FAIL() << "the clipboard watcher never counted a change";
  }
};
// Registered from a static initialiser so it runs before every test; Google Test takes ownership
// of the environment.
const auto* const watcher_environment = ::testing::AddGlobalTestEnvironment(new WatcherRunning);

class CaptureLoopTest : public ::testing::Test {
 protected:
  // Each test gets a fresh loop built over the harness's context, so no pass state carries over
  // between tests.
  void SetUp() override {
    ASSERT_TRUE(harness.ready());
    loop = std::make_unique<CaptureLoop>(harness.context());
  }

  // Waits until the counter moved past `before`, then runs one pass.
  void pass_after(std::uint64_t before) {
    ASSERT_TRUE(wait_until([&] { return clipboard_change_count() != before; })) << "no owner change counted";
    loop->run_pass();
  }

  // Starts our test owner with `options` and runs a pass over it.
  void capture_from_owner(std::vector<std::string> options) {
    // The counter must be read before the owner starts: read afterwards, it could already include
    // the change and the wait would time out.
    const auto before = clipboard_change_count();
    // The owner lives only until the pass has run and is destroyed when this method returns.
    TestOwner owner(std::move(options));
    ASSERT_TRUE(owner.ready());
    pass_after(before);
  }

  std::filesystem::path write_temp(const std::string& name, std::string_view bytes) {
    const auto path = files / name;
    testing::write_bytes(path, bytes);
    return path;
  }

  CaptureHarness harness;
  testing::TempDir files;
  std::unique_ptr<CaptureLoop> loop;
};

TEST_F(CaptureLoopTest, TextWithHtmlLandsWithItsSourceAndIcon) {
  // Three icon sizes are offered; the check below expects 32x32, the widest one not over 128.
  ActiveTestWindow window({"--icon", "16x16", "--icon", "32x32", "--icon", "256x256"});
  ASSERT_TRUE(window.active());
  capture_from_owner({"--text", "UTF8_STRING=hello world", "--text", "text/html=<b>hello</b> world"});

  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].kind, ClipKind::text);
  EXPECT_EQ(clips[0].text, "hello world");
  EXPECT_TRUE(clips[0].rich);
  EXPECT_EQ(clips[0].source_app, "QuendaroTest");
  EXPECT_EQ(clips[0].source_bundle, "quendarotest");
  EXPECT_EQ(clips[0].masked, std::nullopt);
  EXPECT_EQ(harness.events(), 1);
  EXPECT_EQ(harness.foreign_window(), Focus{window.window()});

  const auto row = testing::read_row(harness.database(), clips[0].id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "text");
  EXPECT_EQ(row->text, "hello world");
  EXPECT_EQ(row->html, "<b>hello</b> world");
  EXPECT_EQ(row->source_app, "QuendaroTest");
  EXPECT_EQ(row->source_bundle, "quendarotest");

  // The icon arrives on its own thread: the widest entry of at most 128.
  const auto icon = harness.icons_dir() / "quendarotest.png";
  // The icon is written by another thread, so existence is polled first and then decoding, since a
  // file can exist before it is complete.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(icon); }));
  std::optional<RgbaImage> decoded;
  ASSERT_TRUE(wait_until([&] { return (decoded = decode_png_rgba(testing::read_bytes(icon))).has_value(); }));
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 32u);
}

// An application whose icon file the store already has is not asked again:
// the file stays as it is. A second application's icon, fetched after the
// pass, shows that a fetch would have had time to land.
TEST_F(CaptureLoopTest, ExistingIconIsNotFetchedAgain) {
  // A placeholder file that is not a PNG: if the loop fetched the icon again, these bytes would be
  // replaced.
  const auto kept = harness.icons_dir() / "quendarotest.png";
  std::filesystem::create_directories(harness.icons_dir());
  testing::write_bytes(kept, "an icon fetched earlier");
  ActiveTestWindow known({"--icon", "32x32"});
  ASSERT_TRUE(known.active());
  capture_from_owner({"--text", "UTF8_STRING=from a known application"});
  ASSERT_EQ(harness.clips().size(), 1u);
  EXPECT_EQ(harness.clips()[0].source_bundle, "quendarotest");

  // A second window whose class gives the bundle witness, with no icon file yet, so its fetch must
  // happen.
  ActiveTestWindow witness({"--wm-class", "witness\\0Witness\\0", "--icon", "16x16"});
  ASSERT_TRUE(witness.active());
  capture_from_owner({"--text", "UTF8_STRING=from a new application"});
  const auto fetched = harness.icons_dir() / "witness.png";
  ASSERT_TRUE(wait_until([&] { return decode_png_rgba(testing::read_bytes(fetched)).has_value(); }));
  // A grace period after the witness icon lands, so a late refetch of the kept icon would show up
  // in the check below.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testing::read_bytes(kept), "an icon fetched earlier");
}

TEST_F(CaptureLoopTest, ContentsPresentAtStartAreNotCapturedAndChangesMergePerPass) {
  const auto before = clipboard_change_count();
  TestOwner already({"--text", "UTF8_STRING=there before"});
  ASSERT_TRUE(already.ready());
  ASSERT_TRUE(wait_until([&] { return clipboard_change_count() != before; }));
  // The loop is built only after the change was counted, so its first pass treats the existing
  // contents as already seen.
  loop = std::make_unique<CaptureLoop>(harness.context());
  loop->run_pass();
  EXPECT_TRUE(harness.clips().empty());

  // Two copies between two passes: one clip, with the second's contents.
  const auto first = clipboard_change_count();
  TestOwner one({"--text", "UTF8_STRING=first"});
  ASSERT_TRUE(one.ready());
  ASSERT_TRUE(wait_until([&] { return clipboard_change_count() != first; }));
  const auto second = clipboard_change_count();
  TestOwner two({"--text", "UTF8_STRING=second"});
  ASSERT_TRUE(two.ready());
  pass_after(second);
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].text, "second");
}

// The owner of the active window is asked once per window; switching back
// and forth between ours and others must still be seen at every pass.
TEST_F(CaptureLoopTest, OwnWindowIsNotNotedAsForeign) {
  // The first pass records the foreign window. Passes with our own process's window active leave
  // it unchanged, even twice in a row; another window replaces it; returning to ours keeps that
  // one; reactivating the first window records it again.
  ActiveTestWindow foreign({});
  ASSERT_TRUE(foreign.active());
  loop->run_pass();
  EXPECT_EQ(harness.foreign_window(), Focus{foreign.window()});
  ActiveTestWindow own({"--pid", std::to_string(getpid())});
  ASSERT_TRUE(own.active());
  loop->run_pass();
  loop->run_pass();
  EXPECT_EQ(harness.foreign_window(), Focus{foreign.window()});
  ActiveTestWindow other({});
  ASSERT_TRUE(other.active());
  loop->run_pass();
  EXPECT_EQ(harness.foreign_window(), Focus{other.window()});
  ASSERT_TRUE(own.activate());
  loop->run_pass();
  EXPECT_EQ(harness.foreign_window(), Focus{other.window()});
  ASSERT_TRUE(foreign.activate());
  loop->run_pass();
  EXPECT_EQ(harness.foreign_window(), Focus{foreign.window()});
}

// The re-copy comes from another application, as plain text only: the clip
// keeps the first copy's source, masked rendering and HTML.
TEST_F(CaptureLoopTest, SameTextTwiceMovesOneClipToTheTop) {
  // A password= text, which the loop masks (compare the Latin-1 test below), to check that the
  // mask survives the move.
  const std::string secret = "password=abcdefgh";
  {
    ActiveTestWindow first_app({});
    ASSERT_TRUE(first_app.active());
    capture_from_owner({"--text", "UTF8_STRING=" + secret, "--text", "text/html=<i>" + secret + "</i>"});
  }
  {
    const auto before = clipboard_change_count();
    // An unrelated copy in between, so the later re-copy is not already the newest clip: first
    // then holds "other" at index 0 and the secret at index 1.
    XclipOwner owner("UTF8_STRING", "other");
    ASSERT_TRUE(owner.ready());
    pass_after(before);
  }
  const auto first = harness.clips();
  ASSERT_EQ(first.size(), 2u);
  const Clip again = first[1];
  ASSERT_EQ(again.text, secret);
  ASSERT_EQ(again.source_app, "QuendaroTest");
  ASSERT_TRUE(again.masked);
  ASSERT_TRUE(again.rich);
  {
    ActiveTestWindow second_app({"--wm-class", "elsewhere\\0Elsewhere"});
    ASSERT_TRUE(second_app.active());
    const auto before = clipboard_change_count();
    // xsel offers plain text only, from a window with a different class, so any HTML or source on
    // the moved clip must come from the first copy.
    testing::PeerProcess xsel({"xsel", "--clipboard", "--input"});
    xsel.write_stdin(secret);
    xsel.close_stdin();
    pass_after(before);
  }
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].id, again.id);
  // Compared with "other", the newest clip before the re-copy: the moved clip gets a fresh copy
  // time and goes above it.
  EXPECT_GT(clips[0].copied_at, first[0].copied_at);
  EXPECT_EQ(clips[0].source_app, again.source_app);
  EXPECT_EQ(clips[0].source_bundle, again.source_bundle);
  EXPECT_EQ(clips[0].masked, again.masked);
  EXPECT_TRUE(clips[0].rich);
  // Two stores and one move, each counted as one event.
  EXPECT_EQ(harness.events(), 3);
  const auto row = testing::read_row(harness.database(), again.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->copied_at, clips[0].copied_at);
  EXPECT_EQ(row->source_app, "QuendaroTest");
  EXPECT_EQ(row->masked, again.masked);
  EXPECT_EQ(row->html, "<i>" + secret + "</i>");
}

TEST_F(CaptureLoopTest, OwnWriteIsSkippedAndTheNextCopyIsNot) {
  const auto before = clipboard_change_count();
  // write_as_self marks the write in the harness's self_written state, so the pass skips that
  // change and raises no event.
  ASSERT_TRUE(write_as_self(harness.self_written(), [] { return write_clipboard("mine"); }));
  pass_after(before);
  EXPECT_TRUE(harness.clips().empty());
  EXPECT_EQ(harness.events(), 0);

  const auto next = clipboard_change_count();
  XclipOwner owner("UTF8_STRING", "theirs");
  ASSERT_TRUE(owner.ready());
  // The next foreign copy is captured, so the skip covered only the one change.
  pass_after(next);
  ASSERT_EQ(harness.clips().size(), 1u);
  EXPECT_EQ(harness.clips()[0].text, "theirs");
}

// The first copy, without the hint, is stored. With the hint, neither the same text (which would
// otherwise move the clip) nor a new text changes anything; the event count stays at 1.
TEST_F(CaptureLoopTest, PasswordManagerContentLeavesNothingNotEvenAMove) {
  capture_from_owner({"--text", "UTF8_STRING=hunter2hunter2"});
  const auto stored = harness.clips();
  ASSERT_EQ(stored.size(), 1u);
  capture_from_owner({"--password-hint", "--text", "UTF8_STRING=hunter2hunter2"});
  capture_from_owner({"--password-hint", "--text", "UTF8_STRING=brand new secret"});
  EXPECT_EQ(harness.clips(), stored);
  EXPECT_EQ(harness.events(), 1);
}

TEST_F(CaptureLoopTest, Latin1TextIsDecodedAndMasked) {
  // Offered only as STRING, so the byte E9 must be read as Latin-1 and stored as é in UTF-8; the
  // masking then replaces what follows password=.
  capture_from_owner({"--text", "STRING=caf\xE9 password=abcdefg"});
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].text, "caf\u00E9 password=abcdefg");
  EXPECT_EQ(clips[0].masked, "caf\u00E9 password=" + std::string(SECRET_MASK));
  EXPECT_FALSE(clips[0].rich);
  EXPECT_EQ(testing::read_row(harness.database(), clips[0].id)->masked, clips[0].masked);
}

TEST_F(CaptureLoopTest, LinkPreviewStartsOnlyForAnUnmaskedAddress) {
  // The clip list is newest first, so clips[1] is the plain address; the one with a token is
  // masked and gets no preview.
  harness.set_link_previews(true);
  capture_from_owner({"--text", "UTF8_STRING=https://example.com/page"});
  capture_from_owner({"--text", "UTF8_STRING=https://example.com/?token=abcdefgh"});
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(harness.previews(), std::vector<std::uint64_t>{clips[1].id});
}

TEST_F(CaptureLoopTest, FileListWinsOverTextAndDeduplicatesInOrder) {
  // CRLF-separated list: the two file URIs are kept and percent-decoded, the web address and the
  // comment line are dropped, and the text is the base names joined with a newline.
  const std::string list = "file:///home/u/My%20File.txt\r\nhttps://example.com/\r\n# note\r\nfile:///tmp/b\r\n";
  capture_from_owner({"--text", "text/uri-list=" + list, "--text", "UTF8_STRING=ignored"});
  auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].kind, ClipKind::file);
  EXPECT_EQ(clips[0].text, "My File.txt\nb");
  EXPECT_EQ(clips[0].file_paths, (std::vector<std::string>{"/home/u/My File.txt", "/tmp/b"}));
  EXPECT_FALSE(clips[0].rich);
  EXPECT_EQ(testing::read_row(harness.database(), clips[0].id)->file_paths, "[\"/home/u/My File.txt\",\"/tmp/b\"]");

  // The same list again is a move, not a new clip; the same two files in the other order, with LF
  // endings, count as a new list.
  capture_from_owner({"--text", "text/uri-list=" + list});
  EXPECT_EQ(harness.clips().size(), 1u);
  capture_from_owner({"--text", "text/uri-list=file:///tmp/b\nfile:///home/u/My%20File.txt\n"});
  EXPECT_EQ(harness.clips().size(), 2u);
  // Only web addresses: no file list, the text decides.
  capture_from_owner({"--text", "text/uri-list=https://example.com/\n", "--text", "UTF8_STRING=My File.txt\nb"});
  clips = harness.clips();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].kind, ClipKind::text);  // equal to a file clip's text, still a new text clip
}

TEST_F(CaptureLoopTest, BlankTextGivesWayToTheImage) {
  const auto png = write_temp("red.png", testing::rgba8_png(2, 1, {255, 0, 0, 255, 255, 0, 0, 255}));
  // Spaces, a tab, a newline and an ideographic space all count as blank, so the image is stored
  // instead, named by its size.
  capture_from_owner({"--text", "UTF8_STRING= \t\n\u3000", "--file", "image/png=" + png.string()});
  auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].kind, ClipKind::image);
  EXPECT_EQ(clips[0].text, "Image (2\u00D71)");
  EXPECT_EQ(clips[0].width, 2u);

  // The same pixels again: moved, not stored twice.
  capture_from_owner({"--file", "image/png=" + png.string()});
  EXPECT_EQ(harness.clips().size(), 1u);
  EXPECT_EQ(harness.events(), 2);

  // With image capture off, a new picture is neither stored nor counted as an event.
  harness.set_capture_images(false);
  const auto blue = write_temp("blue.png", testing::rgba8_png(1, 1, {0, 0, 255, 255}));
  capture_from_owner({"--file", "image/png=" + blue.string()});
  EXPECT_EQ(harness.clips().size(), 1u);
  EXPECT_EQ(harness.events(), 2);
}

TEST_F(CaptureLoopTest, WindowWithoutClassGivesNoSource) {
  // An empty class option leaves the window with no usable class, so neither source field is set.
  ActiveTestWindow window({"--wm-class", ""});
  ASSERT_TRUE(window.active());
  capture_from_owner({"--text", "UTF8_STRING=anonymous"});
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].source_app, std::nullopt);
  EXPECT_EQ(clips[0].source_bundle, std::nullopt);
}

// Hostile owners: each case stores what it should (or nothing) within the
// bound of the reads it costs.
TEST_F(CaptureLoopTest, HostileOwnersNeverHangOrCrashTheLoop) {
  // A valid header (checksum included) that claims 100000x100000 pixels.
  std::string header_png = testing::rgba8_png(1, 1, {1, 2, 3, 4});
  // In a PNG, the 8-byte signature is followed by the IHDR length at offset 8, its type at 12,
  // width at 16 and height at 20; the same four bytes go into both size fields.
  for (int i = 0; i < 4; ++i) header_png[16 + i] = header_png[20 + i] = "\x00\x01\x86\xA0"[i];
  // The chunk CRC covers the type and the 13 data bytes (17 bytes from offset 12) and is stored
  // big-endian at offset 29, keeping the header valid.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(header_png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) header_png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  const auto huge = write_temp("huge.png", header_png);
  // A 4x4 PNG cut to its first 60 bytes, so it reads as a PNG but cannot be decoded.
  const auto broken =
      write_temp("broken.png", testing::rgba8_png(4, 4, std::vector<std::uint8_t>(64, 7)).substr(0, 60));

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::optional<std::string> stored_text;
    std::chrono::milliseconds bound;
  };
  // Each bound covers all of capture_from_owner, owner start-up included; the cases that stall an
  // answer get 6 s.
  const std::vector<Case> cases = {
      {"garbage bytes", {"--garbage", "UTF8_STRING=5000", "--garbage", "image/png=5000"}, std::nullopt, 3s},
      {"invalid UTF-8 HTML is dropped",
       {"--text", "UTF8_STRING=plain", "--text", "text/html=<b>\xFF</b>"},
       "plain",
       3s},
      {"image claiming 100000x100000", {"--file", "image/png=" + huge.string()}, std::nullopt, 3s},
      {"PNG that does not decode", {"--file", "image/png=" + broken.string()}, std::nullopt, 3s},
      {"dies mid transfer", {"--die-mid-incr", "UTF8_STRING=2000000"}, std::nullopt, 6s},
      {"one silent target", {"--silent", "UTF8_STRING", "--text", "STRING=fallback"}, "fallback", 6s},
  };
  for (const Case& c : cases) {
    // Clips are listed newest first, so a stored case's clip is at index 0 and the count shows
    // whether anything was added.
    const auto count = harness.clips().size();
    const auto start = Clock::now();
    capture_from_owner(c.options);
    EXPECT_LT(Clock::now() - start, c.bound) << c.name;
    const auto clips = harness.clips();
    if (c.stored_text) {
      ASSERT_EQ(clips.size(), count + 1) << c.name;
      EXPECT_EQ(clips[0].text, *c.stored_text) << c.name;
      EXPECT_FALSE(clips[0].rich) << c.name;
    } else {
      EXPECT_EQ(clips.size(), count) << c.name;
    }
  }
}

// The conversions a test owner started with --log-requests was asked for
// since it became ready, in order.
std::vector<std::string> requests_seen(TestOwner& owner) {
  // Reads until no line arrives for 300 ms, keeping lines that begin with "request " without that
  // 8-character prefix.
  std::vector<std::string> seen;
  while (auto line = owner.process().read_line(300ms)) {
    if (line->rfind("request ", 0) == 0) seen.push_back(line->substr(8));
  }
  return seen;
}

// The password-manager check asks for TARGETS on its own connection, then
// the reads ask for it again before anything else.
std::vector<std::string> after_targets(std::vector<std::string> asked) {
  std::vector<std::string> seen{"TARGETS", "TARGETS"};
  seen.insert(seen.end(), asked.begin(), asked.end());
  return seen;
}

// Which conversions each kind of owner is asked for, and what is stored.
TEST_F(CaptureLoopTest, AsksOnlyForListedTargetsAndStopsAtAnUnansweredGuess) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> asked;  // after the two TARGETS requests
    std::optional<std::string> stored_text;
    bool rich = false;
  };
  // The order in which text targets are requested when the owner does not list its targets.
  const std::vector<std::string> text_guesses = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8",
                                                 "STRING"};
  auto guesses_then = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = text_guesses;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"plain text", {"--text", "UTF8_STRING=plain one"}, {"UTF8_STRING"}, "plain one"},
      {"text with HTML",
       {"--text", "text/html=<i>rich</i> one", "--text", "UTF8_STRING=rich one"},
       {"UTF8_STRING", "text/html"},
       "rich one",
       true},
      {"Latin-1 only", {"--text", "STRING=caf\xE9 au lait"}, {"STRING"}, "caf\u00E9 au lait"},
      {"text wins over the image", {"--text", "TEXT=words", "--text", "image/png=x"}, {"TEXT"}, "words"},
      {"listed target left unanswered, the next listed one is asked",
       {"--silent", "UTF8_STRING", "--text", "STRING=second choice"},
       {"UTF8_STRING", "STRING"},
       "second choice"},
      {"TARGETS refused: the usual order",
       {"--refuse", "TARGETS", "--text", "STRING=guessed"},
       guesses_then({"text/html", "text/uri-list"}),
       "guessed"},
      {"TARGETS refused and a guess unanswered: no more guesses",
       {"--refuse", "TARGETS", "--silent", "UTF8_STRING", "--text", "STRING=never asked"},
       {"UTF8_STRING"},
       std::nullopt},
      {"TARGETS unanswered: nothing else asked", {"--silent", "TARGETS", "--text", "UTF8_STRING=x"}, {}, std::nullopt},
      {"answers nothing at all", {"--silent", "*"}, {}, std::nullopt},
  };
  // SCOPED_TRACE labels every failure in the iteration with the case name, since the expectations
  // below do not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = harness.clips().size();
    std::vector<std::string> options = c.options;
    // Makes the owner print each conversion it is asked for, which requests_seen then collects.
    options.push_back("--log-requests");
    const auto before = clipboard_change_count();
    TestOwner owner(options);
    ASSERT_TRUE(owner.ready());
    pass_after(before);
    // Compared in full, order included, so an extra request or a changed order fails.
    EXPECT_EQ(requests_seen(owner), after_targets(c.asked));
    const auto clips = harness.clips();
    if (!c.stored_text) {
      EXPECT_EQ(clips.size(), count);
      continue;
    }
    ASSERT_EQ(clips.size(), count + 1);
    EXPECT_EQ(clips[0].kind, ClipKind::text);
    EXPECT_EQ(clips[0].text, *c.stored_text);
    EXPECT_EQ(clips[0].rich, c.rich);
  }
}

// A silent owner holds the shared handle only for the TARGETS bound: a
// clipboard write waiting for the handle gets through long before one
// format's bound, and the loop goes on.
TEST_F(CaptureLoopTest, SilentOwnerReleasesTheHandleAfterItsTargetsBound) {
  const auto before = clipboard_change_count();
  TestOwner silent({"--silent", "*"});
  ASSERT_TRUE(silent.ready());
  ASSERT_TRUE(wait_until([&] { return clipboard_change_count() != before; }));
  // The pass runs on its own thread because it blocks on the silent owner while this thread
  // writes.
  std::thread pass([&] { loop->run_pass(); });
  std::this_thread::sleep_for(kPasswordHintDeadline + 100ms);  // the pass now waits for TARGETS
  const auto start = Clock::now();
  // This write needs the shared handle, which the pass holds while it waits for TARGETS.
  EXPECT_TRUE(write_clipboard("written meanwhile"));
  const auto waited = Clock::now() - start;
  pass.join();
  // Getting through in under one format's timeout shows the handle was released after the shorter
  // TARGETS bound.
  EXPECT_LT(waited, kSelectionAnswerTimeout);
  EXPECT_TRUE(harness.clips().empty());
  // The loop still captures normally after the silent owner.
  capture_from_owner({"--text", "UTF8_STRING=after silence"});
  ASSERT_EQ(harness.clips().size(), 1u);
}

// What the usual clipboard tools leave in the history: kind, text, and
// whether an HTML alternative came with it, in memory and in the database.
TEST_F(CaptureLoopTest, CommonPeersStoreTheirKinds) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<testing::PeerProcess>()> copy;
    std::optional<ClipKind> kind;  // none: nothing stored
    std::string text;
    std::optional<std::string> html;
  };
  // Builds a factory for one xclip copy: extra arguments go after the selection options and the
  // input is written and closed; the returned peer stays alive for the pass.
  auto xclip = [](std::vector<std::string> args, std::string input) {
    return [args, input] {
      std::vector<std::string> argv{"xclip", "-quiet", "-i", "-selection", "clipboard"};
      argv.insert(argv.end(), args.begin(), args.end());
      auto peer = std::make_unique<testing::PeerProcess>(argv);
      peer->write_stdin(input);
      peer->close_stdin();
      return peer;
    };
  };
  const std::vector<Case> cases = {
      {"xclip, plain", xclip({}, "plain from xclip"), ClipKind::text, "plain from xclip", std::nullopt},
      {"xclip, STRING", xclip({"-t", "STRING"}, "caf\xE9"), ClipKind::text, "caf\u00E9", std::nullopt},
      {"xclip, HTML only: no text to store", xclip({"-t", "text/html"}, "<b>only markup</b>"), std::nullopt, "",
       std::nullopt},
      {"xclip, file list", xclip({"-t", "text/uri-list"}, "file:///tmp/a%20b.txt\n"), ClipKind::file, "a b.txt",
       std::nullopt},
      {"xsel",
       [] {
         auto peer = std::make_unique<testing::PeerProcess>(
             std::vector<std::string>{"xsel", "--clipboard", "--input", "--nodetach"});
         peer->write_stdin("plain from xsel");
         peer->close_stdin();
         return peer;
       },
       ClipKind::text, "plain from xsel", std::nullopt},
      {"GTK application with HTML",
       [] {
         auto peer = std::make_unique<testing::PeerProcess>(
             std::vector<std::string>{QUENDARO_GTK_HTML_OWNER, "rich from GTK", "<p>rich <b>from</b> GTK</p>"});
         // Waits up to 10 s for the GTK owner's first line before the copy is counted on.
         peer->read_line(10s);
         return peer;
       },
       ClipKind::text, "rich from GTK", "<p>rich <b>from</b> GTK</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = harness.clips().size();
    const auto before = clipboard_change_count();
    // The peer is held until the end of the iteration, so the owner still serves the clipboard
    // while the pass reads it.
    const auto peer = c.copy();
    pass_after(before);
    const auto clips = harness.clips();
    if (!c.kind) {
      EXPECT_EQ(clips.size(), count);
      continue;
    }
    ASSERT_EQ(clips.size(), count + 1);
    EXPECT_EQ(clips[0].kind, *c.kind);
    EXPECT_EQ(clips[0].text, c.text);
    EXPECT_EQ(clips[0].rich, c.html.has_value());
    const auto row = testing::read_row(harness.database(), clips[0].id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text, c.text);
    EXPECT_EQ(row->html, c.html);
  }
}

// The pixels a PNG file holds are the pixels stored, whatever form the file
// takes; the same picture in another form is the same image.
TEST_F(CaptureLoopTest, CopiedPngKeepsItsPixelsInEveryForm) {
  // The first form is the plain one; it is copied first so that later forms with the same pixels
  // are expected to move its clip.
  const auto forms = testing::png_forms();
  const auto& plain = forms.front();
  auto copy_png = [&](const testing::PngForm& form) {
    const auto before = clipboard_change_count();
    XclipOwner owner("image/png", form.bytes);
    ASSERT_TRUE(owner.ready());
    pass_after(before);
  };
  copy_png(plain);
  ASSERT_EQ(harness.clips().size(), 1u);
  // Pictures seen so far by their pixels, with the clip that holds each.
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>> seen{{plain.rgba, harness.clips()[0].id}};

  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const auto count = harness.clips().size();
    copy_png(form);
    const auto clips = harness.clips();
    // A form whose pixels were already stored, whatever its encoding, must move that clip.
    const auto known = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == form.rgba; });
    if (known != seen.end()) {
      // Moved to the top, not stored again.
      ASSERT_EQ(clips.size(), count);
      EXPECT_EQ(clips[0].id, known->second);
      continue;
    }
    ASSERT_EQ(clips.size(), count + 1);
    seen.emplace_back(form.rgba, clips[0].id);
    EXPECT_EQ(clips[0].kind, ClipKind::image);
    EXPECT_EQ(clips[0].image_hash, pixel_hash(RgbaImage{form.width, form.height, form.rgba}));
    // The stored file, read by a decoder of its own: an 8-bit RGBA file
    // without colour chunks reads back as is.
    const std::string stored = testing::read_bytes(harness.images_dir() / (std::to_string(clips[0].id) + ".png"));
    // The simplified libpng API: setting RGBA after the header is read makes finish_read convert
    // to 8 bits per channel; a stride of 0 means packed rows.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, stored.data(), stored.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, form.rgba);
  }
  // The plain picture's clip keeps the hash of its pixels after every move.
  for (const Clip& clip : harness.clips()) {
    if (clip.id == seen[0].second) {
      EXPECT_EQ(clip.image_hash, pixel_hash(RgbaImage{plain.width, plain.height, plain.rgba}));
    }
  }
  EXPECT_GE(seen.size(), 5u);  // the grey and opaque pictures besides the plain one
}

TEST_F(CaptureLoopTest, HugeTextIsStoredWhole) {
  // 200 << 20 is 209,715,200 bytes.
  std::string big = testing::patterned_text(200u << 20);
  const auto path = write_temp("big.txt", big);
  const auto before = clipboard_change_count();
  // Loading 200 MB takes the owner longer than the usual readiness wait.
  testing::PeerProcess owner({QUENDARO_TEST_OWNER, "--file", "UTF8_STRING=" + path.string()});
  const auto ready = owner.read_line(60s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0);
  const auto start = Clock::now();
  pass_after(before);
  const auto took = Clock::now() - start;
  // The time is recorded for a look, not judged: under a loaded machine it
  // says nothing about the code (the capture benchmark measures speed).
  RecordProperty("pass_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  // The list holds what the page gets; the store gives the whole text.
  EXPECT_EQ(clips[0].text, big.substr(0, 2000));
  EXPECT_TRUE(clips[0].truncated);
  const auto stored = find_clip(harness.history(), clips[0].id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text.size(), big.size());
  EXPECT_TRUE(stored->text == big);
  EXPECT_FALSE(stored->truncated);

  // Copied again, by another owner, after another text: the same clip moves
  // to the top; a text differing only in its last byte is a new clip.
  {
    const auto before_other = clipboard_change_count();
    XclipOwner other("UTF8_STRING", "between");
    ASSERT_TRUE(other.ready());
    pass_after(before_other);
  }
  const auto copy_again = [&](const std::filesystem::path& file) {
    const auto before_again = clipboard_change_count();
    testing::PeerProcess again({QUENDARO_TEST_OWNER, "--file", "UTF8_STRING=" + file.string()});
    const auto again_ready = again.read_line(60s);
    ASSERT_TRUE(again_ready && again_ready->rfind("ready ", 0) == 0);
    pass_after(before_again);
  };
  copy_again(path);
  auto after = harness.clips();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, clips[0].id);
  // Changes only the last byte, between x and y, so the new text differs from the first in one
  // place.
  big.back() = big.back() == 'x' ? 'y' : 'x';
  copy_again(write_temp("big-changed.txt", big));
  after = harness.clips();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[0].id, clips[0].id);
  EXPECT_TRUE(find_clip(harness.history(), after[0].id)->text == big);
}

// With a silent owner, offers_password_hint must wait at least its deadline and give up within one
// more second, answering false.
TEST(OffersPasswordHint, AnswersWithinItsDeadline) {
  {
    TestOwner owner({"--password-hint", "--text", "UTF8_STRING=secret"});
    ASSERT_TRUE(owner.ready());
    EXPECT_TRUE(offers_password_hint());
  }
  {
    TestOwner owner({"--text", "UTF8_STRING=plain"});
    ASSERT_TRUE(owner.ready());
    EXPECT_FALSE(offers_password_hint());
  }
  TestOwner silent({"--silent", "*"});
  ASSERT_TRUE(silent.ready());
  const auto start = Clock::now();
  EXPECT_FALSE(offers_password_hint());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kPasswordHintDeadline);
  EXPECT_LT(took, kPasswordHintDeadline + 1s);
}

// The icon fetch itself, run synchronously on windows of chosen icons.
TEST(FetchAppIcon, ChoosesFitsAndRefusesMalformedIcons) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> icon_options;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> saved;
  };
  // 128x128 is halved to 64x64; the wider 128x16 beats 64x64 and keeps its shape as 64x8; a
  // malformed entry means no file is written, even with a valid 16x16 beside it.
  for (const Case& c : std::vector<Case>{
           {"largest within 128", {"--icon", "16x16", "--icon", "48x48", "--icon", "256x256"}, std::pair{48u, 48u}},
           {"128 scaled to 64", {"--icon", "128x128"}, std::pair{64u, 64u}},
           {"wider wins", {"--icon", "64x64", "--icon", "128x16"}, std::pair{64u, 8u}},
           {"malformed", {"--icon", "16x16", "--icon-raw", "16,16,1,2,3"}, std::nullopt},
       }) {
    std::vector<std::string> options = c.icon_options;
    // The window program goes first in argv; it prints "window " and an id, which is taken from
    // character 7 on.
    options.insert(options.begin(), QUENDARO_TEST_WINDOW);
    testing::PeerProcess window(options);
    auto line = window.read_line(5s);
    ASSERT_TRUE(line && line->rfind("window ", 0) == 0) << c.name;
    const auto path = dir / (std::string(c.name) + ".png");
    fetch_app_icon(line->substr(7), path);
    if (!c.saved) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    const auto decoded = decode_png_rgba(testing::read_bytes(path));
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->width, c.saved->first) << c.name;
    EXPECT_EQ(decoded->height, c.saved->second) << c.name;
  }
}

}  // namespace
}  // namespace quendaro
