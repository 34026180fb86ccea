/*
 * Fixed log lines for start, toggle and restart. The start line always reports
 * accessibility_trusted and post_events as true.
 */
#pragma once
#include <sys/types.h>
#include <string>

namespace quendaro {

inline std::string started_log_line(pid_t pid) {
  return "started pid=" + std::to_string(pid) + " accessibility_trusted=true post_events=true";
}

inline std::string toggle_log_line(bool visible) {
  return std::string("toggle panel visible=") + (visible ? "true" : "false");
}

inline constexpr const char* kRestartLogLine = "restart requested";

}  // namespace quendaro
