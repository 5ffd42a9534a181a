#include "zavik/coords/batch.h"

#include "textio/writer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <memory>

#include "workers/workers.h"
#include "zavik/coords/qd_table.h"
#include "zavik/coords/sun.h"
#include "zavik/core/error.h"

namespace zavik {

namespace {

// The records' geodetic places, grouped by epoch bucket: the records a
// table may serve (within its latitudes, at a height it holds) and the
// levels they need.
struct BucketGroup {
  std::vector<std::size_t> records;
  int first_level = 0, last_level = 0;
};

void table_coordinates(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                       const CoordsRequest& q, CoordsResult& out, std::vector<char>& from_table) {
  const std::size_t n = mjd.size();
  std::vector<double> lat(n), lon(n), height(n);
  std::map<long long, BucketGroup> groups;
  for (std::size_t r = 0; r < n; ++r) {
    const Vec3 pos = place_position(places[r], &height[r]);
    lat[r] = places[r].lat_deg;
    lon[r] = places[r].lon_deg;
    if (places[r].geocentric) geodetic_of_point(pos, lat[r], lon[r], height[r]);
    if (!(std::fabs(lat[r]) <= kQdTableLatLimitDeg) || !(height[r] >= kLowestLineHeightKm) ||
        !(height[r] < 1e5) || !std::isfinite(mjd[r]))
      continue;
    const int k = QdTables::level_below(height[r]);
    auto [it, added] = groups.try_emplace(QdTables::bucket_of(mjd[r]));
    BucketGroup& g = it->second;
    if (added) g.first_level = g.last_level = k;
    g.first_level = std::min(g.first_level, k);
    g.last_level = std::max(g.last_level, k);
    g.records.push_back(r);
  }
  QdTables tables(model, q.lines, q.threads);
  std::vector<std::size_t> served;
  std::vector<long long> bucket_of_record(n, 0);
  for (auto& [bucket, g] : groups) {
    if (q.tables == TableUse::kWhereCheaper &&
        g.records.size() < 2 * tables.cost(bucket, g.first_level, g.last_level, g.records.size() / 2))
      continue;  // tracing the group's records costs less
    try {
      tables.prepare(bucket, g.first_level, g.last_level);
    } catch (const Error&) {
      continue;  // the records' own tracing says what is wrong
    }
    for (std::size_t r : g.records) {
      served.push_back(r);
      bucket_of_record[r] = bucket;
    }
  }
  if (served.empty()) return;
  const int want = q.threads > 0 ? q.threads : zavik_30::worker_count();
  const std::size_t m = served.size();
  const int workers = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(want), m / 4096 + 1)));
  zavik_30::run_on_workers(workers, [&](int w, int count) {
    for (std::size_t i = m * w / count; i < m * (w + 1) / count; ++i) {
      const std::size_t r = served[i];
      double ql, qo;
      if (!tables.lookup(bucket_of_record[r], lat[r], lon[r], height[r], ql, qo)) continue;
      from_table[r] = 1;
      out.qd_lat[r] = ql;
      out.qd_lon[r] = qo;
      const double c = std::cos(ql * M_PI / 180.0);
      out.apex_height[r] = (kApexEarthRadiusKm + height[r]) / (c * c) - kApexEarthRadiusKm;
      const double ratio = (kApexEarthRadiusKm + q.lines.height_ref_km) / (kApexEarthRadiusKm + out.apex_height[r]);
      out.ma_lat[r] = ratio <= 1.0 ? std::copysign(std::acos(std::sqrt(ratio)) * 180.0 / M_PI, ql) : std::nan("");
    }
  });
}

}  // namespace

CoordsResult magnetic_coordinates(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                                  const CoordsRequest& q, std::size_t first_index) {
  const std::size_t n = mjd.size();
  if (places.size() != n) throw Error(Error::kInternal, "internal: the records' times and places differ in number");
  CoordsResult out;
  const double nan = std::nan("");
  auto sized = [&](bool want, std::initializer_list<std::vector<double>*> vs) {
    for (auto* v : vs)
      if (want) v->assign(n, nan);
  };
  sized(q.apex, {&out.qd_lat, &out.qd_lon, &out.ma_lat, &out.apex_height, &out.mlt});
  sized(q.dipole, {&out.mlat, &out.mlon});
  sized(q.conjugate, {&out.conj_lat, &out.conj_lon});
  sized(q.sun, {&out.sun_dec, &out.sun_ra, &out.sun_ha, &out.sun_az, &out.sun_zen});
  // The fast path first: the records a table gives need no tracing.
  std::vector<char> from_table(n, 0);
  if (q.apex && q.tables != TableUse::kNever) table_coordinates(model, mjd, places, q, out, from_table);
  const int want = q.threads > 0 ? q.threads : zavik_30::worker_count();
  const int workers = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(want), n)));
  std::atomic<std::size_t> first_bad{n};
  std::vector<std::string> why(static_cast<std::size_t>(workers));
  zavik_30::run_on_workers(workers, [&](int w, int count) {
    std::unique_ptr<EpochField> field;
    for (std::size_t r = n * w / count; r < n * (w + 1) / count; ++r) {
      try {
        if (!field || field->mjd() != mjd[r]) field = std::make_unique<EpochField>(model, mjd[r], q.lines);
        const Place& p = places[r];
        double height = 0.0;
        const Vec3 pos = place_position(p, &height);
        if (!(height >= kLowestLineHeightKm))
          throw Error(Error::kInput, "height " + textio::free_real(height) +
                                         " km is below -11 km: field lines are traced above the Earth's surface");
        if (q.apex && from_table[r]) {
          out.mlt[r] = magnetic_local_time(field->dipole(), mjd[r], out.qd_lon[r]);
        } else if (q.apex) {
          const ApexPoint a = apex_of(*field, p, q.lines);
          if (a.ok) {
            out.qd_lat[r] = a.qd_lat_deg;
            out.qd_lon[r] = a.qd_lon_deg;
            out.ma_lat[r] = a.ma_lat_deg;
            out.apex_height[r] = a.apex_height_km;
            out.mlt[r] = magnetic_local_time(field->dipole(), mjd[r], a.qd_lon_deg);
          }
        }
        const double r_km = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
        if (q.dipole)
          geomagnetic_coordinates(field->dipole(), std::acos(pos[2] / r_km) * 180.0 / M_PI,
                                  std::atan2(pos[1], pos[0]) * 180.0 / M_PI, out.mlat[r], out.mlon[r]);
        if (q.conjugate) {
          const Footpoint c = conjugate_point(*field, p, height, q.lines);
          if (c.ok) {
            out.conj_lat[r] = c.lat_deg;
            out.conj_lon[r] = c.lon_deg;
          }
        }
        if (q.sun) {
          const SunPosition s = sun_position(mjd[r]);
          // The Sun against the place's vertical: its geodetic latitude.
          double glat, glon, gh;
          geodetic_of_point(pos, glat, glon, gh);
          const SunAtPlace at = sun_at_place(s, glat, glon);
          out.sun_dec[r] = s.declination_deg;
          out.sun_ra[r] = s.right_ascension_deg;
          out.sun_ha[r] = at.hour_angle_deg;
          out.sun_az[r] = at.azimuth_deg;
          out.sun_zen[r] = at.zenith_deg;
        }
      } catch (const Error& e) {
        std::size_t seen = first_bad.load();
        while (r < seen && !first_bad.compare_exchange_weak(seen, r)) {
        }
        if (r <= first_bad.load()) why[static_cast<std::size_t>(w)] = e.what();
        return;
      }
    }
  });
  if (first_bad.load() < n) {
    const std::size_t r = first_bad.load();
    // The failing record's own reason, again (cheap: one record).
    try {
      EpochField(model, mjd[r], q.lines);
    } catch (const Error& e) {
      throw RecordError(e.kind(), first_index + r, e.what());
    }
    for (const auto& y : why)
      if (!y.empty()) throw RecordError(Error::kInput, first_index + r, y);
  }
  return out;
}

}  // namespace zavik
