#include "zavik/kernels.h"

namespace zavik {

namespace {
bool g_fma_off = false;
}

bool fma_kernels() {
  static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return present && !g_fma_off;
}

void set_fma_kernels(bool on) { g_fma_off = !on; }

}  // namespace zavik
