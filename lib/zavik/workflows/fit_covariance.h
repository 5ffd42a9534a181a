// How well a fitted model is known, kept beside it and used again: the
// band of the coefficients' posterior covariance written as a NetCDF file
// (CF-style attributes, a layout naming every parameter), read back, and
// propagated to the standard deviations of the field's elements at places
// and times.
#pragma once

#include <string>
#include <vector>

#include "zavik/fit/fit.h"
#include "zavik/model/spline_model.h"

namespace zavik {

// A model's coefficient covariance within the B-splines' band: parameter
// p = basis * ncoef + q (q the model's coefficient index), entry (i, j),
// i >= j, at (i - j) + j * (kd + 1), nT^2. The model's frame (degrees,
// order, knots, origin, radius) is kept with it, so that a covariance is
// only used with the model it belongs to.
struct CoefficientCovariance {
  std::vector<double> band;
  int kd = 0, nbasis = 0, ncoef = 0;
  int nmin = 1, nmax = 0, order = 0;
  std::vector<double> knots;
  double origin_mjd = 0.0, radius_km = 0.0;
  double error_scale = 1.0;  // the factor the band was multiplied by (s^2; 1: sigma as stated)
  std::vector<std::string> bias_names;  // "STATION X", ...
  std::vector<double> bias_values, bias_covariance;  // nT; nT^2, row-major
};

// s^2: the weighted misfit per degree of freedom (data less parameters and
// biases). Throws Error (kInput) when no degree of freedom is left.
double fit_error_scale(const FitResult& result);

// The covariance of a fit's result (which must hold the band), scaled by
// scale; stations: the names of the records' stations.
CoefficientCovariance fit_covariance(const FitResult& result, const std::vector<std::string>& stations, double scale);

// Written as NetCDF-4 through a temporary file renamed into place: throws
// Error (kResource) when it cannot be written.
void write_covariance_file(const std::string& path, const CoefficientCovariance& c);
// Read back; throws Error (kInput) naming the file for one that is not a
// covariance file of this layout or whose sizes disagree.
CoefficientCovariance read_covariance_file(const std::string& path);

// Throws Error (kInput) when the covariance is not of this model (its
// degrees, order or knots differ).
void check_covariance_of(const CoefficientCovariance& c, const Model& model, const std::string& path);

// The standard deviations of X, Y, Z, H, F (nT), D and I (degrees) at a
// geocentric point, X and Z in the frame turned by (cos_delta, sin_delta)
// (a geodetic record's: X' = X cos - Z sin ...; 1, 0: geocentric), from
// the field's values there (x, y, z in that frame) and the covariance,
// first order in the coefficients (exact for X, Y, Z; H, F, D, I
// linearised about the model's values).
void element_errors(const CoefficientCovariance& c, double mjd, double radius_km, double colat_deg, double lon_deg,
                    double cos_delta, double sin_delta, double x, double y, double z, double out[7]);

// The covariance of the Gauss coefficients themselves at one time (ncoef x
// ncoef, row-major, nT^2): sum_ij b_i b_j C_ij over the B-splines alive
// there. Many places at one time (a grid) share it.
struct TimeCovariance {
  int nmin = 1, nmax = 0, ncoef = 0;
  double radius_km = 0.0;
  std::vector<double> c;
};
// deriv: of the coefficients' deriv-th time derivative (per year^deriv).
TimeCovariance covariance_at(const CoefficientCovariance& c, double mjd, int deriv = 0);
// element_errors of a place at that time. Of a covariance of the first
// time derivative, the errors of the rates dX .. dI, the rates of H, F, D
// and I linearised with the field held at its values x, y, z (its own
// error enters them only to second order).
void element_errors(const TimeCovariance& c, double radius_km, double colat_deg, double lon_deg, double cos_delta,
                    double sin_delta, double x, double y, double z, double out[7]);

// The variances (nT^2 per year^(2 deriv)) of the model's Gauss
// coefficients at a time, in the model's coefficient layout:
// sum_ij b_i b_j C[(i, q), (j, q)] over the B-splines alive there.
std::vector<double> coefficient_variances(const CoefficientCovariance& c, double mjd, int deriv = 0);

// The WMM2025 error model (NOAA NCEI, "WMM Accuracy, Limitations, and
// Error Model", for the model's five years against measurements near the
// surface, crustal and disturbance fields included): one standard
// deviation of X 137, Y 89, Z 141, H 133, F 138 nT, I 0.20 degrees, and
// D sqrt(0.26^2 + (5417 nT / H)^2) degrees. s: sX .. sI, of a place where
// the model's H is h (nT).
void wmm2025_errors(double h, double s[7]);
// The model is the WMM2025 (WMM coefficients of epoch 2025.0).
bool has_wmm2025_error_model(const Model& model);

}  // namespace zavik
