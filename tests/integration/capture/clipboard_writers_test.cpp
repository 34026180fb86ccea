// The clipboard writers and the self-written change protocol, read back by xclip.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "capture/clipboard_writers.hpp"
#include "support/capture_test_support.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::xclip_out;
using Clock = std::chrono::steady_clock;

// Views the string's bytes in place without copying, so the span is valid only while the string
// lives. A literal argument becomes a temporary std::string that lasts until the end of the call
// it is passed to.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class ClipboardWriters : public ::testing::Test {
 protected:
  // Every test compares clipboard_change_count() around the program's own writes, so the whole
  // suite stops at once if testing::watcher_counts_own_writes() reports false, rather than each
  // test failing on a counter that never moves.
  static void SetUpTestSuite() { ASSERT_TRUE(testing::watcher_counts_own_writes()); }
};

TEST_F(ClipboardWriters, TextIsOfferedAsUtf8StringAndHtmlUnchanged) {
  const std::uint64_t before = clipboard_change_count();
  ASSERT_TRUE(write_clipboard("plain text ✓"));
  EXPECT_NE(clipboard_change_count(), before);  // the writer waited for its own change
  // xclip lists the offered targets one per line. TARGETS and TIMESTAMP are always present, and a
  // write without HTML offers only UTF8_STRING besides them.
  EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING"}));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "plain text ✓");
  // xclip_out gives an empty optional for a target that the owner does not offer.
  EXPECT_FALSE(xclip_out("text/html"));

  const std::string html = "<meta charset=\"utf-8\"><b>plain</b> text ✓";
  ASSERT_TRUE(write_clipboard("plain text ✓", html));
  EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html"}));
  EXPECT_EQ(xclip_out("text/html"), html);
}

TEST_F(ClipboardWriters, FilesAreOfferedAsCanonicalUriList) {
  const std::filesystem::path dir = std::filesystem::path(getenv("QUENDARO_TEST_ROOT")) / "files";
  std::filesystem::create_directories(dir / "sub");
  for (const char* name : {"a b.txt", "ü.txt", "sub/target.txt"}) std::ofstream(dir / name) << "x";
  std::filesystem::create_symlink(dir / "sub/target.txt", dir / "link.txt");
  // The list mixes a name with a space, a file that was never created, a path through "..", and a
  // symlink, so each rule of the canonical form is covered.
  const std::vector<std::string> paths = {(dir / "a b.txt").string(), (dir / "gone.txt").string(),
                                          (dir / "sub/../ü.txt").string(), (dir / "link.txt").string()};
  ASSERT_TRUE(write_files_to_clipboard(paths));
  const std::string base = "file://" + dir.string();
  EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "text/uri-list"}));
  // The space becomes %20 and ü becomes its UTF-8 bytes %C3%BC in upper-case hex. "sub/.." is
  // removed, the symlink is replaced by its target and gone.txt is dropped. Entries are joined by
  // CRLF, with none after the last.
  EXPECT_EQ(xclip_out("text/uri-list"), base + "/a%20b.txt\r\n" + base + "/%C3%BC.txt\r\n" + base + "/sub/target.txt");
  EXPECT_FALSE(xclip_out("UTF8_STRING"));  // a file list is not text

  // Nothing left to offer: false, and the clipboard keeps what it had.
  const std::vector<std::string> missing = {(dir / "gone.txt").string()};
  // A list whose only file is missing and an empty list both leave nothing to offer.
  EXPECT_FALSE(write_files_to_clipboard(missing));
  EXPECT_FALSE(write_files_to_clipboard({}));
  // The earlier list is still offered, so neither failing call took the clipboard.
  EXPECT_EQ(xclip_out("text/uri-list"), base + "/a%20b.txt\r\n" + base + "/%C3%BC.txt\r\n" + base + "/sub/target.txt");
}

TEST_F(ClipboardWriters, ImagesAreOfferedAsRgbaPng) {
  struct Case {
    const char* file;
    int width, height;
  };
  // A PNG source and a JPEG source both come out as PNG with an alpha channel, at the source's
  // width and height.
  for (const Case& c : {Case{"pixel.png", 3, 2}, Case{"pixel.jpg", 4, 3}}) {
    SCOPED_TRACE(c.file);
    const std::string file =
        testing::read_file(std::string(QUENDARO_SOURCE_DIR "/tests/integration/x11/data/") + c.file);
    ASSERT_TRUE(write_image_to_clipboard(bytes_of(file)));
    EXPECT_EQ(lines_of(xclip_out("TARGETS").value_or("")),
              (std::vector<std::string>{"TARGETS", "TIMESTAMP", "image/png"}));
    auto png = xclip_out("image/png");
    ASSERT_TRUE(png);
    // The offered bytes are decoded rather than compared, since only the size and the presence of
    // alpha are pinned.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes_of(*png).data(), png->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), c.height);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    // Unreferencing the loader also releases the pixbuf it returned, which the loader owns.
    g_object_unref(loader);
  }

  const std::uint64_t before = clipboard_change_count();
  // Undecodable bytes and an empty span are both refused before the clipboard is touched.
  EXPECT_FALSE(write_image_to_clipboard(bytes_of("this is not an image")));
  EXPECT_FALSE(write_image_to_clipboard({}));
  EXPECT_EQ(clipboard_change_count(), before);
  EXPECT_TRUE(xclip_out("image/png"));  // the previous image is still offered
}

TEST_F(ClipboardWriters, WaitForChangeIsBoundedTo100Ms) {
  const std::uint64_t now = clipboard_change_count();
  auto start = Clock::now();
  // With no change coming, the wait gives up after its bound. The one-second ceiling only catches
  // a wait that never ends.
  wait_for_clipboard_change(now);  // nothing changes
  auto took = Clock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);

  start = Clock::now();
  // A count that already differs from the current one returns at once.
  wait_for_clipboard_change(now - 1);  // already moved
  EXPECT_LT(Clock::now() - start, 100ms);
}

TEST_F(ClipboardWriters, SelfWrittenChangeRecordsTheProgramsOwnWrite) {
  SelfWrittenChange change;
  // A default SelfWrittenChange matches no current count.
  EXPECT_FALSE(is_self_written(change, clipboard_change_count()));
  const bool ok = write_as_self(change, [] { return write_clipboard("ours"); });
  ASSERT_TRUE(ok);
  const std::uint64_t recorded = clipboard_change_count();
  // write_as_self stores the counter reached after the write, which is the value is_self_written
  // compares against.
  EXPECT_EQ(change.count, recorded);
  EXPECT_TRUE(is_self_written(change, recorded));

  // A failed write still records the counter.
  write_as_self(change, [] { return write_image_to_clipboard({}); });
  EXPECT_EQ(change.count, clipboard_change_count());

  // Another application's copy is not ours.
  testing::XclipOwner other("UTF8_STRING", "theirs");
  ASSERT_TRUE(other.ready());
  // The counter moves only once the program notices that another process owns the clipboard, so
  // the check waits for it.
  ASSERT_TRUE(testing::wait_until([&] { return clipboard_change_count() != recorded; }));
  EXPECT_FALSE(is_self_written(change, clipboard_change_count()));

  // The shared handle reads what the other application offers.
  std::lock_guard lock(CLIPBOARD_HANDLE.mutex);
  ClipboardHandle* handle = clipboard_handle_locked();
  ASSERT_TRUE(handle);
  auto got = handle->read({"UTF8_STRING"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "theirs");
}

}  // namespace
}  // namespace quendaro
