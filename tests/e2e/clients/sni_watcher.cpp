// The facilities' test StatusNotifierWatcher as a process of its own, for the
// end-to-end tests: prints {"ready":true}, then one JSON line per registered
// tray item: {"sender":"<bus name>","service":"<object path>"}.
#include <cstdio>

#include "support/status_notifier_watcher.hpp"

int main() {
  quendaro::test::StatusNotifierWatcher watcher;
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  std::size_t reported = 0;
  for (;;) {
    g_main_context_iteration(nullptr, TRUE);
    while (reported < watcher.items().size()) {
      const auto& item = watcher.items()[reported++];
      std::printf("{\"sender\":\"%s\",\"service\":\"%s\"}\n", item.bus_name.c_str(), item.path.c_str());
      std::fflush(stdout);
    }
  }
}
