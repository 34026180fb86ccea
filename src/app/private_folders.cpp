#include "app/private_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "util/fs.hpp"
#include "util/log.hpp"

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
  const auto taken = flock_within(fd, std::chrono::seconds(2));
  if (taken && *taken) return {};  // held until the process ends or execs
  ::close(fd);
  if (taken) return failed(dir, "another instance of Quendaro is using it");
  // A file system without locks: run as before rather than not at all.
  write_error_line("cannot lock " + dir.string() + ": " + taken.error());
  return {};
}

Expected<void> check_config_folder(const std::filesystem::path& dir) {
  auto refused = [](const std::filesystem::path& path, const std::string& error) {
    return Unexpected{"cannot prepare the configuration folder: " + path.string() + ": " + error};
  };
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (auto mine = make_private_dir(dir); !mine) return refused(dir, mine.error());
  // A link as the settings file can only be the user's own in a folder that
  // is: it is read through (a regular file only) and replaced by the next save,
  // never written through.
  const auto settings = dir / "settings.json";
  if (::lstat(settings.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
  if (auto mine = make_private(settings); !mine) return refused(settings, mine.error());
  return {};
}

}  // namespace quendaro
