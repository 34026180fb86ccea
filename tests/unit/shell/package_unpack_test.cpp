/*
 * Tests unpack_package, which extracts a gzip-compressed tar package into a target folder.
 * make_tar_gz builds archives in memory from TarEntry lists, so each test can craft a hostile or
 * oversized package. Entries that escape the folder, links pointing out, hard links and special
 * files must be refused with recognisable text. Unpacked modes must lose set-id bits and group or
 * world write bits. Entry count, unpacked size and damaged or empty input are bounded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/update_install.hpp"
#include "support/tar_archive.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::TarEntry;
using Kind = TarEntry::Kind;

// One refused package: a label for failure messages, its entries, and a piece of text the error
// must contain.
struct Refused {
  const char* what;
  std::vector<TarEntry> entries;
  const char* error_part;
};

// Packages that must not unpack; nothing may appear outside the target folder.
TEST(PackageUnpack, RefusesEntriesThatReachOutside) {
  const Refused cases[] = {
      {"absolute path", {{Kind::File, "/tmp/quendaro-escape", "x"}}, "absolute path"},
      {"parent step", {{Kind::File, "../escape", "x"}}, "climbs out"},
      {"parent step inside", {{Kind::File, "a/../../escape", "x"}}, "climbs out"},
      {"absolute link", {{Kind::Symlink, "link", "/etc"}}, "outside its own folder"},
      {"climbing link", {{Kind::Symlink, "link", "../.."}}, "outside its own folder"},
      {"link then write through it",
       {{Kind::Symlink, "out", "sub/../.."}, {Kind::File, "out/escape", "x"}},
       "outside its own folder"},
      {"hard link", {{Kind::File, "a", "x"}, {Kind::Hardlink, "b", "/etc/passwd"}}, "hard link"},
      {"pipe", {{Kind::Fifo, "pipe", ""}}, "neither a file"},
      {"character device", {{Kind::File, "quendaro", "x"}, {Kind::CharDevice, "null", ""}}, "neither a file"},
      {"block device", {{Kind::BlockDevice, "disk", ""}}, "neither a file"},
  };
  // Each case unpacks into a stage subfolder of a fresh temporary folder, so a file named escape
  // beside stage would reveal a climb of one step.
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directory(dir / "stage");
    auto s = unpack_package(make_tar_gz(c.entries), dir / "stage");
    ASSERT_FALSE(s) << c.what;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.what << ": " << s.error();
    EXPECT_FALSE(fs::exists(dir / "escape")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/quendaro-escape")) << c.what;
  }
}

TEST(PackageUnpack, UnpacksFilesFoldersAndInnerLinksWithSafeModes) {
  testing::TempDir dir;
  // The archive asks for loose modes: 04755 carries set-user-id, while 0777 and 0666 are writable
  // by everyone. The checks below expect 0755 and 0644.
  auto archive = make_tar_gz({{Kind::Folder, "./", "", 0755},
                              {Kind::File, "./quendaro", "#!/bin/sh\n", 04755},
                              {Kind::Folder, "webext", "", 0777},
                              {Kind::File, "webext/libquendaro_webext.so", "so", 0666},
                              {Kind::Symlink, "webext/current.so", "libquendaro_webext.so"}});
  ASSERT_TRUE(unpack_package(archive, dir.path()));
  EXPECT_EQ(testing::read_bytes(dir / "quendaro"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dir / "quendaro").permissions() & fs::perms::mask, fs::perms(0755));  // no set-id bit
  EXPECT_EQ(fs::status(dir / "webext").permissions() & fs::perms::mask, fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "webext/libquendaro_webext.so").permissions() & fs::perms::mask, fs::perms(0644));
  // The inner link keeps its target exactly as written, relative to its own folder.
  EXPECT_EQ(fs::read_symlink(dir / "webext/current.so"), "libquendaro_webext.so");
}

// Builds count empty files named f0, f1 and so on, reaching the entry limit without any data.
std::vector<TarEntry> empty_files(std::size_t count) {
  std::vector<TarEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back({Kind::File, "f" + std::to_string(i), ""});
  return entries;
}

// The limits against a package that would fill the disk: at most 20,000
// entries and 1024 MiB unpacked. Sparse members keep the large ones cheap.
TEST(PackageUnpack, EntryAndSizeLimits) {
  // kGiB is 2^30 bytes, the 1024 MiB limit. Halves of kGiB / 2 and kGiB / 2 + 1 exceed it by one
  // byte together, showing the limit applies to the total, not to each entry.
  constexpr long long kGiB = 1ll << 30;
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    const char* error_part;  // none: unpacks
  };
  const Case cases[] = {
      {"20,000 entries", empty_files(20000), nullptr},
      {"20,001 entries", empty_files(20001), "too many files"},
      {"1024 MiB", {{Kind::SparseFile, "big", "end", 0644, kGiB}}, nullptr},
      {"1024 MiB and one byte", {{Kind::SparseFile, "big", "end", 0644, kGiB + 1}}, "more than 1024 MiB"},
      {"two halves and one byte",
       {{Kind::SparseFile, "a", "end", 0644, kGiB / 2}, {Kind::SparseFile, "b", "end", 0644, kGiB / 2 + 1}},
       "more than 1024 MiB"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto s = unpack_package(make_tar_gz(c.entries), dir.path());
    if (!c.error_part) {
      EXPECT_TRUE(s) << c.what << ": " << s.error();
      continue;
    }
    ASSERT_FALSE(s) << c.what;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.what << ": " << s.error();
  }
}

TEST(PackageUnpack, RefusesDamagedAndEmptyArchives) {
  testing::TempDir dir;
  auto archive = make_tar_gz({{Kind::File, "quendaro", std::string(200000, 'q')}});
  // An archive cut in half, text that is no archive at all, and a valid archive with no entries
  // must all be refused.
  EXPECT_FALSE(unpack_package(archive.substr(0, archive.size() / 2), dir.path()));
  EXPECT_FALSE(unpack_package("not an archive at all", dir.path()));
  EXPECT_FALSE(unpack_package(make_tar_gz({}), dir.path()));
}

}  // namespace
}  // namespace quendaro
