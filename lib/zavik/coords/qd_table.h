// A fast path for the QD coordinates of many records of one model: the
// mapping tabulated on a grid of geodetic latitude and longitude (2
// degrees, latitudes within 75 degrees) at heights every 50 km, each height
// (a level) built by exact tracing on all cores, and interpolated: bicubic
// (Catmull-Rom) in latitude and longitude, linear in height. Against
// tracing on IGRF-14 (40,000 random places, heights 0 to 120 km): QD
// latitude within 0.01 degrees (0.008 at worst, by the magnetic equator,
// where the mapping's third derivative jumps), QD longitude as a distance
// (times cos QD latitude) within 0.005. Records beyond 75 degrees of
// geodetic latitude (where the grid's longitudes crowd) and beyond 80
// degrees of QD latitude (by the dip poles) are traced.
//
// A level costs 14,580 traces; it is built once per model, epoch bucket
// and height, kept for the process and in the cache folder (qd_cache.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zavik/coords/field_line.h"

namespace zavik {

inline constexpr double kQdTableStepDeg = 2.0;
inline constexpr double kQdTableLevelKm = 50.0;
inline constexpr double kQdTableLatLimitDeg = 90.0;
// Epoch buckets: a record takes the tables of its 0.1-year bucket, made at
// the bucket's middle (the QD coordinates move less than 0.003 degrees in
// half a bucket).
inline constexpr double kQdTableBucketYears = 0.1;

// The mapping at one height on the grid, as the unit vector of the QD
// place (x = cos(QD lat) cos(QD lon), y = cos(QD lat) sin(QD lon), z =
// sin(QD lat)): smooth across the longitude's wrap and through a dip pole,
// where the angles are not. Rows of latitude from lat0_deg, nlon
// longitudes from -180 degrees each; NaN where the line is open.
struct QdLevel {
  double height_km = 0, lat0_deg = 0, lat_limit_deg = kQdTableLatLimitDeg;
  int nlat = 0, nlon = 0;
  std::vector<double> x, y, z;

  // The grid of a level whose lookups reach lat_limit_deg, not yet traced.
  static QdLevel grid(double height_km, double lat_limit_deg);
  // The level traced on `threads` of the pool (0: the default count).
  static QdLevel trace(const EpochField& field, double height_km, const LineOptions& lines, int threads,
                       double lat_limit_deg = kQdTableLatLimitDeg);
  std::size_t nodes() const { return static_cast<std::size_t>(nlat) * static_cast<std::size_t>(nlon); }
  // The interpolated values at a place; false beyond the lookups' limit or
  // where the stencil touches an open line.
  bool at(double lat_deg, double lon_deg, double& vx, double& vy, double& vz) const;

 private:
  // The sum over a width x width stencil from row i and column j (less one
  // for the cubic's), rows across a pole taken on the opposite meridian.
  bool interpolate(int i, int j, const double* wi, const double* wj, int width, double& vx, double& vy,
                   double& vz) const;
};

// QD latitude and longitude at a height between two levels; false where
// either level has no value or beyond 89.4 degrees of QD latitude.
bool qd_between(const QdLevel& below, const QdLevel& above, double lat_deg, double lon_deg, double height_km,
                double& qd_lat_deg, double& qd_lon_deg);

// One epoch's levels over the heights that bracket [low_km, high_km].
class QdTable {
 public:
  QdTable(const EpochField& field, double low_km, double high_km, const LineOptions& lines, int threads,
          double lat_limit_deg = kQdTableLatLimitDeg);
  bool lookup(double lat_deg, double lon_deg, double height_km, double& qd_lat, double& qd_lon) const;

 private:
  std::vector<QdLevel> levels_;
};

// The levels of a model by epoch bucket, for one run over many records:
// prepared (from the process's store, the cache folder, or traced) before
// the lookups, which are then safe on any number of threads.
class QdTables {
 public:
  QdTables(const Model& model, const LineOptions& lines, int threads);
  static long long bucket_of(double mjd);
  // The level at or below a height (heights at or above kLowestLineHeightKm).
  static int level_below(double height_km);
  // Traces that preparing levels first..last (and last + 1) of a bucket
  // would take: none for the levels already kept.
  std::size_t cost(long long bucket, int first_level, int last_level) const;
  void prepare(long long bucket, int first_level, int last_level);
  // A record's QD coordinates from prepared levels; false where they have
  // no value (trace it).
  bool lookup(long long bucket, double lat_deg, double lon_deg, double height_km, double& qd_lat,
              double& qd_lon) const;

 private:
  const QdLevel* level(long long bucket, int k) const;
  const Model& model_;
  LineOptions lines_;
  int threads_;
  std::string key_;  // the model's content and the tracing's options
  std::map<std::pair<long long, int>, std::shared_ptr<const QdLevel>> levels_;
};

}  // namespace zavik
