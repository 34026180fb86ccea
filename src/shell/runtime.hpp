// The async runtime (a few worker threads for short tasks) and its blocking
// pool (for tasks that sleep or wait on I/O). Both take any callable and
// return a std::future of its result.
//
//   auto f = app.runtime().spawn([] { return 42; });
//   app.runtime().spawn_blocking([] { sleep_a_while(); });
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quendaro {

class ThreadPool {
 public:
  // Threads are started on demand up to `max_threads`; idle ones past
  // `keep_threads` end after a while.
  ThreadPool(std::size_t keep_threads, std::size_t max_threads);
  // Finishes queued tasks, then joins every thread: each has ended, its
  // thread-local state (a TLS library's among it) torn down, so nothing of
  // the pool still runs when the process goes on to exit.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(std::function<void()> task);

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut;
  }

 private:
  void worker();
  void join_ended();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;  // running, or ended when stopping
  std::vector<std::thread> ended_;  // left after a quiet spell, not yet joined
  std::size_t keep_, max_, idle_ = 0, live_ = 0;
  bool stopping_ = false;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t workers = 4, std::size_t blocking_max = 64)
      : workers_(workers, workers), blocking_(0, blocking_max) {}
  template <class F>
  auto spawn(F&& f) {
    return workers_.submit(std::forward<F>(f));
  }
  template <class F>
  auto spawn_blocking(F&& f) {
    return blocking_.submit(std::forward<F>(f));
  }
  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking_pool() { return blocking_; }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace quendaro
