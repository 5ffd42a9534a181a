// Schmidt semi-normalised associated Legendre functions of the co-latitude
// theta, without the factor (-1)^m, and their co-latitude derivatives.
// The routines take s = sin(theta) and c = cos(theta); p[k] holds degree
// m + k (k from 0). Callers provide max(L + 1, 2) entries.
#pragma once

namespace zavik_30 {

// Below this |sin(theta)| the derivative formula divides rounding noise by
// the sine and the pole limits are used instead (see mkdlf_f).
inline constexpr double kPoleSine = 0x1p-26;

// Sine and cosine of an angle in degrees.
double dsind_vl(double x);
double dcosd_vl(double x);

// p[k] = P(m+k, m) for k = 0..L-m (p[0] and p[1] are always written).
// A negative order prints "mklf_F: Cannot computes normalisation cst !" and
// stops.
void mklf_f(int m, int L, double s, double c, double* p);

// p[k] = dP(m+k, m)/dtheta for k = 0..L-m. At the poles (|s| < kPoleSine,
// s = 0 included) the limits are written to p[0..L]: 0 for every order but 1,
// and for order 1 plus or minus sqrt(n(n+1)/2), signed as the pole (c) asks.
void mkdlf_f(int m, int L, double s, double c, double* p);

// p[k] = limit of P(1+k, 1) / sin(theta) at the pole on the side of c, for
// k = 0..L: sqrt(n(n+1)/2) at theta = 0, and (-1)^(n+1) sqrt(n(n+1)/2) at
// theta = 180 degrees (n = 1 + k).
void pole_p1_over_s(int L, double c, double* p);

}  // namespace zavik_30
