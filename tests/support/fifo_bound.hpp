#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

namespace quendaro::testing {

// What `call` returned, and whether it was still blocked after the bound.
template <typename T>
struct BoundedCall {
  bool blocked = false;
  T result;
};

// Runs `call`, which opens or writes what sits at `fifo`, on a thread of its
// own for at most a few seconds: a call that blocks is then set free by
// opening the FIFO's other end, and reported as blocked instead of hanging
// the suite.
template <typename Call>
auto call_freeing_fifo(const std::filesystem::path& fifo, Call call) {
  using Result = decltype(call());
  std::packaged_task<Result()> task(std::move(call));
  auto future = task.get_future();
  std::thread runner(std::move(task));
  const bool blocked = future.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
  const int other_end = blocked ? ::open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
  runner.join();
  if (other_end >= 0) ::close(other_end);
  return BoundedCall<Result>{blocked, future.get()};
}

// The same for a call that returns nothing.
template <typename Call>
bool blocks_on_fifo(const std::filesystem::path& fifo, Call call) {
  return call_freeing_fifo(fifo,
                           [&] {
                             call();
                             return 0;
                           })
      .blocked;
}

}  // namespace quendaro::testing
