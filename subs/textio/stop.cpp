#include "stop.h"

#include <cstdio>
#include <cstdlib>

namespace textio {

namespace {
const char* g_program = "zavik_30";
}

void set_program_name(const char* name) { g_program = name; }
const char* program_name() { return g_program; }

void error_stop() {
  std::fflush(stdout);
  std::exit(kErrorStatus);
}

}  // namespace textio
