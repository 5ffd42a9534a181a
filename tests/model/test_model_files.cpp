// Models from their files and by name: the World Magnetic Model's
// coefficient file against an independent synthesis of its coefficients
// and against GeographicLib's, its round trip through SHC, EMM pairs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <GeographicLib/SphericalHarmonic1.hpp>

#include "support.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/model/model_file.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/wmm_file.h"
#include "zavik/synthesis/point_engine.h"

namespace {

const std::string kWmm = std::string(ZAVIK_DATA_DIR) + "/WMM2015v2.COF";

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's coefficients as the format defines them, read here on their
// own: g[n][m], h[n][m] and their rates.
struct WmmTerms {
  double epoch = 0;
  int nmax = 0;
  std::vector<std::vector<double>> g, h, dg, dh;
};

WmmTerms read_wmm_terms(const std::string& text) {
  WmmTerms t;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  t.epoch = std::stod(line);
  t.g.assign(13, std::vector<double>(13, 0.0));
  t.h = t.dg = t.dh = t.g;
  while (std::getline(in, line)) {
    if (line.rfind("9999", 0) == 0) break;
    int n, m;
    double a, b, c, d;
    if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf", &n, &m, &a, &b, &c, &d) != 6) continue;
    t.g[n][m] = a;
    t.h[n][m] = b;
    t.dg[n][m] = c;
    t.dh[n][m] = d;
    t.nmax = std::max(t.nmax, n);
  }
  return t;
}

// The decimal year of a date and time: the year's fraction of its own days.
double decimal_year(int year, int month, int day, double hours) {
  const double start = zavik::date_mjd(year, 1, 1), next = zavik::date_mjd(year + 1, 1, 1);
  return year + (zavik::date_mjd(year, month, day) + hours / 24.0 - start) / (next - start);
}

struct Instant {
  int year, month, day;
  double hours;
};
// Inside the five years, leap days and year ends among them.
const Instant kInstants[] = {{2015, 1, 1, 0.0},  {2015, 7, 2, 12.0}, {2016, 2, 29, 6.0}, {2016, 12, 31, 23.5},
                             {2017, 3, 15, 0.0}, {2018, 9, 30, 18.0}, {2019, 12, 31, 23.99}};

TEST(WmmFile, IsLinearInDecimalYearsAsTheFormatDefines) {
  const zavik::Model m = zavik::load_model(kWmm);
  EXPECT_EQ(m.format, zavik::ModelFormat::kWmm);
  EXPECT_EQ(m.nmax, 12);
  EXPECT_TRUE(m.calendar_years);
  EXPECT_EQ(m.start_mjd(), zavik::date_mjd(2015, 1, 1));
  EXPECT_EQ(m.end_mjd(), zavik::date_mjd(2020, 1, 1));
  const WmmTerms t = read_wmm_terms(read(kWmm));
  ASSERT_EQ(t.nmax, 12);
  std::vector<double> g(zavik::Model::gauss_count(12));
  for (const Instant& i : kInstants) {
    const double y = decimal_year(i.year, i.month, i.day, i.hours);
    zavik::gauss_coefficients(m, zavik::date_mjd(i.year, i.month, i.day) + i.hours / 24.0, zavik::Evaluation{},
                              g.data());
    for (int n = 1; n <= 12; ++n)
      for (int mm = 0; mm <= n; ++mm) {
        const double want_g = t.g[n][mm] + (y - t.epoch) * t.dg[n][mm];
        EXPECT_NEAR(g[zavik::Model::gauss_index(n, mm, false)], want_g, 1e-9) << y << " g " << n << " " << mm;
        if (mm > 0) {
          const double want_h = t.h[n][mm] + (y - t.epoch) * t.dh[n][mm];
          EXPECT_NEAR(g[zavik::Model::gauss_index(n, mm, true)], want_h, 1e-9) << y << " h " << n << " " << mm;
        }
      }
  }
}

// GeographicLib's synthesis of the same coefficients, C + tau C1 with tau
// the decimal years since the epoch, at points around the globe and at
// satellite height: X, Y, Z to 1e-10 of |B|.
TEST(WmmFile, EqualsGeographicLibOnTheSameCoefficients) {
  const zavik::Model m = zavik::load_model(kWmm);
  const WmmTerms t = read_wmm_terms(read(kWmm));
  const int N = t.nmax;
  std::vector<double> c((N + 1) * (N + 2) / 2, 0.0), s(N * (N + 1) / 2, 0.0), c1 = c, s1 = s;
  for (int mm = 0; mm <= N; ++mm)
    for (int n = mm; n <= N; ++n) {
      const int k = mm * N - mm * (mm - 1) / 2 + n;
      c[k] = t.g[n][mm];
      c1[k] = t.dg[n][mm];
      if (mm > 0) {
        s[k - (N + 1)] = t.h[n][mm];
        s1[k - (N + 1)] = t.dh[n][mm];
      }
    }
  const double a = 6371.2;
  const GeographicLib::SphericalHarmonic1 peer(c, s, N, c1, s1, N, a, GeographicLib::SphericalHarmonic1::SCHMIDT);
  const zavik::PointEngine engine(m, zavik::Evaluation{});
  for (const Instant& i : kInstants) {
    const double mjd = zavik::date_mjd(i.year, i.month, i.day) + i.hours / 24.0;
    const double tau = decimal_year(i.year, i.month, i.day, i.hours) - t.epoch;
    for (double colat : {0.5, 30.0, 89.0, 135.0, 179.5})
      for (double lon : {-170.0, 0.0, 45.0, 200.0})
        for (double r : {6371.2, 6771.2}) {
          const double th = colat * M_PI / 180.0, ph = lon * M_PI / 180.0;
          double gx, gy, gz;
          peer(tau, r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th), gx, gy, gz);
          // B = -grad(a V): X = -B_theta, Y = B_phi, Z = -B_r.
          const double er[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
          const double et[3] = {std::cos(th) * std::cos(ph), std::cos(th) * std::sin(ph), -std::sin(th)};
          const double ep[3] = {-std::sin(ph), std::cos(ph), 0.0};
          const double grad[3] = {gx, gy, gz};
          double dr = 0, dt = 0, dp = 0;
          for (int k = 0; k < 3; ++k) {
            dr += grad[k] * er[k];
            dt += grad[k] * et[k];
            dp += grad[k] * ep[k];
          }
          const double want_x = a * dt, want_y = -a * dp, want_z = a * dr;
          double x, y, z;
          engine.evaluate({{&mjd, 1}, {&r, 1}, {&colat, 1}, {&lon, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
          const double f = std::sqrt(x * x + y * y + z * z);
          EXPECT_NEAR(x, want_x, 1e-10 * f) << colat << " " << lon << " " << r;
          EXPECT_NEAR(y, want_y, 1e-10 * f) << colat << " " << lon << " " << r;
          EXPECT_NEAR(z, want_z, 1e-10 * f) << colat << " " << lon << " " << r;
        }
  }
}

// WMM -> SHC -> WMM: the SHC file reads back to the same spline, and the
// WMM file written from it holds the original numbers.
TEST(WmmFile, RoundTripThroughShc) {
  const zavik::Model m = zavik::load_model(kWmm);
  const std::string shc = zavik::model_text(m, zavik::ModelFormat::kShc, "from WMM2015v2.COF");
  const zavik::Model back = zavik::parse_shc("back.shc", shc);
  ASSERT_EQ(back.knots.size(), m.knots.size());
  for (std::size_t i = 0; i < m.knots.size(); ++i) EXPECT_NEAR(back.knots[i], m.knots[i], 1e-12);
  ASSERT_EQ(back.coeffs.size(), m.coeffs.size());
  for (std::size_t i = 0; i < m.coeffs.size(); ++i) EXPECT_EQ(back.coeffs[i], m.coeffs[i]);
  const std::string cof = zavik::wmm_text(back, "WMM-2015v2", "09/18/2018");
  const WmmTerms want = read_wmm_terms(read(kWmm)), got = read_wmm_terms(cof);
  EXPECT_EQ(got.epoch, 2015.0);
  for (int n = 1; n <= 12; ++n)
    for (int mm = 0; mm <= n; ++mm) {
      EXPECT_NEAR(got.g[n][mm], want.g[n][mm], 1e-9);
      EXPECT_NEAR(got.h[n][mm], want.h[n][mm], 1e-9);
      EXPECT_NEAR(got.dg[n][mm], want.dg[n][mm], 1e-9);
      EXPECT_NEAR(got.dh[n][mm], want.dh[n][mm], 1e-9);
    }
  // A model that is not linear over five years from its start is refused.
  EXPECT_THROW(zavik::wmm_text(zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc"), "X", "-"),
               zavik::Error);
}

// An EMM-style pair: a main field of four numbers a line to degree 3 and a
// secular variation to degree 2; and the refusals.
TEST(WmmFile, PairsAndRefusals) {
  const std::string main_text =
      "  2017.0   EMM-TEST   12/15/2016\n"
      "  1  0  -29400.0  0.0\n  1  1  -1500.0  4700.0\n  2  0  -2500.0  0.0\n  2  1  3000.0  -2900.0\n"
      "  2  2  1700.0  -700.0\n  3  0  1350.0  0.0\n  3  1  -2350.0  -150.0\n  3  2  1230.0  240.0\n"
      "  3  3  580.0  -540.0\n999999999999999999999999999999999999999999999999\n";
  const std::string sv_text =
      "  2017.0   EMM-TEST-SV   12/15/2016\n"
      "  1  0  10.0  0.0\n  1  1  9.0  -25.0\n  2  0  -11.0  0.0\n  2  1  -6.0  -28.0\n  2  2  0.5  -15.0\n"
      "999999999999999999999999999999999999999999999999\n";
  const zavik::Model m = zavik::parse_wmm("emm", main_text, sv_text);
  EXPECT_EQ(m.nmax, 3);
  std::vector<double> g(zavik::Model::gauss_count(3));
  const double mjd = zavik::date_mjd(2019, 7, 2) + 0.5, y = decimal_year(2019, 7, 2, 12.0);
  zavik::gauss_coefficients(m, mjd, zavik::Evaluation{}, g.data());
  EXPECT_NEAR(g[zavik::Model::gauss_index(1, 1, true)], 4700.0 - 25.0 * (y - 2017.0), 1e-9);
  EXPECT_NEAR(g[zavik::Model::gauss_index(3, 3, true)], -540.0, 1e-9);
  EXPECT_NEAR(g[zavik::Model::gauss_index(2, 2, false)], 1700.0 + 0.5 * (y - 2017.0), 1e-9);
  struct Bad {
    std::string text, what;
  };
  const Bad bad[] = {
      {"2015.0 X 1/1/2015\n  1  0  1.0  0.0  0.0  0.0\n  1  1  1.0  1.0  0.0  0.0\n", "no line of nines"},
      {"2015.0 X 1/1/2015\n  1  0  1.0  0.0  0.0  0.0\n  1  0  1.0  0.0  0.0  0.0\n9999999999\n", "given twice"},
      {"2015.0 X 1/1/2015\n  1  0  1.0  2.0  0.0  0.0\n  1  1  1.0  1.0  0.0  0.0\n9999999999\n", "order 0"},
      {"2015.0 X 1/1/2015\n  1  0  1.0  0.0  0.0  0.0\n9999999999\n", "no line for n 1 m 1"},
      {"2015.0 X 1/1/2015\n  1  0  1.0  0.0  0.0\n9999999999\n", "found 5 fields"},
  };
  for (const Bad& b : bad) {
    try {
      zavik::parse_wmm("bad.COF", b.text);
      ADD_FAILURE() << b.what;
    } catch (const zavik::Error& e) {
      EXPECT_NE(std::string(e.what()).find(b.what), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(zavik::parse_wmm("emm", main_text, "  2016.0 X\n  1  0  1.0  0.0\n  1  1 1.0 1.0\n9999999\n"),
               zavik::Error);  // the epochs differ
}

}  // namespace

#include "zavik/model/composite.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/station_engine.h"

namespace {

const std::string kCore = std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc";
const std::string kStatic = std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_static.shc";
const std::string kMf7 = std::string(ZAVIK_DATA_DIR) + "/MF7.shc";

// The field of a sum of models is the sum of its parts' fields: at
// scattered points and times (both kernel sets), as the field and its
// rate, truncated, on grids and at a station, to 1e-12 of |B|.
TEST(CompositeModel, IsTheSumOfItsParts) {
  const zavik::Model core = zavik::load_model(kCore), lith = zavik::load_model(kStatic);
  const zavik::Model sum = zavik::sum_models({core, lith});
  EXPECT_EQ(sum.nmin, 1);
  EXPECT_EQ(sum.nmax, 185);
  EXPECT_EQ(zavik::varying_degree(sum), 20);
  EXPECT_EQ(sum.start_mjd(), core.start_mjd());
  EXPECT_EQ(sum.end_mjd(), core.end_mjd());
  EXPECT_EQ(sum.source, kCore + " + " + kStatic);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::size_t n = 203;
  std::vector<double> t(n), r(n), th(n), ph(n);
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = core.start_mjd() + u(rng) * (core.end_mjd() - core.start_mjd());
    r[i] = 6371.2 + 800.0 * u(rng);
    th[i] = i == 0 ? 0.0 : i == 1 ? 180.0 : 180.0 * u(rng);
    ph[i] = 360.0 * u(rng) - 180.0;
  }
  for (auto kernels : {zavik::Kernels::kBest, zavik::Kernels::kGeneric})
    for (int deriv : {0, 1})
      for (int nmax : {-1, 60, 15}) {
        zavik::Evaluation e;
        e.deriv = deriv;
        e.nmax = nmax;
        e.kernels = kernels;
        std::vector<double> x(n), y(n), z(n), sx(n, 0.0), sy(n, 0.0), sz(n, 0.0), px(n), py(n), pz(n);
        zavik::PointEngine(sum, e).evaluate({t, r, th, ph}, {x, y, z});
        for (const zavik::Model* part : {&core, &lith}) {
          if (nmax >= 0 && nmax < part->nmin) continue;
          zavik::PointEngine(*part, e).evaluate({t, r, th, ph}, {px, py, pz});
          for (std::size_t i = 0; i < n; ++i) {
            sx[i] += px[i];
            sy[i] += py[i];
            sz[i] += pz[i];
          }
        }
        for (std::size_t i = 0; i < n; ++i) {
          const double f = std::max(std::sqrt(sx[i] * sx[i] + sy[i] * sy[i] + sz[i] * sz[i]), 1.0);
          ASSERT_NEAR(x[i], sx[i], 1e-12 * f) << "deriv " << deriv << " nmax " << nmax << " point " << i;
          ASSERT_NEAR(y[i], sy[i], 1e-12 * f) << "deriv " << deriv << " nmax " << nmax << " point " << i;
          ASSERT_NEAR(z[i], sz[i], 1e-12 * f) << "deriv " << deriv << " nmax " << nmax << " point " << i;
        }
      }
  // A grid at one epoch and a station over time.
  const double epoch = zavik::date_mjd(2020, 6, 1);
  const std::vector<double> lat = {-89.0, -30.5, 0.0, 45.25, 89.0}, lon = {-180.0, -10.0, 77.7, 179.0};
  zavik::GridSurface surface;
  surface.geodetic = true;
  surface.height_km = 0.4;
  std::vector<double> gx(20), gy(20), gz(20), cx(20), cy(20), cz(20), lx(20), ly(20), lz(20);
  zavik::GridEngine(sum, zavik::Evaluation{}, epoch).rows(lat, lon, surface, 0, 5, gx.data(), gy.data(), gz.data());
  zavik::GridEngine(core, zavik::Evaluation{}, epoch).rows(lat, lon, surface, 0, 5, cx.data(), cy.data(), cz.data());
  zavik::GridEngine(lith, zavik::Evaluation{}, epoch).rows(lat, lon, surface, 0, 5, lx.data(), ly.data(), lz.data());
  for (std::size_t i = 0; i < 20; ++i) {
    const double f = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i] + gz[i] * gz[i]);
    EXPECT_NEAR(gx[i], cx[i] + lx[i], 1e-12 * f);
    EXPECT_NEAR(gy[i], cy[i] + ly[i], 1e-12 * f);
    EXPECT_NEAR(gz[i], cz[i] + lz[i], 1e-12 * f);
  }
  std::vector<double> st(t.begin(), t.begin() + 50), ax(50), ay(50), az(50), bx(50), by(50), bz(50), qx(50), qy(50),
      qz(50);
  zavik::StationEngine(sum, zavik::Evaluation{}, 6372.0, 49.9, 254.8).evaluate(50, st.data(), ax.data(), ay.data(), az.data());
  zavik::StationEngine(core, zavik::Evaluation{}, 6372.0, 49.9, 254.8).evaluate(50, st.data(), bx.data(), by.data(), bz.data());
  zavik::StationEngine(lith, zavik::Evaluation{}, 6372.0, 49.9, 254.8).evaluate(50, st.data(), qx.data(), qy.data(), qz.data());
  for (std::size_t i = 0; i < 50; ++i) {
    const double f = std::sqrt(ax[i] * ax[i] + ay[i] * ay[i] + az[i] * az[i]);
    EXPECT_NEAR(ax[i], bx[i] + qx[i], 1e-12 * f);
    EXPECT_NEAR(az[i], bz[i] + qz[i], 1e-12 * f);
  }
}

// Parts at different reference radii (the coefficient file's 3485 km, an
// SHC file's 6371.2 km), and overlapping degrees; what a sum refuses.
TEST(CompositeModel, RadiiDegreesAndRefusals) {
  const zavik::Model cof = zavik::load_model(std::string(ZAVIK_BIN_DIR) + "/default/zavik_30.cof");
  const zavik::Model mf7 = zavik::load_model(kMf7);
  const zavik::Model sum = zavik::sum_models({cof, mf7});
  EXPECT_EQ(sum.radius_km, cof.radius_km);
  EXPECT_EQ(sum.nmax, 133);
  const double t = zavik::date_mjd(2005, 3, 1), r = 6400.0, th = 61.0, ph = 13.0;
  double x, y, z, a[3], b[3];
  zavik::PointEngine(sum, zavik::Evaluation{}).evaluate({{&t, 1}, {&r, 1}, {&th, 1}, {&ph, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
  zavik::PointEngine(cof, zavik::Evaluation{}).evaluate({{&t, 1}, {&r, 1}, {&th, 1}, {&ph, 1}}, {{&a[0], 1}, {&a[1], 1}, {&a[2], 1}});
  zavik::PointEngine(mf7, zavik::Evaluation{}).evaluate({{&t, 1}, {&r, 1}, {&th, 1}, {&ph, 1}}, {{&b[0], 1}, {&b[1], 1}, {&b[2], 1}});
  const double f = std::sqrt(x * x + y * y + z * z);
  EXPECT_NEAR(x, a[0] + b[0], 1e-12 * f);
  EXPECT_NEAR(y, a[1] + b[1], 1e-12 * f);
  EXPECT_NEAR(z, a[2] + b[2], 1e-12 * f);
  // A model twice: every coefficient doubled.
  const zavik::Model twice = zavik::sum_models({mf7, mf7});
  for (std::size_t i = 0; i < mf7.coeffs.size(); ++i) ASSERT_EQ(twice.coeffs[i], 2.0 * mf7.coeffs[i]);
  // Two models that vary on different splines.
  EXPECT_THROW(zavik::sum_models({cof, zavik::load_model(kCore)}), zavik::Error);
  EXPECT_THROW(zavik::sum_models({}), zavik::Error);
}

}  // namespace

#include <dirent.h>
#include <sys/stat.h>

#include "zavik/model/catalogue.h"

namespace {

using testsupport::run_program;
using testsupport::TempDir;

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A one-degree static model whose g10 tells it apart.
std::string dipole_shc(double g10) {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = 1;
  m.order = 1;
  m.knots = {15.0, 16.0};
  m.timeless = true;
  m.coeffs = {g10, -1500.0, 4800.0};
  return zavik::shc_text(m, "a dipole");
}

TEST(Catalogue, NamesAreNeverPaths) {
  for (const char* ok : {"igrf14", "CHAOS-8.1", "wmm2025", "emm_2017", "a", "mf7.1"})
    EXPECT_TRUE(zavik::valid_model_name(ok)) << ok;
  for (const char* bad : {"", "../igrf14", "a/b", "..", ".hidden", "a..b", "a+b", "a b", "-x", "name\n", "é",
                          "a\\b", "x:y"})
    EXPECT_FALSE(zavik::valid_model_name(bad)) << bad;
  EXPECT_FALSE(zavik::valid_model_name(std::string(65, 'a')));
}

// The command with no --model gives IGRF-14's field today, as the file
// named by its path does; names are looked up in the user's folder, then
// ZAVIK_MODEL_PATH's, then the toolkit's, whatever their case.
TEST(Catalogue, DefaultAndLookupOrder) {
  TempDir dir, user, path;
  const std::string env = "env -u ZAVIK_MODEL XDG_DATA_HOME='" + user.path() + "' ZAVIK_MODEL_PATH='" + path.path() + "' ";
  const std::string today = "now 45 10 0\n2026-12-24 -33.5 151.2 0.1\n";
  auto by_default = run_program("zavik", today, dir.path(), {"point", "--no-header"}, "> .stdout", env);
  auto by_path = run_program("zavik", today, dir.path(),
                             {"point", "--no-header", "--model", std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc"},
                             "> .stdout", env);
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  EXPECT_EQ(by_default.out.substr(by_default.out.find('\n') + 1), by_path.out.substr(by_path.out.find('\n') + 1));
  auto info = run_program("zavik", "", dir.path(), {"info"}, "> .stdout", env);
  EXPECT_EQ(info.out.rfind("model: igrf14\nmodel file: " + std::string(ZAVIK_BIN_DIR) + "/models/IGRF14.shc\n", 0), 0u)
      << info.out;
  // The same name in the three places: the user's first, then the path's.
  const std::string models = user.path() + "/zavik/models";
  mkdir((user.path() + "/zavik").c_str(), 0755);
  mkdir(models.c_str(), 0755);
  write_text(models + "/igrf14.model", "name = igrf14\nkind = main field\nfile = mine.shc\n");
  write_text(models + "/mine.shc", dipole_shc(-31000.0));
  write_text(path.path() + "/igrf14.model", "name = igrf14\nfile = theirs.shc\n");
  write_text(path.path() + "/theirs.shc", dipole_shc(-32000.0));
  write_text(path.path() + "/Other.model", "# an entry's file name need not be its name\nname = other\nfile = theirs.shc\n");
  info = run_program("zavik", "", dir.path(), {"info", "--model", "IGRF14"}, "> .stdout", env);
  EXPECT_NE(info.out.find("model file: " + models + "/mine.shc"), std::string::npos) << info.out << info.err;
  info = run_program("zavik", "", dir.path(), {"info", "--model", "OTHER"}, "> .stdout", env);
  EXPECT_NE(info.out.find("model file: " + path.path() + "/theirs.shc"), std::string::npos) << info.out << info.err;
  std::remove((models + "/igrf14.model").c_str());
  info = run_program("zavik", "", dir.path(), {"info", "--model", "igrf14"}, "> .stdout", env);
  EXPECT_NE(info.out.find("model file: " + path.path() + "/theirs.shc"), std::string::npos) << info.out << info.err;
  // A sum of a name and a path; a name that is nothing, an entry that
  // reaches outside its folder.
  info = run_program("zavik", "", dir.path(), {"info", "--model", "chaos-8.1-core+" + models + "/mine.shc"}, "> .stdout",
                     env);
  EXPECT_NE(info.out.find("degrees: 1 to 20"), std::string::npos) << info.out << info.err;
  info = run_program("zavik", "", dir.path(), {"info", "--model", "nothing-by-this-name"}, "> .stdout", env);
  EXPECT_EQ(info.status, 2);
  EXPECT_EQ(info.err, "zavik: 'nothing-by-this-name' is neither a model of the catalogue nor a file\n");
  write_text(path.path() + "/escape.model", "name = escape\nfile = ../../etc/passwd\n");
  info = run_program("zavik", "", dir.path(), {"info", "--model", "escape"}, "> .stdout", env);
  EXPECT_EQ(info.status, 2);
  // Listed once each, the first of each name; as JSON too.
  auto list = run_program("zavik", "", dir.path(), {"models"}, "> .stdout", env);
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* name : {"chaos-8.1 ", "chaos-8.1-core ", "chaos-8.1-static ", "igrf14 ", "mf7 ", "wmm2015 ", "other "})
    EXPECT_NE(list.out.find(std::string("\n") + name), std::string::npos) << name << "\n" << list.out;
  EXPECT_NE(list.err.find("escape"), std::string::npos) << list.err;  // the broken entry, named
  auto json = run_program("zavik", "", dir.path(), {"models", "show", "chaos-8.1", "--json"}, "> .stdout", env);
  EXPECT_NE(json.out.find("\"nmax\": 185"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"parts\": [\n    \"chaos-8.1-core\",\n    \"chaos-8.1-static\"\n  ]"), std::string::npos)
      << json.out;
}

// Install checks the file, copies it whole under its name, and refuses
// to overwrite; remove takes only what the user installed.
TEST(Catalogue, InstallAndRemove) {
  TempDir dir, user;
  const std::string env = "env -u ZAVIK_MODEL -u ZAVIK_MODEL_PATH XDG_DATA_HOME='" + user.path() + "' ";
  const std::string models = user.path() + "/zavik/models";
  const std::string wmm = std::string(ZAVIK_DATA_DIR) + "/WMM2015v2.COF";
  auto o = run_program("zavik", "", dir.path(), {"models", "install", wmm}, "> .stdout", env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(folder_names(models), (std::vector<std::string>{"wmm2015v2.COF", "wmm2015v2.model"}));
  EXPECT_EQ(read(models + "/wmm2015v2.COF"), read(wmm));
  o = run_program("zavik", "2017-06-01 10 20 0\n", dir.path(), {"point", "--model", "WMM2015V2", "--no-header"},
                  "> .stdout", env);
  auto direct = run_program("zavik", "2017-06-01 10 20 0\n", dir.path(), {"point", "--model", wmm, "--no-header"});
  EXPECT_EQ(o.out, direct.out);
  // Again: refused, the file untouched; with --force, replaced.
  write_text(dir.path() + "/other.shc", dipole_shc(-30500.0));
  o = run_program("zavik", "", dir.path(), {"models", "install", "other.shc", "--name", "wmm2015v2"}, "> .stdout", env);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("installed already"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("--force"), std::string::npos) << o.err;
  EXPECT_EQ(read(models + "/wmm2015v2.COF"), read(wmm));
  o = run_program("zavik", "", dir.path(), {"models", "install", "other.shc", "--name", "wmm2015v2", "--force"},
                  "> .stdout", env);
  EXPECT_EQ(o.status, 0) << o.err;
  // Files that do not read, names that are paths: refused, nothing left.
  write_text(dir.path() + "/broken.shc", "1 2 1 1 0\n 2015.0\n 1 0 -30000\n");
  const std::vector<std::string> before = folder_names(models);
  for (const auto& args : std::vector<std::vector<std::string>>{{"models", "install", "broken.shc"},
                                                                 {"models", "install", "missing.shc"},
                                                                 {"models", "install", "other.shc", "--name", "../up"},
                                                                 {"models", "install", "other.shc", "--name", "a/b"},
                                                                 {"models", "install", "other.shc", "--name", "a+b"}}) {
    o = run_program("zavik", "", dir.path(), args, "> .stdout", env);
    EXPECT_EQ(o.status, 2) << args.back();
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;  // one line
    EXPECT_EQ(folder_names(models), before) << args.back();
  }
  EXPECT_EQ(folder_names(user.path()), (std::vector<std::string>{"zavik"}));  // nothing written above
  // Remove: the user's model goes, files and entry; a shipped one stays.
  o = run_program("zavik", "", dir.path(), {"models", "remove", "wmm2015v2"}, "> .stdout", env);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(folder_names(models).empty());
  o = run_program("zavik", "", dir.path(), {"models", "remove", "igrf14"}, "> .stdout", env);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("not in your model folder"), std::string::npos) << o.err;
}

// The model folder is the install's own: nothing is written through a
// link out of it, no name takes another entry's files (or its own entry),
// two installs at once leave one model and no orphan, and a FIFO or a
// device among the models or named as one hangs nothing.
TEST(Catalogue, InstallWritesOnlyItsOwnFiles) {
  TempDir dir, user, outside;
  const std::string env = "env -u ZAVIK_MODEL -u ZAVIK_MODEL_PATH XDG_DATA_HOME='" + user.path() + "' ";
  const std::string models = user.path() + "/zavik/models";
  const std::string wmm = std::string(ZAVIK_DATA_DIR) + "/WMM2015v2.COF";
  auto install = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"models", "install"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("zavik", "", dir.path(), all, "> .stdout", env);
  };
  ASSERT_EQ(install({wmm, "--name", "emm", "--force"}).status, 0);
  // A link in the folder to a file outside it: refused, the file untouched.
  write_text(outside.path() + "/victim.COF", "victim\n");
  ASSERT_EQ(symlink((outside.path() + "/victim.COF").c_str(), (models + "/foo.COF").c_str()), 0);
  auto o = install({wmm, "--name", "foo"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("symbolic link"), std::string::npos) << o.err;
  EXPECT_EQ(read(outside.path() + "/victim.COF"), "victim\n");
  std::remove((models + "/foo.COF").c_str());
  // Names whose files are another entry's, or the entry itself.
  write_text(dir.path() + "/sv.COF", read(wmm));
  o = install({wmm, dir.path() + "/sv.COF", "--name", "pair"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string pair_sv = read(models + "/pair-sv.COF");
  o = install({wmm, "--name", "pair-sv"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("a file of the installed model pair"), std::string::npos) << o.err;
  EXPECT_EQ(read(models + "/pair-sv.COF"), pair_sv);
  write_text(dir.path() + "/igrf.model", read(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc"));
  o = install({dir.path() + "/igrf.model"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("its own entry"), std::string::npos) << o.err;
  // Two installs of one name at once: one model, one file, no orphan.
  write_text(dir.path() + "/a.COF", read(wmm));
  const std::string cmd = env + "sh -c '" + std::string(ZAVIK_BIN_DIR) + "/zavik models install " + dir.path() +
                          "/a.COF --name twin 2>/dev/null & " + std::string(ZAVIK_BIN_DIR) + "/zavik models install " +
                          wmm + " --name twin 2>/dev/null & wait'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> twins;
  for (const auto& n : folder_names(models))
    if (n.rfind("twin", 0) == 0) twins.push_back(n);
  EXPECT_EQ(twins, (std::vector<std::string>{"twin.COF", "twin.model"}));
  // FIFOs and devices: refused at once, and the catalogue still serves.
  ASSERT_EQ(mkfifo((models + "/stuck.model").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/stuck.shc").c_str(), 0644), 0);
  const std::string limit = env + "timeout 20 ";
  o = run_program("zavik", "2020 10 20\n", dir.path(), {"point", "--no-header"}, "> .stdout", limit);
  EXPECT_EQ(o.status, 0) << o.err;
  for (const char* model : {"/dev/zero", "stuck.shc", "igrf14+/dev/zero"}) {
    o = run_program("zavik", "2020 10 20\n", dir.path(), {"point", "--model", model}, "> .stdout", limit);
    EXPECT_EQ(o.status, 2) << model;
    EXPECT_TRUE(o.err.find("is not a regular file") != std::string::npos || o.err.find("nor a file") != std::string::npos)
        << model << ": " << o.err;
  }
}

// WMM2025 by its name reproduces NOAA's published test values of the
// release: X, Y, Z, H and F to 1e-3 nT (they are published to 1e-6 nT; X
// differs by up to 4e-4 nT, 1e-8 of the field), D and I to their two
// published decimals. "wmm" is the WMM in force today, and takes "now".
TEST(Catalogue, Wmm2025ReproducesNoaasTestValues) {
  TempDir dir;
  std::ifstream in(std::string(ZAVIK_SOURCE_DIR) + "/tests/data/wmm2025-test-values.txt");
  std::vector<std::vector<double>> want;
  std::string records;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> v(11);
    for (double& x : v) fields >> x;
    want.push_back(v);
    char record[160];
    std::snprintf(record, sizeof record, "%.6f %.17g %.17g %.17g\n", v[0], v[2], v[3], v[1]);
    records += record;
  }
  ASSERT_EQ(want.size(), 17u);
  const auto o = run_program("zavik", records, dir.path(),
                             {"point", "--model", "wmm2025", "--precision", "9", "--no-header"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = testsupport::split_lines(o.out);
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::istringstream got(lines[i]);
    std::string t, la, lo, h;
    double x, y, z, hh, f, d, inc;
    got >> t >> la >> lo >> h >> x >> y >> z >> hh >> f >> d >> inc;
    const auto& w = want[i];
    EXPECT_NEAR(x, w[7], 1e-3) << i;
    EXPECT_NEAR(y, w[8], 1e-3) << i;
    EXPECT_NEAR(z, w[9], 1e-3) << i;
    EXPECT_NEAR(hh, w[6], 1e-3) << i;
    EXPECT_NEAR(f, w[10], 1e-3) << i;
    EXPECT_NEAR(d, w[4], 0.005 + 1e-9) << i;
    EXPECT_NEAR(inc, w[5], 0.005 + 1e-9) << i;
  }
  // Today (2027) the WMM in force is WMM2025: the same numbers by either name.
  const std::string today = "2027-01-01 40.137 -105.237 1.682\n";
  const auto by_date = run_program("zavik", today, dir.path(), {"point", "--model", "wmm", "--no-header"});
  const auto by_name = run_program("zavik", today, dir.path(), {"point", "--model", "wmm2025", "--no-header"});
  ASSERT_EQ(by_date.status, 0) << by_date.err;
  if (zavik::now_mjd() < zavik::date_mjd(2030, 1, 1)) {
    EXPECT_EQ(by_date.out, by_name.out);
  }
  const auto now = run_program("zavik", "now 40.137 -105.237\n", dir.path(), {"point", "--model", "wmm"});
  EXPECT_EQ(now.status, 0) << now.err;
  // The listing marks the default, the expired and the one in force.
  const auto list = run_program("zavik", "", dir.path(), {"models"});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* mark : {"default", "expired 2020", "in force: wmm2025"})
    EXPECT_NE(list.out.find(mark), std::string::npos) << mark << "\n" << list.out;
}

}  // namespace
