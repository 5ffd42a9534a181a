// Spline models fitted to vector data of the field: regularised, robust
// least squares for the B-spline coefficients of every Gauss coefficient,
// with block-banded normal equations (a record touches the `order` basis
// functions of its knot interval only) assembled by BLAS and solved by
// LAPACK's banded Cholesky factorisation.
#pragma once

#include <string>
#include <vector>

#include "zavik/spline_model.h"

namespace zavik {

// Records of a fit: MJD2000 day, geocentric radius (km), co-latitude and
// longitude (degrees), and any of X (north), Y (east), Z (down) in nT in
// the geocentric frame (NaN: not in the record), each with a standard
// deviation in nT (an empty vector: 1 nT for all).
struct FitData {
  std::vector<double> mjd, radius_km, colat_deg, lon_deg;
  std::vector<double> x, y, z;
  std::vector<double> sx, sy, sz;
};

struct FitOptions {
  int nmin = 1, nmax = 0;
  int order = 6;              // B-spline order in time
  std::vector<double> knots;  // years of 365.25 days from MJD2000 0, ends repeated order times (fit_knots)
  // Regularisation weights (0: none), each a quadratic form of the mean over
  // the core surface (3485 km) of B_r^2 (or of its time derivatives):
  double lambda_t = 0.0;  // times the integral over the span of (d^J B_r/dt^J)^2, J = smooth_deriv
  int smooth_deriv = 3;
  double lambda_e = 0.0;  // times (d^2 B_r/dt^2)^2 at the two ends of the span
  double lambda_s = 0.0;  // times the time average of B_r^2 over the span
  double huber = 1.5;     // Huber's constant; 0 or below: plain least squares
  int max_iter = 20;      // reweighting iterations at most
};

// Knots every step_years (of 365.25 days) from t0 to t1 (MJD2000 days; the
// span is widened to whole steps), the ends repeated order times.
std::vector<double> fit_knots(double t0_mjd, double t1_mjd, double step_years, int order);

struct FitComponent {
  long count = 0;               // data used
  double rms = 0.0;             // of the residuals, nT
  double weighted_rms = 0.0;    // of the residuals over their standard deviations times the final weights
  double mean = 0.0;            // residual, nT
};

struct FitResult {
  Model model;
  int iterations = 0;
  FitComponent x, y, z;
  // Per datum, in the order of the records and within a record X, Y, Z
  // (those present): observed minus model (nT) and the final Huber weight.
  std::vector<double> residual, weight;
};

// The fit. Throws Error (kInput) for options that do not make a model, and
// for a system that cannot be solved, with the reason and a hint: a knot
// interval without data, fewer data than parameters, a matrix that is not
// positive definite.
FitResult fit_model(const FitData& data, const FitOptions& options);

// The regularisation's core-surface norm of a model on its own knots:
// sum over degrees of (n+1)^2/(2n+1) (a/c)^(2n+4) times, over its Gauss
// coefficients, the integral over the span of the square of their deriv-th
// time derivative (per year), from the B-splines' Gram matrix by
// Gauss-Legendre quadrature. c = 3485 km.
double core_smoothness(const Model& model, int deriv);

}  // namespace zavik
