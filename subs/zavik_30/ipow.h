// Integer power of a real by repeated squaring (the form used for every
// radial factor and power of time, so that all paths agree to the bit).
#pragma once

namespace zavik_30 {

inline double ipow(double x, int n) {
  unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  double y = (u & 1u) ? x : 1.0;
  while (u >>= 1) {
    x = x * x;
    if (u & 1u) y = y * x;
  }
  return n < 0 ? 1.0 / y : y;
}

}  // namespace zavik_30
