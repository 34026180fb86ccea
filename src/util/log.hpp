#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/utf8.hpp"  // one_line_text

namespace quendaro {

// Writes "quendaro: <message>" to standard error and, once the log path is
// set, appends "<unix seconds> <message>" to the log file (opened per line).
// The message goes through one_line_text first, so every entry is one line.
// Never fails; callable from any thread.
void write_log_line(std::string_view message);

// Writes "quendaro: <message>" to standard error only, through one_line_text,
// for the failure lines that are not log lines. Never fails.
void write_error_line(std::string_view message);

// Appends "<unix seconds> <message>" to the log file only, once the log path
// is set: for a line written to standard error in a form of its own (the
// error that ends the program). Never fails.
void write_log_file_line(std::string_view message);

// Sets the log file path (the data folder's "quendaro.log"). Only the first
// call has an effect: the path is set once per process.
void set_log_path(const std::filesystem::path& path);

// The current log file path; empty until set.
std::filesystem::path log_path();

}  // namespace quendaro
