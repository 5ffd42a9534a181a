#include "zavik/coords/base_vectors.h"

#include <cmath>
#include <string>

#include "zavik/core/error.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kA = 6378.137, kFlat = 1.0 / 298.257223563, kE2 = kFlat * (2.0 - kFlat);  // WGS84

void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

BaseVectorSet base_vectors(const Model& model, std::span<const double> mjd, std::span<const Place> places,
                           const CoordsRequest& request, double step_km, std::size_t first_index) {
  const std::size_t n = places.size();
  if (mjd.size() != n) throw Error(Error::kInternal, "internal: the records' times and places differ in number");
  if (!(step_km > 0.0 && step_km <= 100.0)) throw Error(Error::kInput, "the step of the differences is not 0 to 100 km");
  // The place, then +-east, +-north, +-up: seven traces a record.
  std::vector<double> t(7 * n);
  std::vector<Place> p(7 * n);
  std::vector<Place> geodetic(places.begin(), places.end());
  for (std::size_t r = 0; r < n; ++r) {
    Place& c = geodetic[r];
    if (c.geocentric) {
      // The vectors are in the geodetic frame of the place.
      double h = 0.0;
      geodetic_of_point(place_position(c), c.lat_deg, c.lon_deg, h);
      c = {c.lat_deg, c.lon_deg, h, false};
    }
    const double phi = c.lat_deg * kDeg, w = std::sqrt(1.0 - kE2 * std::sin(phi) * std::sin(phi));
    const double north_km = (kA * (1.0 - kE2) / (w * w * w) + c.height_km) * kDeg;  // km a degree of latitude
    const double east_km = std::max((kA / w + c.height_km) * std::cos(phi) * kDeg, 1e-9);
    const double dlat = step_km / north_km, dlon = step_km / east_km;
    const Place shifted[7] = {c,
                              {c.lat_deg, c.lon_deg + dlon, c.height_km, false},
                              {c.lat_deg, c.lon_deg - dlon, c.height_km, false},
                              {c.lat_deg + dlat, c.lon_deg, c.height_km, false},
                              {c.lat_deg - dlat, c.lon_deg, c.height_km, false},
                              {c.lat_deg, c.lon_deg, c.height_km + step_km, false},
                              {c.lat_deg, c.lon_deg, c.height_km - step_km, false}};
    for (int k = 0; k < 7; ++k) {
      t[k * n + r] = mjd[r];
      p[k * n + r] = shifted[k];
    }
  }
  CoordsRequest q = request;
  q.apex = true;
  CoordsResult all;
  try {
    all = magnetic_coordinates(model, t, p, q, 0);
  } catch (const RecordError& e) {
    throw RecordError(e.kind(), first_index + e.record() % n, e.reason());
  }
  BaseVectorSet out;
  out.f1.assign(2 * n, NAN);
  out.f2.assign(2 * n, NAN);
  out.F.assign(n, NAN);
  for (auto* v : {&out.d1, &out.d2, &out.d3, &out.e1, &out.e2, &out.e3}) v->assign(3 * n, NAN);
  out.D.assign(n, NAN);
  auto at = [n](const std::vector<double>& v, int k, std::size_t r) { return v[k * n + r]; };
  const double re = kApexEarthRadiusKm, rr = re + q.lines.height_ref_km, two = 2.0 * step_km;
  for (std::size_t r = 0; r < n; ++r) {
    // Gradients (per km, east north up) of QD latitude and longitude
    // (radians) and of the apex height.
    double glat[3], glon[3], gha[3];
    for (int a = 0; a < 3; ++a) {
      const int plus = 1 + 2 * a, minus = 2 + 2 * a;
      glat[a] = (at(all.qd_lat, plus, r) - at(all.qd_lat, minus, r)) * kDeg / two;
      glon[a] = std::remainder(at(all.qd_lon, plus, r) - at(all.qd_lon, minus, r), 360.0) * kDeg / two;
      gha[a] = (at(all.apex_height, plus, r) - at(all.apex_height, minus, r)) / two;
    }
    const double lq = at(all.qd_lat, 0, r) * kDeg, rh = re + geodetic[r].height_km;
    double* f1 = &out.f1[2 * r];
    double* f2 = &out.f2[2 * r];
    f1[0] = rh * glat[1];
    f1[1] = -rh * glat[0];
    f2[0] = -rh * std::cos(lq) * glon[1];
    f2[1] = rh * std::cos(lq) * glon[0];
    out.F[r] = f1[0] * f2[1] - f1[1] * f2[0];
    const double lm = at(all.ma_lat, 0, r) * kDeg, ha = at(all.apex_height, 0, r);
    if (!std::isfinite(lm)) continue;  // the apex below h_R: no modified-apex vectors
    const double sm = std::sin(lm), cm = std::cos(lm);
    const double sin_im = 2.0 * sm / std::sqrt(4.0 - 3.0 * cm * cm);
    double* d1 = &out.d1[3 * r];
    double* d2 = &out.d2[3 * r];
    for (int a = 0; a < 3; ++a) {
      const double glm = rr * gha[a] / (2.0 * sm * cm * (re + ha) * (re + ha));
      d1[a] = rr * cm * glon[a];
      d2[a] = -rr * sin_im * glm;
    }
    double* e3 = &out.e3[3 * r];
    cross(d1, d2, e3);
    const double D = std::sqrt(e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2]);
    out.D[r] = D;
    double* d3 = &out.d3[3 * r];
    for (int a = 0; a < 3; ++a) d3[a] = e3[a] / (D * D);
    cross(d2, d3, &out.e1[3 * r]);
    cross(d3, d1, &out.e2[3 * r]);
  }
  auto first = [n](const std::vector<double>& v) { return std::vector<double>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); };
  out.coords.qd_lat = first(all.qd_lat);
  out.coords.qd_lon = first(all.qd_lon);
  out.coords.ma_lat = first(all.ma_lat);
  out.coords.apex_height = first(all.apex_height);
  return out;
}

}  // namespace zavik
