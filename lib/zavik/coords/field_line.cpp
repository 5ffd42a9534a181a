#include "zavik/coords/field_line.h"

#include <algorithm>
#include <cmath>

#include <GeographicLib/Geocentric.hpp>

#include "zavik/coords/sun.h"
#include "zavik/core/error.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kRtol = 1e-10, kAtol = 1e-7;  // per step: relative, km

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double wrap180(double a) {
  a = std::fmod(a, 360.0);
  if (a > 180.0) a -= 360.0;
  if (a <= -180.0) a += 360.0;
  return a;
}

// Geodetic height (km) and place of a geocentric Cartesian point (km).
void geodetic_of(const Vec3& p, double& lat, double& lon, double& h) {
  GeographicLib::Geocentric::WGS84().Reverse(p[0] * 1e3, p[1] * 1e3, p[2] * 1e3, lat, lon, h);
  h /= 1e3;
}

// The unit field direction times sign: the line's tangent.
struct Direction {
  const EpochField& field;
  double sign;
  Vec3 operator()(const Vec3& p) const {
    const Vec3 b = field.at(p);
    const double n = norm(b);
    if (!(n > 0.0)) throw Error(Error::kInput, "the field vanishes on the line: it has no direction there");
    return {sign * b[0] / n, sign * b[1] / n, sign * b[2] / n};
  }
};

// One Dormand-Prince 5(4) step of size h from y: the fifth-order value and
// the error estimate (the difference of the two orders).
void dp_step(const Direction& f, const Vec3& y, double h, Vec3& out, Vec3& err) {
  static constexpr double a21 = 1.0 / 5;
  static constexpr double a31 = 3.0 / 40, a32 = 9.0 / 40;
  static constexpr double a41 = 44.0 / 45, a42 = -56.0 / 15, a43 = 32.0 / 9;
  static constexpr double a51 = 19372.0 / 6561, a52 = -25360.0 / 2187, a53 = 64448.0 / 6561, a54 = -212.0 / 729;
  static constexpr double a61 = 9017.0 / 3168, a62 = -355.0 / 33, a63 = 46732.0 / 5247, a64 = 49.0 / 176,
                          a65 = -5103.0 / 18656;
  static constexpr double b1 = 35.0 / 384, b3 = 500.0 / 1113, b4 = 125.0 / 192, b5 = -2187.0 / 6784, b6 = 11.0 / 84;
  static constexpr double e1 = 71.0 / 57600, e3 = -71.0 / 16695, e4 = 71.0 / 1920, e5 = -17253.0 / 339200,
                          e6 = 22.0 / 525, e7 = -1.0 / 40;
  auto at = [&](std::initializer_list<std::pair<double, const Vec3*>> terms) {
    Vec3 v = y;
    for (const auto& [c, k] : terms)
      for (int i = 0; i < 3; ++i) v[i] += h * c * (*k)[i];
    return v;
  };
  const Vec3 k1 = f(y);
  const Vec3 k2 = f(at({{a21, &k1}}));
  const Vec3 k3 = f(at({{a31, &k1}, {a32, &k2}}));
  const Vec3 k4 = f(at({{a41, &k1}, {a42, &k2}, {a43, &k3}}));
  const Vec3 k5 = f(at({{a51, &k1}, {a52, &k2}, {a53, &k3}, {a54, &k4}}));
  const Vec3 k6 = f(at({{a61, &k1}, {a62, &k2}, {a63, &k3}, {a64, &k4}, {a65, &k5}}));
  out = at({{b1, &k1}, {b3, &k3}, {b4, &k4}, {b5, &k5}, {b6, &k6}});
  const Vec3 k7 = f(out);
  for (int i = 0; i < 3; ++i)
    err[i] = h * (e1 * k1[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i] + e7 * k7[i]);
}

// Steps along the line with error control; event(y) is a quantity whose
// sign change ends the walk. Returns false when the line leaves the domain
// (beyond max_radius, or steps run out). On true, y0 is the start of the
// step in which event changed sign and h its size.
template <class Event>
bool walk(const Direction& f, Vec3& y, double& h, const LineOptions& o, Event event, std::vector<Vec3>* points) {
  double e0 = event(y);
  for (int step = 0; step < o.max_steps; ++step) {
    if (o.checkpoint && (step & 7) == 7) o.checkpoint();
    Vec3 next, err;
    dp_step(f, y, h, next, err);
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
      worst = std::max(worst, std::fabs(err[i]) / (kAtol + kRtol * std::max(std::fabs(y[i]), std::fabs(next[i]))));
    if (worst > 1.0) {
      h *= std::max(0.2, 0.9 * std::pow(worst, -0.2));
      continue;
    }
    const double e1 = event(next);
    if ((e0 > 0.0) != (e1 > 0.0)) return true;  // y is the step's start, h its size
    y = next;
    e0 = e1;
    if (points != nullptr) points->push_back(y);
    // Beyond the domain, or into the core: no footpoint to give.
    if (!(norm(y) <= o.max_radius_km) || norm(y) < 3485.0) return false;
    h *= worst > 0.0 ? std::min(5.0, 0.9 * std::pow(worst, -0.2)) : 5.0;
    h = std::min(h, 0.05 * norm(y));
  }
  return false;
}

// Within the step from y of size h, the point where event changes sign
// (bisection on the step's length).
template <class Event>
Vec3 refine(const Direction& f, const Vec3& y, double h, Event event) {
  double lo = 0.0, hi = h;
  const bool start = event(y) > 0.0;
  Vec3 p = y, err;
  for (int i = 0; i < 60 && hi - lo > 1e-10; ++i) {
    const double mid = 0.5 * (lo + hi);
    dp_step(f, y, mid, p, err);
    if ((event(p) > 0.0) == start) lo = mid;
    else hi = mid;
  }
  dp_step(f, y, 0.5 * (lo + hi), p, err);
  return p;
}

// The ellipsoid's outward normal at the foot of a point's geodetic height.
Vec3 geodetic_normal(const Vec3& p) {
  double la, lo, hh;
  geodetic_of(p, la, lo, hh);
  const double a = la * kDeg, b = lo * kDeg;
  return {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
}

// The rate of the geodetic height along a direction at p.
double height_rate(const Vec3& p, const Vec3& direction) { return dot(geodetic_normal(p), direction); }

// The sign of the direction in which the line rises from p (its geodetic
// height grows).
double rising_sign(const EpochField& field, const Vec3& p) {
  return height_rate(p, field.at(p)) >= 0.0 ? 1.0 : -1.0;
}

// The footpoint where the line from p in direction sign comes down through
// a geodetic height, after being above it.
Footpoint descend(const EpochField& field, const Vec3& p0, double sign, double height_km, const LineOptions& o,
                  std::vector<Vec3>* points) {
  Footpoint out;
  const Direction f{field, sign};
  Vec3 y = p0;
  double h = 1.0;
  bool above = false;
  // Within a micrometre of the height counts as at it (the start's own
  // height reads back with rounding).
  auto event = [&](const Vec3& p) {
    double la, lo, hh;
    geodetic_of(p, la, lo, hh);
    if (hh >= height_km - 1e-9) above = true;
    // Positive until the line, having been above the height, is below it.
    return above && hh < height_km - 1e-9 ? -1.0 : 1.0;
  };
  {
    double la, lo, hh;
    geodetic_of(p0, la, lo, hh);
    // A start at the height itself (to a micrometre) whose line goes down
    // from it is its own footpoint.
    if (std::fabs(hh - height_km) < 1e-9 && height_rate(p0, f(p0)) < 0.0) {
      if (points != nullptr) points->push_back(p0);
      out.ok = true;
      out.lat_deg = la;
      out.lon_deg = lo;
      out.height_km = hh;
      return out;
    }
    above = hh >= height_km - 1e-9;
  }
  if (points != nullptr) points->push_back(y);
  if (!walk(f, y, h, o, event, points)) return out;
  // The crossing itself: bisection on the height.
  double lo = 0.0, hi = h;
  Vec3 p = y, err;
  for (int i = 0; i < 60 && hi - lo > 1e-10; ++i) {
    const double mid = 0.5 * (lo + hi);
    dp_step(f, y, mid, p, err);
    double la, lon, hh;
    geodetic_of(p, la, lon, hh);
    if (hh >= height_km) lo = mid;
    else hi = mid;
  }
  dp_step(f, y, 0.5 * (lo + hi), p, err);
  geodetic_of(p, out.lat_deg, out.lon_deg, out.height_km);
  if (points != nullptr) points->push_back(p);
  out.ok = true;
  return out;
}

}  // namespace

EpochField::EpochField(const Model& model, double mjd, const LineOptions& options)
    : radius_km_(model.radius_km), mjd_(mjd), dipole_(centred_dipole(model, mjd, options.extrapolate)) {
  Evaluation e;
  e.nmax = options.nmax;
  e.extrapolate = options.extrapolate;
  nmax_ = summed_degree(model, e);
  gauss_.assign(static_cast<std::size_t>(Model::gauss_count(nmax_)), 0.0);
  gauss_coefficients(model, mjd, e, gauss_.data());
}

Vec3 EpochField::at(const Vec3& p) const {
  const double r = norm(p);
  const double colat = std::acos(std::max(-1.0, std::min(1.0, p[2] / r))) / kDeg;
  const double lon = std::atan2(p[1], p[0]) / kDeg;
  double x, y, z;
  synthesize_point(gauss_.data(), nmax_, radius_km_, r, colat, lon, x, y, z);
  const double th = colat * kDeg, ph = lon * kDeg;
  const Vec3 er = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
  const Vec3 et = {std::cos(th) * std::cos(ph), std::cos(th) * std::sin(ph), -std::sin(th)};
  const Vec3 ep = {-std::sin(ph), std::cos(ph), 0.0};
  Vec3 b{};
  for (int i = 0; i < 3; ++i) b[i] = -z * er[i] - x * et[i] + y * ep[i];  // B_r = -Z, B_theta = -X, B_phi = Y
  return b;
}

void geodetic_of_point(const Vec3& p, double& lat_deg, double& lon_deg, double& height_km) {
  geodetic_of(p, lat_deg, lon_deg, height_km);
}

Vec3 place_position(const Place& place, double* height_for_qd) {
  if (place.geocentric) {
    const double la = place.lat_deg * kDeg, lo = place.lon_deg * kDeg, r = place.height_km;
    const Vec3 p = {r * std::cos(la) * std::cos(lo), r * std::cos(la) * std::sin(lo), r * std::sin(la)};
    if (height_for_qd != nullptr) {
      double gla, glo;
      geodetic_of(p, gla, glo, *height_for_qd);
    }
    return p;
  }
  double x, y, z;
  GeographicLib::Geocentric::WGS84().Forward(place.lat_deg, place.lon_deg, place.height_km * 1e3, x, y, z);
  if (height_for_qd != nullptr) *height_for_qd = place.height_km;
  return {x / 1e3, y / 1e3, z / 1e3};
}

ApexPoint apex_of(const EpochField& field, const Place& place, const LineOptions& o) {
  ApexPoint out;
  double h = 0.0;
  const Vec3 p0 = place_position(place, &h);
  const double sign = rising_sign(field, p0);
  const Direction f{field, sign};
  auto rising = [&](const Vec3& p) { return height_rate(p, f(p)); };
  Vec3 y = p0, apex = p0;
  if (std::fabs(rising(p0)) > 1e-13) {
    double step = 1.0;
    if (!walk(f, y, step, o, rising, nullptr)) return out;
    apex = refine(f, y, step, rising);
  }
  out.apex = apex;
  double la, lo;
  geodetic_of(apex, la, lo, out.apex_height_km);
  // North where the field points down: there the line rises against B.
  const double hemisphere = sign < 0.0 ? 1.0 : -1.0;
  const double q = std::min(1.0, (kApexEarthRadiusKm + h) / (kApexEarthRadiusKm + out.apex_height_km));
  out.qd_lat_deg = hemisphere * std::acos(std::sqrt(q)) / kDeg;
  const double m = (kApexEarthRadiusKm + o.height_ref_km) / (kApexEarthRadiusKm + out.apex_height_km);
  out.ma_lat_deg = m <= 1.0 ? hemisphere * std::acos(std::sqrt(m)) / kDeg : std::nan("");
  const double r = norm(apex);
  double mlat;
  geomagnetic_coordinates(field.dipole(), std::acos(apex[2] / r) / kDeg, std::atan2(apex[1], apex[0]) / kDeg, mlat,
                          out.qd_lon_deg);
  out.ok = true;
  return out;
}

FieldLine trace_field_line(const EpochField& field, const Place& place, double end_height_km, const LineOptions& o) {
  FieldLine line;
  const Vec3 p0 = place_position(place);
  std::vector<Vec3> back, ahead;
  const Footpoint a = descend(field, p0, -1.0, end_height_km, o, &back);
  const Footpoint b = descend(field, p0, 1.0, end_height_km, o, &ahead);
  if (!a.ok || !b.ok) return line;
  line.points.assign(back.rbegin(), back.rend());
  line.points.insert(line.points.end(), ahead.begin() + 1, ahead.end());
  line.ok = true;
  return line;
}

Footpoint footpoint(const EpochField& field, const Place& place, double height_km, bool here, const LineOptions& o) {
  const Vec3 p0 = place_position(place);
  const double rise = rising_sign(field, p0);
  return descend(field, p0, here ? -rise : rise, height_km, o, nullptr);
}

Footpoint conjugate_point(const EpochField& field, const Place& place, double height_km, const LineOptions& o) {
  return footpoint(field, place, height_km, false, o);
}

Footpoint geodetic_of_qd(const EpochField& field, double qd_lat_deg, double qd_lon_deg, double height_km,
                         const LineOptions& o) {
  Footpoint out;
  out.height_km = height_km;
  // A first guess from the centred dipole.
  double colat = 0, lon = 0;
  geographic_of_geomagnetic(field.dipole(), qd_lat_deg, qd_lon_deg, colat, lon);
  double lat = 90.0 - colat;
  auto forward = [&](double la, double lo, double& fla, double& flo) {
    Place p;
    p.lat_deg = la;
    p.lon_deg = lo;
    p.height_km = height_km;
    const ApexPoint a = apex_of(field, p, o);
    if (!a.ok) return false;
    fla = a.qd_lat_deg;
    flo = a.qd_lon_deg;
    return true;
  };
  for (int iteration = 0; iteration < 50; ++iteration) {
    double fla, flo;
    if (!forward(lat, lon, fla, flo)) return out;
    const double rl = qd_lat_deg - fla, ro = wrap180(qd_lon_deg - flo);
    // 1e-7 degrees (a centimetre): the tracing's own noise is below it.
    if (std::fabs(rl) < 1e-7 && std::fabs(ro) * std::cos(qd_lat_deg * kDeg) < 1e-7) {
      out.ok = true;
      out.lat_deg = lat;
      out.lon_deg = wrap180(lon);
      return out;
    }
    constexpr double d = 1e-4;
    double a1, o1, a2, o2;
    if (!forward(lat + d, lon, a1, o1) || !forward(lat, lon + d, a2, o2)) return out;
    const double j11 = (a1 - fla) / d, j21 = wrap180(o1 - flo) / d, j12 = (a2 - fla) / d, j22 = wrap180(o2 - flo) / d;
    const double det = j11 * j22 - j12 * j21;
    if (!(std::fabs(det) > 0.0)) return out;
    double dlat = (rl * j22 - ro * j12) / det, dlon = (ro * j11 - rl * j21) / det;
    // No step beyond a few degrees: the guess is near.
    const double big = std::max(std::fabs(dlat), std::fabs(dlon));
    if (big > 5.0) {
      dlat *= 5.0 / big;
      dlon *= 5.0 / big;
    }
    lat = std::max(-90.0, std::min(90.0, lat + dlat));
    lon += dlon;
  }
  return out;
}

double magnetic_local_time(const CentredDipole& dipole, double mjd, double mlon_deg) {
  const SunPosition sun = sun_position(mjd);
  double mlat_ss, mlon_ss;
  geomagnetic_coordinates(dipole, 90.0 - sun.subsolar_lat_deg, sun.subsolar_lon_deg, mlat_ss, mlon_ss);
  double t = 12.0 + (mlon_deg - mlon_ss) / 15.0;
  t = std::fmod(t, 24.0);
  return t < 0.0 ? t + 24.0 : t;
}

}  // namespace zavik
