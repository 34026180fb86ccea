// Benchmarks of the window shell against a bare WebKitGTK program, both run
// as child processes inside a private desktop (the benchmark re-runs itself
// under tests/harness/desktop-session when it is not in one):
//   - start of the process to the page's DOMContentLoaded, shell vs bare;
//   - PSS of all processes with one hidden window, shell vs bare;
//   - invoke round trip, and a ~20 MB JSON delivered as reply and as event.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.hpp"

// The parent's environment, copied into every child's.
extern char** environ;

namespace {

double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A spawned program whose stdout is read through a pipe; destroying it stops and reaps the process
// and closes the pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;

  // If pipe fails, pid stays -1 and out -1, and line() then waits out its timeout and returns "".
  // posix_spawn does not search PATH, so argv[0] must be a path; extra_env entries are appended
  // after the inherited ones.
  Child(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's copy of the write end lets read() return 0 once the child exits,
    // instead of blocking forever.
    close(fds[1]);
    out = fds[0];
  }
  // SIGTERM first, polled every 5 ms for up to 3000 ms, then SIGKILL and a blocking wait, so no
  // child is left unreaped.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      auto deadline = monotonic_ms() + 3000;
      int status;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (monotonic_ms() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (out >= 0) close(out);
  }
  // The next line starting with `prefix`, or "" after `timeout_ms`.
  std::string line(const std::string& prefix, double timeout_ms = 60000) {
    double deadline = monotonic_ms() + timeout_ms;
    for (;;) {
      // Complete lines already buffered are checked first; lines without the prefix are dropped,
      // and a partial last line stays for the next read. With prefix "READY " the line "READY
      // 5300.250" yields "5300.250".
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
      }
      double left = deadline - monotonic_ms();
      if (left <= 0) return "";
      pollfd p{out, POLLIN, 0};
      // The remaining time is truncated to whole ms; timeout, poll error and end of file (read
      // returning 0) all give "".
      if (poll(&p, 1, int(left)) <= 0) return "";
      char chunk[65536];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer.append(chunk, std::size_t(n));
    }
  }
};

// Upper middle for an even count: {1,2,3,4} gives 3; empty gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The index is floor(p*n) clamped to the last; with 10 samples and p=0.9 that is index 9, the
// maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * v.size()))];
}

std::vector<std::string> shell_argv(const char* mode) { return {QUENDARO_SHELL_TEST_APP, mode}; }
std::vector<std::string> bare_argv(bool hidden) {
  std::vector<std::string> a{QUENDARO_BARE_WEBKIT, QUENDARO_TEST_ASSETS};
  if (hidden) a.push_back("--hidden");
  return a;
}

// t0 is taken before the spawn and the child prints the same clock, so the span includes process
// start; e.g. t0 5000 and READY 5300.25 give 300.25 ms. Returns -1 when no READY line arrives
// within 60 s.
double start_to_dom_ready(std::vector<std::string> argv) {
  double t0 = monotonic_ms();
  Child c(std::move(argv));
  std::string ready = c.line("READY ");
  if (ready.empty()) return -1;
  return std::stod(ready) - t0;
}

void BM_StartToDomContentLoaded(benchmark::State& state) {
  std::vector<double> shell, bare;
  // Warm the page cache of both programs first.
  start_to_dom_ready(shell_argv("--bench-start"));
  start_to_dom_ready(bare_argv(false));
  for (auto _ : state) {
    // Alternate, so both see the same machine load.
    double s = start_to_dom_ready(shell_argv("--bench-start"));
    double b = start_to_dom_ready(bare_argv(false));
    // One failed run ends the whole benchmark, so the medians only cover pairs where both programs
    // reported.
    if (s < 0 || b < 0) {
      state.SkipWithError("a program did not report DOMContentLoaded");
      return;
    }
    shell.push_back(s);
    bare.push_back(b);
    // The reported iteration time is the shell's alone; the bare time only enters the counters,
    // where a ratio above 1 means the shell was slower.
    state.SetIterationTime(s / 1e3);
  }
  state.counters["shell_ms"] = median(shell);
  state.counters["bare_ms"] = median(bare);
  state.counters["ratio"] = median(shell) / median(bare);
}
BENCHMARK(BM_StartToDomContentLoaded)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// PSS (kB) of a process and all its descendants.
double tree_pss_kb(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> procs;
  // One snapshot of /proc pairs each numeric entry with its parent pid; non-numeric names give
  // atoi 0 and are skipped.
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The command name in parentheses may itself contain spaces or ')', so parsing starts after
      // the last ')' plus the following space: state, then ppid.
      auto close_paren = s.rfind(')');
      if (close_paren == std::string::npos) continue;
      std::istringstream rest(s.substr(close_paren + 2));
      char st;
      pid_t ppid;
      rest >> st >> ppid;
      procs.emplace_back(pid, ppid);
    }
    closedir(d);
  }
  std::set<pid_t> tree{root};
  // Repeats passes until none adds a child of a process already in the set, so grandchildren
  // listed before their parents still join.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : procs)
      if (tree.count(ppid) && !tree.count(pid)) tree.insert(pid), grew = true;
  }
  double total = 0;
  for (pid_t pid : tree) {
    // A process gone since the snapshot yields nothing to read and adds nothing; lines not
    // starting with Pss: are skipped through getline.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (in >> key) {
      if (key == "Pss:") {
        double kb;
        in >> kb;
        total += kb;
        break;
      }
      std::getline(in, key);
    }
  }
  return total;
}

// Each program alone, loaded and settled, one hidden window.
void BM_PssOneHiddenWindow(benchmark::State& state) {
  std::vector<double> shell_kb, bare_kb;
  for (auto _ : state) {
    {
      // Each child lives in its own block, so it is terminated before the next starts and the two
      // are never measured together; the stay variables keep them running after READY, and 1.5 s
      // lets them settle.
      Child s({QUENDARO_SHELL_TEST_APP, "--bench-start", "--hidden"}, {"QUENDARO_BENCH_STAY=1"});
      if (s.line("READY ").empty()) return state.SkipWithError("shell did not load");
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      shell_kb.push_back(tree_pss_kb(s.pid));
    }
    {
      Child b(bare_argv(true), {"BARE_STAY=1"});
      if (b.line("READY ").empty()) return state.SkipWithError("bare program did not load");
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      bare_kb.push_back(tree_pss_kb(b.pid));
    }
  }
  state.counters["shell_pss_MB"] = median(shell_kb) / 1024;
  state.counters["bare_pss_MB"] = median(bare_kb) / 1024;
  state.counters["ratio"] = median(shell_kb) / median(bare_kb);
}
BENCHMARK(BM_PssOneHiddenWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Ipc(benchmark::State& state) {
  nlohmann::json r;
  for (auto _ : state) {
    // The test program runs every IPC measurement itself and prints one RESULT line of JSON, given
    // up to 120 s; the iteration time is its median round trip.
    Child c(shell_argv("--bench-ipc"));
    std::string line = c.line("RESULT ", 120000);
    if (line.empty()) return state.SkipWithError("no result from the test program");
    r = nlohmann::json::parse(line);
    if (r.contains("error")) return state.SkipWithError(r["error"].get<std::string>().c_str());
    state.SetIterationTime(median(r["round_trips"].get<std::vector<double>>()) / 1e3);
  }
  // Counters come from the last run's JSON; p90 uses percentile's floor index, and the payload is
  // in decimal MB.
  auto rt = r["round_trips"].get<std::vector<double>>();
  state.counters["invoke_rt_median_ms"] = median(rt);
  state.counters["invoke_rt_p90_ms"] = percentile(rt, 0.9);
  state.counters["reply_20MB_median_ms"] = median(r["reply"].get<std::vector<double>>());
  state.counters["event_20MB_median_ms"] = median(r["event"].get<std::vector<double>>());
  state.counters["payload_MB"] = r["bytes"].get<double>() / 1e6;
}
BENCHMARK(BM_Ipc)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks run inside a private desktop, like the tests.
  quendaro::testing::ensure_inside_desktop_session(QUENDARO_DESKTOP_SESSION, argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
