// Magnetic coordinates against their closed forms for a dipole (apex
// height, quasi-dipole and modified-apex latitudes, longitudes, conjugate
// points), round trips on IGRF-14, the dip poles by their definition, and
// the Sun at published equinox and solstice instants.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <GeographicLib/Geocentric.hpp>

#include "support.h"
#include "zavik/coords/dipole.h"
#include "zavik/coords/field_line.h"
#include "zavik/coords/sun.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/time_text.h"
#include "zavik/model/model_file.h"
#include "zavik/synthesis/point_engine.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
const double kRe = zavik::kApexEarthRadiusKm;

// A dipole constant in time, at 6371.2 km.
zavik::Model dipole(double g10, double g11, double h11) {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = 1;
  m.order = 1;
  m.knots = {0.0, 100.0};
  m.timeless = true;
  m.coeffs = {g10, g11, h11};
  return m;
}

zavik::Place geocentric(double lat, double lon, double r) {
  zavik::Place p;
  p.lat_deg = lat;
  p.lon_deg = lon;
  p.height_km = r;
  p.geocentric = true;
  return p;
}

// For an axial dipole a line is r = L cos^2(psi) (psi the geocentric
// latitude): its apex is where it crosses the equatorial plane, at height
// h_A = L - a above the ellipsoid (a = 6378.137 km), so that the QD and
// modified-apex latitudes of a place at geodetic height h follow from
// cos^2 = (R_E + h)/(R_E + h_A) and (R_E + h_R)/(R_E + h_A), and the QD
// longitude is the place's geomagnetic longitude. A tilted dipole is the
// axial one turned, the geomagnetic frame for the geographic.
TEST(Coords, ApexOfADipoleIsItsClosedForm) {
  const double epoch = 7000.0;
  for (const auto& m : {dipole(-30000.0, 0.0, 0.0), dipole(-29400.0, -1450.0, 4650.0)}) {
    const zavik::EpochField field(m, epoch);
    const bool is_axial = m.coeffs[1] == 0.0;
    for (double lat : {-75.0, -60.0, -30.0, -5.0, -0.5, 0.5, 5.0, 30.0, 60.0, 75.0})
      for (double lon : {-170.0, 0.0, 95.0})
        for (double r : {6371.2, 6500.0, 8000.0}) {
          // The place whose geomagnetic latitude and longitude are lat, lon.
          double colat, glon;
          zavik::geographic_of_geomagnetic(field.dipole(), lat, lon, colat, glon);
          const zavik::Place place = geocentric(90.0 - colat, glon, r);
          const zavik::ApexPoint a = zavik::apex_of(field, place);
          ASSERT_TRUE(a.ok) << lat << " " << lon << " " << r;
          // The place's geodetic height, and the apex's: a dipole line's
          // apex lies in its equatorial plane, where heights are radial.
          const zavik::Vec3 p = zavik::place_position(place);
          double h = 0;
          {
            double la, lo;
            GeographicLib::Geocentric::WGS84().Reverse(p[0] * 1e3, p[1] * 1e3, p[2] * 1e3, la, lo, h);
            h /= 1e3;
          }
          const double big_l = r / std::pow(std::cos(lat * kDeg), 2);
          const double h_apex = is_axial ? big_l - 6378.137 : a.apex_height_km;
          if (is_axial) {
            EXPECT_NEAR(a.apex_height_km, h_apex, 1e-6 * big_l) << lat << " " << r;
          }
          // Tilted: the apex lies in the dipole's equatorial plane, at L
          // (to the ellipsoid's tilt of its normal there).
          const double ra = std::sqrt(a.apex[0] * a.apex[0] + a.apex[1] * a.apex[1] + a.apex[2] * a.apex[2]);
          EXPECT_NEAR(ra, big_l, 2e-3 * big_l) << lat << " " << r;
          const double want_q = std::acos(std::sqrt(std::min(1.0, (kRe + h) / (kRe + h_apex)))) / kDeg;
          EXPECT_NEAR(a.qd_lat_deg, lat > 0 ? want_q : -want_q, 1e-5) << lat << " " << lon << " " << r;
          double dl = std::fmod(a.qd_lon_deg - lon + 540.0, 360.0) - 180.0;
          EXPECT_NEAR(dl, 0.0, 1e-7) << lat << " " << lon << " " << r;
          const double want_m = std::acos(std::sqrt(std::min(1.0, (kRe + 110.0) / (kRe + h_apex)))) / kDeg;
          if (h_apex >= 110.0) EXPECT_NEAR(a.ma_lat_deg, lat > 0 ? want_m : -want_m, 1e-5);
          else EXPECT_TRUE(std::isnan(a.ma_lat_deg));
        }
    // A line that reaches beyond the domain is open, not a wrong apex; the
    // domain's default reaches 10^4 Earth radii, QD latitudes of 89.4.
    zavik::LineOptions near;
    near.max_radius_km = 20.0 * kRe;
    double colat, glon;
    zavik::geographic_of_geomagnetic(field.dipole(), 80.0, 0.0, colat, glon);
    EXPECT_FALSE(zavik::apex_of(field, geocentric(90.0 - colat, glon, 6371.2), near).ok);
    EXPECT_FALSE(zavik::conjugate_point(field, geocentric(90.0 - colat, glon, 6371.2), 0.0, near).ok);
    const zavik::ApexPoint polar = zavik::apex_of(field, geocentric(90.0 - colat, glon, 6371.2));
    ASSERT_TRUE(polar.ok);
    EXPECT_NEAR(polar.qd_lat_deg, 80.0, 0.1);
  }
}

// The conjugate point of an axial dipole: the mirror image in the
// equator (the ellipsoid is symmetric too); and the traced line passes
// through its apex.
TEST(Coords, ConjugatePointOfAnAxialDipoleIsTheMirror) {
  const zavik::EpochField field(dipole(-30000.0, 0.0, 0.0), 7000.0);
  for (double lat : {-55.0, -20.0, 12.0, 40.0, 63.0}) {
    zavik::Place p;
    p.lat_deg = lat;
    p.lon_deg = 33.0;
    p.height_km = 0.3;
    const zavik::Footpoint c = zavik::conjugate_point(field, p, 0.3);
    ASSERT_TRUE(c.ok) << lat;
    EXPECT_NEAR(c.lat_deg, -lat, 1e-8) << lat;
    EXPECT_NEAR(c.lon_deg, 33.0, 1e-8) << lat;
    EXPECT_NEAR(c.height_km, 0.3, 1e-6);
    const zavik::FieldLine line = zavik::trace_field_line(field, p, 0.3);
    ASSERT_TRUE(line.ok);
    double top = 0.0;
    for (const auto& q : line.points) top = std::max(top, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
    // The points are steps apart (up to 5% of the radius): near the apex.
    EXPECT_NEAR(top - kRe, zavik::apex_of(field, p).apex_height_km, 1e-3 * (top + kRe));
  }
}

// On IGRF-14 at 2020: geodetic -> QD -> geodetic within a metre (1e-5
// degrees), a place -> conjugate -> conjugate within a metre, QD latitude
// continuous across the magnetic equator, MLT 12 at the subsolar point's
// magnetic longitude.
TEST(Coords, RoundTripsOnIgrf) {
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  const double epoch = zavik::date_mjd(2020, 6, 1);
  const zavik::EpochField field(igrf, epoch);
  for (double lat : {-70.0, -40.0, -12.0, 3.0, 25.0, 52.07, 69.0})
    for (double lon : {-120.0, 12.68, 150.0}) {
      zavik::Place p;
      p.lat_deg = lat;
      p.lon_deg = lon;
      p.height_km = 0.35;
      const zavik::ApexPoint a = zavik::apex_of(field, p);
      ASSERT_TRUE(a.ok);
      const zavik::Footpoint back = zavik::geodetic_of_qd(field, a.qd_lat_deg, a.qd_lon_deg, 0.35);
      ASSERT_TRUE(back.ok) << lat << " " << lon;
      EXPECT_NEAR(back.lat_deg, lat, 1e-5) << lon;
      EXPECT_NEAR(std::fmod(back.lon_deg - lon + 540.0, 360.0) - 180.0, 0.0, 1e-5 / std::cos(lat * kDeg)) << lat;
      if (std::fabs(a.qd_lat_deg) > 65.0) continue;  // lines beyond the domain
      const zavik::Footpoint c = zavik::conjugate_point(field, p, 0.35);
      ASSERT_TRUE(c.ok) << lat << " " << lon;
      zavik::Place q;
      q.lat_deg = c.lat_deg;
      q.lon_deg = c.lon_deg;
      q.height_km = 0.35;
      const zavik::Footpoint cc = zavik::conjugate_point(field, q, 0.35);
      ASSERT_TRUE(cc.ok);
      EXPECT_NEAR(cc.lat_deg, lat, 1e-5) << lon;
      EXPECT_NEAR(std::fmod(cc.lon_deg - lon + 540.0, 360.0) - 180.0, 0.0, 1e-5 / std::cos(lat * kDeg)) << lat;
    }
  // Across the magnetic equator south of India: QD latitude passes
  // through 0 without a jump, steps of 0.001 degrees of latitude giving
  // QD steps of the same size.
  double last = std::nan("");
  for (double lat = 7.0; lat <= 10.0; lat += 0.001) {
    zavik::Place p;
    p.lat_deg = lat;
    p.lon_deg = 77.0;
    const double q = zavik::apex_of(field, p).qd_lat_deg;
    if (!std::isnan(last)) {
      EXPECT_LT(std::fabs(q - last), 0.003) << lat;
    }
    last = q;
  }
  const zavik::SunPosition sun = zavik::sun_position(epoch + 0.3);
  double mlat, mlon;
  zavik::geomagnetic_coordinates(field.dipole(), 90.0 - sun.subsolar_lat_deg, sun.subsolar_lon_deg, mlat, mlon);
  EXPECT_NEAR(zavik::magnetic_local_time(field.dipole(), epoch + 0.3, mlon), 12.0, 1e-9);
  EXPECT_NEAR(zavik::magnetic_local_time(field.dipole(), epoch + 0.3, mlon + 90.0), 18.0, 1e-9);
}

// The dip poles: where the field is vertical at the surface (H/F below
// 1e-8, a few millimetres of the pole), in the hemisphere of each.
TEST(Coords, DipPolesAreWhereTheFieldIsVertical) {
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  const double epoch = zavik::date_mjd(2020, 1, 1);
  const zavik::DipPoles p = zavik::dip_poles(igrf, epoch);
  const zavik::PointEngine engine(igrf, zavik::Evaluation{});
  for (auto [lat, lon, sign] : {std::tuple{p.north_lat_deg, p.north_lon_deg, 1.0},
                                std::tuple{p.south_lat_deg, p.south_lon_deg, -1.0}}) {
    const zavik::Geocentric g = zavik::geodetic_to_geocentric(lat, lon, 0.0);
    double x, y, z;
    engine.evaluate({{&epoch, 1}, {&g.radius_km, 1}, {&g.colat_deg, 1}, {&g.lon_deg, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
    zavik::rotate_to_geodetic(g, x, z);
    EXPECT_LT(std::hypot(x, y) / std::fabs(z), 1e-8) << lat << " " << lon;
    EXPECT_GT(sign * z, 0.0);  // I = +90 in the north, -90 in the south
    EXPECT_GT(sign * lat, 60.0);
  }
  // The centred dipole's pole: where its axis meets the sphere.
  const zavik::CentredDipole d = zavik::centred_dipole(igrf, epoch);
  double mlat, mlon;
  zavik::geomagnetic_coordinates(d, d.pole_colat_deg, d.pole_lon_deg, mlat, mlon);
  EXPECT_NEAR(mlat, 90.0, 1e-9);
  EXPECT_GT(zavik::eccentric_dipole(igrf, epoch).distance_km, 400.0);  // some 500 km today
  EXPECT_LT(zavik::eccentric_dipole(igrf, epoch).distance_km, 700.0);
}

// The Sun's declination at the equinox and solstice instants the US Naval
// Observatory publishes (Astronomical Applications, "Earth's Seasons"):
// 0 at the March equinox, +-epsilon (23.437 degrees) at the solstices, to
// the formulas' 0.01 degrees; the subsolar point has the Sun at the zenith.
TEST(Coords, TheSunAtEquinoxesAndSolstices) {
  struct Instant {
    int y, mo, d, h, mi;
    double declination;
  };
  const Instant instants[] = {{2020, 3, 20, 3, 50, 0.0}, {2021, 6, 21, 3, 32, 23.4368}, {2022, 12, 21, 21, 48, -23.4366},
                              {2024, 9, 22, 12, 44, 0.0}};
  for (const auto& i : instants) {
    const double mjd = zavik::date_mjd(i.y, i.mo, i.d) + (i.h + i.mi / 60.0) / 24.0;
    const zavik::SunPosition s = zavik::sun_position(mjd);
    EXPECT_NEAR(s.declination_deg, i.declination, 0.01) << i.y;
    const zavik::SunAtPlace at = zavik::sun_at_place(s, s.subsolar_lat_deg, s.subsolar_lon_deg);
    EXPECT_NEAR(at.zenith_deg, 0.0, 1e-6);
    EXPECT_NEAR(at.hour_angle_deg, 0.0, 1e-9);
    // Twelve hours on, the Sun is at the lower meridian: 180 - 2|dec| from the zenith.
    const zavik::SunAtPlace night = zavik::sun_at_place(zavik::sun_position(mjd + 0.5), s.subsolar_lat_deg,
                                                        s.subsolar_lon_deg);
    EXPECT_NEAR(night.zenith_deg, 180.0 - 2.0 * std::fabs(s.declination_deg), 0.3);
    EXPECT_NEAR(std::fabs(night.hour_angle_deg), 180.0, 0.3);
  }
}

}  // namespace

#include <random>

#include "zavik/coords/batch.h"
#include "zavik/core/error.h"
#include "zavik/coords/qd_table.h"

namespace {

// The fast path against exact tracing on IGRF-14 at random places and
// heights: QD latitude within 0.01 degrees, QD longitude as a distance
// within 0.005; the batch gives the same numbers by either path, tracing where
// a table has no value (beyond its latitudes).
TEST(Coords, TablesAgreeWithTracing) {
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  const double epoch = zavik::date_mjd(2020, 6, 1) + 0.25 * 36.525 - std::fmod(zavik::date_mjd(2020, 6, 1), 36.525);
  const zavik::EpochField field(igrf, epoch);
  // Within 60 degrees here (the build's cost in the test); the same code
  // serves the default 75.
  const zavik::QdTable table(field, 0.0, 100.0, zavik::LineOptions{}, 0, 60.0);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int looked = 0;
  for (int k = 0; k < 400; ++k) {
    zavik::Place p;
    p.lat_deg = -62.0 + 124.0 * u(rng);
    p.lon_deg = -180.0 + 360.0 * u(rng);
    p.height_km = 100.0 * u(rng);
    double ql, qo;
    if (!table.lookup(p.lat_deg, p.lon_deg, p.height_km, ql, qo)) continue;
    ++looked;
    const zavik::ApexPoint a = zavik::apex_of(field, p);
    ASSERT_TRUE(a.ok);
    EXPECT_NEAR(ql, a.qd_lat_deg, 0.01) << p.lat_deg << " " << p.lon_deg << " " << p.height_km;
    EXPECT_NEAR((std::fmod(qo - a.qd_lon_deg + 540.0, 360.0) - 180.0) * std::cos(a.qd_lat_deg * kDeg), 0.0, 0.005)
        << p.lat_deg << " " << p.lon_deg;
  }
  EXPECT_GT(looked, 360);  // those beyond 60 degrees trace
  // The batch by either path.
  std::vector<double> t(60, epoch);
  std::vector<zavik::Place> places(60);
  for (std::size_t i = 0; i < places.size(); ++i) {
    places[i].lat_deg = -88.0 + 2.9 * static_cast<double>(i);
    places[i].lon_deg = 7.0 * static_cast<double>(i) - 180.0;
    places[i].height_km = 35.0;
  }
  zavik::CoordsRequest q;
  q.apex = true;
  const zavik::CoordsResult exact = zavik::magnetic_coordinates(igrf, t, places, q);
  q.tables = zavik::TableUse::kAlways;
  const zavik::CoordsResult fast = zavik::magnetic_coordinates(igrf, t, places, q);
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_NEAR(fast.qd_lat[i], exact.qd_lat[i], 0.01) << places[i].lat_deg;
    EXPECT_NEAR(fast.mlt[i], exact.mlt[i], 0.01 / 15.0 / std::cos(exact.qd_lat[i] * kDeg) + 1e-9) << places[i].lat_deg;
  }
}

}  // namespace

// A record outside the span is named by its number, with the reason apart
// and the error's kind the span's; records that do not match their places
// are the caller's fault, told as the toolkit's own.
TEST(Coords, ErrorsNameTheirRecordAndKind) {
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  zavik::CoordsRequest q;
  q.apex = true;
  q.threads = 2;
  const double mjd[3] = {zavik::date_mjd(2020, 1, 1), zavik::date_mjd(2040, 1, 1), zavik::date_mjd(2021, 1, 1)};
  zavik::Place places[3];
  for (auto& p : places) {
    p.lat_deg = 40.0;
    p.lon_deg = -105.0;
  }
  try {
    zavik::magnetic_coordinates(igrf, mjd, places, q, 10);
    FAIL() << "a record outside the span was evaluated";
  } catch (const zavik::RecordError& e) {
    EXPECT_EQ(e.kind(), zavik::Error::kSpan);
    EXPECT_EQ(e.record(), 11u);
    EXPECT_EQ(std::string(e.what()), "record 11: " + e.reason());
    EXPECT_EQ(e.reason().find("record"), std::string::npos) << e.reason();
    EXPECT_EQ(e.status(), 1);
  }
  try {
    zavik::magnetic_coordinates(igrf, std::span<const double>(mjd, 2), places, q);
    FAIL() << "two times for three places were taken";
  } catch (const zavik::Error& e) {
    EXPECT_EQ(e.kind(), zavik::Error::kInternal);
    EXPECT_EQ(e.status(), 2);
  }
}

#include "zavik/coords/base_vectors.h"

// The base vectors by their definitions: e3 = d1 x d2 lies along the
// model's field (from the synthesis, independently of the traced mapping
// the differences are of) and d_i . e_j = delta_ij.
TEST(Coords, BaseVectorsFollowTheField) {
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  const zavik::PointEngine engine(igrf, zavik::Evaluation{});
  std::vector<double> mjd;
  std::vector<zavik::Place> places;
  for (double lat : {-55.0, -20.0, 15.0, 48.0, 66.0}) {
    mjd.push_back(zavik::date_mjd(2015, 7, 1));
    places.push_back({lat, lat * 2.5, 250.0, false});
  }
  zavik::CoordsRequest q;
  q.threads = 2;
  const zavik::BaseVectorSet b = zavik::base_vectors(igrf, mjd, places, q);
  for (std::size_t r = 0; r < places.size(); ++r) {
    const zavik::Geocentric g = zavik::geodetic_to_geocentric(places[r].lat_deg, places[r].lon_deg, 250.0);
    double x, y, z;
    engine.evaluate({{&mjd[r], 1}, {&g.radius_km, 1}, {&g.colat_deg, 1}, {&g.lon_deg, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
    zavik::rotate_to_geodetic(g, x, z);
    const double up[3] = {y, x, -z}, f = std::sqrt(x * x + y * y + z * z);
    const double* e3 = &b.e3[3 * r];
    const double cosine = (up[0] * e3[0] + up[1] * e3[1] + up[2] * e3[2]) / f / b.D[r];
    EXPECT_LT(std::acos(std::min(1.0, std::fabs(cosine))), 1e-5) << places[r].lat_deg;
    const std::vector<double>* d[3] = {&b.d1, &b.d2, &b.d3};
    const std::vector<double>* e[3] = {&b.e1, &b.e2, &b.e3};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        for (int k = 0; k < 3; ++k) dot += (*d[i])[3 * r + k] * (*e[j])[3 * r + k];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << i << j;
      }
  }
}
