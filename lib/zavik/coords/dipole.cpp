#include "zavik/coords/dipole.h"

#include <cmath>
#include <tuple>
#include <vector>

#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/synthesis/point_engine.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;

Vec3 times(const Mat3& m, const Vec3& v) {
  Vec3 out{};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

Vec3 transposed_times(const Mat3& m, const Vec3& v) {
  Vec3 out{};
  for (int i = 0; i < 3; ++i) out[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
  return out;
}

std::vector<double> gauss_at(const Model& model, double mjd, int nmax, Extrapolation extrapolate = Extrapolation::kOff) {
  if (model.nmin > 1 || model.nmax < nmax)
    throw Error(Error::kInput, "the model has no degree " + std::to_string(nmax > 1 ? 2 : 1) + " for a dipole");
  Evaluation e;
  e.nmax = nmax;
  e.extrapolate = extrapolate;
  std::vector<double> g(static_cast<std::size_t>(Model::gauss_count(nmax)));
  gauss_coefficients(model, mjd, e, g.data());
  return g;
}

}  // namespace

CentredDipole centred_dipole(const Model& model, double mjd, Extrapolation extrapolate) {
  const std::vector<double> g = gauss_at(model, mjd, 1, extrapolate);
  CentredDipole d;
  d.g10 = g[0];
  d.g11 = g[1];
  d.h11 = g[2];
  d.b0 = std::sqrt(d.g10 * d.g10 + d.g11 * d.g11 + d.h11 * d.h11);
  if (!(d.b0 > 0.0)) throw Error(Error::kInput, "the model's dipole is zero: no dipole coordinates");
  // The axis in the direction of -m, m = (g11, h11, g10) in geocentric
  // Cartesian components (up to a factor), points to the north pole.
  // An axial dipole has no meridian of its own: geomagnetic longitude is
  // then the geographic one.
  const double theta = std::acos(-d.g10 / d.b0),
               phi = d.g11 == 0.0 && d.h11 == 0.0 ? 0.0 : std::atan2(-d.h11, -d.g11);
  d.pole_colat_deg = theta / kDeg;
  d.pole_lon_deg = phi / kDeg;
  // R = Ry(theta) Rz(phi), both turning the frame (not the vector).
  const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
  d.rotation = {Vec3{ct * cp, ct * sp, -st}, Vec3{-sp, cp, 0.0}, Vec3{st * cp, st * sp, ct}};
  return d;
}

void geomagnetic_coordinates(const CentredDipole& d, double colat_deg, double lon_deg, double& mlat_deg,
                             double& mlon_deg) {
  const double th = colat_deg * kDeg, ph = lon_deg * kDeg;
  const Vec3 v = times(d.rotation, {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)});
  mlat_deg = std::asin(std::max(-1.0, std::min(1.0, v[2]))) / kDeg;
  mlon_deg = std::atan2(v[1], v[0]) / kDeg;
}

void geographic_of_geomagnetic(const CentredDipole& d, double mlat_deg, double mlon_deg, double& colat_deg,
                               double& lon_deg) {
  const double la = mlat_deg * kDeg, lo = mlon_deg * kDeg;
  const Vec3 v = transposed_times(d.rotation, {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)});
  colat_deg = std::acos(std::max(-1.0, std::min(1.0, v[2]))) / kDeg;
  lon_deg = std::atan2(v[1], v[0]) / kDeg;
}

EccentricDipole eccentric_dipole(const Model& model, double mjd) {
  const std::vector<double> g = gauss_at(model, mjd, 2);
  const double g10 = g[0], g11 = g[1], h11 = g[2];
  const double g20 = g[3], g21 = g[4], h21 = g[5], g22 = g[6], h22 = g[7];
  const double s3 = std::sqrt(3.0);
  const double b2 = g10 * g10 + g11 * g11 + h11 * h11;
  if (!(b2 > 0.0)) throw Error(Error::kInput, "the model's dipole is zero: no eccentric dipole");
  const double l0 = 2.0 * g10 * g20 + s3 * (g11 * g21 + h11 * h21);
  const double l1 = -g11 * g20 + s3 * (g10 * g21 + g11 * g22 + h11 * h22);
  const double l2 = -h11 * g20 + s3 * (g10 * h21 - h11 * g22 + g11 * h22);
  const double e = (l0 * g10 + l1 * g11 + l2 * h11) / (4.0 * b2);
  const double a = model.radius_km;
  EccentricDipole out;
  out.centre_km = {a * (l1 - g11 * e) / (3.0 * b2), a * (l2 - h11 * e) / (3.0 * b2), a * (l0 - g10 * e) / (3.0 * b2)};
  out.distance_km = std::sqrt(out.centre_km[0] * out.centre_km[0] + out.centre_km[1] * out.centre_km[1] +
                              out.centre_km[2] * out.centre_km[2]);
  return out;
}

DipPoles dip_poles(const Model& model, double mjd) {
  const CentredDipole d = centred_dipole(model, mjd);
  const PointEngine engine(model, Evaluation{});
  // The horizontal field (geodetic X, Y) at a place on the ellipsoid, as a
  // function of the place in a plane tangent at the guess (km east and
  // north of it), so that no longitude degenerates at the pole.
  auto solve = [&](bool north) {
    double colat = north ? d.pole_colat_deg : 180.0 - d.pole_colat_deg;
    double lon = north ? d.pole_lon_deg : d.pole_lon_deg + 180.0;
    double lat = 90.0 - colat;  // a first guess: geocentric, near enough
    for (int iteration = 0; iteration < 60; ++iteration) {
      // The guess as a unit vector, and its east and north directions.
      const double la = lat * kDeg, lo = lon * kDeg;
      const Vec3 up = {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
      const Vec3 east = {-std::sin(lo), std::cos(lo), 0.0};
      const Vec3 northv = {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
      // The horizontal field (the field less its part along the
      // ellipsoid's normal there) at the place whose normal is the guess's
      // turned by (de, dn) radians east and north, in the guess's east and
      // north directions: both vanish where the field is vertical.
      auto horizontal = [&](double de, double dn, double& x, double& y) {
        Vec3 n{};
        for (int k = 0; k < 3; ++k) n[k] = up[k] + de * east[k] + dn * northv[k];
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& c : n) c /= len;
        const double plat = std::asin(n[2]) / kDeg, plon = std::atan2(n[1], n[0]) / kDeg;
        const Geocentric gc = geodetic_to_geocentric(plat, plon, 0.0);
        double bx, by, bz;  // X north, Y east, Z down, geocentric frame
        engine.evaluate({{&mjd, 1}, {&gc.radius_km, 1}, {&gc.colat_deg, 1}, {&gc.lon_deg, 1}},
                        {{&bx, 1}, {&by, 1}, {&bz, 1}});
        const double th = gc.colat_deg * kDeg, ph = gc.lon_deg * kDeg;
        const Vec3 er = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
        const Vec3 et = {std::cos(th) * std::cos(ph), std::cos(th) * std::sin(ph), -std::sin(th)};
        const Vec3 ep = {-std::sin(ph), std::cos(ph), 0.0};
        Vec3 b{};
        for (int k = 0; k < 3; ++k) b[k] = -bz * er[k] - bx * et[k] + by * ep[k];
        const double along = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
        for (int k = 0; k < 3; ++k) b[k] -= along * n[k];
        x = b[0] * northv[0] + b[1] * northv[1] + b[2] * northv[2];
        y = b[0] * east[0] + b[1] * east[1] + b[2] * east[2];
      };
      double x0, y0;
      horizontal(0.0, 0.0, x0, y0);
      constexpr double h = 1e-6;
      double xe, ye, xn, yn;
      horizontal(h, 0.0, xe, ye);
      horizontal(0.0, h, xn, yn);
      const double j11 = (ye - y0) / h, j12 = (yn - y0) / h, j21 = (xe - x0) / h, j22 = (xn - x0) / h;
      const double det = j11 * j22 - j12 * j21;
      if (!(std::fabs(det) > 0.0)) break;
      // Solve J (de, dn) = -(Y, X).
      const double de = (-y0 * j22 + x0 * j12) / det, dn = (-x0 * j11 + y0 * j21) / det;
      Vec3 n{};
      for (int k = 0; k < 3; ++k) n[k] = up[k] + de * east[k] + dn * northv[k];
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      lat = std::asin(n[2] / len) / kDeg;
      lon = std::atan2(n[1], n[0]) / kDeg;
      if (std::hypot(de, dn) / kDeg < 1e-9) break;
    }
    return std::pair<double, double>(lat, lon);
  };
  DipPoles p;
  std::tie(p.north_lat_deg, p.north_lon_deg) = solve(true);
  std::tie(p.south_lat_deg, p.south_lon_deg) = solve(false);
  return p;
}

}  // namespace zavik
