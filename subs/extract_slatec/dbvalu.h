// Value or derivative of a B-spline expansion at a point.
#pragma once

namespace extract_slatec {

// Returns the ideriv-th derivative at x of f = sum coef(j) B(j), j = 1..n,
// the B-splines of order k on the knots t(1..n+k). Valid for
// t(k) <= x <= t(n+1); at an interior knot the interval on the right is used,
// at t(n+1) the limit from the left. ihint is the caller's interval hint
// (1 before the first call); scratch holds 3k reals. Errors are reported
// through the error handler (a NaN x fails the check x >= t(k)).
double dbvalu(const double* t, const double* coef, int n, int k, int ideriv, double x, int& ihint,
              double* scratch);

}  // namespace extract_slatec
