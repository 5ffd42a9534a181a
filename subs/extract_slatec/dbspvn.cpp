/*
 * Raises B-spline values at one point from order to order, then turns the saved lower orders into
 * derivatives. The first routine keeps its progress in bval, scratch and jcur, so a later call can
 * go on from there. The second uses this to store each order it passes, then reuses scratch for a
 * triangle of difference coefficients and multiplies the stored columns by it.
 */
#include "extract_slatec/dbspvn.h"

#include <algorithm>

#include "extract_slatec/xerror.h"

namespace extract_slatec {

void dbspvn(const double* t, int jhigh, int k, int index, double x, int ileft, double* bval,
            double* scratch, int& jcur) {
  auto report = [](const char* text) { xermsg("SLATEC", "DBSPVN", text, 2, 1); };
  auto T = [t](int i) { return t[i - 1]; };
  auto B = [bval](int i) -> double& { return bval[i - 1]; };
  auto W = [scratch](int i) -> double& { return scratch[i - 1]; };

  if (k < 1) return report("K DOES NOT SATISFY K.GE.1");
  if (jhigh > k || jhigh < 1) return report("JHIGH DOES NOT SATISFY 1.LE.JHIGH.LE.K");
  if (index < 1 || index > 2) return report("INDEX IS NOT 1 OR 2");
  if (!(x >= T(ileft) && x <= T(ileft + 1)))  // also a NaN x
    return report("X DOES NOT SATISFY T(ILEFT).LE.X.LE.T(ILEFT+1)");

  if (index == 1) {
    jcur = 1;
    B(1) = 1.0;
    if (jhigh == 1) return;
  }
  do {
    const int j = jcur;
    W(j) = T(ileft + j) - x;
    W(k + j) = x - T(ileft + 1 - j);
    double prev = 0.0;
    // The divisor is the knot span t(ileft+l) - t(ileft+l-j). From order 1 with knots 2 and 4 and
    // x = 2.5, vm is 0.5 and the values become 0.75 and 0.25.
    for (int l = 1; l <= j; ++l) {
      const double vm = B(l) / (W(l) + W(k + j + 1 - l));
      B(l) = vm * W(l) + prev;
      prev = vm * W(k + j + 1 - l);
    }
    B(j + 1) = prev;
    jcur = j + 1;
  } while (jcur < jhigh);
}

void dbspvd(const double* t, int k, int nderiv, double x, int ileft, int ldvnik, double* btab,
            double* scratch) {
  auto report = [](const char* text) { xermsg("SLATEC", "DBSPVD", text, 2, 1); };
  if (k < 1) return report("K DOES NOT SATISFY K.GE.1");
  if (nderiv < 1 || nderiv > k) return report("NDERIV DOES NOT SATISFY 1.LE.NDERIV.LE.K");
  if (ldvnik < k) return report("LDVNIK DOES NOT SATISFY LDVNIK.GE.K");

  auto T = [t](int i) { return t[i - 1]; };
  auto V = [btab, ldvnik](int i, int m) -> double& { return btab[(m - 1) * ldvnik + (i - 1)]; };
  auto W = [scratch](int i) -> double& { return scratch[i - 1]; };

  int jcur = 0;
  dbspvn(t, k + 1 - nderiv, k, 1, x, ileft, btab, scratch, jcur);
  if (nderiv == 1) return;

  // Column d keeps the values of order k+1-d in rows d..k.
  for (int d = nderiv; d >= 2; --d) {
    // Copy first: the next call overwrites column 1. With k = 4 and nderiv = 3, order 2 goes to
    // column 3, order 3 to column 2, and order 4 stays in column 1.
    for (int r = 1; r <= k + 1 - d; ++r) V(d + r - 1, d) = V(r, 1);
    dbspvn(t, k + 2 - d, k, 2, x, ileft, btab, scratch, jcur);
  }

  // Triangle A(l, j) at scratch(l + j(j+1)/2), starting as the unit matrix.
  const int size = (k + 1) * (k + 2) / 2;
  for (int l = 1; l <= size; ++l) W(l) = 0.0;
  for (int i = 1; i <= k; ++i) W(i * (i + 3) / 2) = 1.0;

  for (int m = 2; m <= nderiv; ++m) {
    const int kmd = k + 1 - m;
    const double f = kmd;
    int i = ileft, j = k;
    int jj = j * (j + 1) / 2;
    int jm = jj - j;
    for (int pass = 1; pass <= kmd; ++pass) {
      const double factor = f / (T(i + kmd) - T(i));
      // Going from the last column down keeps column j-1 at its previous difference. At l = j the
      // subtracted entry is row 0 of column j, which stays zero.
      for (int l = 1; l <= j; ++l) W(l + jj) = (W(l + jj) - W(l + jm)) * factor;
      --i;
      --j;
      jj = jm;
      jm = jm - j;
    }
    // Works in place because row r needs only rows from r on, not yet overwritten.
    for (int r = 1; r <= k; ++r) {
      double v = 0.0;
      const int jlow = std::max(r, m);
      int jt = jlow * (jlow + 1) / 2;
      for (int c = jlow; c <= k; ++c) {
        v = W(r + jt) * V(c, m) + v;
        jt = jt + c + 1;
      }
      V(r, m) = v;
    }
  }
}

}  // namespace extract_slatec
