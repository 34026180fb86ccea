#pragma once
// The process's peak resident memory over a stretch of a test: the kernel's
// high-water mark (VmHWM), reset to the current size before the stretch.
#include <fstream>
#include <string>

namespace quendaro::testing {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// How far the peak rose above the resident size at construction, in MiB.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to VmRSS
    base_kib_ = status_kib("VmRSS");
  }
  double mib() const { return static_cast<double>(status_kib("VmHWM") - base_kib_) / 1024.0; }

 private:
  long base_kib_ = 0;
};

}  // namespace quendaro::testing
