// Magnetic coordinates of many records at once, on the pool's threads:
// each record its epoch (the field formed once per run of equal epochs on
// each thread), its place, and what is asked of it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zavik/coords/field_line.h"

namespace zavik {

enum class TableUse { kNever, kWhereCheaper, kAlways };

struct CoordsRequest {
  bool apex = false;       // QD, modified-apex latitude, apex longitude and height, MLT
  bool dipole = false;     // centred-dipole latitude and longitude
  bool conjugate = false;  // the conjugate point at the record's own height
  bool sun = false;        // the Sun's declination, right ascension, hour angle, azimuth, zenith
  LineOptions lines;
  int threads = 0;  // as run_on_workers (0: the default count)
  // QD and apex coordinates from tables of the mapping (qd_table.h),
  // tracing where a table has no value: never (every record traced), where
  // the tables cost less than tracing the records they serve (records are
  // grouped by epoch bucket, and a group takes tables when it holds at
  // least twice as many records as the traces its levels not yet kept
  // would take), or always.
  TableUse tables = TableUse::kNever;
};

// Per record (NaN where a line is open or a value undefined); the vectors
// of what was not asked stay empty.
struct CoordsResult {
  std::vector<double> qd_lat, qd_lon, ma_lat, apex_height, mlt;
  std::vector<double> mlat, mlon;
  std::vector<double> conj_lat, conj_lon;
  std::vector<double> sun_dec, sun_ra, sun_ha, sun_az, sun_zen;
};

// The records: MJD2000 days, and places (geodetic, or geocentric latitude
// and radius). A record outside the model's span throws Error naming it
// ("record N", counted from first_index) after the others are done.
CoordsResult magnetic_coordinates(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                                  const CoordsRequest& request, std::size_t first_index = 1);

}  // namespace zavik
