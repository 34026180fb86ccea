// Text recognition against the real tesseract, and against small stand-ins
// in a private PATH for the ways a recogniser can fail.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "enrich/text_recognition.hpp"
#include "enrich_fixture.hpp"
#include "history/paths.hpp"
#include "support/text_picture.hpp"

namespace quendaro {
namespace {

using testing::EventLog;
using testing::ScopedEnv;
using testing::TempDir;

struct CleaningCase {
  const char* name;
  std::string output;
  std::optional<std::string> stored;
};

TEST(RecognisedText, CleansLinesAsTheyAreStored) {
  const CleaningCase cases[] = {
      {"crlf, blank line and padding", " \tfirst word \r\n\r\n\t second word  \r\n", "first word\nsecond word"},
      {"bare line feeds", "one\ntwo\nthree", "one\ntwo\nthree"},
      {"last line without a line end", "alone", "alone"},
      {"lone carriage return at the end is trimmed", "tail\r", "tail"},
      {"carriage return inside a line stays", "a\rb\n", "a\rb"},
      {"only blanks", "  \n\r\n\t\n \r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"unicode white space", "\u00A0\u3000word\u2029\u202F\n\u2003\n", "word"},
      {"form feed between pages", "page one\n\f\npage two\n", "page one\npage two"},
      {"invalid utf-8",
       "a\xFF"
       "b\n\xC0\n",
       "a\uFFFDb\n\uFFFD"},
      {"truncated sequence at the end", "caf\xC3", "caf\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(recognised_text(c.output), c.stored) << c.name;
}

TEST(RecognisedText, CursorYieldsTrimmedLinesInOrder) {
  LineCursor cursor(" a \n\n b\r\nc");
  EXPECT_EQ(cursor.next_trimmed_line(), "a");
  EXPECT_EQ(cursor.next_trimmed_line(), "b");
  EXPECT_EQ(cursor.next_trimmed_line(), "c");
  EXPECT_EQ(cursor.next_trimmed_line(), std::nullopt);
  EXPECT_EQ(cursor.next_trimmed_line(), std::nullopt);
}

class TextRecognitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program does: a recogniser that stops reading must not end us.
    ::signal(SIGPIPE, SIG_IGN);
    auto opened = open_history(dir.path(), 1000);
    ASSERT_TRUE(opened);
    history = std::move(*opened);
  }

  // Stores an image clip the way the capture loop does.
  Clip store(RgbaImage image) {
    auto stored = store_image_clip(*history, std::move(image), std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? **stored : Clip{};
  }

  Clip store_png(const std::string& png) {
    auto image = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    EXPECT_TRUE(image);
    return store(std::move(*image));
  }

  void recognize(const Clip& clip, RecognitionSlots& slots = recognition_slots()) {
    recognize_text(*history, events.emitter(), image_path(history->images_dir, clip.id), clip.id, slots);
  }

  std::optional<std::string> listed_ocr_text(std::uint64_t id) {
    auto clip = find_clip(*history, id);
    return clip ? clip->ocr_text : std::nullopt;
  }

  // A folder that stands in for PATH, holding only the scripts a test writes.
  std::filesystem::path fake_path() {
    std::filesystem::create_directories(bin.path());
    return bin.path();
  }

  TempDir dir;
  TempDir bin;
  std::unique_ptr<History> history;
  EventLog events;
};

TEST_F(TextRecognitionTest, RealTesseractReadsRenderedWords) {
  const Clip clip = store_png(testing::text_picture_png(900, 200, {"Quendaro reads images", "Invoice 4711"}, 44));
  recognize(clip);

  const auto listed = listed_ocr_text(clip.id);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("Quendaro reads images"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("Invoice 4711"), std::string::npos) << *listed;
  EXPECT_EQ(listed->find("\n\n"), std::string::npos) << "blank lines are dropped";
  EXPECT_EQ(testing::stored_ocr_text(dir / "history.sqlite", clip.id), listed);
  const auto payloads = events.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_NE(payloads[0].find("\"ocrText\":\"Quendaro reads images"), std::string::npos) << payloads[0];
}

TEST_F(TextRecognitionTest, TheRecogniserGetsTheImageOnStdinAndNoOtherArguments) {
  const auto path = fake_path();
  // Echoes its arguments and the size of what it was fed.
  testing::write_script(path / "tesseract", "echo \"$#:$1:$2\"; wc -c | tr -d ' '");
  ScopedEnv env("PATH", path.string());
  const Clip clip = store(testing::seeded_image(1));
  recognize(clip);
  const auto file_size = std::filesystem::file_size(image_path(history->images_dir, clip.id));
  EXPECT_EQ(listed_ocr_text(clip.id), "2:stdin:stdout\n" + std::to_string(file_size));
}

TEST_F(TextRecognitionTest, EachRecogniserRunsOneEngineThreadUnlessTheUserSaidOtherwise) {
  const auto path = fake_path();
  testing::write_script(path / "tesseract", "cat >/dev/null; echo \"limit=$OMP_THREAD_LIMIT home=$HOME\"");
  ScopedEnv env("PATH", path.string());
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const Clip first = store(testing::seeded_image(5));
  recognize(first);
  EXPECT_EQ(listed_ocr_text(first.id), "limit=1 home=" + home) << "the rest of the environment is inherited";

  ScopedEnv own_limit("OMP_THREAD_LIMIT", "3");
  const Clip second = store(testing::seeded_image(6));
  recognize(second);
  EXPECT_EQ(listed_ocr_text(second.id), "limit=3 home=" + home);
}

struct FailureCase {
  const char* name;
  std::optional<std::string> script;  // none: no tesseract in PATH at all
};

TEST_F(TextRecognitionTest, FailuresStoreNothingAndSendNothing) {
  const FailureCase cases[] = {
      {"missing from PATH", std::nullopt},
      {"exit code 1 after printing", "cat >/dev/null; echo 'words it saw'; exit 1"},
      {"only blanks printed", "cat >/dev/null; printf ' \\n\\r\\n\\t\\n'"},
      {"killed by a signal", "cat >/dev/null; echo 'half a text'; kill -9 $$"},
      {"not executable", std::nullopt},
  };
  const auto path = fake_path();
  ScopedEnv env("PATH", path.string());
  std::uint8_t seed = 10;
  for (const auto& c : cases) {
    std::filesystem::remove(path / "tesseract");
    if (c.script) testing::write_script(path / "tesseract", *c.script);
    if (std::string_view(c.name) == "not executable") testing::write_bytes(path / "tesseract", "echo no\n");
    const auto before = events.payloads().size();
    const Clip clip = store(testing::seeded_image(seed++));
    recognize(clip);
    EXPECT_EQ(listed_ocr_text(clip.id), std::nullopt) << c.name;
    EXPECT_EQ(testing::stored_ocr_text(dir / "history.sqlite", clip.id), std::nullopt) << c.name;
    EXPECT_EQ(events.payloads().size(), before) << c.name;
  }
}

TEST_F(TextRecognitionTest, AnUnreadableImageFileEndsQuietly) {
  const Clip clip = store(testing::seeded_image(2));
  std::filesystem::remove(image_path(history->images_dir, clip.id));
  recognize(clip);
  EXPECT_EQ(listed_ocr_text(clip.id), std::nullopt);
  EXPECT_TRUE(events.payloads().empty());
}

TEST_F(TextRecognitionTest, ARecogniserThatStopsReadingEarlyStillCounts) {
  const auto path = fake_path();
  // Exits without reading a byte; the writer meets a closed pipe.
  testing::write_script(path / "tesseract", "echo early");
  ScopedEnv env("PATH", path.string());
  RgbaImage noise{1500, 1500, std::vector<std::uint8_t>(1500 * 1500 * 4)};
  std::uint32_t x = 2463534242u;
  for (auto& byte : noise.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  const Clip clip = store(std::move(noise));
  ASSERT_GT(std::filesystem::file_size(image_path(history->images_dir, clip.id)), 1u << 20);
  recognize(clip);
  EXPECT_EQ(listed_ocr_text(clip.id), "early");
}

TEST_F(TextRecognitionTest, AClipDeletedDuringRecognitionStillSendsTheHistory) {
  const auto path = fake_path();
  const auto started = dir / "started", go = dir / "go";
  testing::write_script(path / "tesseract", "cat >/dev/null; touch '" + started.string() + "'; while [ ! -e '" +
                                                go.string() + "' ]; do sleep 0.02; done; echo late words");
  ScopedEnv env("PATH", path.string());
  const Clip doomed = store(testing::seeded_image(4));
  const Clip kept = store(testing::seeded_image(3));

  std::thread recognition([&] { recognize(doomed); });
  while (!std::filesystem::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  trim_history(*history, 1);  // the older clip goes, with its row and files
  testing::write_bytes(go, "");
  recognition.join();

  const auto payloads = events.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].find("late words"), std::string::npos);
  EXPECT_EQ(find_clip(*history, doomed.id), std::nullopt);
  EXPECT_EQ(listed_ocr_text(kept.id), std::nullopt);
  EXPECT_EQ(testing::stored_ocr_text(dir / "history.sqlite", kept.id), std::nullopt);
  EXPECT_EQ(testing::stored_ocr_text(dir / "history.sqlite", doomed.id), std::nullopt);
}

TEST_F(TextRecognitionTest, AtMostTheBoundOfRecognisersRunAtOnce) {
  const auto path = fake_path();
  const auto running = dir / "running";
  std::filesystem::create_directories(running);
  // Each stand-in notes how many are running beside it while it works.
  testing::write_script(path / "tesseract", "cat >/dev/null; touch '" + running.string() + "/'$$; ls '" +
                                                running.string() + "' | wc -l >> '" + (dir / "counts").string() +
                                                "'; sleep 0.4; rm '" + running.string() + "/'$$; echo done $$");
  ScopedEnv env("PATH", path.string());
  std::vector<Clip> clips;
  for (std::uint8_t i = 0; i < 6; ++i) clips.push_back(store(testing::seeded_image(20 + i)));

  RecognitionSlots slots(2);
  std::vector<std::thread> threads;
  for (const Clip& clip : clips) threads.emplace_back([&, clip] { recognize(clip, slots); });
  for (auto& thread : threads) thread.join();

  int most = 0, counted = 0;
  std::istringstream counts(testing::read_bytes(dir / "counts"));
  for (int n; counts >> n; ++counted) most = std::max(most, n);
  EXPECT_EQ(counted, 6);
  EXPECT_LE(most, 2);
  for (const Clip& clip : clips) EXPECT_TRUE(listed_ocr_text(clip.id)) << clip.id;
  EXPECT_EQ(events.payloads().size(), 6u);
}

// A recognition waiting for its slot holds no image in memory: it reads the
// file once the slot is taken, so it sees the file as it is then.
TEST_F(TextRecognitionTest, TheImageIsReadOnlyOnceASlotIsTaken) {
  const auto path = fake_path();
  testing::write_script(path / "tesseract", "wc -c | tr -d ' '");
  ScopedEnv env("PATH", path.string());
  const Clip clip = store(testing::seeded_image(30));

  RecognitionSlots slots(1);
  slots.acquire();
  std::atomic<pid_t> tid{0};
  std::thread recognition([&] {
    tid = ::gettid();
    recognize(clip, slots);
  });
  // Blocked in a futex wait: the slot's condition variable.
  const auto waiting = [&] {
    if (tid == 0) return false;
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && number == SYS_futex;
  };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !waiting() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(waiting());
  testing::write_bytes(image_path(history->images_dir, clip.id), std::string(12345, 'x'));
  slots.release();
  recognition.join();
  EXPECT_EQ(listed_ocr_text(clip.id), "12345");
}

TEST(RecognitionSlotsTest, TheProcessWideBoundIsHalfTheCoresAndAtLeastOne) {
  const std::size_t bound = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
  RecognitionSlots& slots = recognition_slots();
  for (std::size_t i = 0; i < bound; ++i) slots.acquire();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    slots.acquire();
    got = true;
    slots.release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got) << "one more than the bound had to wait";
  slots.release();
  waiter.join();
  EXPECT_TRUE(got);
  for (std::size_t i = 1; i < bound; ++i) slots.release();
}

}  // namespace
}  // namespace quendaro
