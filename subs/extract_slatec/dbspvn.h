// Values and derivatives of the B-splines that do not vanish at a point.
#pragma once

namespace extract_slatec {

// Values bval(1..jhigh) at x of the jhigh B-splines of order jhigh that can
// be non-zero on the interval t(ileft) <= x <= t(ileft+1) (numbers
// ileft-jhigh+1 .. ileft). index 1 starts from order 1; index 2 goes on from
// order jcur with bval and scratch (2k reals) as an earlier call left them.
void dbspvn(const double* t, int jhigh, int k, int index, double x, int ileft, double* bval,
            double* scratch, int& jcur);

// Basis table btab (ldvnik rows, nderiv columns, column after column):
// btab(i, m) is the (m-1)-th derivative at x of the B-spline of order k
// with number ileft-k+i, per unit of the knots. scratch holds
// (k+1)(k+2)/2 reals.
void dbspvd(const double* t, int k, int nderiv, double x, int ileft, int ldvnik, double* btab,
            double* scratch);

}  // namespace extract_slatec
