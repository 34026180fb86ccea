/*
 * Installs a release package into a tree of version-named folders beside a `current` link.
 * InstalledTree::locate works out the tree from the running program's real path, and install takes
 * an exclusive flock on the tree's folder before install_locked runs. The package is unpacked into
 * a randomly named staging folder, checked against what the running release provides, and renamed
 * to the version's folder; a temporary link to it is then renamed over `current`. Folders are
 * synced after each rename, and old releases and leftovers are removed last, while the lock is
 * still held.
 */
#include "shell/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "shell/semver.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;

namespace quendaro {
namespace {

constexpr std::size_t kMaxEntries = 20000;
// 1024 << 20 = 1073741824 bytes, compared with the sizes the entry headers declare, not with the
// bytes actually read.
constexpr std::size_t kUnpackedLimit = std::size_t(1024) << 20;

// Splits on '/' and reports only a component that is exactly "..": "a/../b" is true, "a..b" and
// "..a" are false. Running i up to path.size() also checks the empty component after a trailing
// slash, and the loop ends when i passes the end.
bool climbs_out(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(i, slash - i) == "..") return true;
    i = slash + 1;
  }
  return false;
}

// The entry's name without leading "./" and trailing "/"; `why` is set when refused.
std::string entry_name(const char* raw, std::string& why) {
  // A null name counts as empty. `why` is set before stripping, so the caller refuses the entry
  // whatever the stripped name turns out to be.
  std::string name = raw ? raw : "";
  if (name.empty())
    why = "an entry without a name";
  else if (name.front() == '/')
    why = "the absolute path \"" + name + "\"";
  else if (climbs_out(name))
    why = "the path \"" + name + "\", which climbs out with \"..\"";
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  // "." and "./" both come out empty here, and the caller skips such an entry as the package's own
  // top folder.
  return name == "." ? std::string() : name;
}

// Ten characters from 36, used for the staging folder and link names; a name that is already taken
// makes create_directory or the link creation fail.
std::string random_suffix() {
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 10; ++i) s += chars[rd() % 36];
  return s;
}

// fsync on the folder itself so that renames inside it reach the disk; a folder that cannot be
// opened is skipped silently.
void sync_folder(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

// The release `current` names, or empty.
std::string current_release(const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::read_symlink(root / "current", ec);
  return ec ? std::string() : target.string();
}

// An exclusive flock on the tree's folder, held while it lives.
class TreeLock {
 public:
  // Three outcomes: open or flock fails, the wait runs out (*taken is false), or the lock is held
  // until this object is destroyed.
  static Expected<TreeLock> take(const fs::path& root, std::chrono::milliseconds wait) {
    TreeLock lock;
    lock.fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd_ < 0) return Unexpected{"cannot open " + root.string() + ": " + os_error_text(errno)};
    const auto taken = flock_within(lock.fd_, wait);
    if (!taken) return Unexpected{"cannot lock " + root.string() + ": " + taken.error()};
    if (!*taken) return Unexpected{"another install into " + root.string() + " did not finish in time"};
    return lock;
  }
  TreeLock() = default;
  // The moved-from lock gets -1, so only one object closes the descriptor.
  TreeLock(TreeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TreeLock& operator=(TreeLock&&) = delete;
  ~TreeLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }

 private:
  int fd_ = -1;
};

}  // namespace

Expected<void> unpack_package(std::string_view data, const fs::path& dest) {
  using Reader = std::unique_ptr<archive, int (*)(archive*)>;
  Reader in(archive_read_new(), archive_read_free);
  Reader out(archive_write_disk_new(), archive_write_free);
  // Any compression filter, but only the tar format.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked below and then put under `dest`, so they are absolute when written.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return Unexpected{std::string("the package is damaged or not an archive: ") + archive_error_string(in.get())};

  std::size_t entries = 0, total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is accepted for a header; any other code except EOF ends the unpack.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return Unexpected{std::string("the package is damaged: ") + archive_error_string(in.get())};
    // Counted before the name checks, so skipped "." entries count towards both the limit and the
    // emptiness test at the end.
    if (++entries > kMaxEntries) return Unexpected{"the package holds too many files"};
    std::string why;
    std::string name = entry_name(archive_entry_pathname(entry), why);
    if (!why.empty()) return Unexpected{"the package holds " + why};
    if (name.empty()) continue;
    // Hard links are refused outright, whatever they point at.
    if (archive_entry_hardlink(entry)) return Unexpected{"the package holds the hard link \"" + name + "\""};
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A link target must be relative and free of ".." components: "lib/x.so" passes, "../x" and
      // "/etc/x" are refused.
      if (!target || !*target || target[0] == '/' || climbs_out(target))
        return Unexpected{"the package holds the link \"" + name + "\" to \"" + (target ? target : "") +
                          "\", outside its own folder"};
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Unexpected{"the package holds \"" + name + "\", which is neither a file, a folder nor a link"};
    }
    // A negative declared size counts as zero.
    total += std::size_t(std::max<la_int64_t>(0, archive_entry_size(entry)));
    if (total > kUnpackedLimit) return Unexpected{"the package unpacks to more than 1024 MiB"};
    // No set-id bits, nothing writable by others, and always ours to remove.
    auto perm = archive_entry_perm(entry) & 0755;
    // Masking with 0755 drops set-id and sticky bits and write for group and others; the owner
    // then always gets rw, or rwx for folders. For example 04777 becomes 0755, a 0444 file becomes
    // 0644 and a 0500 folder becomes 0700.
    archive_entry_set_perm(entry, perm | (type == AE_IFDIR ? 0700 : 0600));
    // The checked name is written under `dest` as an absolute path.
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return Unexpected{"could not unpack \"" + name + "\": " + archive_error_string(out.get())};
    const void* block;
    std::size_t size;
    la_int64_t offset;
    // Blocks are written at their own offsets, so holes in a sparse file are kept.
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return Unexpected{"could not write \"" + name + "\": " + archive_error_string(out.get())};
    }
    // The data loop stops on any code other than ARCHIVE_OK; only EOF means the entry was read
    // whole.
    if (rc != ARCHIVE_EOF) return Unexpected{std::string("the package is damaged: ") + archive_error_string(in.get())};
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return Unexpected{"could not finish \"" + name + "\": " + archive_error_string(out.get())};
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return Unexpected{std::string("could not finish unpacking: ") + archive_error_string(out.get())};
  // Checked only after writing, so an archive holding just "." passes because it still counts as
  // one entry.
  if (entries == 0) return Unexpected{"the package is empty"};
  return {};
}

bool is_current_release(const fs::path& folder) {
  std::error_code ec;
  const fs::path current = folder.parent_path() / "current";
  // Only a true link counts. `folder` must already be canonical for the comparison to hold, as it
  // is when locate calls this.
  return fs::is_symlink(current, ec) && fs::canonical(current, ec) == folder;
}

Expected<InstalledTree> InstalledTree::locate(const fs::path& program) {
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec) return Unexpected{"cannot find the running program file: " + os_error(ec)};
  fs::path folder = real.parent_path();
  fs::path root = folder.parent_path();
  // Another instance may already have switched `current` away from the running release.
  const bool replaced_release =
      SemVer::parse(folder.filename().string()).has_value() && fs::is_symlink(root / "current", ec);
  if (!is_current_release(folder) && !replaced_release)
    return Unexpected{"the program runs from " + folder.string() +
                      ", not from an installed copy; updates install only into a tree made by make install"};
  // Staging, renames and removals all happen in the tree's folder, so write access there is
  // needed.
  if (access(root.c_str(), W_OK) != 0)
    return Unexpected{"cannot write to the installed program's folder " + root.string() + ": " + os_error_text(errno)};
  InstalledTree tree;
  tree.root_ = root;
  tree.running_ = folder;
  tree.name_ = real.filename();
  return tree;
}

Expected<void> InstalledTree::check_staged(const fs::path& staged) const {
  std::error_code ec;
  fs::path program = staged / name_;
  // symlink_status refuses a link in place of the program, and X_OK needs it to be executable by
  // this user.
  if (!fs::is_regular_file(fs::symlink_status(program, ec)) || access(program.c_str(), X_OK) != 0)
    return Unexpected{"the package holds no executable program file \"" + name_.string() + "\""};
  // What the running release provides, and links outside the tree may point at, must stay.
  std::vector<fs::path> needed;
  // Every top-level file of the running release (the launcher beside the program).
  for (auto it = fs::directory_iterator(running_, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename() != name_) needed.push_back(it->path().filename());
  // Required only when the running release has a webext entry.
  if (fs::exists(running_ / "webext", ec)) needed.push_back("webext/libquendaro_webext.so");
  if (fs::is_directory(running_ / "share", ec))
    for (auto it = fs::recursive_directory_iterator(running_ / "share", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->is_regular_file(ec)) needed.push_back(fs::relative(it->path(), running_));
  for (const auto& path : needed)
    if (!fs::is_regular_file(staged / path, ec)) return Unexpected{"the package lacks \"" + path.string() + "\""};
  return {};
}

// Removes real folders named as versions other than `keep` and the running release, plus every
// .staging- and .current- leftover; links named as versions stay.
void InstalledTree::remove_old_releases(const std::string& keep) const {
  std::error_code ec;
  for (auto it = fs::directory_iterator(root_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool release = SemVer::parse(name).has_value() && it->is_directory(ec) && !it->is_symlink(ec);
    bool leftover = name.starts_with(".staging-") || name.starts_with(".current-");
    if ((release && name != keep && it->path() != running_) || leftover) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

Expected<void> InstalledTree::install(const std::string& version, std::string_view package,
                                      std::chrono::milliseconds lock_wait) {
  // Checked before waiting for the lock, so a bad version never blocks another install.
  if (!SemVer::parse(version)) return Unexpected{"\"" + version + "\" is not a release version"};
  // The lock lives until this function returns, covering all of install_locked.
  auto lock = TreeLock::take(root_, lock_wait);
  if (!lock) return Unexpected{lock.error()};
  return install_locked(version, package);
}

Expected<void> InstalledTree::install_locked(const std::string& version, std::string_view package) {
  // What another install finished while this one downloaded.
  const std::string current = current_release(root_);
  // Another install already made this version current and its program is present, so this counts
  // as success without unpacking.
  if (current == version && fs::is_regular_file(root_ / version / name_)) return {};
  // Refuses to go back below the version `current` names; `version` parses here because install
  // has already checked it.
  if (auto installed = SemVer::parse(current); installed && compare_versions(*installed, *SemVer::parse(version)) > 0)
    return Unexpected{"the newer release " + current + " is already installed"};
  std::error_code ec;
  fs::path staging = root_ / (".staging-" + random_suffix());
  // create_directory returns false for a name that already exists, which is reported as a failure.
  if (!fs::create_directory(staging, ec))
    return Unexpected{"cannot make the staging folder " + staging.string() + ": " + os_error(ec)};
  auto discard = [&](const fs::path& p) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  };
  if (Expected<void> s = unpack_package(package, staging); !s) {
    discard(staging);
    return s;
  }
  if (Expected<void> s = check_staged(staging); !s) {
    discard(staging);
    return s;
  }
  fs::path release = root_ / version;
  // Happens when the running release is no longer current and the package carries that same
  // version.
  if (release == running_) {
    discard(staging);
    return Unexpected{"release " + version + " is the running one"};
  }
  // Not current (checked above) and the tree is ours: a leftover of an earlier attempt.
  if (fs::exists(fs::symlink_status(release, ec))) discard(release);
  // A rename inside the same folder, so the release appears whole or not at all.
  fs::rename(staging, release, ec);
  if (ec) {
    discard(staging);
    return Unexpected{"cannot move the new release into place: " + os_error(ec)};
  }
  sync_folder(root_);
  // One rename switches every launcher link from the old release to the new.
  fs::path link = root_ / (".current-" + random_suffix());
  // The link target is the bare version, relative to the tree's folder.
  fs::create_directory_symlink(version, link, ec);
  if (!ec) fs::rename(link, root_ / "current", ec);
  if (ec) {
    discard(link);
    // `current` was never replaced, so discarding the new release leaves the old one in use.
    discard(release);
    return Unexpected{"cannot switch to the new release: " + os_error(ec)};
  }
  sync_folder(root_);
  // The running release stays until the next install: its web processes may still load from it.
  // Staging folders and links left here belong to no running install: each one holds the lock.
  remove_old_releases(version);
  return {};
}

}  // namespace quendaro
