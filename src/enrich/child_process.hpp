#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quendaro {

// An outside program started with pipes to its standard streams. The
// descriptors are the parent's ends, or -1 for a stream not piped; each is
// owned by whoever takes it.
struct ChildProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// Starts `args[0]`, looked up in the folders of PATH, with the environment
// and working folder inherited. Standard input is a pipe when `pipe_stdin`,
// else the null device; standard output is a pipe; standard error goes to
// the null device. The pipes never leak into other children started at the
// same time. `env_defaults` ("NAME=value") are added to the environment
// for names it does not hold. None when the program cannot be started.
std::optional<ChildProcess> start_child(const std::vector<std::string>& args, bool pipe_stdin,
                                        const std::vector<std::string>& env_defaults = {});

// Everything readable from `fd` until its end (reads interrupted by a signal
// are repeated; another error ends the reading); closes `fd`.
std::string read_to_end(int fd);

// The exit code of a child that exited normally; none when it died by a
// signal or waiting failed.
std::optional<int> wait_for_exit(pid_t pid);

}  // namespace quendaro
