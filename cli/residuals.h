// zavik residuals: observatory records (IAGA-2002 files) against a model,
// record by record or as calendar means, and the observatories' secular
// variation against the model's.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "common.h"

namespace cli {

struct ResidualsCommand {
  std::string mean;     // minute, hour, day, month, year; empty: every record
  bool sv = false;      // annual differences of monthly means
  bool csv = false;     // comma-separated
  bool header = true;   // the column line
  int precision = 3;    // decimals of nT (D in degrees: two more)
  std::string output;   // -o; empty: standard output
  std::string summary;  // the residual table; empty: standard error
  double declination_base = std::nan("");  // degrees east; NaN: the files' own only
  std::string station_coords;  // LAT/LON/ELEV replacing the files'; empty: theirs
  std::string channels, data_type;  // miniSEED files: the channels' components; the data type
  bool keep_flagged = false;        // satellite products: keep the data flagged not valid
  std::vector<std::string> files;
};

int run_residuals(const Common& common, const ResidualsCommand& options);

}  // namespace cli
