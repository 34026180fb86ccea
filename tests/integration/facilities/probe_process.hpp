/*
 * ProbeProcess forks in its constructor, and the child points standard output and error at two
 * files named from a prefix before executing the program. The parent then polls: wait reaps the
 * child, and wait_for_output rereads the output file through read_text until the text appears. A
 * recorded status marks the child as reaped, so the destructor kills and reaps it only when no
 * status was recorded.
 */
#pragma once
// Starts a test program with extra environment variables, its output going
// to files, and waits for it with a deadline.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quendaro::test {

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProbeProcess {
 public:
  ProbeProcess(const std::vector<std::string>& argv, const std::string& out_prefix,
               const std::map<std::string, std::string>& env = {}, const std::string& cwd = "")
      : stdout_path_(out_prefix + ".out"), stderr_path_(out_prefix + ".err") {
    pid_ = fork();
    // Only the child takes this branch, so setenv and chdir leave the test process untouched; exit
    // code 126 marks a failed chdir and 127 a failed execv.
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      int o = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      // argv[0] must be a path, since execv searches no PATH.
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~ProbeProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or nothing when the process is still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A death by signal is reported as 128 plus the signal number, e.g. SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  // Waits until the program's standard output contains `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole file is reread on each 5 ms poll, so text written in pieces still matches once
    // every piece has landed.
    while (read_text(stdout_path_).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string out() const { return read_text(stdout_path_); }
  std::string err() const { return read_text(stderr_path_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stdout_path_, stderr_path_;
};

}  // namespace quendaro::test
