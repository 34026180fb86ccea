/*
 * Tests the private-file helpers: creating and tightening folders, making files private, opening
 * and replacing files, and flushing to disk. Most tests prepare a folder anyone may write in.
 * Running as root, they fork a child that becomes the nobody user and plants folders, files or
 * links first. The helpers must refuse anything that is a symbolic link or owned by another user,
 * leaving it unchanged, and must bring the user's own items to 0600 or 0700. Other cases check
 * that FIFOs and sockets are refused without blocking, that the caller's blocking mode is kept,
 * and where sync_to_disk may fail.
 */
#include "util/fs.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fifo_bound.hpp"
#include "support/temp_dir.hpp"

namespace quendaro {
namespace {

using testing::call_freeing_fifo;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

constexpr uid_t kNobody = 65534;

// Runs `plant` in a child that has become another local user (nobody), who
// gets there first and leaves folders, files and links behind.
bool as_other_user(const std::function<bool()>& plant) {
  // The child drops supplementary groups, then its group ids, then its user ids. User ids go last
  // because afterwards it could no longer change groups. Any failure exits with 2, so planting
  // never proceeds as root. umask is cleared so planted modes such as 0777 are exactly as
  // requested.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    ::umask(0);
    ::_exit(plant() ? 0 : 1);
  }
  int status = 0;
  // Success needs the fork to have worked, the child to have exited normally, and plant to have
  // returned true.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;  // the type too: a link must stay one
}

// A folder the other user can write in, as a shared runtime or data folder.
struct SharedFolder {
  TempDir dir;
  // Mode 0777 lets the child acting as nobody create entries in the folder.
  SharedFolder() { std::filesystem::permissions(dir.path(), std::filesystem::perms(0777)); }
  std::filesystem::path operator/(std::string_view name) const { return dir / name; }
};

// Skips tests that switch users unless running as root, since only root can become nobody.
#define SKIP_UNLESS_ROOT()                                                     \
  do {                                                                         \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"; \
  } while (false)

TEST(OwnFolders, OnlyTheUsersOwnFolderIsAccepted) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    std::function<bool(const SharedFolder&)> plant;  // what was there first
    const char* error;                               // empty: accepted
  };
  // Each case plants something at app, or nothing, before the helper runs. Only an absent folder
  // or the user's own real folder is accepted. A link is refused whoever owns it, even when it
  // points at the user's own folder.
  const std::vector<Case> cases = {
      {"absent", [](const SharedFolder&) { return true; }, ""},
      {"the user's own, loose",
       [](const SharedFolder& f) {
         // chmod after mkdir sets exactly 0755 regardless of the test's umask.
         return ::mkdir((f / "app").c_str(), 0755) == 0 && ::chmod((f / "app").c_str(), 0755) == 0;
       },
       ""},
      {"the user's own link to the user's own folder",
       [](const SharedFolder& f) {
         return ::mkdir((f / "target").c_str(), 0755) == 0 && ::chmod((f / "target").c_str(), 0755) == 0 &&
                ::symlink("target", (f / "app").c_str()) == 0;
       },
       "a symbolic link"},
      {"another user's folder",
       [](const SharedFolder& f) { return as_other_user([&] { return ::mkdir((f / "app").c_str(), 0777) == 0; }); },
       "owned by another user"},
      {"another user's link",
       [](const SharedFolder& f) {
         return ::mkdir((f / "target").c_str(), 0755) == 0 && ::chmod((f / "target").c_str(), 0755) == 0 &&
                as_other_user([&] { return ::symlink("target", (f / "app").c_str()) == 0; });
       },
       "a symbolic link"},
  };
  for (const auto& c : cases) {
    // Each case runs against both helpers: create_own_dir accepts an existing own folder as it is,
    // while make_private_dir also tightens it.
    for (bool tighten : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tighten ? ", make_private_dir" : ", create_own_dir"));
      SharedFolder shared;
      ASSERT_TRUE(c.plant(shared));
      const mode_t before = mode_of(shared / "app");
      auto done = tighten ? make_private_dir(shared / "app") : create_own_dir(shared / "app");
      // An empty error text marks a case that must be accepted.
      if (*c.error) {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        EXPECT_EQ(mode_of(shared / "app"), before) << "a refused folder is left as it was";
        if (std::filesystem::exists(shared / "target")) {
          EXPECT_EQ(mode_of(shared / "target"), S_IFDIR | 0755u) << "nothing is changed through a link";
        }
        continue;
      }
      ASSERT_TRUE(done) << done.error();
      // make_private_dir always leaves 0700. create_own_dir makes a new folder 0700 (before is 0
      // when absent) but leaves an existing one's mode, so the loose case stays 0755.
      const mode_t expected = tighten || before == 0 ? 0700 : before;
      EXPECT_EQ(mode_of(shared / "app"), S_IFDIR | expected);
    }
  }
}

TEST(OwnFolders, MissingFoldersAboveAreMadePrivate) {
  TempDir dir;
  // Both the missing parent a and the folder b are created at 0700, not with the default mode.
  ASSERT_TRUE(make_private_dir(dir / "a" / "b"));
  EXPECT_EQ(mode_of(dir / "a"), S_IFDIR | 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), S_IFDIR | 0700u);
  write_bytes(dir / "file", "x");
  auto refused = make_private_dir(dir / "file");
  ASSERT_FALSE(refused);
  // A plain file at the path is refused with the system's text for ENOTDIR.
  EXPECT_EQ(refused.error(), os_error_text(ENOTDIR));
}

TEST(OwnFiles, MakePrivateRefusesWhatIsNotTheUsers) {
  SKIP_UNLESS_ROOT();
  SharedFolder shared;
  write_bytes(shared / "mine", "mine");
  ::chmod((shared / "mine").c_str(), 0644);
  ::symlink("mine", (shared / "link").c_str());
  ASSERT_TRUE(as_other_user([&] {
    const int fd = ::open((shared / "theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::close(fd) == 0;
  }));

  // A missing file is not an error: there is nothing to make private.
  EXPECT_TRUE(make_private(shared / "absent"));
  ASSERT_TRUE(make_private(shared / "mine"));
  EXPECT_EQ(mode_of(shared / "mine"), S_IFREG | 0600u);
  auto link = make_private(shared / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "a symbolic link");
  auto theirs = make_private(shared / "theirs");
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), "owned by another user");
  // The other user's file is left at its 0666 mode.
  EXPECT_EQ(mode_of(shared / "theirs"), S_IFREG | 0666u);
}

TEST(OwnFiles, OpenOwnFileNeverFollowsALinkNorTouchesAnotherUsersFile) {
  SKIP_UNLESS_ROOT();
  SharedFolder shared;
  write_bytes(shared / "victim", "the user's file");
  ::symlink((shared / "victim").c_str(), (shared / "link").c_str());
  ASSERT_TRUE(as_other_user([&] {
    const int fd = ::open((shared / "theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::write(fd, "theirs", 6) == 6 && ::close(fd) == 0;
  }));
  constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;

  // The link points at the user's own file, yet it is refused, and the target is not truncated
  // through it.
  auto link = open_own_file(shared / "link", kWrite);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "a symbolic link");
  EXPECT_EQ(read_bytes(shared / "victim"), "the user's file");

  auto theirs = open_own_file(shared / "theirs", kWrite);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), "owned by another user");
  EXPECT_EQ(read_bytes(shared / "theirs"), "theirs") << "refused before it was truncated";

  // With the umask cleared, the 0600 mode on the new file must come from the helper itself, not
  // from the process mask.
  const mode_t old_mask = ::umask(0);
  auto made = open_own_file(shared / "new", kWrite);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  ::close(*made);
  EXPECT_EQ(mode_of(shared / "new"), S_IFREG | 0600u);

  // The user's own regular file opens normally, and O_TRUNC empties it.
  auto mine = open_own_file(shared / "victim", kWrite);
  ASSERT_TRUE(mine) << mine.error();
  ::close(*mine);
  EXPECT_EQ(read_bytes(shared / "victim"), "");
}

TEST(OwnFiles, WriteFileReplacesWhateverHadTheName) {
  SKIP_UNLESS_ROOT();
  SharedFolder shared;
  write_bytes(shared / "victim", "the user's file");
  ASSERT_TRUE(as_other_user([&] {
    const int fd = ::open((shared / "theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // The other user owns both the file theirs and the link pointing at the victim.
    return fd >= 0 && ::write(fd, "theirs", 6) == 6 && ::close(fd) == 0 &&
           ::symlink((shared / "victim").c_str(), (shared / "link").c_str()) == 0;
  }));
  // Covers a link planted by another user, another user's file and a missing name. In each case
  // write_file must leave a new file owned by the user at 0600 rather than write into the old one.
  for (const char* name : {"link", "theirs", "absent"}) {
    SCOPED_TRACE(name);
    // Another user may still hold the old file open: it must not see the bytes.
    const int held = ::open((shared / name).c_str(), O_RDONLY);
    auto written = write_file(shared / name, "new bytes");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(shared / name), S_IFREG | 0600u);
    EXPECT_EQ(read_bytes(shared / name), "new bytes");
    struct stat st;
    ASSERT_EQ(::stat((shared / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (held >= 0) {
      char buf[64];
      const ssize_t n = ::read(held, buf, sizeof buf);
      // The held descriptor still refers to the old file, so it must never read the new bytes.
      EXPECT_NE(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "new bytes");
      ::close(held);
    }
  }
  // The file behind the link keeps its contents.
  EXPECT_EQ(read_bytes(shared / "victim"), "the user's file");
}

int bound_socket(const std::filesystem::path& path) {
  // Binding an AF_UNIX socket creates a socket file at the path. The name is cut to fit sun_path,
  // and after a failed bind the descriptor is closed and -1 returned.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A FIFO or a socket where the log or a clip image is written (or the store
// opened) is refused at once, whether or not anyone holds its other end.
TEST(OwnFiles, OpenOwnFileRefusesWhatIsNotARegularFileWithoutBlocking) {
  enum class Kind { fifo, fifo_with_reader, fifo_with_writer, socket };
  struct Case {
    const char* name;
    Kind kind;
    int flags;
  };
  // Covers FIFOs with no other end, with a waiting reader and with a waiting writer, plus a bound
  // socket, opened with the flags used for the log, an image and reading.
  const Case cases[] = {
      {"fifo as a log", Kind::fifo, O_WRONLY | O_APPEND | O_CREAT},
      {"fifo as an image", Kind::fifo, O_WRONLY | O_CREAT | O_TRUNC},
      {"fifo read", Kind::fifo, O_RDONLY | O_CREAT},
      {"fifo with a reader", Kind::fifo_with_reader, O_WRONLY | O_APPEND | O_CREAT},
      {"fifo with a writer", Kind::fifo_with_writer, O_RDONLY},
      {"socket", Kind::socket, O_WRONLY | O_APPEND | O_CREAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "quendaro.log";
    int held = -1;
    if (c.kind == Kind::socket) {
      held = bound_socket(path);
      ASSERT_GE(held, 0) << std::strerror(errno);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      // O_NONBLOCK lets the test hold one end of the FIFO without waiting for a peer; O_RDWR on a
      // FIFO does not wait either.
      if (c.kind == Kind::fifo_with_reader) held = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (c.kind == Kind::fifo_with_writer) held = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
    // call_freeing_fifo runs the open and reports both its result and whether it blocked.
    const auto opened = call_freeing_fifo(path, [&] { return open_own_file(path, c.flags); });
    EXPECT_FALSE(opened.blocked);
    // A descriptor opened by mistake is closed before the assertion so it does not leak.
    if (opened.result) ::close(*opened.result);
    ASSERT_FALSE(opened.result);
    EXPECT_EQ(opened.result.error(), "not a regular file");
    if (c.kind == Kind::fifo_with_reader) {
      char byte;
      // Nothing may be written into the FIFO, so a read on the test's end yields no byte.
      EXPECT_LE(::read(held, &byte, 1), 0) << "nothing reaches the reader";
    }
    if (held >= 0) ::close(held);
  }
}

// The descriptor of a regular file blocks as usual unless the caller asked otherwise.
TEST(OwnFiles, OpenOwnFileKeepsTheCallersBlockingMode) {
  TempDir dir;
  for (const int flags :
       {O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC, O_RDONLY | O_CREAT | O_NONBLOCK}) {
    SCOPED_TRACE(flags);
    const auto opened = open_own_file(dir / "file", flags);
    ASSERT_TRUE(opened) << opened.error();
    const int status = ::fcntl(*opened, F_GETFL);
    ::close(*opened);
    EXPECT_EQ(status & O_NONBLOCK, flags & O_NONBLOCK);
  }
}

// Settings and a salvaged store are put in place by a rename that must be
// flushed: a folder whose file system cannot sync folders (procfs and sysfs
// answer EINVAL, as some others do) keeps its entries its own way and must
// not fail the save; a file that cannot be flushed, or is missing, must.
TEST(OwnFiles, SyncToDiskFailsOnlyWhereDataCouldBeLost) {
  TempDir dir;
  write_bytes(dir / "file", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // procfs and sysfs folders count as flushed even though they answer EINVAL. A procfs file, a
  // FIFO and a missing path must fail.
  const struct {
    std::filesystem::path path;
    bool flushed;
  } cases[] = {
      {dir.path(), true},           {dir / "file", true},  {"/proc", true},          {"/sys/kernel", true},
      {"/proc/self/status", false}, {dir / "fifo", false}, {dir / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto synced = sync_to_disk(c.path);
    EXPECT_EQ(bool(synced), c.flushed) << (synced ? "" : synced.error());
  }
}

}  // namespace
}  // namespace quendaro
