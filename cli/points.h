// zavik point and zavik series: the field at records of time and place.
#pragma once

#include <string>
#include <vector>

#include "common.h"
#include "zavik/core/heights.h"
#include "zavik/workflows/records.h"

namespace cli {

// What point and series write, and how.
struct Columns : zavik::RecordColumns {
  int deriv = 0;            // > 0: the deriv-th time derivatives of X, Y, Z instead of the seven elements
  bool extrapolate = false;  // times outside the model's span: continued linearly from the nearer end
  bool rates = false;       // append the rates of the seven elements
  bool zones = false;       // append the compass zone (none, caution, blackout) of each record
  bool grid_variation = false;  // append the grid variation GV beyond 55 degrees of latitude
  std::string covariance;   // a fitted model's covariance file: append the elements' standard deviations
  bool errors = false;      // append the published error model's standard deviations (WMM2025)
  int precision = 3;        // decimals of nT values (degrees get two more)
  bool header = true;
  std::string output;       // -o FILE ("" or "-": standard output)
};

struct PointOptions {
  Columns columns;
  std::vector<std::string> files;  // none: standard input ("-" too)
  std::string records;             // a satellite product (CDF) whose records are evaluated instead
  bool keep_flagged = false;       // its data flagged not valid kept
};

struct SeriesOptions {
  Columns columns;
  std::string lat, lon;  // as typed: degrees, decimal or DMS
  bool have_height = false, have_radius = false;
  std::string height = "0", radius;  // as typed: a number, in --height-unit unless it names its own
  std::string from, to, step;
};

int run_point(const Common& common, const PointOptions& options);
int run_series(const Common& common, const SeriesOptions& options);

}  // namespace cli
