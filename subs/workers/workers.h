// A process-wide pool of worker threads, started on first use and kept, so
// that work split over the cores does not pay for starting threads on every
// call. Results never depend on it: each task owns what it writes.
//
// The pool belongs to one process: a forked child starts with none and
// makes its own on first use. When a thread cannot be started (a process
// limit, say) the work runs on the threads there are, down to the calling
// thread alone.
#pragma once

#include <functional>
#include <string>

namespace zavik_30 {

// Default number of threads: ZAVIK_THREADS when it holds a whole number
// from 1 up, else the CPUs this process may run on (its affinity mask,
// bounded by a cgroup CPU quota).
int worker_count();

// The check behind worker_count: false (and why) when ZAVIK_THREADS is set
// but holds no whole number from 1 up, so that a command can refuse it
// rather than quietly use the default.
bool thread_setting_ok(std::string& why);

// The CPUs this process may run on, as worker_count() counts them without
// ZAVIK_THREADS.
int available_cpus();

// Runs task(w, n) for w = 0..n-1 on n threads at once (the calling thread is
// worker 0) and returns when all are done. n is the number asked for (<= 0:
// worker_count()), or fewer when threads cannot be started; the task must
// share its work by the n it is given. Calls from several threads are served
// one after the other. n = 1 runs the task on the calling thread and starts
// no thread. A task must not call run_on_workers itself (with n > 1): the
// pool is busy with the task, and the call would wait for it for ever.
// When the task throws, on any worker, the call still waits for every
// worker to finish its share, then rethrows the exception (the calling
// thread's own first, else the first of another worker's).
void run_on_workers(int n, const std::function<void(int worker, int workers)>& task);

}  // namespace zavik_30
