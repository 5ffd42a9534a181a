#include "zavik/coords/line_mapping.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "workers/workers.h"
#include "zavik/coords/base_vectors.h"
#include "zavik/core/error.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

MappedPlaces map_to_height(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                           std::span<const double> new_height, const CoordsRequest& request, bool conjugate,
                           std::span<const double> e_field, std::span<const double> drift, std::size_t first_index) {
  const std::size_t n = places.size();
  if (mjd.size() != n || new_height.size() != n || (!e_field.empty() && e_field.size() != 3 * n) ||
      (!drift.empty() && drift.size() != 3 * n))
    throw Error(Error::kInternal, "internal: the records' times, places, heights and vectors differ in number");
  for (std::size_t r = 0; r < n; ++r)
    if (!(new_height[r] >= kLowestLineHeightKm && new_height[r] <= 1e5))
      throw RecordError(Error::kInput, first_index + r,
                        "the new height is outside -11 to 100000 km, where field lines are traced");
  const BaseVectorSet here = base_vectors(model, mjd, places, request, 0.5, first_index);
  MappedPlaces out;
  out.lat.assign(n, std::nan(""));
  out.lon.assign(n, std::nan(""));
  const double re = kApexEarthRadiusKm, rr = re + request.lines.height_ref_km;
  // The QD latitude of the line at the new height, then its geodetic place.
  const int want = request.threads > 0 ? request.threads : zavik_30::worker_count();
  const int workers = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(want), n)));
  zavik_30::run_on_workers(workers, [&](int w, int count) {
    std::unique_ptr<EpochField> field;
    for (std::size_t r = n * w / count; r < n * (w + 1) / count; ++r) {
      const double lm = here.coords.ma_lat[r] * (conjugate ? -1.0 : 1.0), qo = here.coords.qd_lon[r];
      if (!std::isfinite(lm) || !std::isfinite(qo)) continue;
      const double c2 = std::pow(std::cos(lm * kDeg), 2) * (re + new_height[r]) / rr;
      if (!(c2 <= 1.0)) continue;  // the line's apex lies below the new height
      const double ql = std::copysign(std::acos(std::sqrt(c2)) / kDeg, lm);
      // The records' epochs were checked by the base vectors above.
      if (!field || field->mjd() != mjd[r]) field = std::make_unique<EpochField>(model, mjd[r], request.lines);
      const Footpoint f = geodetic_of_qd(*field, ql, qo, new_height[r], request.lines);
      if (f.ok) {
        out.lat[r] = f.lat_deg;
        out.lon[r] = f.lon_deg;
      }
    }
  });
  if (e_field.empty() && drift.empty()) return out;
  std::vector<Place> there(n);
  for (std::size_t r = 0; r < n; ++r) {
    const bool reached = std::isfinite(out.lat[r]);
    there[r] = {reached ? out.lat[r] : 0.0, reached ? out.lon[r] : 0.0, new_height[r], false};
  }
  const BaseVectorSet far = base_vectors(model, mjd, there, request, 0.5, first_index);
  auto mapped = [&](std::span<const double> v, const std::vector<double>& keep1, const std::vector<double>& keep2,
                    const std::vector<double>& to1, const std::vector<double>& to2) {
    std::vector<double> m(3 * n, std::nan(""));
    for (std::size_t r = 0; r < n; ++r) {
      if (!std::isfinite(out.lat[r])) continue;
      const double a = dot(&v[3 * r], &keep1[3 * r]), b = dot(&v[3 * r], &keep2[3 * r]);
      for (int c = 0; c < 3; ++c) m[3 * r + c] = a * to1[3 * r + c] + b * to2[3 * r + c];
    }
    return m;
  };
  if (!e_field.empty()) out.e_field = mapped(e_field, here.e1, here.e2, far.d1, far.d2);
  if (!drift.empty()) out.drift = mapped(drift, here.d1, here.d2, far.e1, far.e2);
  return out;
}

}  // namespace zavik
