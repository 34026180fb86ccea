// Reading CLIPBOARD through the clipboard library from real owners: xclip,
// and our own test owner for the hostile cases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/x11_test_support.hpp"
#include "x11/clipboard.hpp"
#include "x11/uri_list.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::TestOwner;
using testing::XclipOwner;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain"};

class ClipboardRead : public testing::ClipboardHandleTest {};

TEST_F(ClipboardRead, TakesWhatXclipOffersByteForByte) {
  struct Case {
    std::string target;
    std::string data;
    std::vector<std::string_view> ask;
  };
  const std::string png = testing::read_file(QUENDARO_SOURCE_DIR "/tests/integration/x11/data/pixel.png");
  ASSERT_FALSE(png.empty());
  const std::vector<Case> cases = {
      {"UTF8_STRING", "héllo wörld ✓", {std::begin(kTextTargets), std::end(kTextTargets)}},
      {"text/html", "<b>bold</b> &amp; <i>more</i>", {"text/html"}},
      {"text/uri-list", "file:///tmp/My%20File.txt\r\nhttp://example.com/\r\n", {"text/uri-list"}},
      {"image/png", png, {"image/png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    XclipOwner owner(c.target, c.data);
    ASSERT_TRUE(owner.ready());
    auto got = handle->read(c.ask);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, c.target);
    EXPECT_EQ(got->bytes, c.data);
  }
}

TEST_F(ClipboardRead, TakesTextFromXsel) {
  testing::PeerProcess xsel({"xsel", "--clipboard", "--input", "--nodetach"});
  const std::uint32_t before = testing::clipboard_owner_window();
  xsel.write_stdin("from xsel ✓");
  xsel.close_stdin();
  ASSERT_TRUE(testing::wait_until([&] { return testing::clipboard_owner_window() != before; }));
  auto got = handle->read(kTextTargets);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->target, "UTF8_STRING");
  EXPECT_EQ(got->bytes, "from xsel ✓");
}

TEST_F(ClipboardRead, SplitsAUriListReadFromTheClipboard) {
  XclipOwner owner("text/uri-list", "# comment\r\nfile:///home/u/My%20File.txt\r\nhttps://example.com/\r\n");
  ASSERT_TRUE(owner.ready());
  auto got = handle->read({"text/uri-list"});
  ASSERT_TRUE(got);
  EXPECT_EQ(split_uri_list(got->bytes), std::vector<std::string>{"/home/u/My File.txt"});
}

// xclip answers UTF8_STRING even when told STRING, so the STRING-only owner is our own.
TEST_F(ClipboardRead, FirstDeliveredTargetOfTheListWins) {
  TestOwner owner({"--text", "STRING=caf\xe9", "--text", "text/plain=plain"});
  ASSERT_TRUE(owner.ready());
  auto got = handle->read(kTextTargets);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->target, "STRING");  // Latin-1 bytes stay as they are; decoding is the caller's
  EXPECT_EQ(got->bytes, "caf\xe9");
  EXPECT_FALSE(handle->read({"text/html", "image/png"}));
}

TEST_F(ClipboardRead, BigTextArrivesWholeThroughIncr) {
  const std::string big = testing::patterned_text(5 * 1000 * 1000);
  XclipOwner owner("UTF8_STRING", big);
  ASSERT_TRUE(owner.ready());
  auto got = handle->read({"UTF8_STRING"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), big.size());
  EXPECT_TRUE(got->bytes == big);

  TestOwner ours({"--garbage", "UTF8_STRING=3000000", "--chunk", "4096"});  // many small chunks
  ASSERT_TRUE(ours.ready());
  got = handle->read({"UTF8_STRING"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 3000000u);
}

TEST_F(ClipboardRead, NoOwnerFailsAtOnce) {
  {
    TestOwner owner({"--text", "UTF8_STRING=x"});
    ASSERT_TRUE(owner.ready());
  }  // killed: the selection reverts to None
  ASSERT_TRUE(testing::wait_until([] { return testing::clipboard_owner_window() == 0; }));
  const auto start = Clock::now();
  EXPECT_FALSE(handle->read(kTextTargets));
  EXPECT_LT(Clock::now() - start, 2s);  // not 6 × 4 s; generous for a loaded machine
}

TEST_F(ClipboardRead, HostileOwnersCostAtMostTheBound) {
  // A target that is never answered counts as not offered after the bound; the next target still works.
  {
    TestOwner owner({"--silent", "UTF8_STRING", "--text", "STRING=fallback"});
    ASSERT_TRUE(owner.ready());
    const auto start = Clock::now();
    auto got = handle->read(kTextTargets, 400ms);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, "STRING");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
  }
  // An owner that answers nothing at all: each target costs the bound, no more.
  {
    TestOwner owner({"--silent", "*"});
    ASSERT_TRUE(owner.ready());
    const auto start = Clock::now();
    EXPECT_FALSE(handle->read({"UTF8_STRING", "STRING"}, 300ms));
    EXPECT_LT(Clock::now() - start, 3s);
  }
  // An owner that dies in the middle of an INCR transfer: noticed long before the 4 s bound.
  {
    TestOwner owner({"--die-mid-incr", "UTF8_STRING=2000000"});
    ASSERT_TRUE(owner.ready());
    const auto start = Clock::now();
    EXPECT_FALSE(handle->read({"UTF8_STRING"}));
    EXPECT_LT(Clock::now() - start, 3s);
  }
  // Garbage bytes are delivered as they are; judging them is the caller's business.
  {
    TestOwner owner({"--garbage", "UTF8_STRING=1000"});
    ASSERT_TRUE(owner.ready());
    auto got = handle->read({"UTF8_STRING"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), 1000u);
  }
  // The handle is still fine afterwards.
  XclipOwner owner("UTF8_STRING", "after");
  ASSERT_TRUE(owner.ready());
  auto got = handle->read({"UTF8_STRING"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "after");
}

// How each kind of owner answers: its TARGETS list (only the asked-for
// names it lists) and one request.
TEST_F(ClipboardRead, SaysHowTheOwnerAnswered) {
  constexpr std::string_view wanted[] = {"UTF8_STRING", "STRING", "text/html", "image/png"};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<testing::PeerProcess>()> start;
    SelectionAnswer targets_answer;
    std::vector<std::string> listed;
    std::string_view asked;
    SelectionAnswer answer;
    std::string bytes;
  };
  auto ours = [](std::vector<std::string> options) {
    return [options] {
      std::vector<std::string> argv{QUENDARO_TEST_OWNER};
      argv.insert(argv.end(), options.begin(), options.end());
      auto peer = std::make_unique<testing::PeerProcess>(argv);
      peer->read_line(5s);
      return peer;
    };
  };
  auto xclip = [](std::string target, std::string data) {
    return [target, data] {
      auto peer = std::make_unique<testing::PeerProcess>(
          std::vector<std::string>{"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", target});
      const std::uint32_t before = testing::clipboard_owner_window();
      peer->write_stdin(data);
      peer->close_stdin();
      testing::wait_until([&] { return testing::clipboard_owner_window() != before; });
      return peer;
    };
  };
  using enum SelectionAnswer;
  const std::vector<Case> cases = {
      {"xclip lists its one target", xclip("STRING", "caf\xe9"), delivered, {"STRING"}, "STRING", delivered, "caf\xe9"},
      // ... and hands its data out under any other name too, which is why the list matters.
      {"xclip answers what it never listed",
       xclip("STRING", "caf\xe9"),
       delivered,
       {"STRING"},
       "UTF8_STRING",
       delivered,
       "caf\xe9"},
      {"a target not offered",
       ours({"--text", "text/html=<b>x</b>", "--text", "UTF8_STRING=x"}),
       delivered,
       {"UTF8_STRING", "text/html"},
       "image/png",
       refused,
       ""},
      {"TARGETS refused", ours({"--refuse", "TARGETS", "--text", "STRING=x"}), refused, {}, "STRING", delivered, "x"},
      {"silent", ours({"--silent", "*"}), timed_out, {}, "UTF8_STRING", timed_out, ""},
      {"dies mid transfer",
       ours({"--die-mid-incr", "UTF8_STRING=2000000"}),
       delivered,
       {"UTF8_STRING"},
       "UTF8_STRING",
       lost,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto peer = c.start();
    const OfferedTargets offered = handle->offered_targets(wanted, 500ms);
    EXPECT_EQ(offered.answer, c.targets_answer);
    EXPECT_EQ(offered.names, c.listed);
    const TargetReply reply = handle->read_target(c.asked, 500ms);
    EXPECT_EQ(reply.answer, c.answer);
    EXPECT_EQ(reply.bytes, c.bytes);
  }
}

}  // namespace
}  // namespace quendaro
