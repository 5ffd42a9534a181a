#include "extract_slatec/dintrv.h"

namespace extract_slatec {

void dintrv(const double* t, int nt, double x, int& ihint, int& ileft, int& ipos) {
  auto T = [t](int i) { return t[i - 1]; };  // 1-based knots
  if (ihint < 1) ihint = 1;                  // a hint below 1 is out of every table
  if (ihint > nt) ihint = nt;                // nor is one beyond the last knot
  int& lo = ihint;                           // the hint follows the lower end
  int hi = lo + 1;
  if (hi >= nt) {
    if (x >= T(nt)) {
      ipos = 1;
      ileft = nt;
      return;
    }
    if (nt <= 1) {
      ipos = -1;
      ileft = 1;
      return;
    }
    lo = nt - 1;
    hi = nt;
  }
  if (x >= T(hi)) {
    // Upward search by doubling steps.
    for (int step = 1;; step *= 2) {
      lo = hi;
      hi = lo + step;
      if (hi >= nt) {
        if (x >= T(nt)) {
          ipos = 1;
          ileft = nt;
          return;
        }
        hi = nt;
        break;
      }
      if (x < T(hi)) break;
    }
  } else {
    if (x >= T(lo)) {
      ipos = 0;
      ileft = lo;
      return;
    }
    // Downward search by doubling steps.
    for (int step = 1;; step *= 2) {
      hi = lo;
      lo = hi - step;
      if (lo <= 1) {
        lo = 1;
        if (x < T(1)) {
          ipos = -1;
          ileft = 1;
          return;
        }
        break;
      }
      if (x >= T(lo)) break;
    }
  }
  // Bisection with t(lo) <= x < t(hi).
  for (;;) {
    int mid = (lo + hi) / 2;
    if (mid == lo) {
      ipos = 0;
      ileft = lo;
      return;
    }
    if (x < T(mid))
      hi = mid;
    else
      lo = mid;
  }
}

}  // namespace extract_slatec
