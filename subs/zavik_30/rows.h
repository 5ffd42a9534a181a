// Design rows of one field component at one place and time: row entry k is
// the partial derivative of the component (or of its d-th time derivative)
// with respect to coefficient-vector entry k. The position record holds
// co-latitude (deg), longitude east (deg), radius (km) and day number.
// Components: X north (x...), Y east (y...), Z down (z...).
#pragma once

namespace zavik_30 {

// Time-dependent block (reference radius 3485 km, degrees nmin..nmax): for
// every Gauss coefficient the k entries of the basis functions j-k+1..j
// that are non-zero in knot interval j are written (row entry 1 is the
// block's first entry); no other entry is touched. The caller guarantees
// knots(1) < t < knots(nkg) with t = (day - epoch) / 365.25, and that j is
// the interval of t.
void xsph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row);
void ysph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row);
void zsph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row);

// Static block (reference radius 6371.2 km, degrees nmin..nmax, e time terms
// t^0..t^(e-1) per Gauss coefficient): slice entry (q-1)*e + p + 1 receives
// t^p times the factor. Nothing is written when nmin > nmax.
void xsph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice);
void ysph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice);
void zsph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice);

}  // namespace zavik_30
