// The installed tree that updates replace, and the unpacking of a package
// into it (see updater.hpp for the layout).
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

// Unpacks a tar archive (any compression libarchive reads) into `dest`.
// Refused: absolute names, ".." anywhere in a name, links whose target is
// absolute or climbs with "..", hard links, devices and pipes, and more than
// the unpacked-size limit.
Expected<void> unpack_package(std::string_view archive, const std::filesystem::path& dest);

// True when `folder` (a resolved path) is the release that the `current`
// link beside it names: the program in it runs from an installed tree.
bool is_current_release(const std::filesystem::path& folder);

class InstalledTree {
 public:
  // The tree the program file belongs to (its release may already have been
  // replaced by another instance's install); an error when it runs from
  // anywhere else (a build folder) or cannot write the tree.
  static Expected<InstalledTree> locate(const std::filesystem::path& program);
  // Unpacks into a staging folder beside the releases, checks it and
  // switches `current` to it; on any failure the tree is as before. The
  // whole install holds an exclusive flock on the tree's folder (waited for
  // up to `lock_wait`), so installs from several processes take turns; one
  // that finds `version` already current has nothing left to do.
  Expected<void> install(const std::string& version, std::string_view package,
                         std::chrono::milliseconds lock_wait = std::chrono::seconds(120));
  std::filesystem::path current_program() const { return root_ / "current" / name_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  Expected<void> install_locked(const std::string& version, std::string_view package);
  Expected<void> check_staged(const std::filesystem::path& staged) const;
  void remove_old_releases(const std::string& keep) const;
  std::filesystem::path root_;     // holds the release folders and `current`
  std::filesystem::path running_;  // the running release's folder
  std::filesystem::path name_;     // the program's file name
};

}  // namespace quendaro
