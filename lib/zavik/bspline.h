// B-splines of any order on a knot vector: interval search and the values
// of the basis functions and their derivatives.
//
// Written here rather than taken from the numerical support library: its
// routines stop the process on bad input, which a library called from
// Python or a batch command must not do, and the model type may continue a
// spline along its end polynomials outside the knots.
#pragma once

#include <vector>

namespace zavik {

// The knot interval used at t: the 0-based index l with
// knots[l] <= t < knots[l+1] among l = order-1 .. nbasis-1 (nbasis =
// knots.size() - order); t at or past the last knot takes the last interval,
// t before the first the first one.
int find_interval(const std::vector<double>& knots, int order, double t);

// The deriv-th derivatives at t of the order basis functions that are not
// zero on interval left (functions left-order+1 .. left), in out[0..order-1].
// Outside the interval the values continue its polynomials. deriv >= order
// gives zeros.
void basis_values(const std::vector<double>& knots, int order, int left, double t, int deriv, double* out);

}  // namespace zavik
