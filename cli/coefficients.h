// zavik coeffs, zavik spectrum and zavik info.
#pragma once

#include <string>

#include "common.h"

namespace cli {

struct CoeffsOptions {
  std::string epoch;
  bool mjd2000 = false;
  bool have_radius = false;
  double radius = 0;  // km; default: the model's reference radius (coeffs), 6371.2 (spectrum)
  int deriv = 0;
  std::string output;
  // coeffs as a time series: --start, --end, --step, and the coefficients (--coeffs g10,g11,h11).
  std::string start, end, step, coeffs;
  // spectrum: a fitted model's covariance file, for the spectrum of the coefficients' standard deviations.
  std::string covariance;
};

int run_coeffs(const Common& common, const CoeffsOptions& options);
int run_spectrum(const Common& common, const CoeffsOptions& options);
int run_info(const Common& common);

}  // namespace cli
