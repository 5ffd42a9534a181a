#include "workers/workers.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <csignal>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace zavik_30 {

namespace {

class Pool {
 public:
  void run(int n, const std::function<void(int, int)>& task) {
    std::lock_guard<std::mutex> serve(serve_);
    while (static_cast<int>(threads_.size()) < n - 1) {
      // The new worker waits for the next generation, the one made below.
      const int index = static_cast<int>(threads_.size()) + 1;
      const unsigned long started = generation_;
      try {
        threads_.reserve(threads_.size() + 1);
        threads_.emplace_back([this, index, started] { serve_forever(index, started); });
      } catch (const std::exception&) {
        break;  // no more threads (or memory for one): share the work among those there are
      }
    }
    n = std::min(n, static_cast<int>(threads_.size()) + 1);
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      workers_ = n;
      pending_ = n - 1;
      ++generation_;
    }
    wake_.notify_all();
    // Whatever the calling thread's share throws, the other workers still
    // run the task's function object: it must outlive them, so the call
    // returns (or rethrows) only once every worker is done. The first
    // exception of any worker is the one rethrown.
    std::exception_ptr caller_failed;
    try {
      task(0, n);
    } catch (...) {
      caller_failed = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return pending_ == 0; });
    task_ = nullptr;
    std::exception_ptr failed = caller_failed ? caller_failed : worker_failed_;
    worker_failed_ = nullptr;
    lock.unlock();
    if (failed) std::rethrow_exception(failed);
  }

 private:
  void serve_forever(int index, unsigned long seen) {
    // The signals that stop a program are taken by its own threads, never by
    // a worker: a handler that ends a child or removes temporaries must see
    // the calling thread's state (a worker could run it in a moment the
    // calling thread has them held).
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stopping, sig);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= workers_) continue;  // not needed this time
      const auto* task = task_;
      const int n = workers_;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*task)(index, n);
      } catch (...) {
        failed = std::current_exception();  // handed to the caller of run
      }
      lock.lock();
      if (failed && !worker_failed_) worker_failed_ = failed;
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex serve_;  // one run at a time
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int, int)>* task_ = nullptr;
  std::exception_ptr worker_failed_;
  int workers_ = 0, pending_ = 0;
  unsigned long generation_ = 0;
};

// This process's pool. A forked child has none of its parent's threads, and
// the parent's locks and condition variables may have been copied in any
// state, so the child forgets the parent's pool (leaving it untouched, never
// destroyed) and makes its own on first use. Pools live until the process
// ends, their threads waiting for work.
std::atomic<Pool*> g_pool{nullptr};

void forget_pool_in_child() { g_pool.store(nullptr); }

Pool& pool() {
  static const bool registered = (pthread_atfork(nullptr, nullptr, forget_pool_in_child), true);
  (void)registered;
  Pool* p = g_pool.load();
  if (p == nullptr) {
    Pool* fresh = new Pool;
    if (g_pool.compare_exchange_strong(p, fresh))
      p = fresh;
    else
      delete fresh;  // another thread made it first
  }
  return *p;
}

// CPUs allowed by the cgroup v2 quota ("max" or "QUOTA PERIOD" in
// cpu.max), or 0 when there is no quota.
int cgroup_cpu_limit() {
  std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r");
  if (f == nullptr) return 0;
  char quota[32] = {0};
  long period = 0;
  const int got = std::fscanf(f, "%31s %ld", quota, &period);
  std::fclose(f);
  if (got != 2 || period <= 0) return 0;
  char* end = nullptr;
  const long q = std::strtol(quota, &end, 10);
  if (end == quota || *end != '\0' || q <= 0) return 0;  // "max": no quota
  return static_cast<int>(std::max(1L, (q + period - 1) / period));
}

}  // namespace

int available_cpus() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = cgroup_cpu_limit();
  if (quota > 0) n = std::min(n, quota);
  return std::max(1, n);
}

namespace {

// ZAVIK_THREADS as a count (at most 1024), 0 when it is unset, -1 when it
// holds anything but a whole number from 1 up.
long thread_setting() {
  const char* text = std::getenv("ZAVIK_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || errno == ERANGE) return -1;
  return std::min(n, 1024L);
}

}  // namespace

int worker_count() {
  const long n = thread_setting();
  return n > 0 ? static_cast<int>(n) : available_cpus();
}

bool thread_setting_ok(std::string& why) {
  if (thread_setting() >= 0) return true;
  std::string text = std::getenv("ZAVIK_THREADS");
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  why = "ZAVIK_THREADS: '" + text + "' is not a whole number from 1 up";
  return false;
}

void run_on_workers(int n, const std::function<void(int worker, int workers)>& task) {
  if (n <= 0) n = worker_count();
  if (n == 1) {
    task(0, 1);
    return;
  }
  pool().run(n, task);
}

}  // namespace zavik_30
