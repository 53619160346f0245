// The run's worker threads are started once and reused for every round; a
// round must mean exactly what starting fresh workers means.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

TEST(WorkerPool, EveryWorkerOncePerRoundOnItsOwnThread) {
  constexpr int kThreads = 5, kRounds = 200;
  worker_pool pool(kThreads);
  std::vector<int> runs(kThreads, 0);
  std::vector<std::thread::id> thread_of(kThreads);
  std::atomic<int> not_on_worker{0}, moved{0};
  for (int round = 0; round < kRounds; ++round) {
    pool.run([&](int t) {
      ++runs[t];  // each entry written by one worker only
      if (!tv_on_worker_thread()) ++not_on_worker;
      if (round == 0) thread_of[t] = std::this_thread::get_id();
      else if (thread_of[t] != std::this_thread::get_id()) ++moved;
    });
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(runs[t], round + 1) << "worker " << t;
  }
  EXPECT_EQ(not_on_worker.load(), 0);
  EXPECT_EQ(moved.load(), 0);
  EXPECT_EQ(std::set<std::thread::id>(thread_of.begin(), thread_of.end()).size(),
            static_cast<size_t>(kThreads));
  EXPECT_FALSE(tv_on_worker_thread());
}

TEST(WorkerPool, FailuresAreRaisedAfterTheRoundLikeFreshWorkers) {
  struct failure_case {
    const char* name;
    std::vector<int> failing;  // workers that fail, each by its own kind below
    bool allocation;           // std::bad_alloc instead of tv_error + tv_quit
    std::string message;
  };
  const failure_case cases[] = {
      {"one worker quits", {2}, false, "worker 2 failed"},
      {"the first in index order wins", {3, 1}, false, "worker 1 failed"},
      {"memory runs out", {0}, true, "Allocation error. Not enough memory?"},
  };
  worker_pool pool(4);
  for (const failure_case& c : cases) {
    std::atomic<int> finished{0};
    const std::string message = error_of([&] {
      pool.run([&](int t) {
        for (int f : c.failing) {
          if (f != t) continue;
          if (c.allocation) throw std::bad_alloc();
          tv_error("worker %d failed", t);
          tv_quit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++finished;
      });
    });
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(finished.load(), 4 - static_cast<int>(c.failing.size())) << c.name;
    // The pool goes on serving rounds.
    std::atomic<int> ran{0};
    pool.run([&](int) { ++ran; });
    EXPECT_EQ(ran.load(), 4) << c.name;
  }
}

}  // namespace
