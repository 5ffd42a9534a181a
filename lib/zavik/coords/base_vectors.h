// The quasi-dipole and modified-apex base vectors of geodetic places
// (Richmond 1995, sections 3-4 and 6-7; Emmert et al. 2010; Laundal and
// Richmond 2017, section 5), all in the place's geodetic east-north-up
// frame, k the unit upward vector, R_E = 6371.009 km, h the place's height,
// h_R the reference height:
//   f1 = (R_E + h) grad(lambda_q) x k, f2 = (R_E + h) cos(lambda_q) k x
//   grad(phi_q), F = (f1 x f2) . k;
//   d1 = (R_E + h_R) cos(lambda_m) grad(phi_q), d2 = -(R_E + h_R) sin(I_m)
//   grad(lambda_m), sin(I_m) = 2 sin(lambda_m) / sqrt(4 - 3 cos^2
//   lambda_m), D = |d1 x d2|, d3 = (d1 x d2) / D^2, e1 = d2 x d3, e2 = d3 x
//   d1, e3 = d1 x d2 (= D b, b the field's direction).
// The gradients are central differences of the traced mapping over
// displacements of step_km along the place's east, north and up; that of
// lambda_m is taken from the apex height, on which it depends smoothly
// (cos^2 lambda_m = (R_E + h_R) / (R_E + h_A)) where lambda_m itself goes as
// a square root near an apex at h_R. The step is 0.5 km: the differences'
// truncation goes as the step squared (against an axial dipole's closed
// form, 1e-7 of a vector at 70 degrees of latitude with 0.5 km, 1.6e-6
// with 2 km), the tracing's noise stays below 1e-8 with steps down to
// 0.25 km; e3 lies along the model's field within 1e-6 rad (a test).
#pragma once

#include <span>
#include <vector>

#include "zavik/coords/batch.h"

namespace zavik {

struct BaseVectorSet {
  // Per record: f1, f2 two each (east, north); d1 .. e3 three each (east,
  // north, up); F and D one each; NaN where the line's apex lies below h_R.
  std::vector<double> f1, f2, F, d1, d2, d3, e1, e2, e3, D;
  CoordsResult coords;  // the records' QD and apex coordinates
};

// The base vectors at the records (MJD2000 days, places; a geocentric one
// taken at its geodetic latitude, longitude and height), with request's
// line options (h_R among them), threads and use of the tables: traced
// exactly, or differenced on the tables' interpolant where they serve
// (base vectors within 1e-3 of tracing's: a test). A record outside the
// model's span throws Error naming it ("record N", counted from
// first_index).
BaseVectorSet base_vectors(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                           const CoordsRequest& request, double step_km = 0.5, std::size_t first_index = 1);

}  // namespace zavik
