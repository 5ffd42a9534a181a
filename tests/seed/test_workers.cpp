// The worker pool: every share of a task has finished before the pool
// returns or rethrows, whichever worker threw.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "workers/workers.h"

namespace {

// Worker `thrower` throws at once; the others work on for a while and then
// count themselves done. Returns how many had finished when the call ended.
int finished_after_a_throw(int thrower, int n) {
  std::atomic<int> finished{0};
  EXPECT_THROW(zavik_30::run_on_workers(n,
                                        [&](int w, int) {
                                          if (w == thrower) throw std::runtime_error("share failed");
                                          std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                          finished.fetch_add(1);
                                        }),
               std::runtime_error);
  return finished.load();
}

}  // namespace

TEST(Workers, EveryShareFinishesBeforeAnExceptionLeaves) {
  for (int thrower : {0, 1, 3}) {
    EXPECT_EQ(finished_after_a_throw(thrower, 4), 3) << "thrower " << thrower;
  }
  // The pool serves the next call as before.
  std::atomic<int> ran{0};
  zavik_30::run_on_workers(4, [&](int, int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

TEST(Workers, TheCallersOwnExceptionIsTheOneRethrown) {
  try {
    zavik_30::run_on_workers(3, [](int w, int) {
      if (w == 0) throw std::invalid_argument("caller");
      throw std::runtime_error("worker");
    });
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "caller");
  }
}
