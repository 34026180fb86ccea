#include "shell/runtime.hpp"

#include <chrono>

namespace quendaro {

ThreadPool::ThreadPool(std::size_t keep_threads, std::size_t max_threads)
    : keep_(keep_threads), max_(max_threads < 1 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
  std::list<std::thread> threads;
  std::vector<std::thread> ended;
  {
    // From here on no thread moves itself to the ended ones.
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    ended.swap(ended_);
  }
  cv_.notify_all();
  for (auto& t : ended) t.join();
  for (auto& t : threads) t.join();
}

void ThreadPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

void ThreadPool::post(std::function<void()> task) {
  join_ended();
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Idle threads that have not woken yet are counted against the queue, so
  // two quick posts to one idle thread still get a second thread.
  if (queue_.size() > idle_ && live_ < max_) {
    ++live_;
    threads_.emplace_back([this] { worker(); });  // starts once the lock is let go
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
    if (!woke && live_ > keep_) {
      // Joined by the next post or by the destructor.
      const auto self = std::this_thread::get_id();
      for (auto it = threads_.begin(); it != threads_.end(); ++it)
        if (it->get_id() == self) {
          ended_.push_back(std::move(*it));
          threads_.erase(it);
          break;
        }
      break;
    }
  }
  --live_;
}

}  // namespace quendaro
