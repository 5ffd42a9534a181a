// The field at many scattered points, each with its own epoch: Gauss
// coefficients from per-interval tables, then a synthesis of four points at
// a time in vector lanes, on the threads of the process pool.
#pragma once

#include <cstddef>
#include <span>
#include <cstdint>
#include <memory>
#include <vector>

#include "zavik/core/bspline.h"
#include "zavik/model/spline_model.h"
#include "zavik/synthesis/ring_sums.h"

namespace zavik {

// Points of the geocentric frame, one entry each per point: MJD2000 days
// (days from 2000-01-01 00:00 UTC), radius (km from the Earth's centre,
// above 0), co-latitude and longitude (degrees; any longitude).
struct GeocentricPoints {
  std::span<const double> mjd, radius_km, colat_deg, lon_deg;
};

// The field's components at each point: X (north, -theta), Y (east,
// phi), Z (down, -r), nT (per year^deriv).
struct FieldOut {
  std::span<double> x, y, z;
};

// How a run goes: threads as run_on_workers (0: the default count), and
// the number of the first point in messages.
struct RunOptions {
  int threads = 0;
  std::size_t first_index = 1;
};

class PointEngine {
 public:
  // For one model, derivative order, truncation and span rule. The engine
  // keeps its own tables of the model's coefficients and its frame (knots,
  // span, radius: model_frame), so the model need not outlive it.
  PointEngine(const Model& model, const Evaluation& options);
  // Its interval finder refers to its own copy of the knots: not copied.
  PointEngine(const PointEngine&) = delete;
  PointEngine& operator=(const PointEngine&) = delete;

  int nmax() const { return nmax_; }
  const Model& model() const { return model_; }  // the frame, without coefficients
  const Evaluation& options() const { return options_; }

  // X (north), Y (east), Z (down) in nT (per year^deriv), the geocentric
  // frame, at the points (out: one of each per point, spans as long as the
  // points'). Every point is checked before any is evaluated: a position
  // that is not finite, a radius not above 0, a field that overflows (a
  // radius too small) or a time outside the span throws Error naming the
  // point ("point N", N counted from run.first_index); spans of unequal
  // lengths throw Error. The results agree with the plain evaluation of the
  // model to 1e-12 of the field (as the tests assert).
  void evaluate(const GeocentricPoints& points, const FieldOut& out, const RunOptions& run = {}) const;

  // Checks one point as evaluate() does; throws Error naming it.
  void check_point(double mjd, double radius_km, double colat_deg, double lon_deg, std::size_t index) const;

 private:
  void evaluate_range(std::size_t begin, std::size_t end, const double* mjd, const double* radius_km,
                      const double* colat_deg, const double* lon_deg, double* x, double* y, double* z) const;
  // The field of rings' coefficients at the points begin + order[k] into
  // x, y, z (added to them with add).
  // The points begin .. begin+count-1 in the order of their knot intervals
  // (stable), with each point's interval and its time (years) from the
  // origin of its table.
  void order_by_interval(std::size_t begin, std::size_t count, const double* mjd, std::vector<std::uint32_t>& order,
                         std::vector<int>& interval, std::vector<double>& tau) const;
  // High degree: the points one by one, by the extended-range sums.
  void high_degree_points(std::size_t begin, std::size_t count, int nmax, const std::vector<int>& interval,
                          const std::vector<double>& tau, const double* radius_km, const double* colat_deg,
                          const double* lon_deg, double* x, double* y, double* z) const;
  void ring_points(const RingSums& rings, std::size_t begin, const std::vector<std::uint32_t>& order,
                   const double* radius_km, const double* colat_deg, const double* lon_deg, double* x, double* y,
                   double* z, bool add) const;

  Model model_;  // the model's frame (model_frame)
  Evaluation options_;
  int nmax_ = 0, order_ = 0;
  // Degrees 1..nvary_ vary in time: ngauss_ of their coefficients in each
  // table row; those above are constant, once in fixed_ (synthesis layout,
  // to nmax_; empty when none is).
  int nvary_ = 0, ngauss_ = 0;
  std::vector<double> fixed_;
  // For each knot interval l (and the two Taylor expansions): terms_ rows of ngauss coefficients, the
  // powers 0 .. terms_-1 of the time since knot l of the (derivative of
  // the) Gauss coefficients, in the synthesis layout (degree 1 first, zeros
  // below nmin).
  int terms_ = 0;
  int taylor_ = -1;  // order of the Taylor extrapolation (tables nbasis and nbasis+1), -1: none
  double smallest_radius_ = 0.0;  // km
  IntervalFinder intervals_;      // on the model's knots
  std::vector<double> table_;
  // Recursion coefficients, index legendre_index(n, m): (2n-1)/sqrt(n^2-m^2),
  // sqrt((n-1)^2-m^2)/sqrt(n^2-m^2) and sqrt(n^2-m^2); sectoral factors
  // f_m per m, then per n -sqrt(n(n+1)/2), of dP(n,0)/dtheta = that P(n,1).
  std::vector<double> rec_a_, rec_b_, rec_e_, sectoral_;
  std::vector<double> order1_;  // sqrt((n-1)(n+2))/2: dP(n,1)/dtheta from P(n,0) and P(n,2)
  // From kExtendedRangeDegree on, the per-order sums of four points at a
  // time in lanes, shared by copies of the engine: of a static model (the
  // coefficients of table row ring_interval_), or of the static degrees
  // above nvary_ (static_rings_; the lane synthesis takes degrees 1 to
  // lane_nmax_ = nvary_).
  std::shared_ptr<const RingSums> rings_, static_rings_;
  int ring_interval_ = -1;
  int lane_nmax_ = 0;
};

}  // namespace zavik
