#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "shell/runtime.hpp"

namespace quendaro {
namespace {

TEST(AsyncRuntime, RunsTasksOnOtherThreadsAndReturnsResults) {
  AsyncRuntime rt(2, 8);
  auto f = rt.spawn([] { return std::this_thread::get_id(); });
  EXPECT_NE(f.get(), std::this_thread::get_id());
  auto g = rt.spawn_blocking([] { return std::string("done"); });
  EXPECT_EQ(g.get(), "done");
}

TEST(AsyncRuntime, BlockingPoolGrowsSoSleepersDoNotStarveEachOther) {
  AsyncRuntime rt(1, 16);
  std::atomic<int> waiting{0};
  std::vector<std::future<void>> fs;
  // Eight tasks that each wait for all eight: only works when they run at once.
  for (int i = 0; i < 8; ++i)
    fs.push_back(rt.spawn_blocking([&] {
      ++waiting;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waiting < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  for (auto& f : fs) f.get();
  EXPECT_EQ(waiting.load(), 8);
}

TEST(AsyncRuntime, TwoTasksPostedToOneIdleThreadStillRunTogether) {
  AsyncRuntime rt(1, 16);
  rt.spawn_blocking([] {}).get();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread is idle now
  std::atomic<int> waiting{0};
  auto both = [&] {
    ++waiting;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waiting < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return waiting.load();
  };
  auto a = rt.spawn_blocking(both);
  auto b = rt.spawn_blocking(both);
  EXPECT_EQ(a.get(), 2);
  EXPECT_EQ(b.get(), 2);
}

TEST(AsyncRuntime, ExceptionsReachTheFuture) {
  AsyncRuntime rt;
  auto f = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(AsyncRuntime, DestructionFinishesQueuedTasks) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(1, 1);
    for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

// When a pool goes, its threads have ended with their thread-local state
// torn down (a TLS library frees its per-thread state there), so none of it
// runs on while the process exits.
TEST(AsyncRuntime, DestructionWaitsUntilItsThreadsHaveEnded) {
  struct Local {
    std::atomic<bool>* torn_down = nullptr;
    ~Local() {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (torn_down) *torn_down = true;
    }
  };
  for (std::size_t keep : {0, 1}) {
    std::atomic<bool> torn_down{false};
    {
      ThreadPool pool(keep, 1);
      pool.submit([&] {
            thread_local Local local;
            local.torn_down = &torn_down;
          })
          .get();
    }
    EXPECT_TRUE(torn_down) << "threads kept: " << keep;
  }
}

}  // namespace
}  // namespace quendaro
