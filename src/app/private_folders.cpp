#include "app/private_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "util/fs.hpp"

namespace quendaro {
namespace {

Unexpected failed(const std::filesystem::path& path, const std::string& error) {
  return Unexpected{"cannot prepare the data folder: " + path.string() + ": " + error};
}

}  // namespace

Expected<void> prepare_data_folder(const std::filesystem::path& dir) {
  for (const auto& folder : {dir, dir / "images", dir / "icons"}) {
    if (auto made = make_private_dir(folder); !made) return failed(folder, made.error());
  }
  // SQLite gives the store's -wal and -shm files the mode of the store file,
  // so that one is made here, private, before SQLite makes it with the umask.
  const auto store = dir / "history.sqlite";
  // Opened without blocking: a FIFO in the store's place would hold start-up
  // here; open_own_file takes only a regular file.
  auto fd = open_own_file(store, O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600);
  if (!fd) return failed(store, fd.error());
  ::close(*fd);
  // What another user placed here while the folder was open to them (a store
  // they can read, a link) is refused rather than used.
  for (const char* name :
       {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm", "history.sqlite-journal", "quendaro.log"}) {
    if (auto done = make_private(dir / name); !done) return failed(dir / name, done.error());
  }
  return {};
}

Expected<void> lock_data_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(dir, os_error_text(errno));
  // An instance that is just ending (Quit, then a start at once) lets go
  // within moments.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};  // held until the process ends or execs
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      // A file system without locks: run as before rather than not at all.
      std::fprintf(stderr, "quendaro: cannot lock %s: %s\n", dir.c_str(), os_error_text(error).c_str());
      ::close(fd);
      return {};
    }
    if (attempt == 40) {
      ::close(fd);
      return failed(dir, "another instance of Quendaro is using it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Expected<void> check_config_folder(const std::filesystem::path& dir) {
  auto refused = [](const std::filesystem::path& path, const std::string& error) {
    return Unexpected{"cannot prepare the configuration folder: " + path.string() + ": " + error};
  };
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (auto mine = make_private_dir(dir); !mine) return refused(dir, mine.error());
  const auto settings = dir / "settings.json";
  if (auto mine = make_private(settings); !mine) return refused(settings, mine.error());
  return {};
}

}  // namespace quendaro
