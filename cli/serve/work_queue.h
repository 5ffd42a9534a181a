// The workers of the costly requests (series, points, grids, coordinates):
// a fixed set of threads and a bounded queue, apart from the threads that
// read and write the connections, so that a slow piece of work never holds
// up a connection's reading and a flood of it is refused, not queued
// without end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli::api {

class WorkQueue {
 public:
  // threads workers; at most max_waiting tasks wait for one.
  WorkQueue(int threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
    // Every worker counts as idle from the start, not once its thread runs:
    // what the queue takes must not depend on how soon threads start.
    std::lock_guard<std::mutex> lock(m_);
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { work(); });
      ++idle_;
    }
  }
  ~WorkQueue() { stop(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues a task; false (and nothing queued) when the queue is full or
  // stopping. A task must not throw.
  bool post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopping_ || waiting_.size() >= max_waiting_ + idle_) return false;
      waiting_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }
  std::size_t depth() const {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_.size();
  }
  // The tasks queued run; then the workers end.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_)
      if (t.joinable()) t.join();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
      if (waiting_.empty()) return;
      std::function<void()> task = std::move(waiting_.front());
      waiting_.pop_front();
      --idle_;
      lock.unlock();
      task();
      lock.lock();
      ++idle_;
    }
  }

  std::size_t max_waiting_, idle_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace cli::api
