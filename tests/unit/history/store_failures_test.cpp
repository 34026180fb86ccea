#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "history/image.hpp"
#include "history/image_store.hpp"
#include "history_fixture.hpp"
#include "util/log.hpp"

namespace quendaro {
namespace {

using testing::open_or_fail;
using testing::read_bytes;
using testing::TempDir;
using testing::text_clip;

// A small tmpfs of its own as the data folder, so "disk full" is real.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& where, const char* size) : where_(where) {
    std::filesystem::create_directories(where);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_ && ::umount2(where_.c_str(), 0) != 0) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes a filler file until the file system refuses more.
  void fill() {
    int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1 << 20; ++i) {
      if (::write(fd, block.data(), block.size()) <= 0) break;
    }
    ::close(fd);
  }
  void make_room() { std::filesystem::remove(where_ / "filler"); }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// The log of this test program: its path can be set once per process.
const std::filesystem::path& test_log() {
  static TempDir dir;
  static const std::filesystem::path path = [] {
    set_log_path(dir / "quendaro.log");
    return log_path();
  }();
  return path;
}

std::vector<std::string> log_lines_after(std::size_t offset) {
  std::istringstream in(read_bytes(test_log()).substr(offset));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// With the disk full every write fails: the clips stay in the list for the
// run, each kind of failure is logged once, and writes work again once there
// is room.
TEST(HistoryWriteFailures, FullDiskLogsEachKindOnceAndTheListStaysInUse) {
  TempDir dir;
  const auto data = dir / "data";
  SmallTmpfs disk(data, "768k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error() << "); needs root";
  const auto& log = test_log();
  ASSERT_EQ(log_path(), log) << "another test set the log path first";

  std::uint64_t before_id = 0, after_id = 0, enriched_id = 0;
  {
    auto h = open_or_fail(data, 1000);
    ASSERT_TRUE(h);
    before_id = insert_clip(*h, text_clip(*h, "saved before the disk filled"), {}, 1000).id;
    enriched_id = insert_clip(*h, text_clip(*h, "https://example.com"), {}, 1000).id;
    disk.fill();
    const std::size_t mark = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;

    std::vector<std::uint64_t> lost;
    for (int i = 0; i < 30; ++i)
      lost.push_back(insert_clip(*h, text_clip(*h, "lost " + std::to_string(i) + std::string(4000, 'x')), {}, 1000).id);
    promote_clip(*h, before_id, nullptr);
    update_clip_enrichment(*h, enriched_id, [](Clip& c) { c.link_title = "Example"; });
    EXPECT_TRUE(h->remove(lost[0]));

    // The list is what the run shows and uses.
    EXPECT_EQ(h->list_copy().size(), 31u);
    EXPECT_EQ(testing::ids_of(*h).front(), before_id);
    EXPECT_EQ(find_clip(*h, enriched_id)->link_title, "Example");
    EXPECT_EQ(find_clip(*h, lost[5])->text.substr(0, 6), "lost 5");

    const auto lines = log_lines_after(mark);
    std::map<std::string, int> kinds;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("history.sqlite: ")) << line;
      ++kinds[line];
    }
    for (const auto& [line, count] : kinds) EXPECT_EQ(count, 1) << line;
    const auto count_with = [&](const std::string& part) {
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count_with("a new clip was not saved"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_with("full"), static_cast<long>(lines.size())) << ::testing::PrintToString(lines);
    EXPECT_LE(lines.size(), 5u) << ::testing::PrintToString(lines);

    disk.make_room();
    after_id = insert_clip(*h, text_clip(*h, "saved after room was made"), {}, 1000).id;
    EXPECT_EQ(log_lines_after(mark).size(), lines.size());
  }
  auto h = open_or_fail(data, 1000);
  ASSERT_TRUE(h);
  EXPECT_TRUE(find_clip(*h, before_id));
  EXPECT_TRUE(find_clip(*h, after_id));
  EXPECT_FALSE(find_clip(*h, after_id - 1));  // a clip that failed to save is gone at the next start
  EXPECT_EQ(testing::ids_of(*h).front(), after_id);
}

// An image that cannot be written whole leaves no empty or cut file behind.
TEST(HistoryWriteFailures, FullDiskImageSaveLeavesNoFile) {
  TempDir dir;
  const auto data = dir / "data";
  SmallTmpfs disk(data, "768k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error() << "); needs root";
  auto h = open_or_fail(data, 1000);
  ASSERT_TRUE(h);
  RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  disk.fill();
  auto stored = store_image_clip(*h, image, std::nullopt, std::nullopt, 1000);
  EXPECT_FALSE(stored);
  EXPECT_TRUE(h->list_copy().empty());
  EXPECT_TRUE(std::filesystem::is_empty(h->images_dir)) << std::filesystem::directory_iterator(h->images_dir)->path();
  EXPECT_FALSE(save_png(image, data / "direct.png"));
  EXPECT_FALSE(std::filesystem::exists(data / "direct.png"));
}

}  // namespace
}  // namespace quendaro
