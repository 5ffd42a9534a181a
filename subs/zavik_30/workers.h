// A process-wide pool of worker threads, started on first use and kept, so
// that work split over the cores does not pay for starting threads on every
// call. Results never depend on it: each task owns what it writes.
#pragma once

#include <functional>

namespace zavik_30 {

// Number of workers that run_on_workers uses when asked for 0: one per core.
int worker_count();

// Runs task(w, n) for w = 0..n-1 on n threads at once (the calling thread is
// worker 0) and returns when all are done. n <= 0 means worker_count().
// Calls from several threads are served one after the other.
void run_on_workers(int n, const std::function<void(int worker, int workers)>& task);

}  // namespace zavik_30
