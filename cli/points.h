// zavik point and zavik series: the field at records of time and place.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace cli {

// What point and series write, and how.
struct Columns {
  bool geocentric = false;  // positions: geocentric latitude and radius (km) instead of geodetic height
  bool mjd2000 = false;     // times: days since 2000-01-01T00:00
  int deriv = 0;            // > 0: the deriv-th time derivatives of X, Y, Z instead of the seven elements
  bool rates = false;       // append the rates of the seven elements
  int precision = 3;        // decimals of nT values (degrees get two more)
  bool csv = false;
  bool header = true;
  std::string output;       // -o FILE ("" or "-": standard output)
};

struct PointOptions {
  Columns columns;
  std::vector<std::string> files;  // none: standard input ("-" too)
};

struct SeriesOptions {
  Columns columns;
  double lat = 0, lon = 0;
  bool have_height = false, have_radius = false;
  double height = 0, radius = 0;
  std::string from, to, step;
};

int run_point(const Common& common, const PointOptions& options);
int run_series(const Common& common, const SeriesOptions& options);

}  // namespace cli
