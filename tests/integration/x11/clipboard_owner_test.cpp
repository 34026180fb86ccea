// The clipboard library as the owner of CLIPBOARD, read back by real peers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/x11_test_support.hpp"
#include "util/png_encode.hpp"
#include "x11/change_counter.hpp"
#include "x11/clipboard.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::xclip_out;

// Tests the clipboard library as the owner of CLIPBOARD, with real peers (xclip, xsel, a bare xcb
// connection) reading back what it serves. Each test has the fixture's `handle` set text targets
// or an image, then checks the TARGETS list, the payloads and the TIMESTAMP. Large payloads go
// through INCR, including a noise image whose PNG is kept above 256 KiB. Other tests cover
// requestors that die or stall, requests stamped too early, loss of the selection, dropping a
// handle, and refused empty input.
class ClipboardOwner : public testing::ClipboardHandleTest {};

// Fills width × height × 4 RGBA bytes from an xorshift32 sequence (shifts 13, 17, 5) with a fixed
// seed, so every run gets the same incompressible image; 1000 × 750 gives 3,000,000 bytes. The
// size is computed in std::size_t so the product cannot wrap in 32 bits.
std::vector<std::uint8_t> noise_image(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::uint32_t x = 2463534242u;  // noise, so that the PNG stays big
  for (auto& byte : rgba) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return rgba;
}

TEST_F(ClipboardOwner, OffersExactlyTheGivenTargets) {
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", "plain ✓"}, {"text/html", "<p>rich</p>"}}));
  auto targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets);
  // TARGETS and TIMESTAMP come first, then the given targets in the order they were given.
  EXPECT_EQ(testing::lines_of(*targets),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html"}));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "plain ✓");
  EXPECT_EQ(xclip_out("text/html"), "<p>rich</p>");
  EXPECT_FALSE(xclip_out("STRING"));  // not offered: refused
  // The handle's own reader asks for TIMESTAMP; the reply is one 32-bit time, so 4 bytes.
  auto timestamp = handle->read({"TIMESTAMP"});
  ASSERT_TRUE(timestamp);
  EXPECT_EQ(timestamp->bytes.size(), 4u);

  // A new write replaces the offers entirely.
  ASSERT_TRUE(handle->set_contents({{"text/uri-list", "file:///tmp/a%20b.txt"}}));
  targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(testing::lines_of(*targets), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "text/uri-list"}));
  EXPECT_FALSE(xclip_out("UTF8_STRING"));
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///tmp/a%20b.txt");
}

TEST_F(ClipboardOwner, ServesLargePayloadsThroughIncr) {
  const std::string big = testing::patterned_text(5 * 1000 * 1000);
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", big}}));
  auto out = xclip_out("UTF8_STRING");
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == big) << "xclip got " << out->size() << " bytes";
  auto xsel = testing::run_peer({"xsel", "--clipboard", "--output"});
  EXPECT_TRUE(xsel.out == big) << "xsel got " << xsel.out.size() << " bytes";
  auto ours = handle->read({"UTF8_STRING"});  // the reader of the same handle
  ASSERT_TRUE(ours);
  EXPECT_TRUE(ours->bytes == big);

  const auto rgba = noise_image(1000, 750);
  auto png = encode_png_rgba(1000, 750, rgba);
  ASSERT_TRUE(png);
  // Makes sure the noise really kept the PNG big enough to count as a large payload; a smaller PNG
  // would make the image half of this test say nothing.
  ASSERT_GT(png->size(), 256u * 1024);
  ASSERT_TRUE(handle->set_image(1000, 750, rgba));
  EXPECT_EQ(testing::lines_of(xclip_out("TARGETS").value_or("")),
            (std::vector<std::string>{"TARGETS", "TIMESTAMP", "image/png"}));
  auto served = xclip_out("image/png");
  ASSERT_TRUE(served);
  // The served bytes must equal what encode_png_rgba gives for the same pixels.
  EXPECT_TRUE(*served == *png);
}

TEST_F(ClipboardOwner, SurvivesARequestorThatDiesMidTransfer) {
  const std::string big = testing::patterned_text(8 * 1000 * 1000);
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", big}}));
  for (int i = 0; i < 3; ++i) {
    testing::PeerProcess reader({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
    // Waits at most 5 ms so that xclip has begun the transfer before it is killed; this is
    // repeated three times.
    reader.read_line(5ms);  // let it start the transfer
    reader.kill_now();
  }
  // A requestor that starts an INCR transfer and then never deletes the
  // property must not hold up anyone else.
  auto stalled = x11_connect();
  ASSERT_TRUE(stalled);
  xcb_connection_t* c = stalled->connection;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, stalled->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  auto utf8 = intern_atom(c, "UTF8_STRING");
  ASSERT_TRUE(utf8);
  // Asks for UTF8_STRING into a property on a window that watches property changes, but never
  // reads or deletes that property, so an INCR transfer to it can never go on.
  xcb_convert_selection(c, window, stalled->clipboard_atom, *utf8, stalled->own_targets_atom, XCB_CURRENT_TIME);
  testing::sync(c);

  // xclip must still get all 8,000,000 bytes while the stalled requestor is pending.
  auto out = xclip_out("UTF8_STRING");
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == big);
}

TEST_F(ClipboardOwner, RefusesRequestsStampedBeforeTheOwnership) {
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", "stamped"}}));
  auto stamp = handle->read({"TIMESTAMP"});
  ASSERT_TRUE(stamp && stamp->bytes.size() == 4);
  std::uint32_t owned_since;
  // Copies the 4 TIMESTAMP bytes into a host-order 32-bit value.
  std::memcpy(&owned_since, stamp->bytes.data(), 4);

  auto session = x11_connect();
  ASSERT_TRUE(session);
  xcb_connection_t* c = session->connection;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  auto utf8 = intern_atom(c, "UTF8_STRING");
  ASSERT_TRUE(utf8);
  // Sends one ConvertSelection stamped `time` and waits for its SelectionNotify; the notify's
  // property is None when the owner refuses. Masking with 0x7f clears the bit X sets on events
  // sent with SendEvent. The result is 0 if the connection ends first.
  auto property_for = [&](std::uint32_t time) {
    xcb_convert_selection(c, window, session->clipboard_atom, *utf8, session->own_targets_atom, time);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
        const std::uint32_t property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
        std::free(event);
        return property;
      }
      std::free(event);
    }
    return std::uint32_t{0};
  };
  // With owned_since = 5000, a request at 4999 is refused, while 5000 and CurrentTime are served.
  EXPECT_EQ(property_for(owned_since - 1), XCB_NONE);
  EXPECT_EQ(property_for(owned_since), session->own_targets_atom);
  EXPECT_EQ(property_for(XCB_CURRENT_TIME), session->own_targets_atom);
}

TEST_F(ClipboardOwner, LosingTheSelectionStopsTheOffer) {
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", "ours"}}));
  testing::XclipOwner other("UTF8_STRING", "theirs");
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(xclip_out("UTF8_STRING"), "theirs");
  other.process().kill_now();
  // Taking it back works after someone else had it.
  ASSERT_TRUE(handle->set_contents({{"UTF8_STRING", "ours again"}}));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "ours again");
}

TEST_F(ClipboardOwner, ServesUntilTheHandleIsDropped) {
  {
    auto temporary = ClipboardHandle::open();
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(temporary->set_contents({{"UTF8_STRING", "short-lived"}}));
    EXPECT_NE(testing::clipboard_owner_window(), 0u);
    EXPECT_EQ(xclip_out("UTF8_STRING"), "short-lived");
  }
  // Polls because the owner window may not go back to 0 right after the temporary handle is
  // destroyed.
  EXPECT_TRUE(testing::wait_until([] { return testing::clipboard_owner_window() == 0; }));
}

TEST_F(ClipboardOwner, RefusesEmptyOffersAndImages) {
  EXPECT_FALSE(handle->set_contents({}));
  EXPECT_FALSE(handle->set_image(0, 10, {}));
  // Rejected because 2 × 2 RGBA needs 16 bytes and only 3 are given; the other two lines reject an
  // empty offer list and a zero width.
  EXPECT_FALSE(handle->set_image(2, 2, std::vector<std::uint8_t>(3)));
}

}  // namespace
}  // namespace quendaro
