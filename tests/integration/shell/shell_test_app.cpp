// A small program on the window shell for the WebDriver tests and the
// benchmarks: test assets, test commands and a test URI scheme.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manifest/app_context.hpp"
#include "shell/app.hpp"

namespace quendaro {
// Supplies the asset table that main places in ctx.assets for the pages to load.
const AssetTable& shell_test_assets();
}

using namespace quendaro;

namespace {

// About 2 KB per item, like a clip of the clip list. Made once per size, so
// that measurements see the delivery, not the making.
const std::string& big_json(std::size_t items) {
  // Cache keyed by item count: each string is built on its first request and reused after that, so
  // the page's make_big warm-up leaves later big and emit_big calls paying only for delivery.
  static std::map<std::size_t, std::string> made;
  // operator[] inserts an empty string for a new count, and emptiness means not yet built; a built
  // string holds at least "[]" (items 0), so it never counts as empty again.
  auto& out = made[items];
  if (!out.empty()) return out;
  // Filler for every item after the first: 1900 bytes, plus about 50 bytes of keys and id, which
  // makes up the roughly 1950 bytes reserved per item.
  std::string text(1900, 'x');
  // For 10000 items this reserves 19,500,002 bytes; the extra 2 are for the brackets.
  out.reserve(items * 1950 + 2);
  out += '[';
  for (std::size_t i = 0; i < items; ++i) {
    // A comma goes before every item except the first, so the array has no trailing comma.
    if (i) out += ',';
    out += "{\"id\":";
    out += std::to_string(i);
    out += ",\"text\":\"";
    // The first text has what a parse could get wrong: characters beyond
    // ASCII and beyond 16 bits, raw and escaped, and an escaped NUL.
    out += i == 0 ? "\u03a9mega \u2713 \U0001F600 \u2028 \\\"q\\\" nul\\u0000 end \u00e9\\ud83d\\ude00" : text;
    // Closes the text string and adds the kind field, then closes the item object.
    out += "\",\"kind\":\"text\"}";
  }
  out += ']';
  return out;
}

// CLOCK_MONOTONIC does not jump when the wall clock changes, so tick intervals and READY stamps
// can be subtracted; tv_sec 5 and tv_nsec 250000000 give 5250.0 ms.
double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Benchmark modes (see bench/shell): report the page's DOMContentLoaded, or
// run the IPC measurements in the page and print them.
bool g_bench_start = false;
// Set by --bench-ipc; dom_ready then starts kIpcBenchScript in the window that sent it.
bool g_bench_ipc = false;
// Stamps appended by each tick command, cleared by reset_ticks and turned into intervals by
// bench_result.
std::vector<double> g_ticks;

// Builds the 10000-item reply once and warms up with 50 ticks, then resets and sends 1001 ticks,
// giving 1000 round-trip intervals. It times five big replies and five emit_big events, each check
// confirming all items arrived. arrived is replaced before each emit so each event settles the
// promise of its own loop pass. Any error is sent to bench_result as an error string instead of
// timings.
constexpr const char* kIpcBenchScript = R"JS(
(async () => {
  const q = window.__QUENDARO__;
  const items = 10000;
  await q.invoke('make_big', { items });
  for (let i = 0; i < 50; i++) await q.invoke('tick');
  await q.invoke('reset_ticks');
  for (let i = 0; i < 1001; i++) await q.invoke('tick');
  const reply = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    const v = await q.invoke('big', { items });
    reply.push(performance.now() - t);
    if (v.length !== items) throw new Error('short reply');
  }
  let arrived = null;
  await q.listen('bench-big', (e) => arrived(e.payload.length));
  const event = [];
  for (let i = 0; i < 5; i++) {
    const got = new Promise((res) => { arrived = res; });
    const t = performance.now();
    await q.invoke('emit_big', { items, event: 'bench-big' });
    const n = await got;
    event.push(performance.now() - t);
    if (n !== items) throw new Error('short event');
  }
  await q.invoke('bench_result', { reply, event, bytes: (await q.invoke('big_size', { items })) });
})().catch((e) => window.__QUENDARO__.invoke('bench_result', { error: String(e) }));
)JS";

// Returns true when the command name is known, whether it is answered at once, later from another
// thread, or never; false lets the shell treat the name as unknown.
bool dispatch(Invoke& inv) {
  const auto& cmd = inv.command();
  App& app = inv.app();
  if (cmd == "echo") {
    // Answers with the arguments as parsed and serialised again, not with the raw text the page
    // sent.
    inv.resolve(inv.args().json().dump());
  } else if (cmd == "unicode") {
    // Key order and non-ASCII text must arrive as written.
    inv.resolve(R"({"zeta":"Ωmega ✓ 😀","alpha":1,"mid":[true,null,"\u2028"],"beta":{"y":2,"x":1}})");
  } else if (cmd == "fail") {
    // The rejection message is non-ASCII so that the error path carries UTF-8 text too.
    inv.reject("Couldn't do it: ünïcode reason");
  } else if (cmd == "typed") {
    auto id = inv.args().u64("id");
    auto flag = inv.args().boolean("flag");
    auto tab = inv.args().optional_string("tab");
    // An absent tab is sent as JSON null rather than leaving the key out.
    inv.resolve_json({{"id", id}, {"flag", flag}, {"tab", tab ? nlohmann::json(*tab) : nlohmann::json()}});
  } else if (cmd == "forget") {
    // Handled, never answered: the shell must still settle the promise.
  } else if (cmd == "pid") {
    inv.resolve_json(getpid());
  } else if (cmd == "null") {
    inv.resolve_json(nullptr);
  } else if (cmd == "async") {
    // The responder is a shared handle the worker keeps, so the answer can come about 20 ms later,
    // after dispatch has already returned true.
    auto r = inv.responder();
    app.runtime().spawn([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r->resolve("\"from a worker\"");
    });
  } else if (cmd == "emit") {
    // The payload is re-serialised from the parsed arguments; the resolve is sent only after emit
    // has returned.
    app.emit(inv.args().string("event"), inv.args().value("payload").dump());
    inv.resolve_json(nullptr);
  } else if (cmd == "emit_retained") {
    // From another thread, as the update checker sends its event.
    auto ev = inv.args().string("event");
    auto payload = inv.args().value("payload").dump();
    // join makes the retained event be handed to the app before the invoke resolves; event name
    // and payload are copied into the thread.
    std::thread([&app, ev, payload] { app.emit_retained(ev, payload); }).join();
    inv.resolve_json(nullptr);
  } else if (cmd == "emit_from_thread") {
    auto ev = inv.args().string("event");
    auto payload = inv.args().value("payload").dump();
    // The thread is detached, so the resolve may reach the page before or after the event; a test
    // of this command cannot rely on the order.
    std::thread([&app, ev, payload] { app.emit(ev, payload); }).detach();
    inv.resolve_json(nullptr);
  } else if (cmd == "big") {
    inv.resolve(big_json(inv.args().u64("items")));
  } else if (cmd == "make_big") {
    // Only builds and caches the text, so the timed calls that follow exclude its building.
    big_json(inv.args().u64("items"));
    inv.resolve_json(nullptr);
  } else if (cmd == "emit_big") {
    // The event name falls back to "big" when no event argument is given.
    app.emit(inv.args().optional_string("event").value_or("big"), big_json(inv.args().u64("items")));
    inv.resolve_json(nullptr);
  } else if (cmd == "big_size") {
    // Byte length of the cached text, which the benchmark script reports as bytes.
    inv.resolve_json(big_json(inv.args().u64("items")).size());
  } else if (cmd == "tick") {
    g_ticks.push_back(monotonic_ms());
    inv.resolve_json(nullptr);
  } else if (cmd == "reset_ticks") {
    g_ticks.clear();
    inv.resolve_json(nullptr);
  } else if (cmd == "bench_result") {
    // Intervals between consecutive ticks: each is one whole round trip.
    nlohmann::json out = inv.args().json();
    std::vector<double> rt;
    // Consecutive differences: 1001 ticks after reset give 1000 intervals; fewer than two ticks
    // give an empty list.
    for (std::size_t i = 1; i < g_ticks.size(); ++i) rt.push_back(g_ticks[i] - g_ticks[i - 1]);
    out["round_trips"] = rt;
    // Flushed at once so that the process reading stdout sees the RESULT line before the program
    // exits.
    std::printf("RESULT %s\n", out.dump().c_str());
    std::fflush(stdout);
    inv.resolve_json(nullptr);
    app.exit(0);
  } else if (cmd == "dom_ready") {
    // With both benchmark flags, only the start mode acts. The start mode prints the time and
    // exits unless QUENDARO_BENCH_STAY is set; every branch still resolves the invoke.
    if (g_bench_start) {
      std::printf("READY %.3f\n", monotonic_ms());
      std::fflush(stdout);
      if (!getenv("QUENDARO_BENCH_STAY")) app.exit(0);
    } else if (g_bench_ipc) {
      if (auto w = app.get_window(inv.window())) (void)w->eval(kIpcBenchScript);
    }
    inv.resolve_json(nullptr);
  } else if (cmd == "open_settings") {
    WindowConfig c;
    c.label = "settings";
    // The tab goes into the URL fragment: tab "about" gives index.html#settings/about, no tab
    // gives index.html#settings/general.
    c.url = "index.html#settings/" + inv.args().optional_string("tab").value_or("general");
    c.title = "Shell Test Settings";
    c.width = 680;
    c.height = 600;
    c.center = true;
    c.resizable = false;
    c.minimizable = false;
    c.maximizable = false;
    c.theme = WindowTheme::Dark;
    auto r = inv.responder();
    // Built from a worker, as the program's async commands do.
    app.runtime().spawn([&app, c, r] {
      auto s = app.build_window(c);
      if (s)
        r->resolve_json(nullptr);
      else
        r->reject(s.error());
    });
  } else if (cmd == "window_state") {
    auto w = app.get_window(inv.args().string("label"));
    if (!w) {
      inv.reject("no such window");
      return true;
    }
    // Each query can fail by itself; a failed one falls back to visible false, focused false, x
    // and y -1, or size 0, so the reply always has all six keys.
    auto vis = w->is_visible();
    auto focused = w->is_focused();
    auto pos = w->outer_position();
    auto size = w->inner_size();
    inv.resolve_json({{"visible", vis ? *vis : false},
                      {"focused", focused ? *focused : false},
                      {"x", pos ? pos->x : -1},
                      {"y", pos ? pos->y : -1},
                      {"width", size ? size->width : 0},
                      {"height", size ? size->height : 0}});
  } else if (cmd == "hide_from_thread") {
    // The bounded hide that callers off the main thread wait for.
    auto r = inv.responder();
    // Waits at most 150 ms for the main window to hide and reports whether it did, the time taken
    // and the visibility after; a missing main window gives done false and visible true.
    std::thread([&app, r] {
      auto w = app.get_window("main");
      double t0 = monotonic_ms();
      bool done = w && w->hide_and_wait(std::chrono::milliseconds(150));
      auto vis = w ? w->is_visible() : Expected<bool>(Unexpected{"gone"});
      r->resolve_json({{"done", done}, {"ms", monotonic_ms() - t0}, {"visible", vis ? *vis : true}});
    }).detach();
  } else if (cmd == "monitor_at") {
    // Three outcomes: a failed lookup rejects, no monitor at that point resolves null, and a found
    // monitor sends its position, size and scale.
    auto m = app.monitor_from_point({int(inv.args().u64("x")), int(inv.args().u64("y"))});
    if (!m) {
      inv.reject(m.error());
    } else if (!*m) {
      inv.resolve_json(nullptr);
    } else {
      const Monitor& mon = **m;
      inv.resolve_json({{"x", mon.position.x},
                        {"y", mon.position.y},
                        {"width", mon.size.width},
                        {"height", mon.size.height},
                        {"scale", mon.scale_factor}});
    }
  } else if (cmd == "window_op") {
    auto w = app.get_window(inv.args().string("label"));
    auto op = inv.args().string("op");
    if (!w) {
      inv.reject("no such window");
      return true;
    }
    // An op not listed below leaves s as the same success value that return {} gives, so it
    // resolves null with nothing done.
    Expected<void> s;
    if (op == "show")
      s = w->show();
    else if (op == "hide")
      s = w->hide();
    else if (op == "focus")
      s = w->set_focus();
    else if (op == "center")
      s = w->center();
    else if (op == "move")
      s = w->set_position({int(inv.args().u64("x")), int(inv.args().u64("y"))});
    else if (op == "size")
      s = w->set_size({double(inv.args().u64("w")), double(inv.args().u64("h"))});
    if (s)
      inv.resolve_json(nullptr);
    else
      inv.reject(s.error());
  } else {
    // Unknown names are left to the shell.
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Forces the X11 backend; the WebKit setting below is applied only if the caller has not set it,
  // so the environment can override it.
  setenv("GDK_BACKEND", "x11", 1);
  if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  bool hidden = false;
  // Unrecognised arguments are ignored; --lifecycle= is read in a separate pass below.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--hidden") == 0)
      hidden = true;
    else if (std::strcmp(argv[i], "--bench-start") == 0)
      g_bench_start = true;
    else if (std::strcmp(argv[i], "--bench-ipc") == 0)
      g_bench_ipc = true;

  AppContext ctx;
  ctx.identity = {"Quendaro Shell Test", "1.0.30", "org.quendaro.ShellTest"};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Shell Test";
  main.width = 440;
  main.height = 520;
  main.center = true;
  main.resizable = false;
  main.transparent = true;
  main.decorations = false;
  // --hidden starts the main window invisible; it is still built, so get_window("main") finds it
  // in set-up.
  main.visible = !hidden;
  ctx.windows.push_back(main);
  ctx.icon = default_window_icon();
  ctx.capabilities.push_back(pages_capability());
  ctx.assets = shell_test_assets();

  // Life-cycle checks, run without a driver.
  std::string lifecycle;
  // 12 is the length of "--lifecycle="; "--lifecycle=restart" gives "restart", and the last such
  // argument wins.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--lifecycle=", 12) == 0) lifecycle = argv[i] + 12;

  return AppBuilder()
      .facility("order-check",
                [](App& app) -> Expected<void> {
                  // Facilities run before the windows are built and before set-up.
                  if (!app.window_labels().empty()) return Unexpected{"facility ran after the windows were built"};
                  return {};
                })
      .setup([lifecycle](App& app) -> Expected<void> {
        // Checks the order of start-up: set-up must see the manifest's window and run on the main
        // thread before any lifecycle mode acts.
        if (!app.get_window("main")) return Unexpected{"set-up ran before the manifest's windows exist"};
        if (!App::is_main_thread()) return Unexpected{"set-up is not on the main thread"};
        if (lifecycle == "fail") return Unexpected{"set-up failed on purpose"};
        if (lifecycle == "exit-from-thread") {
          std::thread([&app] {
            // A task posted from another thread runs on the main thread.
            app.run_on_main([&app] { app.exit(App::is_main_thread() ? 7 : 9); });
          }).detach();
        }
        if (lifecycle == "restart-after-update") {
          // An update replaces the program file; the restart must run the new one.
          char self[4096];
          // readlink does not write a terminating NUL; reading at most size-1 bytes leaves room
          // for the one added below.
          ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
          if (n <= 0) return Unexpected{"cannot read own path"};
          self[n] = '\0';
          // Swaps the running program's file for the one named in SHELL_TEST_UPDATE_WITH before
          // restarting, so a restart that ran the old file would be noticed.
          if (rename(getenv("SHELL_TEST_UPDATE_WITH"), self) != 0) return Unexpected{"cannot replace own file"};
          app.restart();
        }
        if (lifecycle == "restart") {
          // The variable marks the second run; it is set before restart, so this relies on the
          // restarted process receiving this environment, which then prints RESTARTED and exits 0.
          if (!getenv("SHELL_TEST_RESTARTED")) {
            std::printf("STARTED %d\n", getpid());
            std::fflush(stdout);
            setenv("SHELL_TEST_RESTARTED", "1", 1);
            app.restart();
          } else {
            std::printf("RESTARTED %d\n", getpid());
            std::fflush(stdout);
            app.exit(0);
          }
        }
        return {};
      })
      .uri_scheme(
          "testscheme",
          [](const SchemeRequest& r) {
            // The page may read the policy the shell adds to these.
            const std::pair<std::string, std::string> expose{"Access-Control-Expose-Headers",
                                                             "Content-Security-Policy"};
            // Only /ok and /gone expose the policy header; /pixel and unknown paths do not add it.
            if (r.path == "/ok")
              return SchemeResponse{200, {{"Content-Type", "text/plain"}, {"X-Test", "yes"}, expose}, "hello"};
            if (r.path == "/gone") return SchemeResponse{404, {{"Content-Type", "text/plain"}, expose}, "gone"};
            if (r.path == "/pixel") {
              // One red pixel.
              static const char png[] =
                  "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
                  "\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00"
                  "\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
              // sizeof png - 1 drops the literal's trailing NUL, and the length-taking constructor
              // keeps the zero bytes inside the image, which a C-string constructor would cut off.
              return SchemeResponse{200, {{"Content-Type", "image/png"}}, std::string(png, sizeof png - 1)};
            }
            // Any other path gets a 404 with no headers and no body.
            return SchemeResponse{404, {}, {}};
          })
      .on_window_event([](App& app, WindowRef w, const WindowEvent& e) {
        // Handed on to the pages, so the WebDriver test can see them.
        if (e.kind == WindowEvent::Kind::MaximizeToggleRequested)
          app.emit("window-event", nlohmann::json{{"label", w.label()}, {"kind", "maximize"}}.dump());
        else if (e.kind == WindowEvent::Kind::FocusLost)
          app.emit("window-event", nlohmann::json{{"label", w.label()}, {"kind", "focus-lost"}}.dump());
        else if (e.kind == WindowEvent::Kind::Moved)
          app.emit(
              "window-event",
              nlohmann::json{{"label", w.label()}, {"kind", "moved"}, {"x", e.position.x}, {"y", e.position.y}}.dump());
      })
      .on_command(dispatch)
      .run(std::move(ctx));
}
