// A fast path for the QD coordinates of many records of one model: the
// mapping tabulated on a grid of geodetic latitude and longitude (2
// degrees, pole to pole) at heights every 50 km, each height (a level)
// built by exact tracing on all cores, and interpolated: bicubic
// (Catmull-Rom) in latitude and longitude, quadratic in height (through
// three levels), on the unit vector of the QD place. Against tracing on
// IGRF-14 (IGRF-14, 2020.5, 20,000 random places on the sphere at 0-40 km):
// QD latitude within 0.003 degrees, of which 0.0022 from the epoch
// bucket's width; QD longitude as a distance (times cos QD latitude)
// within 0.003. Records by a dip pole whose cell touches an open line
// (QD latitude beyond 89.4 degrees) are traced.
//
// A level costs 16,380 traces; it is built once per model, epoch bucket
// and height, kept for the process and in the cache folder (qd_cache.h).
#pragma once

#include <cstdint>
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
// Epoch buckets: a record takes the tables of its 0.02-year (7.3-day)
// bucket, made at the bucket's middle. The QD coordinates move by up to
// some 0.22 degrees a year (IGRF-14 about 2020, by the magnetic equator
// over Brazil, where it moves fastest): 0.0022 degrees in half a bucket.
inline constexpr double kQdTableBucketYears = 0.02;

// The nodes and weights of a place's interpolation on a level's grid.
struct QdStencil {
  std::size_t node[16];
  double cubic[16], linear[16];  // bicubic weights; bilinear on the inner cell
};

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
  // The bicubic stencil of a place on the grid (the same on every level);
  // false beyond the lookups' limit.
  bool stencil(double lat_deg, double lon_deg, QdStencil& st) const;
  // The interpolated vector at a stencil: bicubic, or, where the stencil
  // reaches an open line, bilinear on its inner cell; false where that too
  // touches one.
  bool sum(const QdStencil& st, double v[3]) const;
};

// QD latitude and longitude at a height between the first two of three
// consecutive levels, quadratic in height; false where a level has no
// value or beyond 89.4 degrees of QD latitude.
bool qd_across(const QdLevel* const levels[3], double lat_deg, double lon_deg, double height_km, double& qd_lat_deg,
               double& qd_lon_deg);

// One epoch's levels over the heights from low_km to high_km (and the two
// levels above the last they reach).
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
  // Traces that preparing levels first..last (and the two above) of a bucket
  // would take: none for the levels already kept; counted only until it
  // passes `enough`.
  std::size_t cost(long long bucket, int first_level, int last_level, std::size_t enough = SIZE_MAX) const;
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
