#pragma once
// The one child-process helper of the tests: a real peer (xclip, xsel, our own
// xcb clients, a probe program) with pipes on its standard input and output,
// and on its standard error when asked. Header-only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quendaro::testing {

struct PeerOptions {
  std::map<std::string, std::string> env{};  // set on top of this process's environment
  std::string cwd{};                         // empty: this process's
  bool capture_stderr = false;               // false: inherited
};

class PeerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts argv[0] (looked up in PATH).
  explicit PeerProcess(const std::vector<std::string>& argv, const PeerOptions& options = {}) {
    signal(SIGPIPE, SIG_IGN);  // a peer that exits early must not end the test
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    if (options.capture_stderr && pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!options.env.count(std::string(entry.substr(0, entry.find('='))))) env_strings.emplace_back(entry);
    }
    for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_.fd = out[0];
    fcntl(stdout_.fd, F_SETFL, O_NONBLOCK);
    if (err[1] >= 0) {
      close(err[1]);
      stderr_.fd = err[0];
      fcntl(stderr_.fd, F_SETFL, O_NONBLOCK);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    kill_now();
    close_stdin();
    if (stdout_.fd >= 0) close(stdout_.fd);
    if (stderr_.fd >= 0) close(stderr_.fd);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes everything to the child's standard input (blocking).
  bool write_stdin(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = write(stdin_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The next line of standard output without its line feed; none on EOF or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto nl = stdout_.buffer.find('\n'); nl != std::string::npos) {
        std::string line = stdout_.buffer.substr(0, nl);
        stdout_.buffer.erase(0, nl + 1);
        return line;
      }
      if (!fill(stdout_, deadline)) return std::nullopt;
    }
  }

  // Standard output up to EOF; none on timeout.
  std::optional<std::string> read_all(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(stdout_, deadline)) {
    }
    if (!stdout_.eof) return std::nullopt;
    return std::exchange(stdout_.buffer, {});
  }

  // Waits until the standard output read so far contains `text`; it stays
  // unread for out().
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + timeout;
    while (stdout_.buffer.find(text) == std::string::npos) {
      if (!fill(stdout_, deadline)) return false;
    }
    return true;
  }

  // What the child has written so far to its standard output (or, with
  // capture_stderr, its standard error) that is still unread; after wait(),
  // everything it wrote.
  std::string out() { return drain(stdout_); }
  std::string err() { return drain(stderr_); }

  // Exit status (or 128 + signal); none on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 || Clock::now() >= deadline) return std::nullopt;
      usleep(2000);
    }
    return status_;
  }

  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  struct Stream {
    int fd = -1;
    bool eof = false;
    std::string buffer;
  };

  static bool fill(Stream& stream, Clock::time_point deadline) {
    if (stream.eof || stream.fd < 0) return false;
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(stream.fd, chunk, sizeof chunk);
      if (n > 0) {
        stream.buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) {
        stream.eof = true;
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{stream.fd, POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  static std::string drain(Stream& stream) {
    while (fill(stream, Clock::now())) {
    }
    return stream.buffer;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  Stream stdout_;
  Stream stderr_;
  int status_ = -1;
};

struct RunResult {
  std::optional<int> status;  // none: killed after the timeout
  std::string out;
};

// Runs a command to completion, feeding `input` and collecting standard output.
inline RunResult run_peer(const std::vector<std::string>& argv, std::string_view input = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  PeerProcess peer(argv);
  RunResult result;
  if (!peer.started()) return result;
  peer.write_stdin(input);
  peer.close_stdin();
  auto out = peer.read_all(timeout);
  result.out = out.value_or("");
  result.status = peer.wait(out ? timeout : std::chrono::milliseconds(0));
  return result;
}

}  // namespace quendaro::testing
