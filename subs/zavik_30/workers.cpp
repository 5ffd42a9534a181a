#include "workers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zavik_30 {

namespace {

class Pool {
 public:
  void run(int n, const std::function<void(int, int)>& task) {
    std::lock_guard<std::mutex> serve(serve_);
    if (owner_ != getpid()) {
      // A forked child has none of its parent's threads: start afresh. The
      // parent's handles are kept, never joined.
      if (!threads_.empty()) abandoned_.push_back(std::move(threads_));
      threads_.clear();
      owner_ = getpid();
    }
    while (static_cast<int>(threads_.size()) < n - 1) {
      // The new worker waits for the next generation, the one made below.
      const int index = static_cast<int>(threads_.size()) + 1;
      const unsigned long started = generation_;
      threads_.emplace_back([this, index, started] { serve_forever(index, started); });
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      workers_ = n;
      pending_ = n - 1;
      ++generation_;
    }
    wake_.notify_all();
    task(0, n);
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return pending_ == 0; });
    task_ = nullptr;
  }

 private:
  void serve_forever(int index, unsigned long seen) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= workers_) continue;  // not needed this time
      const auto* task = task_;
      const int n = workers_;
      lock.unlock();
      (*task)(index, n);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex serve_;  // one run at a time
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;                 // this process's workers
  std::vector<std::vector<std::thread>> abandoned_;  // a parent's, after a fork
  pid_t owner_ = 0;
  const std::function<void(int, int)>* task_ = nullptr;
  int workers_ = 0, pending_ = 0;
  unsigned long generation_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

int worker_count() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void run_on_workers(int n, const std::function<void(int worker, int workers)>& task) {
  if (n <= 0) n = worker_count();
  if (n == 1) {
    task(0, 1);
    return;
  }
  pool().run(n, task);
}

}  // namespace zavik_30
