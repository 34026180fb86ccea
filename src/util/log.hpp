#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace quendaro {

// Writes "quendaro: <message>" to standard error and, once the log path is
// set, appends "<unix seconds> <message>" to the log file (opened per line).
// The message goes through one_line_text first, so every entry is one line.
// Never fails; callable from any thread.
void write_log_line(std::string_view message);

// `text` made safe for one line of a log or of standard error: valid UTF-8
// stays as it is; C0 controls, DEL and C1 controls become visible escapes
// ("\n", "\t", "\r", "\x1b", "\u0085"), and bytes that are not UTF-8 become
// "\xNN". Texts from libraries or the network may hold any of them.
std::string one_line_text(std::string_view text);

// Sets the log file path (the data folder's "quendaro.log"). Only the first
// call has an effect: the path is set once per process.
void set_log_path(const std::filesystem::path& path);

// The current log file path; empty until set.
std::filesystem::path log_path();

}  // namespace quendaro
