// The self-update facility: a release feed over https, minisign-signed
// packages, and an installed tree whose releases are swapped atomically.
//
//   AppBuilder().facility("updater", updater_facility())...;
//   auto updater = app.state<SelfUpdate>()->make();          // per attempt
//   auto found = updater->check();                          // nothing: no update
//   if (found && *found) updater->download_and_install(**found);
//
// Installed tree (made by `make install`; the only place updates go):
//   <root>/<version>/<program>       one folder per release, the package's files
//   <root>/current -> <version>      switched by one rename
// The program runs from <root>/current/<program> (the launcher links there).
// A program that does not run from such a tree, or cannot write <root>,
// gets that as its install error and nothing is changed.
//
// Release document (JSON, at the endpoint):
//   {"version": "1.0.31",
//    "platforms": {"linux-x86_64": {"url": "https://.../quendaro-1.0.31-linux-x86_64.tar.gz",
//                                   "signature": "<the whole .minisig file>"}}}
// The signature's trusted comment must name the version and the package file:
//   "version:1.0.31 file:quendaro-1.0.31-linux-x86_64.tar.gz"
//
// Errors are readable texts. check() and download_and_install() block: run
// them on the async runtime.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/minisign.hpp"
#include "shell/semver.hpp"
#include "util/expected.hpp"

namespace quendaro {

inline constexpr std::size_t kMaxReleaseDocumentBytes = 1u << 20;
inline constexpr std::size_t kMaxPackageBytes = 256u << 20;

struct UpdaterOptions {
  std::filesystem::path program;  // empty: the running program file
  std::string ca_file;            // empty: the system's trust store; else only these certificates
  std::string target;             // empty: this platform, e.g. "linux-x86_64"
  // Whole-transfer time limits (connecting has its own 20 s).
  std::chrono::seconds document_time_limit{30};
  std::chrono::seconds package_time_limit{600};
  // After a successful install, with the program file of the new release.
  std::function<void(const std::filesystem::path&)> on_installed;
};

struct Update {
  std::string version;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  static Expected<Updater> make(const UpdaterConfig& config, const std::string& running_version,
                                UpdaterOptions options = {});
  // Fetches the release document; an update only when its version is newer.
  Expected<std::optional<Update>> check();
  // Checks the signature's key and trusted comment before downloading, keeps
  // the package in an unnamed private file of the tree, verifies it before
  // anything is unpacked, then installs it.
  Expected<void> download_and_install(const Update& update);

 private:
  std::string endpoint_;
  MinisignKey key_;
  SemVer running_;
  UpdaterOptions options_;
};

// This platform's key in the release document.
std::string update_target();

// The facility's state: the manifest's updater settings and the running version.
struct SelfUpdate {
  UpdaterConfig config;
  std::string version;
  UpdaterOptions options;
  Expected<Updater> make() const { return Updater::make(config, version, options); }
};

// Registers SelfUpdate; after an install, restarts run the new program.
FacilitySetup updater_facility(UpdaterOptions options = {});

}  // namespace quendaro
