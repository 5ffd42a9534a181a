// zavik fit: a spline model fitted to records of the field, written as an
// SHC file.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "common.h"
#include "zavik/core/heights.h"

namespace cli {

struct FitCommand {
  int nmax = 0, nmin = 1, order = 6;
  double knot_step = 0.0;  // years; 0: --knots
  std::string span;        // T0/T1
  std::string knots;       // a file of knots (decimal years or, with --mjd2000, days), one or more a line
  double lambda_t = 0.0, lambda_end = 0.0, lambda_s = 0.0;
  int smooth_deriv = 3;
  std::string huber = "1.5";  // a number, or "off"
  int max_iter = 20;
  bool geocentric = false, mjd2000 = false;
  zavik::HeightUnit height_unit = zavik::HeightUnit::kKm;  // --height-unit
  std::string station_coords;  // LAT/LON/ELEV of the stations of IAGA-2002 files, as residuals takes it
  std::string channels, data_type;  // miniSEED files: the channels' components; the data type
  bool keep_flagged = false;        // satellite products: keep the data flagged not valid
  bool height_unit_stated = false;
  std::string residuals;
  std::string covariance;     // the band of the coefficients' posterior covariance, NetCDF; empty: none
  bool scale_errors = false;  // that covariance times s^2, the weighted misfit per degree of freedom
  double declination_base = std::nan("");  // of IAGA-2002 files with a relative D or E; NaN: the files' own only
  std::string start_model;  // the model F is first linearised about
  std::string output;
  // Records per block when the records files are read again in every
  // iteration (0: only when they exceed kStreamBytes, in blocks of
  // kBlockRecords).
  long block_records = 0;
  std::vector<std::string> files;
  std::string command_line;  // for the file's comment lines
};

int run_fit(const Common& common, const FitCommand& options);

}  // namespace cli
