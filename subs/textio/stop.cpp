/*
 * Guards both ends of a run: the start secures the three standard descriptors, and the end turns a
 * failed write to standard output into a failing exit status. Name and first error are unlocked
 * process-wide state.
 */
#include "textio/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace textio {

namespace {
const char* g_program = "zavik_30";
int g_stdout_errno = 0;  // first reason a write to standard output failed
}

void note_standard_output_error(int err) {
  if (g_stdout_errno == 0) g_stdout_errno = err;
}

// Keeps the pointer, not a copy, so the string must outlive every later report.
void set_program_name(const char* name) { g_program = name; }
const char* program_name() { return g_program; }

void start_program(const char* name) {
  set_program_name(name);
  for (int fd = 0; fd <= 2; ++fd) {
    // Ascending order matters: with 0 and 1 closed, the first open yields 0, the next 1.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd && got >= 0) close(got);
    if (got != fd) std::_Exit(kInputStatus);  // nothing to report through
  }
}

int finish_program() {
  errno = 0;
  bool bad = std::fflush(stdout) != 0;
  int err = errno;
  // The sticky error flag reveals an earlier failed write even when this flush succeeds and leaves
  // err at 0.
  bad = std::ferror(stdout) != 0 || bad;
  if (std::fclose(stdout) != 0) {
    if (!bad) err = errno;
    bad = true;
  }
  if (!bad) return 0;
  if (g_stdout_errno != 0) err = g_stdout_errno;
  std::fprintf(stderr, "%s: standard output: write failed: %s\n", program_name(),
               err != 0 ? std::strerror(err) : "output error");
  return kInputStatus;
}

void error_stop() {
  std::fflush(stdout);
  std::exit(kErrorStatus);
}

}  // namespace textio
