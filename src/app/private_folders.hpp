#pragma once
#include <filesystem>

#include "util/expected.hpp"

namespace quendaro {

// The data folder holds every copied text, passwords among them, and the
// configuration folder the settings: neither is for other local users,
// whatever the umask and whichever program made the folder first.

// Creates the data folder with images/, icons/ and the store file, all
// private, and takes group and other access from what an earlier run left
// looser. A folder or file of these that is a symbolic link or belongs to
// another user is an error; the error names the path that failed.
Expected<void> prepare_data_folder(const std::filesystem::path& dir);

// Keeps the data folder to this process. Two instances on one store (one
// user in two sessions, or starts without a session bus) would hand out the
// same clip ids and overwrite each other's clips and images. Waits about two
// seconds for an instance that is ending; the lock goes at exit and at exec
// (a restart takes it anew).
Expected<void> lock_data_folder(const std::filesystem::path& dir);

// Takes group and other access from an existing configuration folder and its
// settings file (it is made only when the settings are first saved); either
// one being a symbolic link or another user's is an error naming it.
Expected<void> check_config_folder(const std::filesystem::path& dir);

}  // namespace quendaro
