// What the steps of a fit share about its records: each datum with its
// standard deviation and knot interval, the frame of a record's X and Z,
// the field of a state at the records and the model's value of each datum.
// Internal to fit/.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "zavik/fit/fit.h"

namespace zavik::fit_detail {

[[noreturn]] void refuse(const std::string& what);  // throws Error(kInput, what)

inline constexpr int kBiasKinds = 4;  // X, Y, Z, F per station

struct Datum {
  std::size_t record;
  int component;  // FitComponentKind
  double value, sigma;
};

// Huber's weight of a residual e (in standard deviations) for the
// threshold c (0: least squares, every weight 1).
inline double huber_weight(double e, double c) { return c > 0.0 && std::fabs(e) > c ? c / std::fabs(e) : 1.0; }

// The data of the records, checked, and the knot interval of each record.
struct Collected {
  std::vector<Datum> datums;
  std::vector<int> interval;
  bool rates = false, scalars = false;
};
Collected collect(const FitData& d, const Model& m);

// The frame of a record's X and Z (and their rates): the geocentric one,
// or one turned by delta about the east axis (a place's geodetic frame):
// X' = X cos delta + Z sin delta, Z' = Z cos delta - X sin delta.
struct Frame {
  double c = 1.0, s = 0.0;
};
inline Frame frame_of(const FitData& d, std::size_t r) {
  return d.cos_delta.empty() ? Frame{} : Frame{d.cos_delta[r], d.sin_delta[r]};
}

// The field of a state at the records (geocentric X, Y, Z, nT) and, where
// there are rates, its first time derivative (nT/yr).
struct Field {
  std::vector<double> x, y, z, dx, dy, dz;
};
Field state_field(const FitData& d, const FitState& s, bool rates, int threads);

// The bias of a record's station in a component (0 where it has none).
double bias_of(const FitData& d, const FitState& s, std::size_t r, int component);

// The model's value of each datum.
std::vector<double> model_values(const FitData& d, const Collected& c, const FitState& s, const Field& f);

// The threads of a fit: its option, else the default count.
int thread_count(const FitOptions& o);

}  // namespace zavik::fit_detail
