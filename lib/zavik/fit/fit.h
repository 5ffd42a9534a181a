// Spline models fitted to data of the field: regularised, robust least
// squares for the B-spline coefficients of every Gauss coefficient, with
// block-banded normal equations (a record touches the `order` basis
// functions of its knot interval only) assembled by BLAS and solved by
// LAPACK's banded Cholesky factorisation.
//
// Vector components are linear in the coefficients; the intensity F is
// linearised about the current model, F ~ B0.B/|B0|, and the fit iterates
// (Gauss-Newton, in the same loop as the Huber weights). Observatory
// records carry a constant crustal bias per station and component, which
// is estimated with the model; records of secular variation are fitted
// through the first time derivative of the splines.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "zavik/model/spline_model.h"

namespace zavik {

// The kinds of datum: X (north), Y (east), Z (down), F in nT, and the rates
// dX, dY, dZ in nT/yr, each in its record's frame (FitData::cos_delta).
enum FitComponentKind { kFitX, kFitY, kFitZ, kFitF, kFitDX, kFitDY, kFitDZ, kFitKinds };
extern const char* const kFitComponentNames[kFitKinds];  // "X" ... "dZ"

// Records of a fit: MJD2000 day, geocentric radius (km), co-latitude and
// longitude (degrees), and any of X, Y, Z, F (nT; NaN: not in the record),
// each with a standard deviation in nT (an empty vector: 1 nT for all). F
// is used only where the record lacks one of X, Y, Z (else it is their
// norm). An empty f: no scalar data.
//
// rate (empty: none): records with rate[r] != 0 hold secular variation:
// x, y, z are dX/dt, dY/dt, dZ/dt in nT/yr (f unused).
// station (empty: none): the observatory of each record, 0 .. stations-1,
// or -1 for none; every station and component that has data (rates
// excepted) gets a bias.
struct FitData {
  std::vector<double> mjd, radius_km, colat_deg, lon_deg;
  std::vector<double> x, y, z, f;
  std::vector<double> sx, sy, sz, sf;
  std::vector<unsigned char> rate;
  std::vector<int> station;
  // The frame of each record's X and Z (and dX, dZ): empty, the geocentric
  // frame; else the frame turned by delta about the east axis (a place's
  // geodetic frame, delta the geodetic minus the geocentric latitude), in
  // which X' = X cos delta + Z sin delta and Z' = Z cos delta - X sin delta.
  // A record with one of X' and Z' alone is one datum in that frame; a
  // station's biases are in the frame of its records.
  std::vector<double> cos_delta, sin_delta;
  std::vector<std::string> station_names;  // stations in index order (their count is the number of stations)
  std::size_t size() const { return mjd.size(); }
  int stations() const { return static_cast<int>(station_names.size()); }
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
  int max_iter = 20;      // solutions at most
  // The band of the coefficients' posterior covariance in the result: the
  // inverse of the normal equations (and regularisation) at the solution,
  // within the B-splines' band (FitResult::covariance_band).
  bool covariance = false;
  const Model* start = nullptr;  // the model the first linearisation and weights come from (nullptr: none)
  int threads = 0;               // for the assembly and the residuals (0: the default count)
  // Called after each solution with its number and the weighted misfit of
  // the model before it (-1 for the first).
  std::function<void(int iteration, double misfit)> progress;
  // Called on the calling thread as the normal equations are assembled,
  // with the share of the data done (0 to 1), so that a long first
  // solution shows its progress.
  std::function<void(double share)> assembly;
};

// Knots every step_years (of 365.25 days) from t0 to t1 (MJD2000 days; the
// span is widened to whole steps), the ends repeated order times.
std::vector<double> fit_knots(double t0_mjd, double t1_mjd, double step_years, int order);

struct FitComponent {
  long count = 0;               // data used
  double rms = 0.0;             // of the residuals, nT (nT/yr for rates)
  double weighted_rms = 0.0;    // of the residuals over their standard deviations, with the final weights
  double mean = 0.0;            // residual
};

// A station's bias in one component (nT), with its standard error from the
// inverse of the normal equations (the data's standard deviations taken as
// given).
struct FitBias {
  int station = 0;
  int component = 0;  // kFitX .. kFitF
  double value = 0.0, error = 0.0;
};

// A model with the biases of the stations: bias[station * 4 + component]
// (nT; 0 where a station has no data of a component).
struct FitState {
  Model model;
  std::vector<double> bias;
};

struct FitResult {
  Model model;
  int iterations = 0;  // solutions of the normal equations
  std::array<FitComponent, kFitKinds> components;
  std::vector<FitBias> biases;
  // Their covariance (nT^2), biases.size() squared, row-major in the order
  // of biases: the inverse of the normal equations' Schur complement, the
  // data's standard deviations taken as given.
  std::vector<double> bias_covariance;
  // With FitOptions::covariance: the band of the coefficients' posterior
  // covariance (nT^2) at the solution (the normal equations about the final
  // state, with its final weights, and the regularisation), in the order
  // parameter = basis * ncoef + q (q the model's coefficient index) and
  // LAPACK's lower band storage of half-width covariance_kd: entry (i, j),
  // i >= j, at (i - j) + j * (covariance_kd + 1).
  std::vector<double> covariance_band;
  int covariance_kd = 0;
  // Per datum, in the order of the records and within a record X, Y, Z, F
  // (those used; dX, dY, dZ for rates): the record, the component,
  // observed minus model and the final Huber weight.
  std::vector<std::size_t> record;
  std::vector<int> component;
  std::vector<double> residual, weight;
};

// The fit. Throws Error (kInput) for options that do not make a model, and
// for a system that cannot be solved, with the reason and a hint: a knot
// interval without data, fewer data than parameters, a matrix that is not
// positive definite, scalar data alone without a starting model.
FitResult fit_model(const FitData& data, const FitOptions& options);

// Records a block at a time, each pass from the first block again, for
// fits of more records than memory holds: a fit over blocks holds one
// block and the normal equations whatever the records' count, reading
// the records again in every iteration.
class FitBlocks {
 public:
  virtual ~FitBlocks() = default;
  // The next block of records (every block's station_names the fit's
  // stations, in one order); false once the pass is over, after which the
  // next call begins a new pass from the first block.
  virtual bool next(FitData& block) = 0;
};

// fit_model over blocks: the same checks, iterations, solutions and
// report, the sums of the misfit, the normal equations and the residuals'
// statistics taken block by block (one block gives fit_model's result to
// the bit). The result's per-datum vectors stay empty: report_block, when
// given, receives each block with its own report (record numbers within
// the block) after the fit.
FitResult fit_model_blocks(FitBlocks& blocks, const FitOptions& options,
                           const std::function<void(const FitData&, const FitResult&)>& report_block = {});

// The checks fit_model makes before anything of the system's size is
// made: the normal equations must fit in the memory this process may use
// (the machine's, or its address-space limit), and without regularisation
// the data must be at least as many as the parameters. Throws Error
// (kInput) with the size needed, or the counts.
void fit_check_size(const FitData& data, const FitOptions& options);

// The regularisation's core-surface norm of a model on its own knots:
// sum over degrees of (n+1)^2/(2n+1) (a/c)^(2n+4) times, over its Gauss
// coefficients, the integral over the span of the square of their deriv-th
// time derivative (per year), from the B-splines' Gram matrix by
// Gauss-Legendre quadrature. c = 3485 km.
double core_smoothness(const Model& model, int deriv);

// The pieces of fit_model, for fits whose data are spread over processes
// (the normal equations of each share of the records are summed, then
// solved in one place).

// The normal equations of a share of the records, in the fit's parameter
// order (B-spline basis-major, Gauss coefficients within, then the biases):
// the band in LAPACK's lower band storage (column-major, kd + 1 rows), the
// border between the model and the biases (column j at j * n), and the
// biases' own block (dense, column-major).
struct FitSystem {
  int n = 0, kd = 0, nbias = 0;
  std::vector<double> band, rhs, border, corner, rhs_bias;
  std::vector<long> per_interval;  // data in each knot interval
  long data = 0, scalar_left = 0;  // data; scalar data left out (no model to linearise about)
  // Adds another share's equations (of the same layout).
  void add(const FitSystem& other);
};

// An empty model of the fit's layout (all coefficients 0), checked.
Model fit_layout(const FitOptions& options);

// The equations of the records about `about` (its residuals give the Huber
// weights and its field the linearisation of F; nullptr: weights 1 and F
// left out).
FitSystem fit_normal_equations(const FitData& data, const FitOptions& options, const FitState* about);

// The weighted misfit of a state: the sum over the data of w e^2, e the
// residual over its standard deviation and w its Huber weight.
double fit_misfit(const FitData& data, const FitOptions& options, const FitState& state);

// Solves the summed equations with the regularisation added: the new
// state, and the biases' standard errors when bias_errors is given (per
// bias, station * 4 + component; NaN for biases without data) and their
// covariance when bias_covariance is given (that count squared, row-major;
// NaN likewise).
// coefficient_band, when given: the band of the coefficients' posterior
// covariance (selected_inverse.h), the biases' share included by the Schur
// complement, in the fit's parameter order (parameter basis * ncoef + q) and
// LAPACK's lower band storage (half-width order * ncoef - 1).
FitState fit_solve(const FitSystem& system, const FitOptions& options, int stations,
                   std::vector<double>* bias_errors = nullptr, std::vector<double>* bias_covariance = nullptr,
                   std::vector<double>* coefficient_band = nullptr);

// Whether the fit iterates: Huber weights, or scalar data.
bool fit_iterates(const FitData& data, const FitOptions& options);

// True when the weighted misfit has settled (relative change 1e-4).
bool fit_converged(double previous, double misfit);

// The result of a final state: residuals, weights and misfits.
// bias_covariance: fit_solve's (empty: none reported).
FitResult fit_report(const FitData& data, const FitOptions& options, const FitState& state,
                     const std::vector<double>& bias_errors, int iterations,
                     const std::vector<double>& bias_covariance = {});

}  // namespace zavik
