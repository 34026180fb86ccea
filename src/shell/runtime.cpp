#include "shell/runtime.hpp"

#include <chrono>

namespace quendaro {

ThreadPool::ThreadPool(std::size_t keep_threads, std::size_t max_threads)
    : keep_(keep_threads), max_(max_threads < 1 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return live_ == 0; });
}

void ThreadPool::post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Idle threads that have not woken yet are counted against the queue, so
  // two quick posts to one idle thread still get a second thread.
  if (queue_.size() > idle_ && live_ < max_) {
    ++live_;
    std::thread([this] { worker(); }).detach();
  } else {
    lock.unlock();
    cv_.notify_one();
  }
}

void ThreadPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const auto ready = [this] { return stopping_ || !queue_.empty(); };
    // Threads beyond the kept ones leave after a quiet spell; the kept ones
    // sleep until there is work, without waking to look.
    bool woke = true;
    if (live_ > keep_)
      woke = cv_.wait_for(lock, std::chrono::seconds(10), ready);
    else
      cv_.wait(lock, ready);
    --idle_;
    if (!woke && live_ > keep_) break;
  }
  --live_;
  done_cv_.notify_all();
}

}  // namespace quendaro
