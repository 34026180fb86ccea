// A small program with the single-instance facility, started by the tests.
// First instance: prints "first", then waits (at most 10 s) for one later
// start and writes what the callback received to $PROBE_OUT. With
// PROBE_ONESHOT set it exits right after printing "first".
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  const std::thread::id main_thread = std::this_thread::get_id();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const char* out = std::getenv("PROBE_OUT");
  auto instance = quendaro::SingleInstance::ensure(
      "org.quendaro.FacilityProbe", argc, argv, [&](const std::vector<std::string>& args, const std::string& cwd) {
        std::ofstream f(out ? out : "/dev/null");
        f << "main-thread=" << (std::this_thread::get_id() == main_thread) << "\n";
        f << "cwd=" << cwd << "\n";
        for (const auto& a : args) f << "arg=" << a << "\n";
        f.close();
        g_main_loop_quit(loop);
      });
  std::printf("first\n");
  std::fflush(stdout);
  if (std::getenv("PROBE_ONESHOT")) return 0;
  g_timeout_add_seconds(
      10,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
