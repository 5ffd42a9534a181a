// The QD tables' levels as they are kept: the level file read back whole
// and refused when damaged, the cache folder's keeping, cap and clearing,
// and the batch's choice between tables and tracing by the work it saves.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/coords/batch.h"
#include "zavik/coords/qd_cache.h"
#include "zavik/coords/qd_table.h"
#include "zavik/model/model_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = "0123456789abcdef0123456789abcdef";

// A level filled without tracing: unit vectors of a smooth mapping, one
// node open.
zavik::QdLevel made_level(double height_km) {
  zavik::QdLevel l = zavik::QdLevel::grid(height_km, zavik::kQdTableLatLimitDeg);
  for (std::size_t i = 0; i < l.nodes(); ++i) {
    const double a = 0.001 * static_cast<double>(i), b = 0.3 + 0.0007 * static_cast<double>(i);
    l.x[i] = std::cos(a) * std::cos(b);
    l.y[i] = std::cos(a) * std::sin(b);
    l.z[i] = std::sin(a);
  }
  l.x[7] = l.y[7] = l.z[7] = std::nan("");
  return l;
}

// The cache folder of one test, set for the library and cleared after.
class CacheFolder {
 public:
  CacheFolder() {
    ::setenv("ZAVIK_CACHE_DIR", dir_.path().c_str(), 1);
    ::unsetenv("ZAVIK_CACHE");
    ::unsetenv("ZAVIK_CACHE_MAX_MB");
    zavik::clear_qd_cache();
  }
  ~CacheFolder() { zavik::clear_qd_cache(); }
  std::size_t files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_.path() + "/qd-tables", ec)) n += e.path().extension() == ".qdl";
    return n;
  }
  std::string levels() const { return dir_.path() + "/qd-tables"; }

 private:
  testsupport::TempDir dir_;
};

TEST(QdTables, LevelFileReadsBackWholeAndRefusesDamage) {
  const zavik::QdLevel l = made_level(50.0);
  const std::string bytes = zavik::qd_level_bytes(kKey, 204, 1, l);
  zavik::QdLevel back;
  ASSERT_TRUE(zavik::qd_level_from_bytes(bytes, kKey, 204, 1, back));
  EXPECT_EQ(back.nlat, l.nlat);
  EXPECT_EQ(back.nlon, l.nlon);
  for (std::size_t i = 0; i < l.nodes(); ++i)
    if (i != 7) {
      ASSERT_EQ(back.x[i], l.x[i]) << i;
    }
  EXPECT_TRUE(std::isnan(back.x[7]) && std::isnan(back.z[7]));

  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x10;
  zavik::QdLevel not_unit = l;
  not_unit.x[100] *= 1.5;
  const struct {
    const char* what;
    std::string bytes, key;
    long long bucket;
    int level;
  } refused[] = {
      {"empty", "", kKey, 204, 1},
      {"truncated", bytes.substr(0, bytes.size() - 9), kKey, 204, 1},
      {"a byte changed", flipped, kKey, 204, 1},
      {"another model's key", bytes, "fedcba9876543210fedcba9876543210", 204, 1},
      {"another bucket", bytes, kKey, 205, 1},
      {"another level", bytes, kKey, 204, 2},
      {"a level of another height", zavik::qd_level_bytes(kKey, 204, 1, made_level(100.0)), kKey, 204, 1},
      {"a node not a unit vector", zavik::qd_level_bytes(kKey, 204, 1, not_unit), kKey, 204, 1},
  };
  for (const auto& c : refused) EXPECT_FALSE(zavik::qd_level_from_bytes(c.bytes, c.key, c.bucket, c.level, back)) << c.what;
}

TEST(QdTables, FolderKeepsLevelsUnderItsCapAndClears) {
  CacheFolder cache;
  auto level = std::make_shared<const zavik::QdLevel>(made_level(0.0));
  zavik::keep_qd_level(kKey, 10, 0, level);
  EXPECT_EQ(cache.files(), 1u);
  EXPECT_TRUE(zavik::qd_level_kept(kKey, 10, 0));
  EXPECT_FALSE(zavik::qd_level_kept(kKey, 11, 0));

  // Written by another process: read from the folder.
  {
    std::ofstream f(cache.levels() + "/" + kKey + "_12_0.qdl", std::ios::binary);
    f << zavik::qd_level_bytes(kKey, 12, 0, made_level(0.0));
  }
  const auto read = zavik::kept_qd_level(kKey, 12, 0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->y[100], level->y[100]);
  // A damaged file: not read, and removed.
  {
    std::ofstream f(cache.levels() + "/" + kKey + "_13_0.qdl", std::ios::binary);
    f << zavik::qd_level_bytes(kKey, 13, 0, made_level(0.0)).substr(0, 5000);
  }
  EXPECT_EQ(zavik::kept_qd_level(kKey, 13, 0), nullptr);
  EXPECT_FALSE(fs::exists(cache.levels() + "/" + kKey + "_13_0.qdl"));

  EXPECT_EQ(zavik::clear_qd_cache(), 2u);
  EXPECT_EQ(cache.files(), 0u);
  EXPECT_FALSE(zavik::qd_level_kept(kKey, 10, 0));

  // A cap of 0.5 MB holds one level of some 390 kB; the oldest go first.
  ::setenv("ZAVIK_CACHE_MAX_MB", "0.5", 1);
  for (int b = 0; b < 3; ++b) zavik::keep_qd_level(kKey, b, 0, level);
  EXPECT_EQ(cache.files(), 1u);
  EXPECT_TRUE(fs::exists(cache.levels() + "/" + kKey + "_2_0.qdl"));
  ::unsetenv("ZAVIK_CACHE_MAX_MB");

  // Off: nothing on disk.
  ::setenv("ZAVIK_CACHE", "off", 1);
  EXPECT_EQ(zavik::qd_cache_folder(), "");
  zavik::keep_qd_level(kKey, 20, 0, level);
  ::unsetenv("ZAVIK_CACHE");
  EXPECT_FALSE(fs::exists(cache.levels() + "/" + kKey + "_20_0.qdl"));
}

// A few records are traced while their levels would cost more; once the
// levels are kept (here by a run that asks for tables), the same records
// take them: the numbers of tables, to the bit.
TEST(QdTables, BatchTakesTablesOnlyWhereTheySaveWork) {
  CacheFolder cache;
  const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  const double epoch = 7487.0;  // 2020-07-01
  std::vector<double> t(40, epoch);
  std::vector<zavik::Place> places(t.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    places[i].lat_deg = -89.0 + 4.5 * static_cast<double>(i);
    places[i].lon_deg = 9.0 * static_cast<double>(i) - 180.0;
    places[i].height_km = 10.0 + static_cast<double>(i);
  }
  zavik::CoordsRequest q;
  q.apex = true;
  const zavik::CoordsResult exact = zavik::magnetic_coordinates(igrf, t, places, q);
  const zavik::QdTables tables(igrf, q.lines, 0);
  const long long bucket = zavik::QdTables::bucket_of(epoch);
  const std::size_t per = zavik::QdLevel::grid(0.0, zavik::kQdTableLatLimitDeg).nodes();
  EXPECT_EQ(tables.cost(bucket, 0, 0), 3 * per);  // levels 0, 50 and 100 km

  q.tables = zavik::TableUse::kWhereCheaper;
  const zavik::CoordsResult cheaper = zavik::magnetic_coordinates(igrf, t, places, q);
  q.tables = zavik::TableUse::kAlways;
  const zavik::CoordsResult always = zavik::magnetic_coordinates(igrf, t, places, q);
  EXPECT_EQ(cache.files(), 3u);
  EXPECT_EQ(tables.cost(bucket, 0, 0), 0u);
  q.tables = zavik::TableUse::kWhereCheaper;
  const zavik::CoordsResult kept = zavik::magnetic_coordinates(igrf, t, places, q);
  int from_tables = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(cheaper.qd_lat[i], exact.qd_lat[i]) << i;  // traced
    EXPECT_EQ(kept.qd_lat[i], always.qd_lat[i]) << i;
    EXPECT_EQ(kept.apex_height[i], always.apex_height[i]) << i;
    EXPECT_NEAR(always.qd_lat[i], exact.qd_lat[i], 0.01) << places[i].lat_deg;
    from_tables += always.qd_lat[i] != exact.qd_lat[i];
  }
  EXPECT_GT(from_tables, 35);  // from pole to pole
}

}  // namespace

#include <GeographicLib/Geocentric.hpp>

#include "zavik/coords/base_vectors.h"

namespace {

// The QD mapping of an axial dipole in closed form: the place's geocentric
// radius r and latitude psi (WGS84) give the line r = L cos^2(psi), whose
// apex lies in the equatorial plane at h_A = L - a; cos^2(lambda_q) =
// (R_E + h)/(R_E + h_A), the QD longitude the place's own. Returns QD
// latitude and longitude (radians) and the apex height (km).
void dipole_mapping(double lat, double lon, double h, double out[3]) {
  double x, y, z;
  GeographicLib::Geocentric::WGS84().Forward(lat, lon, h * 1e3, x, y, z);
  const double r = std::sqrt(x * x + y * y + z * z) / 1e3, c2 = (x * x + y * y) / (1e6 * r * r);
  const double ha = r / c2 - 6378.137;
  const double q = std::acos(std::sqrt((zavik::kApexEarthRadiusKm + h) / (zavik::kApexEarthRadiusKm + ha)));
  out[0] = lat >= 0 ? q : -q;
  out[1] = lon * M_PI / 180.0;
  out[2] = ha;
}

// Gradients (per km along east, north, up) of the closed form by
// Richardson's extrapolation of central differences (steps 1 and 0.5 km:
// error of order the step^4 / R_E^4).
void dipole_gradients(double lat, double lon, double h, double g[3][3]) {
  const double a = 6378.137, f = 1.0 / 298.257223563, e2 = f * (2.0 - f), phi = lat * M_PI / 180.0;
  const double w = std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  const double per_deg[2] = {(a / w + h) * std::cos(phi) * M_PI / 180.0,
                             (a * (1.0 - e2) / (w * w * w) + h) * M_PI / 180.0};
  for (int axis = 0; axis < 3; ++axis) {
    double d[2][3];
    for (int s = 0; s < 2; ++s) {
      const double step = s == 0 ? 1.0 : 0.5;
      double p[3], m[3];
      const double dlon = axis == 0 ? step / per_deg[0] : 0.0, dlat = axis == 1 ? step / per_deg[1] : 0.0,
                   dh = axis == 2 ? step : 0.0;
      dipole_mapping(lat + dlat, lon + dlon, h + dh, p);
      dipole_mapping(lat - dlat, lon - dlon, h - dh, m);
      for (int k = 0; k < 3; ++k) d[s][k] = (p[k] - m[k]) / (2.0 * step);
    }
    for (int k = 0; k < 3; ++k) g[k][axis] = (4.0 * d[1][k] - d[0][k]) / 3.0;
  }
}

}  // namespace

// The base vectors of an axial dipole against its closed-form mapping:
// d1 points east, d2 follows the line's geometry in the meridian, and the
// others by their definitions, to 1e-6 (1e-7 at 70 degrees with the
// default step; 1.6e-6 with 2 km).
TEST(QdTables, BaseVectorsOfAnAxialDipoleAreItsClosedForm) {
  zavik::Model m;
  m.nmin = m.nmax = m.order = 1;
  m.knots = {0.0, 100.0};
  m.timeless = true;
  m.coeffs = {-30000.0, 0.0, 0.0};
  std::vector<double> mjd;
  std::vector<zavik::Place> places;
  for (double lat : {-62.0, -35.0, -12.0, 8.0, 27.0, 51.0, 70.0})
    for (double h : {0.0, 120.0, 450.0}) {
      mjd.push_back(7000.0);
      places.push_back({lat, 17.0 + lat, h, false});
    }
  zavik::CoordsRequest q;
  q.lines.height_ref_km = 110.0;
  const zavik::BaseVectorSet b = zavik::base_vectors(m, mjd, places, q);
  const double re = zavik::kApexEarthRadiusKm, rr = re + 110.0;
  for (std::size_t r = 0; r < places.size(); ++r) {
    const zavik::Place& p = places[r];
    double map[3], g[3][3];
    dipole_mapping(p.lat_deg, p.lon_deg, p.height_km, map);
    dipole_gradients(p.lat_deg, p.lon_deg, p.height_km, g);
    const double lq = map[0], rh = re + p.height_km;
    const double f1[2] = {rh * g[0][1], -rh * g[0][0]}, f2[2] = {-rh * std::cos(lq) * g[1][1], rh * std::cos(lq) * g[1][0]};
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(b.f1[2 * r + k], f1[k], 1e-6) << p.lat_deg << " " << p.height_km;
      EXPECT_NEAR(b.f2[2 * r + k], f2[k], 1e-6) << p.lat_deg << " " << p.height_km;
    }
    if (!(map[2] >= 110.0)) continue;  // no modified apex
    const double cm2 = rr / (re + map[2]), cm = std::sqrt(cm2), sm = std::sqrt(1.0 - cm2) * (lq >= 0 ? 1 : -1);
    const double sin_im = 2.0 * sm / std::sqrt(4.0 - 3.0 * cm2);
    for (int k = 0; k < 3; ++k) {
      const double d1 = rr * cm * g[1][k];
      // grad(lambda_m) from cos^2(lambda_m) = (R_E + h_R)/(R_E + h_A).
      const double glm = rr * g[2][k] / (2.0 * sm * cm * (re + map[2]) * (re + map[2]));
      const double d2 = -rr * sin_im * glm;
      EXPECT_NEAR(b.d1[3 * r + k], d1, 1e-6) << p.lat_deg << " " << p.height_km << " " << k;
      EXPECT_NEAR(b.d2[3 * r + k], d2, 1e-6) << p.lat_deg << " " << p.height_km << " " << k;
    }
    // d1 points east: no north or up component.
    EXPECT_NEAR(b.d1[3 * r + 1], 0.0, 1e-7);
    EXPECT_NEAR(b.d1[3 * r + 2], 0.0, 1e-7);
  }
}
