/*
 * Starts outside programs with posix_spawnp, then reads their output and collects their exit
 * status. After start_child, a caller writes to stdin_fd and closes it when stdin is piped, drains
 * stdout_fd with read_to_end, and reaps the child with wait_for_exit. The parent closes the
 * child's pipe ends right after spawning, so each side can see end of file.
 */
#include "enrich/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

// The POSIX process environment, copied entry by entry into the child's environment.
extern char** environ;

namespace quendaro {
namespace {

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::optional<ChildProcess> start_child(const std::vector<std::string>& args, bool pipe_stdin,
                                        const std::vector<std::string>& env_defaults) {
  if (args.empty()) return std::nullopt;
  // Close-on-exec on every end: a child started by another thread at the
  // same moment must not inherit our stdin pipe, or this child would never
  // see the end of its input.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Without pipe_stdin, `in` stays {-1, -1}. If one pipe was made and the other failed, the loop
  // closes only the ends that are open.
  if ((pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close_if_open(fd);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin)
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (const std::string& setting : env_defaults) {
    // The name keeps its '=', so "PATH=" does not match a "PATHX=" entry. A setting without '='
    // gives npos+1 == 0, an empty name that every entry starts with, so such a setting is added
    // only to an empty environment.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    const bool present = std::any_of(envp.begin(), envp.end(),
                                     [&](const char* entry) { return std::string_view(entry).starts_with(name); });
    if (!present) envp.push_back(const_cast<char*>(setting.c_str()));
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  // argv and envp point into `args`, `env_defaults` and environ, which all outlive this call.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed in the parent whether or not the spawn worked.
  close_if_open(in[0]);
  close_if_open(out[1]);
  if (error != 0) {
    close_if_open(in[1]);
    close_if_open(out[0]);
    return std::nullopt;
  }
  // in[1] is -1 when stdin is not piped.
  return ChildProcess{pid, in[1], out[0]};
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    // Retries only after EINTR; any other failure, such as no such child, gives none.
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace quendaro
