#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace quendaro::x11_detail {

// Stand-in for the shared log writer until it is available here.
inline void log_line(std::string_view message) {
  std::string line = "quendaro: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quendaro::x11_detail
