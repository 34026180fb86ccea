// Whole-program figures: shortcut to focused panel, pick to pasted text,
// start-up against a bare WebKitGTK program, memory with 1,000 clips, CPU
// per copy with 10,000 clips against 1,000, start-up with each big text (a
// plain 400 MB one, two huge partly masked ones) in the history against an
// empty one.
// Runs itself inside the private desktop (tests/harness/desktop-session).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/big_texts.hpp"
#include "support/desktop_session.hpp"
#include "x11/keys.hpp"
#include "x11/session.hpp"
#include "x11/window_queries.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace quendaro;

namespace {

const std::string kProgram = std::string(QUENDARO_BINARY_DIR) + "/quendaro";
// What the launcher above becomes once it is the first instance.
const std::string kProgramProper = std::string(QUENDARO_BINARY_DIR) + "/quendaro-app";
const std::string kClients = std::string(QUENDARO_BINARY_DIR) + "/tests/e2e/clients";

fs::path data_dir() { return fs::path(getenv("XDG_DATA_HOME")) / "org.quendaro.Quendaro"; }

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // its stdout, when captured
};

Child spawn(const std::vector<std::string>& argv, bool capture = false, const char* err = "/dev/null") {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2] = {-1, -1};
  if (capture) {
    if (pipe(fds) != 0) abort();
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err, O_WRONLY | O_CREAT | O_APPEND, 0644);
  Child c;
  if (posix_spawn(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) abort();
  posix_spawn_file_actions_destroy(&fa);
  if (capture) {
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
  }
  return c;
}

void stop(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.out) fclose(c.out);
  c = {};
}

std::string read_line(FILE* f, std::chrono::milliseconds timeout) {
  pollfd p{fileno(f), POLLIN, 0};
  if (poll(&p, 1, int(timeout.count())) <= 0) return {};
  char buf[4096];
  return fgets(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout, std::chrono::microseconds step = 500us) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

bool log_has(const std::string& needle) {
  std::ifstream in(data_dir() / "quendaro.log");
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// Every running process of our binary (the driver starts it, so no pid is known).
std::vector<pid_t> program_pids(const std::string& exe) {
  std::vector<pid_t> pids;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) pids.push_back(std::stoi(e.path().filename()));
  }
  return pids;
}

std::string read_comm(const fs::path& dir) {
  std::ifstream in(dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// PSS of a process and all its descendants, in KiB.
long pss_tree_kib(pid_t root) {
  std::vector<pid_t> todo{root};
  long total = 0;
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    std::string detail;
    while (rollup >> key) {
      if (key.rfind("Pss", 0) == 0) {
        rollup >> value >> unit;
        if (key == "Pss:") total += value;
        detail += " " + key + std::to_string(value / 1024);
      }
      rollup.ignore(1 << 16, '\n');
    }
    if (getenv("BENCH_VERBOSE"))
      fprintf(stderr, "  %6d %-16s%s MiB\n", p, read_comm("/proc/" + std::to_string(p)).c_str(), detail.c_str());
    std::ifstream children("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
    pid_t c;
    while (children >> c) todo.push_back(c);
  }
  return total;
}

// --- X11: a window of our own playing the editor, and XTEST keys. ----------

struct Editor {
  X11Session s;
  xcb_window_t window = 0;
  xcb_atom_t prop = 0, utf8 = 0;

  Editor() {
    s = std::move(*x11_connect());
    const xcb_screen_t* screen = s.screen();
    window = xcb_generate_id(s.connection);
    uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(s.connection, XCB_COPY_FROM_PARENT, window, s.root, 50, 50, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char cls[] = "editor\0Editor\0";
    xcb_change_property(s.connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof cls - 1, cls);
    xcb_map_window(s.connection, window);
    prop = *intern_atom(s.connection, "BENCH_PASTE");
    utf8 = *intern_atom(s.connection, "UTF8_STRING");
    xcb_flush(s.connection);
    wait_for([&] { return activate(), active() == window; }, 3s, 20ms);
  }

  xcb_window_t active() {
    auto v = get_property_u32(s, s.root, s.active_window_atom, kAtomWindow, 1);
    return v && !v->empty() ? (*v)[0] : 0;
  }

  void activate() {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = s.active_window_atom;
    ev.data.data32[0] = 2;
    xcb_send_event(s.connection, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(s.connection);
  }

  void keys(std::initializer_list<uint32_t> keysyms) {
    std::vector<uint8_t> codes;
    for (uint32_t k : keysyms) codes.push_back(*keycode_for_keysym(s, k));
    for (uint8_t c : codes) send_fake_key(s, KeyAction::press, c);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) send_fake_key(s, KeyAction::release, *it);
    xcb_flush(s.connection);
  }

  // Waits for Ctrl+V on the window and the clipboard text it then reads.
  std::string await_paste(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      xcb_generic_event_t* ev = xcb_poll_for_event(s.connection);
      if (!ev) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      const int type = ev->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (k->state & XCB_MOD_MASK_CONTROL) {
          xcb_convert_selection(s.connection, window, s.clipboard_atom, utf8, prop, k->time);
          xcb_flush(s.connection);
        }
      } else if (type == XCB_SELECTION_NOTIFY) {
        free(ev);
        auto* r = xcb_get_property_reply(
            s.connection, xcb_get_property(s.connection, 1, window, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr);
        std::string text;
        if (r) text.assign(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        free(r);
        return text;
      }
      free(ev);
    }
    return {};
  }

  void drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(s.connection)) free(ev);
  }
};

bool is_program_window(Editor& e, xcb_window_t w, pid_t pid) {
  if (!w) return false;
  auto v = get_property_u32(e.s, w, e.s.wm_pid_atom, kAtomCardinal, 1);
  return v && !v->empty() && pid_t((*v)[0]) == pid;
}

// The program under test; BENCH_PROGRAM points at another build (an older
// one, for a before/after comparison).
std::string program_binary() {
  const char* other = getenv("BENCH_PROGRAM");
  return other && *other ? other : kProgram;
}

struct RunningProgram {
  Child child;
  RunningProgram() {
    fs::remove(data_dir() / "quendaro.log");
    child =
        spawn({program_binary()}, false, getenv("BENCH_PROGRAM_STDERR") ? getenv("BENCH_PROGRAM_STDERR") : "/dev/null");
    wait_for([] { return log_has("started pid="); }, 20s, 5ms);
    std::this_thread::sleep_for(1500ms);  // let the page load
  }
  ~RunningProgram() { stop(child); }
};

void copy_text(const std::string& text) {
  std::string cmd = "printf '%s' '" + text + "' | xclip -selection clipboard -i";
  if (system(cmd.c_str()) != 0) abort();
}

void BM_ShortcutToPanelFocused(benchmark::State& state) {
  Editor editor;
  RunningProgram program;
  const pid_t pid = program.child.pid;
  for (auto _ : state) {
    editor.activate();
    wait_for([&] { return editor.active() == editor.window; }, 2s);
    auto t0 = Clock::now();
    editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
    bool ok = wait_for([&] { return is_program_window(editor, editor.active(), pid); }, 2s, 200us);
    auto t1 = Clock::now();
    if (!ok) state.SkipWithError("panel did not take the focus");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
    wait_for([&] { return editor.active() == editor.window; }, 2s);
  }
}
BENCHMARK(BM_ShortcutToPanelFocused)
    ->Iterations(1)
    ->Repetitions(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// Enter in the panel picks the newest clip; the time runs from the key to the
// editor's Ctrl+V having read the text (fixed waits inside: 45 ms after the
// target is active again, checked every 4 ms).
void BM_PickToPastedText(benchmark::State& state) {
  Editor editor;
  RunningProgram program;
  const pid_t pid = program.child.pid;
  int n = 0;
  for (auto _ : state) {
    const std::string text = "bench pick " + std::to_string(n++);
    copy_text(text);
    std::this_thread::sleep_for(600ms);  // one capture period and more
    editor.activate();
    wait_for([&] { return editor.active() == editor.window; }, 2s);
    editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
    wait_for([&] { return is_program_window(editor, editor.active(), pid); }, 2s);
    std::this_thread::sleep_for(300ms);  // the page has reset its list on "panel-shown"
    editor.drain();
    auto t0 = Clock::now();
    editor.keys({0xFF0D});  // Return
    std::string got = editor.await_paste(3s);
    auto t1 = Clock::now();
    if (got != text) state.SkipWithError(("pasted text differs: " + got).c_str());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_PickToPastedText)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// --- Start-up through WebKitWebDriver, the same way for both programs. ------

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

nlohmann::json http(const std::string& method, const std::string& url, const std::string& body = "") {
  CURL* c = curl_easy_init();
  std::string out;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

struct Driver {
  Child process;
  std::string base;
  Child watcher;
  Driver() {
    const std::string port = "4497";
    process = spawn({"/usr/bin/WebKitWebDriver", "--port=" + port});
    base = "http://127.0.0.1:" + port;
    wait_for([&] { return !http("GET", base + "/status").is_null(); }, 10s, 10ms);
    watcher = spawn({kClients + "/sni_watcher"}, true);
    read_line(watcher.out, 5s);  // ready
  }
  ~Driver() {
    stop(watcher);
    stop(process);
  }

  // Milliseconds from asking for a session until the page has loaded (and,
  // for the program, its tray item is registered, and with `with_list` the
  // page has the clip list); negative on failure.
  double start(const std::string& binary, nlohmann::json args, bool wait_tray, bool with_list = false) {
    auto t0 = Clock::now();
    nlohmann::json caps = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    auto session = http("POST", base + "/session", caps.dump());
    if (session.is_null() || !session["value"].contains("sessionId")) return -1;
    const std::string sid = session["value"]["sessionId"];
    nlohmann::json script = {{"script", "return document.readyState"}, {"args", nlohmann::json::array()}};
    bool loaded = wait_for(
        [&] {
          auto r = http("POST", base + "/session/" + sid + "/execute/sync", script.dump());
          return !r.is_null() && r["value"] == "complete";
        },
        20s, 2ms);
    bool tray = !wait_tray || !read_line(watcher.out, 20s).empty();
    if (with_list) {
      nlohmann::json list = {
          {"script", "const done = arguments[0]; window.__QUENDARO__.invoke('get_history').then(l => done(l.length));"},
          {"args", nlohmann::json::array()}};
      loaded = loaded && http("POST", base + "/session/" + sid + "/execute/async", list.dump())["value"].is_number();
    }
    auto t1 = Clock::now();
    http("DELETE", base + "/session/" + sid);
    const std::string exe = binary == kProgram ? kProgramProper : binary;
    wait_for([&] { return program_pids(exe).empty(); }, 10s, 10ms);
    for (pid_t p : program_pids(exe)) kill(p, SIGTERM);
    wait_for([&] { return program_pids(exe).empty(); }, 5s, 10ms);
    return loaded && tray ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1;
  }
};

// Both programs are started through WebKitWebDriver, alternately in each
// repetition, so machine load hits them alike; the time is the program's,
// the counters hold the bare program's time and the ratio.
void BM_StartToPageAndTray(benchmark::State& state) {
  Driver driver;
  for (auto _ : state) {
    double bare = driver.start(BARE_WEBVIEW, nlohmann::json::array({UI_DIST}), false);
    double program = driver.start(kProgram, nlohmann::json::array(), true);
    if (bare < 0 || program < 0) {
      state.SkipWithError("a start failed");
      break;
    }
    state.SetIterationTime(program / 1000);
    state.counters["bare_ms"] = bare;
    state.counters["ratio"] = program / bare;
  }
}
BENCHMARK(BM_StartToPageAndTray)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// --- Second start to the panel on screen. ------------------------------------

// MapNotify and UnmapNotify of top-level windows: the window manager's frames
// (a shown client is framed anew each time) and override-redirect windows.
struct TopLevelMaps {
  X11Session s;
  TopLevelMaps() {
    s = std::move(*x11_connect());
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(s.connection, s.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(s.connection);
  }
  void drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(s.connection)) free(ev);
  }
  // Waits for the next event of `type` (XCB_MAP_NOTIFY or XCB_UNMAP_NOTIFY) on a
  // window the window manager manages; false after `timeout`.
  bool await(uint8_t type, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    pollfd p{xcb_get_file_descriptor(s.connection), POLLIN, 0};
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(s.connection)) {
        const int got = ev->response_type & 0x7f;
        bool hit = got == type;
        if (hit && type == XCB_MAP_NOTIFY) hit = !reinterpret_cast<xcb_map_notify_event_t*>(ev)->override_redirect;
        free(ev);
        if (hit) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      poll(&p, 1, int(std::max<long>(1, left)));
    }
    return false;
  }
};

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// From the exec of `quendaro --toggle` beside a running instance until the
// panel's frame is mapped. Each repetition also starts the bare WebKitGTK
// program with a shown window (to its MapNotify), so machine load shows in the
// ratio; second_exit_ms is how long the handing-over process lived.
void BM_SecondStartToMapNotify(benchmark::State& state) {
  RunningProgram program;
  TopLevelMaps maps;
  for (auto _ : state) {
    maps.drain();
    auto b0 = Clock::now();
    Child bare = spawn({BARE_WEBVIEW, UI_DIST, "--show"});
    bool bare_mapped = maps.await(XCB_MAP_NOTIFY, 10s);
    auto b1 = Clock::now();
    stop(bare);
    maps.drain();

    auto t0 = Clock::now();
    Child second = spawn({kProgram, "--toggle"});
    int code = -1;
    Clock::time_point t2;
    std::thread reaper([&] {
      code = wait_exit(second.pid);
      t2 = Clock::now();
    });
    bool mapped = maps.await(XCB_MAP_NOTIFY, 5s);
    auto t1 = Clock::now();
    reaper.join();
    if (!bare_mapped || !mapped || code != 0) {
      state.SkipWithError("a window was not mapped or the second start failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.counters["bare_map_ms"] = std::chrono::duration<double, std::milli>(b1 - b0).count();
    state.counters["second_exit_ms"] = std::chrono::duration<double, std::milli>(t2 - t0).count();
    state.counters["ratio"] = std::chrono::duration<double>(t1 - t0) / (b1 - b0);

    // Hidden again by one more second start, outside the timed part.
    Child again = spawn({kProgram, "--toggle"});
    maps.await(XCB_UNMAP_NOTIFY, 5s);
    wait_exit(again.pid);
    std::this_thread::sleep_for(100ms);
  }
}
BENCHMARK(BM_SecondStartToMapNotify)
    ->Iterations(1)
    ->Repetitions(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

// --- Memory with 1,000 clips. ------------------------------------------------

void seed_clips(int count) {
  sqlite3* db = nullptr;
  sqlite3_open((data_dir() / "history.sqlite").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO clips (id, kind, text, copied_at) VALUES (?1, 'text', ?2, ?3)", -1, &st, nullptr);
  for (int i = 0; i < count; ++i) {
    std::string text = "clip number " + std::to_string(i) + " " + std::string(200, 'a' + i % 26);
    sqlite3_bind_int64(st, 1, 100000 + i);
    sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, 1700000000000LL + i);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_MemoryWith1000Clips(benchmark::State& state) {
  { RunningProgram first; }  // creates the store
  seed_clips(1000);
  for (auto _ : state) {
    RunningProgram program;
    std::this_thread::sleep_for(5s);  // the page has loaded and shown its list
    state.counters["PSS_MiB"] = pss_tree_kib(program.child.pid) / 1024.0;
  }
}
BENCHMARK(BM_MemoryWith1000Clips)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- At rest: wake-ups, memory, large clips; the bare program alongside. ----

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> all, todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    all.push_back(p);
    std::error_code ec;
    for (auto& t : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream children(t.path() / "children");
      pid_t c;
      while (children >> c) todo.push_back(c);
    }
  }
  return all;
}

// CPU time (ns, from the scheduler, exact) and context switches of every
// live thread of the tree, keyed by "pid/tid".
struct ThreadTimes {
  std::map<std::string, std::pair<double, long>> threads;
};

ThreadTimes thread_times(pid_t root) {
  ThreadTimes out;
  for (pid_t p : process_tree(root)) {
    std::error_code ec;
    for (auto& t : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream sched(t.path() / "schedstat");
      double ns = 0;
      if (!(sched >> ns)) continue;
      std::ifstream status(t.path() / "status");
      long switches = 0;
      std::string line;
      while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
      out.threads[std::to_string(p) + "/" + t.path().filename().string() + " " + read_comm(t.path())] = {ns, switches};
    }
  }
  return out;
}

// CPU milliseconds and context switches per minute of the whole tree over
// `window`; threads that start and end inside the window are not seen.
std::pair<double, double> idle_rates(pid_t root, std::chrono::seconds window) {
  auto a = thread_times(root);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  auto b = thread_times(root);
  double minutes = std::chrono::duration<double>(Clock::now() - t0).count() / 60;
  double cpu_ns = 0, switches = 0;
  for (auto& [key, now] : b.threads) {
    auto before = a.threads.count(key) ? a.threads[key] : std::pair<double, long>{0, 0};
    cpu_ns += now.first - before.first;
    switches += double(now.second - before.second);
    if (getenv("BENCH_VERBOSE") && now.second != before.second)
      fprintf(stderr, "  %-40s %8.2f ms %5ld switches\n", key.c_str(), (now.first - before.first) / 1e6,
              now.second - before.second);
  }
  return {cpu_ns / 1e6 / minutes, switches / minutes};
}

// The private memory of one process (Private_Clean + Private_Dirty), in KiB.
long private_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(rollup, line)) {
    const std::string key = line.substr(0, line.find(':') + 1);
    if (key == "Private_Clean:" || key == "Private_Dirty:") total += std::stol(line.substr(key.size()));
  }
  return total;
}

pid_t web_process_of(pid_t root) {
  for (pid_t p : process_tree(root))
    if (read_comm("/proc/" + std::to_string(p)).rfind("WebKitWebProces", 0) == 0) return p;
  return -1;
}

Child start_program(const std::vector<std::string>& extra_args = {}) {
  fs::remove(data_dir() / "quendaro.log");
  std::vector<std::string> argv{program_binary()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  Child c = spawn(argv, false, getenv("BENCH_PROGRAM_STDERR") ? getenv("BENCH_PROGRAM_STDERR") : "/dev/null");
  wait_for([] { return log_has("started pid="); }, 20s, 5ms);
  return c;
}

Child start_bare(bool show) {
  std::vector<std::string> argv{BARE_WEBVIEW, UI_DIST};
  if (show) argv.push_back("--show");
  return spawn(argv);
}

// Panel never opened, nothing copied: the program's whole tree against the
// bare program (its window hidden, as the panel is), one minute each after
// both have settled. Another application's window is active, as on a desk.
void BM_IdleWakeupsPerMinute(benchmark::State& state) {
  Editor editor;
  editor.activate();
  for (auto _ : state) {
    Child program = start_program();
    std::this_thread::sleep_for(20s);
    auto [cpu, switches] = idle_rates(program.pid, 60s);
    stop(program);
    Child bare = start_bare(false);
    std::this_thread::sleep_for(20s);
    auto [bare_cpu, bare_switches] = idle_rates(bare.pid, 60s);
    stop(bare);
    state.SetIterationTime(cpu / 1000);
    state.counters["cpu_ms_per_min"] = cpu;
    state.counters["switches_per_min"] = switches;
    state.counters["bare_cpu_ms_per_min"] = bare_cpu;
    state.counters["bare_switches_per_min"] = bare_switches;
  }
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 clips, the panel opened once with the shortcut and hidden again,
// against the bare program showing the same page; alternately, so load on
// the machine hits both alike. PSS of the whole tree, in MiB.
void BM_RestingPssWith1000Clips(benchmark::State& state) {
  {
    Child first = start_program();  // creates the store
    stop(first);
  }
  seed_clips(1000);
  Editor editor;
  for (auto _ : state) {
    Child program = start_program();
    std::this_thread::sleep_for(3s);
    // The shortcut is registered after the start-up log line: on a busy
    // machine the first press may come too early. (A failed first repetition
    // also crashes this benchmark library's statistics.)
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      editor.activate();
      editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
      shown = wait_for([&] { return is_program_window(editor, editor.active(), program.pid); }, 3s, 1ms);
    }
    std::this_thread::sleep_for(1s);
    editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
    std::this_thread::sleep_for(10s);
    const double pss = pss_tree_kib(program.pid) / 1024.0;
    stop(program);
    Child bare = start_bare(true);
    std::this_thread::sleep_for(8s);
    const double bare_pss = pss_tree_kib(bare.pid) / 1024.0;
    stop(bare);
    if (!shown) state.SkipWithError("the panel did not open");
    state.SetIterationTime(pss / 1000);
    state.counters["PSS_MiB"] = pss;
    state.counters["bare_PSS_MiB"] = bare_pss;
    state.counters["ratio"] = pss / bare_pss;
  }
}
BENCHMARK(BM_RestingPssWith1000Clips)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// A 20 MB text copied while the panel is hidden: how much the web process's
// private memory grows, with the bare program's web process measured over
// the same kind of wait for the noise floor.
void BM_WebProcessGrowthAfter20MBCopy(benchmark::State& state) {
  const fs::path text_file = fs::path(getenv("QUENDARO_TEST_ROOT")) / "large.txt";
  {
    std::ofstream out(text_file, std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 200000; ++i) out << line;  // 20,000,000 bytes
  }
  for (auto _ : state) {
    for (const char* f : {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm"}) fs::remove(data_dir() / f);
    Child program = start_program();
    std::this_thread::sleep_for(8s);
    const pid_t web = web_process_of(program.pid);
    const long before = private_kib(web);
    if (system(("xclip -selection clipboard -i < '" + text_file.string() + "'").c_str()) != 0) abort();
    // Stored: the history's newest row holds the whole text.
    bool stored = wait_for(
        [&] {
          sqlite3* db = nullptr;
          bool found = false;
          if (sqlite3_open_v2((data_dir() / "history.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
              SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM clips WHERE length(text) >= 20000000", -1, &st, nullptr) ==
                SQLITE_OK)
              found = sqlite3_step(st) == SQLITE_ROW;
            sqlite3_finalize(st);
          }
          sqlite3_close(db);
          return found;
        },
        30s, 100ms);
    std::this_thread::sleep_for(5s);  // the page has had the list update
    const double growth = (private_kib(web) - before) / 1024.0;
    stop(program);
    Child bare = start_bare(false);
    std::this_thread::sleep_for(8s);
    const pid_t bare_web = web_process_of(bare.pid);
    const long bare_before = private_kib(bare_web);
    std::this_thread::sleep_for(5s);
    const double bare_growth = (private_kib(bare_web) - bare_before) / 1024.0;
    stop(bare);
    if (!stored) state.SkipWithError("the 20 MB text was not stored");
    state.SetIterationTime(std::max(growth, 0.0) / 1000);
    state.counters["web_growth_MiB"] = growth;
    state.counters["bare_web_growth_MiB"] = bare_growth;
  }
}
BENCHMARK(BM_WebProcessGrowthAfter20MBCopy)
    ->Iterations(1)
    ->Repetitions(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// --- Copies with a long history, and a very large clip. ---------------------

// User and system CPU milliseconds of one process, its ended threads included.
double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields from the state (3rd): utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU milliseconds of each process of a tree alive now, by pid, with its name.
std::map<pid_t, std::pair<std::string, double>> cpu_ms_by_process(pid_t root) {
  std::map<pid_t, std::pair<std::string, double>> out;
  for (pid_t p : process_tree(root)) out[p] = {read_comm("/proc/" + std::to_string(p)), process_cpu_ms(p)};
  return out;
}

// Waits until the processes of the tree have spent no CPU for two seconds
// running (at most a minute): a page that has just loaded a long list goes
// on preparing it for a while, which is not the cost of what is measured next.
void wait_until_quiet(const std::function<double()>& cpu_ms) {
  const auto end = Clock::now() + 60s;
  double last = cpu_ms();
  int quiet = 0;
  while (quiet < 2 && Clock::now() < end) {
    std::this_thread::sleep_for(1s);
    const double now = cpu_ms();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

double tree_cpu_ms(pid_t root) {
  double sum = 0;
  for (const auto& [pid, named] : cpu_ms_by_process(root)) sum += named.second;
  return sum;
}

void remove_store() {
  for (const char* f : {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm"}) fs::remove(data_dir() / f);
}

fs::path settings_file() { return fs::path(getenv("XDG_CONFIG_HOME")) / "org.quendaro.Quendaro" / "settings.json"; }

// The executable a start of `binary` ends up running (the launcher hands over
// to the program beside it).
std::string program_proper(const std::string& binary) {
  const fs::path path(binary);
  return path.filename() == "quendaro" ? (path.parent_path() / "quendaro-app").string() : binary;
}

// A WebDriver session on the program's panel page, to look into the running
// program before and after a measurement. The session ends the program.
struct PageSession {
  Driver& driver;
  std::string sid;
  std::string exe;
  pid_t pid = -1;

  PageSession(Driver& d, const std::string& binary) : driver(d), exe(program_proper(binary)) {
    nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", nlohmann::json::array()}}}}}}}};
    auto session = http("POST", driver.base + "/session", caps.dump());
    if (session.is_null() || !session["value"].contains("sessionId")) return;
    sid = session["value"]["sessionId"];
    if (!wait_for([&] { return run("return document.readyState") == "complete"; }, 20s, 10ms)) sid.clear();
    auto pids = program_pids(exe);
    if (pids.size() == 1) pid = pids[0];
  }
  ~PageSession() {
    if (!sid.empty()) http("DELETE", driver.base + "/session/" + sid);
    wait_for([&] { return program_pids(exe).empty(); }, 10s, 10ms);
    for (pid_t p : program_pids(exe)) kill(p, SIGTERM);
    wait_for([&] { return program_pids(exe).empty(); }, 5s, 10ms);
  }
  bool ok() const { return !sid.empty() && pid > 0; }

  nlohmann::json run(const std::string& script) {
    nlohmann::json body = {{"script", script}, {"args", nlohmann::json::array()}};
    auto r = http("POST", driver.base + "/session/" + sid + "/execute/sync", body.dump());
    return r.is_null() ? r : r["value"];
  }
  // `script` ends by calling done(value).
  nlohmann::json run_async(const std::string& script) {
    nlohmann::json body = {{"script", "const done = arguments[0];" + script}, {"args", nlohmann::json::array()}};
    auto r = http("POST", driver.base + "/session/" + sid + "/execute/async", body.dump());
    return r.is_null() ? r : r["value"];
  }
};

// A session on a fresh start of the program; on a busy machine a start now and
// then fails to give WebDriver its page, so it is tried up to three times.
std::unique_ptr<PageSession> start_page(Driver& driver) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto page = std::make_unique<PageSession>(driver, program_binary());
    if (page->ok()) return page;
  }
  return nullptr;
}

// Where the CPU of copies went, in milliseconds per copy: the program's own
// (UI) process, its web and network processes, anything else in its tree.
struct CopyCost {
  double total = 0, ui = 0, web = 0, network = 0, other = 0;
  std::string list;   // the clip list after the last copy, as the page received it
  std::string error;  // why the figure is void
};

// CPU of the program's whole tree per copy, the panel hidden, with `clips`
// clips in the history (the history size raised to hold them): ten copies a
// second apart. Void unless the program holds exactly `clips` clips before
// and after the copies and the last copy is on top.
CopyCost cpu_per_copy(Driver& driver, int clips) {
  CopyCost cost;
  auto fail = [&](std::string why) {
    cost.error = std::move(why);
    return cost;
  };
  remove_store();
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"historyLimit\": " << clips << "}\n";
  { RunningProgram first; }  // creates the store
  seed_clips(clips);
  const auto session = start_page(driver);
  if (!session) return fail("the program did not start under WebDriver");
  PageSession& page = *session;
  const std::string held = "window.__QUENDARO__.invoke('get_history').then(l => done(l.length), () => done(-1));";
  const auto before_count = page.run_async(held);
  if (before_count != clips)
    return fail("the program holds " + before_count.dump() + " clips, not " + std::to_string(clips));
  // The panel is created hidden; its page may learn so a moment after it loaded.
  if (!wait_for([&] { return page.run("return document.visibilityState") == "hidden"; }, 5s, 50ms))
    return fail("the panel's page is not hidden");
  wait_until_quiet([&] { return tree_cpu_ms(page.pid); });
  constexpr int kCopies = 10;
  const auto before = cpu_ms_by_process(page.pid);
  std::string last;
  for (int i = 0; i < kCopies; ++i) {
    last = "copy " + std::to_string(clips) + " " + std::to_string(i) + " " +
           std::to_string(Clock::now().time_since_epoch().count());
    copy_text(last);
    std::this_thread::sleep_for(1s);
  }
  std::this_thread::sleep_for(2s);
  const auto after = cpu_ms_by_process(page.pid);
  for (auto& [pid, now] : after) {
    const double was = before.count(pid) ? before.at(pid).second : 0;
    const double ms = (now.second - was) / kCopies;
    const std::string& name = now.first;
    (pid == page.pid                         ? cost.ui
     : name.rfind("WebKitWebProces", 0) == 0 ? cost.web
     : name.rfind("WebKitNetworkPr", 0) == 0 ? cost.network
                                             : cost.other) += ms;
    cost.total += ms;
    if (getenv("BENCH_VERBOSE"))
      fprintf(stderr, "  %5d clips: %6d %-16s %7.2f ms per copy\n", clips, pid, name.c_str(), ms);
  }
  const auto end = page.run_async(
      "window.__QUENDARO__.invoke('get_history').then(l => done({n: l.length, top: l.length ? l[0].text : null,"
      " list: JSON.stringify(l)}), () => done(null));");
  if (!end.is_object() || end["n"] != clips)
    return fail("after the copies the program holds " + (end.is_object() ? end["n"].dump() : "?") + " clips, not " +
                std::to_string(clips));
  if (end["top"] != last) return fail("the last copy is not the newest clip");
  // The page writes the list back as the program wrote it: compact, keys in
  // order, the same escapes.
  cost.list = end["list"];
  return cost;
}

// A bare JSON.parse of `list` in a bare WebKitGTK program's hidden page: CPU
// milliseconds of its web process per parse, ten parses a second apart as the
// copies are; negative on failure.
double bare_parse_ms(const std::string& list) {
  const fs::path file = fs::path(getenv("QUENDARO_TEST_ROOT")) / "clip-list.json";
  std::ofstream(file, std::ios::binary) << list;
  constexpr int kParses = 10;
  Child bare = spawn({BARE_PARSE, file.string(), std::to_string(kParses), "1000"}, true);
  double ms = -1;
  if (read_line(bare.out, 30s) == "ready\n") {
    const pid_t web = web_process_of(bare.pid);
    wait_until_quiet([&] { return process_cpu_ms(web); });
    const double before = process_cpu_ms(web);
    kill(bare.pid, SIGUSR1);
    if (read_line(bare.out, 60s) == "done\n") {
      std::this_thread::sleep_for(2s);
      ms = (process_cpu_ms(web) - before) / kParses;
    }
  }
  stop(bare);
  fs::remove(file);
  return ms;
}

// One figure against its reference, measured alternately in the same run:
// the time is the figure's, the counters hold the reference and the ratio.
template <typename Reference, typename Figure>
void against_reference(benchmark::State& state, const char* reference_name, Reference reference, Figure figure) {
  for (auto _ : state) {
    const double base = reference();
    const double measured = figure();
    if (base <= 0 || measured < 0) {
      state.SkipWithError("a measurement failed");
      break;
    }
    state.SetIterationTime(measured / 1000);
    state.counters[reference_name] = base;
    state.counters["ratio"] = measured / base;
  }
  remove_store();
}

// The figure at 10,000 clips against the one at 1,000, each run alternately
// in the same repetition. Beside them, where the CPU went at 10,000 clips and
// a bare JSON.parse of the same list in the same engine: the hidden page's
// cost (web_ms) against the least it could be (parse_ms).
void BM_CpuPerCopy10000Against1000Clips(benchmark::State& state) {
  Driver driver;
  for (auto _ : state) {
    const CopyCost small = cpu_per_copy(driver, 1000);
    const CopyCost large = cpu_per_copy(driver, 10000);
    if (!small.error.empty() || !large.error.empty()) {
      state.SkipWithError((small.error.empty() ? large.error : small.error).c_str());
      break;
    }
    const double parse = bare_parse_ms(large.list);
    if (parse <= 0) {
      state.SkipWithError("the bare JSON.parse did not run");
      break;
    }
    state.SetIterationTime(large.total / 1000);
    state.counters["cpu_ms_1000"] = small.total;
    state.counters["ratio"] = large.total / small.total;
    state.counters["ui_ms"] = large.ui;
    state.counters["web_ms"] = large.web;
    state.counters["network_ms"] = large.network;
    state.counters["parse_ms"] = parse;
    state.counters["web_to_parse"] = large.web / parse;
    state.counters["list_MB"] = double(large.list.size()) / 1e6;
  }
  remove_store();
  fs::remove(settings_file());
}
BENCHMARK(BM_CpuPerCopy10000Against1000Clips)
    ->Iterations(1)
    ->Repetitions(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// A copy while the panel is hidden, then the shortcut: milliseconds from the
// key press until the page has painted the newest list (the copy on top),
// with 10,000 clips. focus_ms is until the panel has the focus.
void BM_ShortcutToNewestListWith10000Clips(benchmark::State& state) {
  constexpr int kClips = 10000;
  remove_store();
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"historyLimit\": " << kClips << "}\n";
  { RunningProgram first; }  // creates the store
  seed_clips(kClips);
  Driver driver;
  Editor editor;
  {
    const auto session = start_page(driver);
    if (!session)
      state.SkipWithError("the program did not start under WebDriver");
    else if (session->run_async("window.__QUENDARO__.invoke('get_history').then(l => done(l.length));") != kClips)
      state.SkipWithError("the program does not hold 10,000 clips");
    int n = 0;
    for (auto _ : state) {
      if (!session) break;
      PageSession& page = *session;
      editor.activate();
      wait_for([&] { return editor.active() == editor.window; }, 2s);
      wait_for([&] { return page.run("return document.visibilityState") == "hidden"; }, 5s, 20ms);
      const std::string text = "shown copy " + std::to_string(n++);
      copy_text(text);
      wait_for(
          [&] {
            return page.run_async("window.__QUENDARO__.invoke('get_history').then(l => done(l[0].text));") == text;
          },
          5s, 50ms);
      std::this_thread::sleep_for(1s);  // the hidden page has had the update
      page.run("const want = " + nlohmann::json(text).dump() +
               "; window.__painted = null; window.__seen?.disconnect();"
               " const seen = new MutationObserver(() => {"
               "  const t = document.querySelector('.clip .clip-title');"
               "  if (!t || t.textContent !== want) return;"
               "  seen.disconnect();"
               "  requestAnimationFrame(() => { window.__painted = performance.timeOrigin + performance.now(); });"
               " });"
               " seen.observe(document.body, {subtree: true, childList: true, characterData: true});"
               " window.__seen = seen;");
      const double t0 =
          std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      const auto k0 = Clock::now();
      editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
      const bool focused = wait_for([&] { return is_program_window(editor, editor.active(), page.pid); }, 3s, 200us);
      const auto k1 = Clock::now();
      nlohmann::json painted;
      wait_for([&] { return (painted = page.run("return window.__painted")).is_number(); }, 5s, 5ms);
      editor.keys({kKeysymControlL, kKeysymShiftL, kKeysymV});
      if (!focused || !painted.is_number()) {
        state.SkipWithError("the panel did not show the newest list");
        break;
      }
      state.SetIterationTime((painted.get<double>() - t0) / 1000);
      state.counters["focus_ms"] = std::chrono::duration<double, std::milli>(k1 - k0).count();
    }
  }
  remove_store();
  fs::remove(settings_file());
}
BENCHMARK(BM_ShortcutToNewestListWith10000Clips)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// Start-up as for BM_StartToPageAndTray, until the page also has the clip
// list, with a history of ten short clips, and the same with a big text (and
// its masked rendering, if any) among them.
double start_ms(Driver& driver, const bench::BigText* big) {
  remove_store();
  { RunningProgram first; }  // creates the store
  seed_clips(10);
  if (big) {
    sqlite3* db = nullptr;
    sqlite3_open((data_dir() / "history.sqlite").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO clips (id, kind, text, copied_at, masked) VALUES (1, 'text', ?1, 1700000000005, ?2)", -1, &st,
        nullptr);
    sqlite3_bind_text64(st, 1, big->text.data(), big->text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (!big->masked.empty())
      sqlite3_bind_text64(st, 2, big->masked.data(), big->masked.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  return driver.start(kProgram, nlohmann::json::array(), true, true);
}

void BM_StartWithBigTextAgainstWithout(benchmark::State& state, bench::BigTextKind kind) {
  const auto big = bench::big_text(kind);
  if (!big) {
    state.SkipWithError("the text was not masked");
    return;
  }
  Driver driver;
  against_reference(
      state, "without_ms", [&] { return start_ms(driver, nullptr); }, [&] { return start_ms(driver, &*big); });
  if (state.counters.count("ratio")) bench::flag_ratio(state, state.counters["ratio"], 1);
}
BENCHMARK_CAPTURE(BM_StartWithBigTextAgainstWithout, Plain400MB, bench::BigTextKind::plain_400mb)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StartWithBigTextAgainstWithout, AccessKeyAfter200MB, bench::BigTextKind::access_key_after_200mb)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StartWithBigTextAgainstWithout, RandomBase64400MB, bench::BigTextKind::random_base64_400mb)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  quendaro::testing::ensure_inside_desktop_session(QUENDARO_DESKTOP_SESSION, argc, argv);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);  // the program sets it for itself too
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
