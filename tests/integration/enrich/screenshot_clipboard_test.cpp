// Screenshots reach the clipboard as the program's own change: xclip reads
// them back as image/png, and the capture loop does not store them again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/clipboard_contents.hpp"
#include "enrich/screenshot_watcher.hpp"
#include "history/image_store.hpp"
#include "support/capture_test_support.hpp"
#include "x11/change_counter.hpp"

namespace quendaro {
namespace {

using namespace std::chrono_literals;
using testing::CaptureHarness;
using testing::wait_until;
using testing::XclipOwner;

RgbaImage patterned_image(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(),
                        {static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(i / 3), seed, 255});
  }
  return image;
}

class ScreenshotClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop session's HOME is private; its pictures folder is ours.
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && std::string(home).find("quendaro-desktop") != std::string::npos) << "not a private HOME";
    pictures = std::filesystem::path(home) / "Pictures";
    std::filesystem::create_directories(pictures);
    ASSERT_TRUE(harness.ready());
    // The loop reads the counter now, so only later changes count.
    loop = std::make_unique<CaptureLoop>(harness.context());
    CaptureContext capture = harness.context();
    watcher = std::make_unique<ScreenshotWatcher>(ScreenshotWatcherContext{
        harness.history(),
        capture.emit,
        capture.hooks,
        [this](std::span<const std::uint8_t> bytes) {
          write_as_self(harness.self_written(), [&] { return write_image_to_clipboard(bytes); });
        },
        kMaxDecodedImageBytes,
        {},
        {},
    });
    harness.set_copy_screenshots(true);
    // File times come from the kernel's coarse clock, which may stand a few
    // milliseconds behind the start time read just now.
    std::this_thread::sleep_for(50ms);
  }

  // Writes a screenshot file and waits until it has settled.
  std::filesystem::path screenshot(const std::string& name, const RgbaImage& image) {
    const auto path = pictures / name;
    EXPECT_TRUE(save_png(image, path));
    std::this_thread::sleep_for(450ms);
    return path;
  }

  std::filesystem::path pictures;
  CaptureHarness harness;
  std::unique_ptr<CaptureLoop> loop;
  std::unique_ptr<ScreenshotWatcher> watcher;
};

TEST_F(ScreenshotClipboardTest, AScreenshotIsOnTheClipboardAndCapturedOnlyOnce) {
  const RgbaImage image = patterned_image(40, 30, 1);
  const auto before = clipboard_change_count();
  screenshot("Screenshot one.png", image);
  watcher->tick();

  auto clips = harness.clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].source_app, "Screenshot");
  ASSERT_NE(clipboard_change_count(), before) << "the write was counted within the writer's wait";
  const auto png = testing::xclip_out("image/png");
  ASSERT_TRUE(png);
  const auto read_back = decode_png_rgba(*png);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, image);

  // Taken in again, the image would only move to the top (same pixels):
  // its copy time and the event count show it.
  const int events = harness.events();
  loop->run_pass();
  ASSERT_EQ(harness.clips().size(), 1u);
  EXPECT_EQ(harness.clips()[0].copied_at, clips[0].copied_at) << "the watcher's own write was taken in again";
  EXPECT_EQ(harness.events(), events);

  // A foreign copy afterwards is still captured.
  const auto foreign = clipboard_change_count();
  XclipOwner owner("UTF8_STRING", "after the screenshot");
  ASSERT_TRUE(wait_until([&] { return clipboard_change_count() != foreign; }));
  loop->run_pass();
  clips = harness.clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].text, "after the screenshot");
}

TEST_F(ScreenshotClipboardTest, ADuplicateScreenshotIsStillPutOnTheClipboard) {
  const RgbaImage image = patterned_image(20, 20, 2);
  auto old = store_image_clip(harness.history(), image, std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(old && *old);
  auto newer = store_image_clip(harness.history(), patterned_image(20, 20, 3), std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(newer && *newer);
  XclipOwner owner("UTF8_STRING", "something else");
  ASSERT_TRUE(owner.ready());
  loop->run_pass();
  const std::size_t count = harness.clips().size();

  screenshot("Screenshot again.png", image);
  watcher->tick();

  const auto clips = harness.clips();
  ASSERT_EQ(clips.size(), count);
  EXPECT_EQ(clips[0].id, (*old)->id);
  const auto targets = testing::xclip_out("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("image/png"), std::string::npos) << *targets;
  const int events = harness.events();
  loop->run_pass();
  EXPECT_EQ(harness.clips().size(), count);
  EXPECT_EQ(harness.clips()[0].copied_at, clips[0].copied_at);
  EXPECT_EQ(harness.events(), events);
}

}  // namespace
}  // namespace quendaro
