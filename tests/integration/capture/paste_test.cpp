// The paste command over a real store and the real clipboard writers; the
// application's parts (focus, panel, worker) are recorded by the context,
// and what the clipboard then offers is read back by xclip.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "capture/paste.hpp"
#include "capture/paste_keys.hpp"
#include "history/image.hpp"
#include "history/image_store.hpp"
#include "history/paths.hpp"
#include "support/capture_test_support.hpp"

namespace quendaro {
namespace {

using testing::lines_of;
using testing::xclip_out;

// Any fixed value works. The tests only check that the target handed out by the context is the one
// later given to the panel.
const Focus kTarget{0x1234};
// The TARGETS lists that xclip reports after a plain text write and after a write with HTML.
const std::vector<std::string> kTextTargets{"TARGETS", "TIMESTAMP", "UTF8_STRING"};
const std::vector<std::string> kRichTargets{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html"};

class PasteCommand : public ::testing::Test {
 protected:
  // Each test compares the recorded self-written count with clipboard_change_count(), which needs
  // the watcher to count the program's own writes.
  static void SetUpTestSuite() { ASSERT_TRUE(testing::watcher_counts_own_writes()); }

  void SetUp() override { ASSERT_TRUE(harness.ready()); }

  // Builds a PasteContext whose hooks only record. "clipboard-updated" events count as promotions,
  // focus requests are counted and answered with kTarget, panel hides are recorded with their
  // target, and worker starts are counted. The auto-paste hook reads the fixture's flag at call
  // time, so a test can change it before pasting.
  PasteContext context() {
    return PasteContext{
        harness.history(),
        [this](std::string_view event, std::string) {
          if (event == "clipboard-updated") ++promotions;
        },
        harness.self_written(),
        [this] {
          ++targets_taken;
          return std::optional<Focus>(kTarget);
        },
        [this](std::optional<Focus> target) { hidden.push_back(target); },
        [this] { return auto_paste; },
        ShortcutPause{},
        [this](std::function<Expected<void>()>) -> Expected<Expected<void>> {
          ++workers;
          return Expected<void>{};
        },
    };
  }

  // A fresh context is built for each paste, and its hooks write straight into the fixture's
  // current counters.
  Expected<void> paste(std::uint64_t id, std::optional<std::string> action = std::nullopt) {
    PasteContext ctx = context();
    return paste_clip(ctx, id, action);
  }

  // Inserts a text clip, with an optional HTML part, through insert_clip as the store does.
  Clip add_text(const std::string& text, std::optional<std::string> html) {
    Clip clip;
    clip.id = harness.history().take_id();
    clip.kind = ClipKind::text;
    clip.text = text;
    RichData rich;
    rich.html = std::move(html);
    return insert_clip(harness.history(), std::move(clip), rich, 1000);
  }

  // The paths are stored exactly as given. Only the clipboard writer resolves them or drops the
  // missing ones, at paste time.
  Clip add_files(std::vector<std::string> paths) {
    Clip clip;
    clip.id = harness.history().take_id();
    clip.kind = ClipKind::file;
    clip.text = "files";
    clip.file_paths = std::move(paths);
    return insert_clip(harness.history(), std::move(clip), RichData{}, 1000);
  }

  // Both levels of store_image_clip's result are checked. On failure the test is marked failed and
  // an empty Clip is returned so the caller can continue.
  Clip add_image(const RgbaImage& image) {
    auto stored = store_image_clip(harness.history(), image, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? **stored : Clip{};
  }

  // Read under the record's own mutex.
  std::optional<std::uint64_t> self_written() {
    std::lock_guard lock(harness.self_written().mutex);
    return harness.self_written().count;
  }

  // Nothing happened after the write: no focus taken, the panel left open,
  // no worker, no promotion.
  void expect_stopped_at_the_write() {
    EXPECT_EQ(targets_taken, 0);
    EXPECT_TRUE(hidden.empty());
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(promotions, 0);
  }

  testing::CaptureHarness harness;
  testing::TempDir files;
  bool auto_paste = true;
  int targets_taken = 0, workers = 0, promotions = 0;
  std::vector<std::optional<Focus>> hidden;
};

// Every action on a text clip with HTML: what is offered, whether the
// worker runs; the panel is handed the target and the clip promoted each time.
TEST_F(PasteCommand, TextActionsOfferWhatTheyPromise) {
  struct Case {
    std::optional<std::string> action;
    std::vector<std::string> targets;
    int workers;
  };
  // Action names match exactly. "copy" writes without starting the worker, and "plain" drops the
  // HTML. "Copy" and "PLAIN" are not recognised and behave like the default: rich, with the
  // worker.
  const Case cases[] = {
      {std::nullopt, kRichTargets, 1}, {"default", kRichTargets, 1}, {"plain", kTextTargets, 1},
      {"copy", kRichTargets, 0},       {"Copy", kRichTargets, 1},    {"PLAIN", kRichTargets, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.value_or("(none)"));
    // The fixture outlives the loop, so the counters and the hide record are reset for each case.
    targets_taken = workers = promotions = 0;
    hidden.clear();
    const std::string text = "pasted text " + c.action.value_or("none");
    const std::string html = "<b>" + text + "</b>";
    const Clip clip = add_text(text, html);
    // A newer clip is added first, so finding the pasted clip at the front afterwards proves that
    // it was promoted.
    add_text("newer " + text, std::nullopt);

    ASSERT_TRUE(paste(clip.id, c.action));
    EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")), c.targets);
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    if (c.targets == kRichTargets) {
      EXPECT_EQ(xclip_out("text/html"), html);
    }
    // The recorded self-written count equals the counter reached by the paste's own write.
    EXPECT_EQ(self_written(), clipboard_change_count());
    EXPECT_EQ(targets_taken, 1);
    EXPECT_EQ(hidden, (std::vector<std::optional<Focus>>{kTarget}));
    EXPECT_EQ(workers, c.workers);
    EXPECT_EQ(promotions, 1);
    EXPECT_EQ(harness.clips().front().id, clip.id);
  }
}

TEST_F(PasteCommand, AutomaticPastingOffStartsNoWorker) {
  auto_paste = false;
  const Clip clip = add_text("no keys for this one", std::nullopt);
  add_text("newer", std::nullopt);
  for (const char* action : {"default", "plain"}) {
    SCOPED_TRACE(action);
    promotions = 0;
    ASSERT_TRUE(paste(clip.id, std::string(action)));
    EXPECT_EQ(xclip_out("UTF8_STRING"), "no keys for this one");
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(promotions, 1);
    EXPECT_EQ(harness.clips().front().id, clip.id);
  }
  // The panel is still handed the target on both pastes; only the worker is skipped.
  EXPECT_EQ(hidden.size(), 2u);
}

TEST_F(PasteCommand, ImageAndFilePicksOfferTheirOwnTargets) {
  // Three by two RGBA pixels with alpha values of 255, 128 and 0, so the round trip checks
  // transparency as well as colour.
  const RgbaImage image{3, 2, {255, 0,  0,  255, 0,  255, 0,  255, 0,   0,   255, 255,  //
                               10,  20, 30, 128, 40, 50,  60, 0,   255, 255, 255, 255}};
  const Clip picture = add_image(image);
  std::filesystem::create_directories(files.path() / "sub");
  for (const char* name : {"a b.txt", "sub/c.txt"}) std::ofstream(files.path() / name) << "x";
  const Clip list = add_files({(files.path() / "a b.txt").string(), (files.path() / "gone.txt").string(),
                               (files.path() / "sub/../sub/c.txt").string()});
  // The writer offers canonical paths, so the expected base is canonicalised too, in case the
  // temporary directory's path goes through a symlink.
  const std::string base = "file://" + std::filesystem::canonical(files.path()).string();

  // "plain" changes nothing for them.
  for (const char* action : {"default", "plain"}) {
    SCOPED_TRACE(action);
    ASSERT_TRUE(paste(picture.id, std::string(action)));
    EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
              (std::vector<std::string>{"TARGETS", "TIMESTAMP", "image/png"}));
    const auto png = xclip_out("image/png");
    ASSERT_TRUE(png);
    // Decoding the offered PNG and comparing every pixel shows that the write loses nothing.
    const auto decoded = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, image);

    ASSERT_TRUE(paste(list.id, std::string(action)));
    EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
              (std::vector<std::string>{"TARGETS", "TIMESTAMP", "text/uri-list"}));
    // gone.txt is dropped and "sub/../sub" collapses to "sub".
    EXPECT_EQ(xclip_out("text/uri-list"), base + "/a%20b.txt\r\n" + base + "/sub/c.txt");
  }
  // Two actions times two clips gives four: with auto_paste true, every pick starts the worker and
  // is promoted.
  EXPECT_EQ(workers, 4);
  EXPECT_EQ(promotions, 4);
}

TEST_F(PasteCommand, FailedWriteRepliesAndLeavesThePanelOpen) {
  ASSERT_TRUE(write_clipboard("before the failed write"));
  // A file list whose files are all gone has nothing to offer: the writer fails.
  const Clip gone = add_files({(files.path() / "gone.txt").string()});
  // Seeded with 7, so matching the counter afterwards shows that the failed attempt overwrote the
  // record.
  harness.self_written().count = 7;
  auto reply = paste(gone.id);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Couldn't write to the clipboard.");
  expect_stopped_at_the_write();
  EXPECT_EQ(self_written(), clipboard_change_count());  // recorded whatever the writer returned
  // The text written before the failed paste is still offered.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "before the failed write");
}

// Another client holding the X server (a grab) for as long as it lives: no
// one else's requests are served meanwhile, so the clipboard cannot be taken.
class ServerGrab {
 public:
  // Opens a separate connection to the default display. The sync waits until the server has
  // processed the grab, so the paste that follows meets a held server.
  ServerGrab() : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_grab_server(connection_);
    testing::sync(connection_);
  }
  // Ungrabbing and syncing before disconnecting lets other clients resume before the test reads
  // the clipboard again.
  ~ServerGrab() {
    xcb_ungrab_server(connection_);
    testing::sync(connection_);
    xcb_disconnect(connection_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  // False when xcb_connect failed, in which case nothing was grabbed.
  bool held() const { return xcb_connection_has_error(connection_) == 0; }

 private:
  xcb_connection_t* connection_;
};

// The writer fails for a text and for an image clip: the reply says so,
// nothing after the write happens, the attempt is still recorded as the
// program's own change, and the clipboard keeps what it had.
TEST_F(PasteCommand, FailedWriteOfTextOrImage) {
  struct Case {
    const char* name;
    std::function<Clip()> add;
    bool server_held;
  };
  // The first three cases fail because the server is held. The last fails because the stored file
  // no longer decodes, with the server free.
  const Case cases[] = {
      {"text while the server is held", [this] { return add_text("text for a held server", std::nullopt); }, true},
      {"rich text while the server is held", [this] { return add_text("rich text for a held server", "<i>rich</i>"); },
       true},
      {"image while the server is held",
       [this] {
         return add_image(RgbaImage{1, 1, {1, 2, 3, 255}});
       },
       true},
      {"image whose file is no longer an image",
       [this] {
         const Clip picture = add_image(RgbaImage{1, 1, {4, 5, 6, 255}});
         // Overwrites the clip's stored image file in place while its row stays.
         std::ofstream(image_path(harness.history().images_dir, picture.id), std::ios::trunc) << "not a picture";
         return picture;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = std::string("before: ") + c.name;
    // Written before any grab, because this write itself needs the server.
    ASSERT_TRUE(write_clipboard(before));
    const Clip clip = c.add();
    add_text(std::string("newer than: ") + c.name, std::nullopt);
    // Seeded 1000 ahead of the counter, so the comparison below can only pass if the paste records
    // a fresh value.
    harness.self_written().count = clipboard_change_count() + 1000;
    targets_taken = workers = promotions = 0;
    hidden.clear();

    // The grab lasts only from just before the paste until its reply, so xclip can read
    // afterwards.
    std::optional<ServerGrab> grab;
    if (c.server_held) {
      ASSERT_TRUE(grab.emplace().held());
    }
    const auto started = std::chrono::steady_clock::now();
    auto reply = paste(clip.id);
    // A held server must not keep the paste waiting without end; ten seconds is the bound allowed
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the reply does not hang";
    // Released before the checks, which go through xclip and therefore through the X server.
    grab.reset();

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Couldn't write to the clipboard.");
    expect_stopped_at_the_write();
    EXPECT_EQ(self_written(), clipboard_change_count());  // recorded whatever the writer returned
    EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")), kTextTargets);
    EXPECT_EQ(xclip_out("UTF8_STRING"), before);
    // The newer clip stays in front, so a failed write promotes nothing.
    EXPECT_NE(harness.clips().front().id, clip.id);
  }
}

TEST_F(PasteCommand, MissingImageFileRepliesTheSystemsErrorAndWritesNothing) {
  ASSERT_TRUE(write_clipboard("before the missing image"));
  const Clip picture = add_image(RgbaImage{1, 1, {1, 2, 3, 255}});
  // Removes the stored image file while its clip row stays.
  std::filesystem::remove(image_path(harness.history().images_dir, picture.id));
  harness.self_written().count = 7;
  auto reply = paste(picture.id);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), std::strerror(ENOENT));
  expect_stopped_at_the_write();
  // Reading the file fails before any write is attempted. Unlike a failed write, the record
  // therefore keeps its seeded 7, and the reply is the system's message for ENOENT.
  EXPECT_EQ(self_written(), 7u);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "before the missing image");

  // An id far past any inserted clip gives "clip not found", again with nothing done after it.
  reply = paste(picture.id + 1000);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "clip not found");
  expect_stopped_at_the_write();
}

}  // namespace
}  // namespace quendaro
