#include "zavik/coords/batch.h"

#include "textio/writer.h"

#include <atomic>
#include <cmath>
#include <memory>

#include "workers/workers.h"
#include "zavik/coords/qd_table.h"
#include "zavik/coords/sun.h"
#include "zavik/core/error.h"

namespace zavik {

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
  if (q.apex && q.fast) {
    QdTables tables(model, q.lines, q.threads);
    for (std::size_t r = 0; r < n; ++r) {
      double height = 0.0;
      const Vec3 pos = place_position(places[r], &height);
      double lat = places[r].lat_deg, lon = places[r].lon_deg;
      if (places[r].geocentric) geodetic_of_point(pos, lat, lon, height);
      double ql, qo;
      try {
        if (!tables.lookup(mjd[r], lat, lon, height, ql, qo)) continue;
      } catch (const Error&) {
        continue;  // the record's own tracing says what is wrong
      }
      from_table[r] = 1;
      out.qd_lat[r] = ql;
      out.qd_lon[r] = qo;
      const double c2 = std::pow(std::cos(ql * M_PI / 180.0), 2);
      out.apex_height[r] = (kApexEarthRadiusKm + height) / c2 - kApexEarthRadiusKm;
      const double m = (kApexEarthRadiusKm + q.lines.height_ref_km) / (kApexEarthRadiusKm + out.apex_height[r]);
      out.ma_lat[r] = m <= 1.0 ? std::copysign(std::acos(std::sqrt(m)) * 180.0 / M_PI, ql) : nan;
    }
  }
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
