#pragma once
#include <filesystem>
#include <string_view>

namespace quendaro {

// Writes "quendaro: <message>" to standard error and, once the log path is
// set, appends "<unix seconds> <message>" to the log file (opened per line).
// Never fails; callable from any thread.
void write_log_line(std::string_view message);

// Sets the log file path (the data folder's "quendaro.log"). Only the first
// call has an effect: the path is set once per process.
void set_log_path(const std::filesystem::path& path);

// The current log file path; empty until set.
std::filesystem::path log_path();

}  // namespace quendaro
