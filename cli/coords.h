// zavik coords: magnetic coordinates of records TIME LAT LON [HEIGHT]:
// quasi-dipole and apex coordinates by field-line tracing, magnetic local
// time, centred-dipole coordinates, the conjugate point, the Sun.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "common.h"
#include "points.h"

namespace cli {

struct CoordsOptions {
  Columns columns;                 // the input options of zavik point (and csv, precision, header, output)
  std::string to = "qd,mlt";       // what to give: qd, apex, mlt, dipole, conjugate, sun
  double height_ref = 110.0;       // km: modified-apex latitudes
  bool exact = false;              // trace every record (else tables where they save work)
  bool clear_cache = false;        // remove the kept tables, and end
  double map_height = std::nan("");  // km: map each place along its line to this height (NaN: no mapping)
  bool map_conjugate = false;        // map into the conjugate hemisphere (at map_height, else the record's height)
  std::vector<std::string> files;  // none: standard input
};

int run_coords(const Common& common, const CoordsOptions& options);

}  // namespace cli
