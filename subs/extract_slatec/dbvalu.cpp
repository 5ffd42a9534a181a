/*
 * Evaluates a spline or one of its derivatives at x from its B-spline coefficients. It finds the
 * knot interval, copies the k coefficients that matter there into scratch, differences them ideriv
 * times, then blends neighbours until one number is left. Rejected input is reported and gives
 * 0.0.
 */
#include "extract_slatec/dbvalu.h"

#include "extract_slatec/dintrv.h"
#include "extract_slatec/xerror.h"

namespace extract_slatec {

namespace {
void report(const char* text) { xermsg("SLATEC", "DBVALU", text, 2, 1); }
}  // namespace

double dbvalu(const double* t, const double* coef, int n, int k, int ideriv, double x, int& ihint,
              double* scratch) {
  // 1-based views of the caller's arrays.
  auto T = [t](int i) { return t[i - 1]; };
  auto C = [coef](int j) { return coef[j - 1]; };
  auto W = [scratch](int j) -> double& { return scratch[j - 1]; };

  if (k < 1) {
    report("K DOES NOT SATISFY K.GE.1");
    return 0.0;
  }
  if (n < k) {
    report("N DOES NOT SATISFY N.GE.K");
    return 0.0;
  }
  if (ideriv < 0 || ideriv >= k) {
    report("IDERIV DOES NOT SATISFY 0.LE.IDERIV.LT.K");
    return 0.0;
  }
  int i = 0, ipos = 0;
  dintrv(t, n + 1, x, ihint, i, ipos);
  if (!(x >= T(k))) {  // also a NaN x
    report("X IS N0T GREATER THAN OR EQUAL TO T(K)");
    return 0.0;
  }
  if (ipos != 0) {
    if (x > T(i)) {
      report("X IS NOT LESS THAN OR EQUAL TO T(N+1)");
      return 0.0;
    }
    // x = t(n+1): step left to the last interval of positive length.
    do {
      // Stopping at k keeps the coefficient index i-k+1 at 1 or more.
      if (i == k) {
        report("A LEFT LIMITING VALUE CANNOT BE OBTAINED AT T(K)");
        return 0.0;
      }
      --i;
    } while (x == T(i));
  }

  for (int j = 1; j <= k; ++j) W(j) = C(i - k + j);
  for (int j = 1; j <= ideriv; ++j) {
    const int kmj = k - j;
    const double fkmj = kmj;
    // Ascending order leaves W(jj+1) undifferenced when read. For k = 2, coefficients 1 and 3 over
    // a knot span of 2 give slope 1.
    for (int jj = 1; jj <= kmj; ++jj)
      W(jj) = (W(jj + 1) - W(jj)) / (T(i + jj) - T(i + jj - kmj)) * fkmj;
  }
  if (ideriv == k - 1) return W(1);

  // Right distances start at k+1 and left ones at 2k+1, so scratch is used up to 3k when ideriv is
  // 0.
  for (int j = 1; j <= k - ideriv; ++j) {
    W(k + j) = T(i + j) - x;
    W(2 * k + j) = x - T(i + 1 - j);
  }
  for (int j = ideriv + 1; j <= k - 1; ++j) {
    const int kmj = k - j;
    int ilo = kmj;
    for (int jj = 1; jj <= kmj; ++jj) {
      const double dm = W(2 * k + ilo);
      const double dp = W(k + jj);
      // With coefficients 1 and 3, dm = 0.5 and dp = 1.5 give 1.5.
      W(jj) = (W(jj + 1) * dm + W(jj) * dp) / (dm + dp);
      --ilo;
    }
  }
  return W(1);
}

}  // namespace extract_slatec
