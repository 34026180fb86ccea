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

void tighten(const std::filesystem::path& path) {
  if (auto done = make_private(path); !done)
    std::fprintf(stderr, "quendaro: cannot make %s private: %s\n", path.c_str(), done.error().c_str());
}

}  // namespace

Expected<void> prepare_data_folder(const std::filesystem::path& dir) {
  if (auto made = create_dirs(dir, 0700); !made) return failed(dir, made.error());
  tighten(dir);
  for (const char* folder : {"images", "icons"}) {
    if (auto made = create_dirs(dir / folder, 0700); !made) return failed(dir / folder, made.error());
    tighten(dir / folder);
  }
  // SQLite gives the store's -wal and -shm files the mode of the store file,
  // so that one is made here, private, before SQLite makes it with the umask.
  const auto store = dir / "history.sqlite";
  // Without blocking: a FIFO in the store's place would hold start-up here.
  int fd = ::open(store.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return failed(store, os_error_text(errno));
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return failed(store, "not a regular file");
  for (const char* name :
       {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm", "history.sqlite-journal", "quendaro.log"})
    tighten(dir / name);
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

void tighten_config_folder(const std::filesystem::path& dir) {
  tighten(dir);
  tighten(dir / "settings.json");
}

}  // namespace quendaro
