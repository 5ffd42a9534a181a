// A model carried onto another spline layout by least squares.
#pragma once

#include <string>

#include "zavik/spline_model.h"

namespace zavik {

struct RefitReport {
  int dropped_from = 0;     // first degree dropped (0: none)
  double residual_nT = 0;   // largest |fit - source| of a Gauss coefficient at 6371.2 km
};

// The model fitted onto layout's degrees, order, knots, origin and radius
// over layout's whole span: every Gauss coefficient, scaled by
// (a_source / a_layout)^(n+2), is the least-squares spline (continuous, by
// Gauss-Legendre rules on the pieces between both knot sets) of the
// source's. Degrees above layout.nmax are dropped, degrees the source does
// not hold are 0. A source that does not cover the span throws Error.
Model refit(const Model& source, const Model& layout, RefitReport& report);

}  // namespace zavik
