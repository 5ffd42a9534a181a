// The spline model type against independent facts: B-spline identities and
// the support library's basis, a long-double Legendre evaluation to degree
// 200, the seed programs' reference evaluation, the linear interpolation of
// the IGRF-14 columns, round trips through SHC and the coefficient layout,
// and a plain field sum written here.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/calendar.h"
#include "extract_slatec/dbspvn.h"
#include "zavik_30/forward.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "support.h"
#include "zavik/core/bspline.h"
#include "zavik/model/cof_file.h"
#include "zavik/core/error.h"
#include "zavik/core/legendre.h"
#include "zavik/model/model_file.h"
#include "zavik/core/time_text.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/spline_model.h"

using namespace testsupport;
using zavik::Error;
using zavik::Evaluation;
using zavik::Model;

namespace {

const std::string kIgrf14 = std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc";

// ---------------------------------------------------------------------------
// Independent evaluations written for the tests.

// B_{i,k}(t) by the recursive definition, right-continuous; at the last
// knot the last basis function is 1.
double bspline_naive(const std::vector<double>& t, int i, int k, double x) {
  if (k == 1) {
    const double last = t.back();
    if (x == last) return (t[i] < last && t[i + 1] == last) ? 1.0 : 0.0;
    return (t[i] <= x && x < t[i + 1]) ? 1.0 : 0.0;
  }
  double v = 0.0;
  if (t[i + k - 1] > t[i]) v += (x - t[i]) / (t[i + k - 1] - t[i]) * bspline_naive(t, i, k - 1, x);
  if (t[i + k] > t[i + 1]) v += (t[i + k] - x) / (t[i + k] - t[i + 1]) * bspline_naive(t, i + 1, k - 1, x);
  return v;
}

// Schmidt semi-normalised P(n,m) and dP/dtheta in long double at cos x
// and sin s of the co-latitude: the unnormalised functions (recursion in n
// from the double factorial), normalised by log-gamma; the derivative from
// dP(n,m)/dtheta = ((n+m)(n-m+1) P(n,m-1) - P(n,m+1)) / 2 (unnormalised;
// -P(n,1) for m = 0), and, away from the poles, also from
// (n x P(n,m) - (n+m) P(n-1,m)) / s.
struct LongLegendre {
  std::vector<std::vector<long double>> p, dp, dp_by_s;
  LongLegendre(int nmax, long double x, long double s) : p(nmax + 1), dp(nmax + 1), dp_by_s(nmax + 1) {
    std::vector<std::vector<long double>> u(nmax + 2, std::vector<long double>(nmax + 3, 0.0L));
    for (int m = 0; m <= nmax + 1; ++m) {
      long double pmm = 1.0L;
      for (int i = 1; i <= m; ++i) pmm *= (2 * i - 1) * s;
      if (m <= nmax + 1) u[m][m] = pmm;
      if (m + 1 <= nmax + 1) u[m + 1][m] = (2 * m + 1) * x * pmm;
      for (int n = m + 2; n <= nmax + 1; ++n)
        u[n][m] = ((2 * n - 1) * x * u[n - 1][m] - (n + m - 1) * u[n - 2][m]) / (n - m);
    }
    for (int n = 0; n <= nmax; ++n) {
      p[n].assign(n + 1, 0.0L);
      dp[n].assign(n + 1, 0.0L);
      dp_by_s[n].assign(n + 1, 0.0L);
      for (int m = 0; m <= n; ++m) {
        const long double norm = std::sqrt((m ? 2.0L : 1.0L) * std::exp(std::lgamma((long double)(n - m + 1)) -
                                                                          std::lgamma((long double)(n + m + 1))));
        p[n][m] = norm * u[n][m];
        const long double up = m + 1 <= n ? u[n][m + 1] : 0.0L;
        dp[n][m] = m == 0 ? -norm * up : norm * 0.5L * ((long double)(n + m) * (n - m + 1) * u[n][m - 1] - up);
        if (s > 0.1L) dp_by_s[n][m] = norm * (n * x * u[n][m] - (n + m) * (n >= 1 ? u[n - 1][m] : 0.0L)) / s;
      }
    }
  }
};

// X, Y, Z from Gauss coefficients (synthesis layout) by a plain sum with
// the long-double Legendre functions and std::cos/sin of m * lon.
void plain_field(const std::vector<double>& g, int nmax, double a, double r, double colat, double lon, double& x,
                 double& y, double& z) {
  const long double th = colat * (3.14159265358979323846264338327950288L / 180.0L);
  const long double s = colat == 0.0 || colat == 180.0 ? 0.0L : std::sin(th);
  const long double c = colat == 90.0 ? 0.0L : std::cos(th);
  const LongLegendre leg(nmax, c, s);
  const long double ph = lon * (3.14159265358979323846264338327950288L / 180.0L);
  long double X = 0, Y = 0, Z = 0;
  for (int n = 1; n <= nmax; ++n) {
    const long double rn = std::pow((long double)a / r, n + 2);
    for (int m = 0; m <= n; ++m) {
      const long double gv = g[Model::gauss_index(n, m, false)], hv = m ? g[Model::gauss_index(n, m, true)] : 0.0L;
      const long double cm = std::cos(m * ph), sm = std::sin(m * ph);
      X += rn * (gv * cm + hv * sm) * leg.dp[n][m];
      Z -= (n + 1) * rn * (gv * cm + hv * sm) * leg.p[n][m];
      if (m > 0) {
        // P/s: from the functions, or at a pole its limit dP(n,1)/dtheta
        const long double ps = s != 0.0L ? leg.p[n][m] / s : (m == 1 ? leg.dp[n][1] * (colat == 0.0 ? 1 : -1) : 0.0L);
        Y += rn * m * (gv * sm - hv * cm) * ps;
      }
    }
  }
  x = static_cast<double>(X);
  y = static_cast<double>(Y);
  z = static_cast<double>(Z);
}

// Gauss coefficients of a model at a time by the naive B-splines.
std::vector<double> plain_gauss(const Model& m, double mjd) {
  const double t = (mjd - m.origin_mjd) / 365.25;
  std::vector<double> g(Model::gauss_count(m.nmax), 0.0);
  const int nb = m.nbasis();
  int q = 0;
  for (int n = m.nmin; n <= m.nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j, ++q) {
      double v = 0.0;
      for (int i = 0; i < nb; ++i) v += m.coeffs[q * nb + i] * bspline_naive(m.knots, i, m.order, t);
      g[n * n - 1 + j] = v;
    }
  return g;
}

// A model of order 6 with breaks half a year apart from 1999.0 to 2021.0
// and degrees 1..20, sized like a core field (a CHAOS-like model).
Model chaos_like() {
  Model m;
  m.nmin = 1;
  m.nmax = 20;
  m.order = 6;
  m.source = "chaos-like";
  m.format = zavik::ModelFormat::kShc;
  for (int r = 0; r < 5; ++r) m.knots.push_back(-1.0);
  for (int b = 0; b <= 44; ++b) m.knots.push_back(-1.0 + 0.5 * b);
  for (int r = 0; r < 5; ++r) m.knots.push_back(21.0);
  std::mt19937 gen(20);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int nb = m.nbasis();
  for (int n = 1; n <= 20; ++n)
    for (int j = 0; j < 2 * n + 1; ++j) {
      const double size = 3e4 / std::pow(3.0, n - 1), base = size * u(gen);
      for (int i = 0; i < nb; ++i) m.coeffs.push_back(base + 0.02 * size * u(gen));
    }
  zavik::check_model(m);
  return m;
}

Model igrf14() { return zavik::load_model(kIgrf14); }

// The IGRF-14 columns read here: times, and per line n m values.
struct Columns {
  std::vector<double> years;
  std::vector<std::vector<double>> rows;
};
Columns igrf14_columns() {
  Columns c;
  std::ifstream in(kIgrf14);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    if (++seen == 1) continue;  // parameters
    if (seen == 2) {
      c.years = v;
      continue;
    }
    c.rows.push_back(std::vector<double>(v.begin() + 2, v.end()));
  }
  return c;
}

double relative_gap(double a, double b, double scale) { return std::fabs(a - b) / scale; }

// ---------------------------------------------------------------------------

TEST(SplineBasis, AgreesWithTheSupportLibraryOnTheModelKnots) {
  const Model cof = zavik::cof_layout();
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  double table[36], work[28], mine[6];
  for (int s = 0; s <= 300; ++s) {
    const double t = cof.knots.front() + (cof.knots.back() - cof.knots.front()) * s / 300.0;
    const int left = zavik::find_interval(cof.knots, 6, t);
    extract_slatec::dbspvd(zavik_30::tkg, 6, 6, t, left + 1, 6, table, work);
    for (int d = 0; d <= 5; ++d) {
      zavik::basis_values(cof.knots, 6, left, t, d, mine);
      for (int i = 0; i < 6; ++i) ASSERT_NEAR(mine[i], table[d * 6 + i], 1e-11 * (1 + std::fabs(table[d * 6 + i])));
    }
  }
}

// On uneven knots with repeated interior knots: the basis sums to 1 and is
// non-negative, its derivatives sum to 0, the Greville abscissae reproduce
// t, and every value equals the recursive definition.
TEST(SplineBasis, IdentitiesOnUnevenKnots) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 1; k <= 8; ++k) {
    std::vector<double> t(k, -2.0);
    double x = -2.0;
    for (int i = 0; i < 12; ++i) {
      x += 0.1 + u(gen);
      t.push_back(x);
      if (i == 5 && k > 2) t.push_back(x);  // a double knot
    }
    x += 0.5;
    for (int r = 0; r < k; ++r) t.push_back(x);
    const int nb = static_cast<int>(t.size()) - k;
    std::vector<double> greville(nb);
    for (int i = 0; i < nb; ++i) {
      for (int j = 1; j < k; ++j) greville[i] += t[i + j];
      greville[i] /= std::max(k - 1, 1);
    }
    std::vector<double> v(k);
    for (int s = 0; s <= 200; ++s) {
      const double at = t.front() + (t.back() - t.front()) * s / 200.0;
      const int left = zavik::find_interval(t, k, at);
      zavik::basis_values(t, k, left, at, 0, v.data());
      double sum = 0.0, line = 0.0;
      for (int i = 0; i < k; ++i) {
        ASSERT_GE(v[i], -1e-15);
        sum += v[i];
        line += greville[left - k + 1 + i] * v[i];
        ASSERT_NEAR(v[i], bspline_naive(t, left - k + 1 + i, k, at), 1e-13) << "k=" << k << " t=" << at;
      }
      ASSERT_NEAR(sum, 1.0, 1e-14);
      if (k >= 2) {
        ASSERT_NEAR(line, at, 1e-13 * (1 + std::fabs(at)));
      }
      for (int d = 1; d < k; ++d) {
        zavik::basis_values(t, k, left, at, d, v.data());
        double dsum = 0.0, scale = 0.0;
        for (int i = 0; i < k; ++i) {
          dsum += v[i];
          scale += std::fabs(v[i]);
        }
        ASSERT_NEAR(dsum, 0.0, 1e-12 * (1 + scale));
      }
    }
  }
}

// Degree 200 at every kind of co-latitude, poles and their neighbours
// included, against the long-double evaluation.
// The knot interval of a time: find_interval against a linear search, and
// the cell table of IntervalFinder against find_interval, on even knots,
// uneven ones with double and triple interior knots, one interval, and at
// every knot, just beside it, outside the span and at NaN.
TEST(SplineBasis, KnotIntervals) {
  auto linear = [](const std::vector<double>& t, int k, double at) {
    const int first = k - 1, last = static_cast<int>(t.size()) - k - 1;
    if (!(at >= t[first + 1])) return first;
    if (at >= t[last]) return last;
    int l = first + 1;
    while (t[l + 1] <= at) ++l;
    return l;
  };
  std::vector<std::vector<double>> knot_sets;
  std::vector<int> orders;
  for (int k : {1, 2, 4, 6}) {
    std::vector<double> even(k, -2.0), uneven(k, 0.0);
    for (int b = 1; b <= 44; ++b) even.push_back(-2.0 + 0.5 * b);
    for (int r = 1; r < k; ++r) even.push_back(20.0);
    double x = 0.0;
    for (int i = 0; i < 15; ++i) {
      x += i % 4 == 0 ? 1e-3 : 0.7 + 0.1 * i;
      for (int r = 0; r < (i == 5 ? 2 : i == 9 ? 3 : 1); ++r) uneven.push_back(x);
    }
    for (int r = 1; r < k; ++r) uneven.push_back(x);
    std::vector<double> one(k, 1.0);
    for (int r = 0; r < k; ++r) one.push_back(3.0);
    for (auto* t : {&even, &uneven, &one}) {
      knot_sets.push_back(*t);
      orders.push_back(k);
    }
  }
  std::mt19937 gen(3);
  for (std::size_t c = 0; c < knot_sets.size(); ++c) {
    const std::vector<double>& t = knot_sets[c];
    const int k = orders[c];
    if (static_cast<int>(t.size()) - k <= k - 1) continue;  // no interval
    const zavik::IntervalFinder finder(t, k);
    std::vector<double> times = {std::nan(""), -1e300, 1e300};
    for (double knot : t)
      times.insert(times.end(), {knot, std::nextafter(knot, -1e9), std::nextafter(knot, 1e9), knot - 1.0, knot + 1e-9});
    std::uniform_real_distribution<double> u(t.front() - 1.0, t.back() + 1.0);
    for (int i = 0; i < 3000; ++i) times.push_back(u(gen));
    for (double at : times) {
      ASSERT_EQ(zavik::find_interval(t, k, at), linear(t, k, at)) << "set " << c << " t=" << at;
      ASSERT_EQ(finder(at), zavik::find_interval(t, k, at)) << "set " << c << " t=" << at;
    }
  }
}

TEST(Legendre, AccurateToDegreeTwoHundred) {
  const int nmax = 200;
  zavik::Legendre leg(nmax);
  for (double colat : {0.0, 1e-6, 0.01, 0.5, 30.0, 63.7, 89.9, 90.0, 123.4, 179.5, 179.999999, 180.0}) {
    const double th = colat * M_PI / 180.0;
    const double s = colat == 0.0 || colat == 180.0 ? 0.0 : std::sin(th), c = colat == 90.0 ? 0.0 : std::cos(th);
    leg.compute(c, s);
    const LongLegendre ref(nmax, c, s);
    double worst_p = 0, worst_dp = 0, worst_ps = 0, worst_by_s = 0;
    for (int n = 0; n <= nmax; ++n)
      for (int m = 0; m <= n; ++m) {
        const int i = zavik::legendre_index(n, m);
        worst_p = std::max(worst_p, std::fabs(leg.p()[i] - static_cast<double>(ref.p[n][m])));
        worst_dp = std::max(worst_dp, std::fabs(leg.dp()[i] - static_cast<double>(ref.dp[n][m])) / (n + 1));
        if (s > 0.1) worst_by_s = std::max(worst_by_s, std::fabs(leg.dp()[i] - static_cast<double>(ref.dp_by_s[n][m])) / (n + 1));
        if (m > 0 && s != 0.0) {
          const double ps = static_cast<double>(ref.p[n][m] / static_cast<long double>(s));
          worst_ps = std::max(worst_ps, std::fabs(leg.ps()[i] - ps) / std::max(1.0, std::fabs(ps)));
        }
      }
    EXPECT_LT(worst_p, 1e-11) << colat;
    EXPECT_LT(worst_dp, 1e-11) << colat;
    EXPECT_LT(worst_by_s, 1e-11) << colat;
    EXPECT_LT(worst_ps, 1e-11) << colat;
    if (s == 0.0) {
      // P(n,1)/sin at the poles: sqrt(n(n+1)/2) (north), times (-1)^(n+1) (south).
      for (int n = 1; n <= nmax; ++n) {
        const double want = std::sqrt(n * (n + 1) / 2.0) * (c > 0 || n % 2 == 1 ? 1.0 : -1.0);
        EXPECT_NEAR(leg.ps()[zavik::legendre_index(n, 1)], want, 1e-12 * std::fabs(want)) << n;
      }
    }
  }
}

// A coefficient file becomes a model exactly: its field agrees with the
// seed programs' reference evaluation at scattered points, both poles
// included, for every derivative order.
TEST(CofModel, AgreesWithTheReferenceEvaluation) {
  // Random B-spline coefficients sized like a core field: every derivative
  // order has a field of its own.
  std::vector<double> bc0;
  std::mt19937 seed(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 18; ++n)
    for (int j = 0; j < 2 * n + 1; ++j)
      for (int i = 0; i < 28; ++i) bc0.push_back(2e5 / std::pow(1.6, n - 1) * u(seed));
  TempDir dir;
  write_file(dir.file("m.cof"), coef_file_text(bc0));
  const Model model = zavik::load_model(dir.file("m.cof"));
  EXPECT_EQ(model.format, zavik::ModelFormat::kCof);
  EXPECT_EQ(model.nmax, 18);
  EXPECT_EQ(model.order, 6);
  EXPECT_EQ(model.radius_km, 3485.0);
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  std::copy(bc0.begin(), bc0.end(), bc.begin());
  zavik_30::yong = 'y';
  zavik_30::yonlg = 'n';
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> colat(0.0, 180.0), lon(-180.0, 360.0), year(2000.01, 2011.49);
  double worst = 0.0;
  for (int i = 0; i < 300; ++i) {
    const int d = i % 6;
    zavik_30::idrvg = d;
    double th = colat(gen);
    if (i % 50 == 0) th = 0.0;
    if (i % 50 == 1) th = 180.0;
    const double ph = lon(gen), r = i % 3 == 0 ? 3485.0 : 6371.2 + 100.0 * (i % 7), ep = year(gen);
    double rx, ry, rz, rf;
    zavik_30::forward_zavik_30_reference(nk, bc.data(), th, ph, r, ep, rx, ry, rz, rf);
    double day = 0;
    zavik_30::dy2mjd(ep, day);
    Evaluation opt;
    opt.deriv = d;
    double x, y, z;
    zavik::field_at_points(model, 1, &day, &r, &th, &ph, opt, &x, &y, &z);
    worst = std::max({worst, relative_gap(x, rx, rf), relative_gap(y, ry, rf), relative_gap(z, rz, rf)});
  }
  zavik_30::idrvg = 0;
  EXPECT_LT(worst, 1e-12);
}

// IGRF-14 in its SHC file: order 2, so the Gauss coefficients are the
// linear interpolation of the columns between the epochs.
// IGRF's times are whole years, read as calendar years (2025.0 is
// 2025-01-01): the model is linear in time between those dates, gives the
// tabulated coefficients on them, and its span is 1900-01-01 to
// 2030-01-01, the end the file states.
TEST(ShcModel, Igrf14IsTheLinearInterpolationOfItsColumns) {
  const Model m = igrf14();
  const Columns cols = igrf14_columns();
  ASSERT_EQ(cols.years.size(), 27u);
  ASSERT_EQ(static_cast<int>(cols.rows.size()), 13 * 15);
  EXPECT_EQ(m.nmin, 1);
  EXPECT_EQ(m.nmax, 13);
  EXPECT_EQ(m.order, 2);
  EXPECT_TRUE(m.calendar_years);
  EXPECT_EQ(m.start_mjd(), zavik::date_mjd(1900, 1, 1));
  EXPECT_EQ(m.end_mjd(), zavik::date_mjd(2030, 1, 1));
  std::mt19937 gen(14);
  std::uniform_real_distribution<double> year(1900.0, 2030.0);
  std::vector<double> g(Model::gauss_count(13));
  double worst = 0.0, worst_epoch = 0.0;
  for (int i = 0; i < 400; ++i) {
    double y = year(gen);
    if (i < 27) y = cols.years[i];  // on the epochs themselves
    const double t = zavik::mjd_from_calendar_year(y);
    zavik::gauss_coefficients(m, t, Evaluation{}, g.data());
    const std::size_t e = std::min<std::size_t>(std::upper_bound(cols.years.begin(), cols.years.end(), y) -
                                                     cols.years.begin() - 1,
                                                 cols.years.size() - 2);
    const double t0 = zavik::mjd_from_calendar_year(cols.years[e]), t1 = zavik::mjd_from_calendar_year(cols.years[e + 1]);
    const double w = (t - t0) / (t1 - t0);
    for (std::size_t q = 0; q < cols.rows.size(); ++q) {
      const double want = cols.rows[q][e] + (cols.rows[q][e + 1] - cols.rows[q][e]) * w;
      worst = std::max(worst, std::fabs(g[q] - want));
      if (i < 27) worst_epoch = std::max(worst_epoch, std::fabs(g[q] - cols.rows[q][i == 26 ? e + 1 : e]));
    }
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_LT(worst_epoch, 1e-9);  // the tabulated coefficients at the tabulated dates
  zavik::gauss_coefficients(m, zavik::date_mjd(2025, 1, 1), Evaluation{}, g.data());
  EXPECT_NEAR(g[0], -29350.0, 1e-9);
  // The secular variation is the slope of the segment, per year of 365.25 days.
  Evaluation sv;
  sv.deriv = 1;
  zavik::gauss_coefficients(m, zavik::mjd_from_calendar_year(2027.5), sv, g.data());
  EXPECT_NEAR(g[0],
              (cols.rows[0][26] - cols.rows[0][25]) /
                  ((zavik::date_mjd(2030, 1, 1) - zavik::date_mjd(2025, 1, 1)) / zavik::kDaysPerYear),
              1e-9);
  // CHAOS's times are not whole years: 365.25-day years, as ChaosMagPy reads it.
  const Model chaos = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc");
  EXPECT_FALSE(chaos.calendar_years);

  // A model written and read back keeps its convention and its knots.
  const Model back = zavik::parse_shc("back.shc", zavik::shc_text(m, "IGRF-14 again"));
  EXPECT_TRUE(back.calendar_years);
  EXPECT_EQ(back.knots, m.knots);
  EXPECT_EQ(back.coeffs, m.coeffs);
}

// Field values of SHC models against the plain sum written here, with the
// naive B-splines, at random points and times.
TEST(ShcModel, FieldAgreesWithAnIndependentEvaluation) {
  std::vector<Model> models = {zavik::parse_shc("chaos.shc", zavik::shc_text(chaos_like(), "chaos-like"))};
  models.push_back(igrf14());
  std::mt19937 gen(15);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const Model& m : models) {
    double worst = 0.0;
    for (int i = 0; i < 60; ++i) {
      const double mjd = m.start_mjd() + (m.end_mjd() - m.start_mjd()) * u(gen);
      double th = 180.0 * u(gen);
      if (i == 0) th = 0.0;
      if (i == 1) th = 180.0;
      const double ph = 360.0 * u(gen) - 180.0, r = 3485.0 + 4000.0 * u(gen);
      double x, y, z, px, py, pz;
      zavik::field_at_points(m, 1, &mjd, &r, &th, &ph, Evaluation{}, &x, &y, &z);
      plain_field(plain_gauss(m, mjd), m.nmax, m.radius_km, r, th, ph, px, py, pz);
      const double f = std::sqrt(px * px + py * py + pz * pz);
      worst = std::max({worst, relative_gap(x, px, f), relative_gap(y, py, f), relative_gap(z, pz, f)});
    }
    EXPECT_LT(worst, 1e-9) << m.source;
  }
}

// A CHAOS-like model written as SHC (order 6, N_step 5) reads back to its
// spline, derivatives included.
TEST(ShcModel, OrderSixFileReadsBackToItsSpline) {
  const Model m = chaos_like();
  const std::string text = zavik::shc_text(m, "chaos-like");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line[0] == '#') {
  }
  EXPECT_EQ(line, "1 20 221 6 5 1999.0 2021.0");
  const Model back = zavik::parse_shc("back.shc", text);
  EXPECT_EQ(back.knots, m.knots);
  std::vector<double> a(Model::gauss_count(20)), b(a.size());
  std::mt19937 gen(16);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double worst[3] = {0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    const double mjd = m.start_mjd() + (m.end_mjd() - m.start_mjd()) * u(gen);
    for (int d = 0; d < 3; ++d) {
      Evaluation opt;
      opt.deriv = d;
      zavik::gauss_coefficients(m, mjd, opt, a.data());
      zavik::gauss_coefficients(back, mjd, opt, b.data());
      for (std::size_t q = 0; q < a.size(); ++q) worst[d] = std::max(worst[d], std::fabs(a[q] - b[q]));
    }
  }
  EXPECT_LT(worst[0], 1e-9);
  EXPECT_LT(worst[1], 1e-8);
  EXPECT_LT(worst[2], 1e-7);
}

// The coefficient layout through SHC and back into a model: the same field
// to 1e-9 nT, at the core radius and at the surface.
TEST(ShcModel, CoefficientFileThroughShcKeepsItsField) {
  TempDir dir;
  write_file(dir.file("m.cof"), coef_file_text(poly_model()));
  const Model cof = zavik::load_model(dir.file("m.cof"));
  const Model back = zavik::parse_shc("m.shc", zavik::shc_text(cof, "test"));
  EXPECT_EQ(back.radius_km, 6371.2);
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // To 1e-9 nT at the surface; at the core radius, where the field is some
  // 1e6 nT, to the last digits of a double.
  double worst = 0.0, worst_core = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double mjd = 1.0 + 4197.0 * u(gen), th = 180.0 * u(gen), ph = 360.0 * u(gen);
    const double r = i % 2 ? 3485.0 : 6371.2;
    double a[3], b[3];
    zavik::field_at_points(cof, 1, &mjd, &r, &th, &ph, Evaluation{}, &a[0], &a[1], &a[2]);
    zavik::field_at_points(back, 1, &mjd, &r, &th, &ph, Evaluation{}, &b[0], &b[1], &b[2]);
    const double f = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int c = 0; c < 3; ++c) {
      if (i % 2)
        worst_core = std::max(worst_core, std::fabs(a[c] - b[c]) / f);
      else
        worst = std::max(worst, std::fabs(a[c] - b[c]));
    }
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_LT(worst_core, 1e-14);
}

TEST(ShcModel, PiecewiseConstantAndTimelessFiles) {
  // Whole-year times: calendar years, each piece from the first of January.
  const Model steps = zavik::parse_shc("s.shc", "1 1 3 1 1\n2000.0 2001.0 2002.0\n1 0 1 2 3\n1 1 4 5 6\n1 -1 7 8 9\n");
  std::vector<double> g(3);
  struct { double year; double g10; } cases[] = {{2000.0, 1}, {2000.99, 1}, {2001.0, 2}, {2002.5, 3}, {2003.0, 3}};
  for (const auto& c : cases) {
    zavik::gauss_coefficients(steps, zavik::mjd_from_calendar_year(c.year), Evaluation{}, g.data());
    EXPECT_EQ(g[0], c.g10) << c.year;
  }
  EXPECT_THROW(zavik::gauss_coefficients(steps, zavik::mjd_from_calendar_year(2003.5), Evaluation{}, g.data()), Error);
  // Written and read back, pieces and span alike: the header's validity
  // ends where the last piece does (2003.0), and a last piece longer than
  // the one before it keeps its end through that validity.
  // One piece with its validity (a fit of one knot interval) is a piece
  // of that span, not a model constant for ever.
  for (const std::string& text : {std::string("1 1 3 1 1\n2000.0 2001.0 2002.0\n1 0 1 2 3\n1 1 4 5 6\n1 -1 7 8 9\n"),
                                 std::string("1 1 3 1 1 2000.0 2004.5\n2000.0 2001.0 2002.0\n1 0 1 2 3\n1 1 4 5 6\n"
                                             "1 -1 7 8 9\n"),
                                 std::string("1 1 1 1 1 2000.0 2004.5\n2000.0\n1 0 1\n1 1 4\n1 -1 7\n")}) {
    const Model a = zavik::parse_shc("a.shc", text);
    const std::string written = zavik::shc_text(a, "pieces");
    const Model b = zavik::parse_shc("b.shc", written);
    EXPECT_EQ(a.knots, b.knots) << written;
    EXPECT_EQ(a.coeffs, b.coeffs);
    EXPECT_FALSE(b.timeless);
    EXPECT_EQ(b.end_mjd(), a.end_mjd());
    EXPECT_NE(written.find(a.knots.size() == 2 ? "1 1 1 1 1 2000.0 2004.5"
                           : a.knots.back() == 4.5 ? "1 1 3 1 1 2000.0 2004.5"
                                                   : "1 1 3 1 1 2000.0 2003.0"),
              std::string::npos)
        << written;
  }
  const Model still = zavik::parse_shc("l.shc", "# lithosphere\n1 1 1 1 0\n2020.0\n1 0 -5\n1 1 2\n1 -1 3\n");
  EXPECT_TRUE(still.timeless);
  for (double y : {1900.0, 2020.0, 2500.0}) {
    zavik::gauss_coefficients(still, zavik::mjd_from_year(y), Evaluation{}, g.data());
    EXPECT_EQ(g, (std::vector<double>{-5, 2, 3}));
  }
  Evaluation sv;
  sv.deriv = 1;
  zavik::gauss_coefficients(still, 0.0, sv, g.data());
  EXPECT_EQ(g, (std::vector<double>{0, 0, 0}));
}

// Times outside the span are refused with the span in the message; the
// opt-in continues the end segments.
TEST(ShcModel, SpanIsEnforcedUnlessExtrapolationIsAskedFor) {
  // In 365.25-day years, as CHAOS's files are read.
  const Model m = zavik::parse_shc("l.shc", "1 1 2 2 1\n2000.0 2010.0\n1 0 100 200\n1 1 0 10\n1 -1 5 5\n",
                                   zavik::Years::k365_25);
  std::vector<double> g(3);
  try {
    zavik::gauss_coefficients(m, zavik::mjd_from_year(2012.0), Evaluation{}, g.data());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::kSpan);
    EXPECT_EQ(std::string(e.what()), "time 2012-01-01 (MJD2000 4383.0) is outside the model span 2000-01-01 to 2009-12-31T12:00:00");
  }
  Evaluation on;
  on.extrapolate = zavik::Extrapolation::kSpline;
  zavik::gauss_coefficients(m, zavik::mjd_from_year(2012.0), on, g.data());
  EXPECT_NEAR(g[0], 220.0, 1e-9);
  zavik::gauss_coefficients(m, zavik::mjd_from_year(1999.0), on, g.data());
  EXPECT_NEAR(g[1], -1.0, 1e-12);
  const double nan = std::nan("");
  EXPECT_THROW(zavik::gauss_coefficients(m, nan, Evaluation{}, g.data()), Error);
}

// The calendar reading of the times: a year's fraction of its own days.
TEST(ShcModel, CalendarYearsOption) {
  const std::string text = "1 1 2 2 1\n2004.5 2005.0\n1 0 0 1\n1 1 0 0\n1 -1 0 0\n";
  const Model cal = zavik::parse_shc("c.shc", text, zavik::Years::kCalendar);
  EXPECT_EQ(cal.start_mjd() , 1644.0 / 365.25 * 365.25);  // 2004-07-02 00:00: day 183 of a leap year
  EXPECT_NEAR(cal.end_mjd(), 1827.0, 1e-9);
  const Model plain = zavik::parse_shc("c.shc", text);
  EXPECT_NEAR(plain.start_mjd(), 4.5 * 365.25, 1e-9);
}

TEST(ShcModel, BadFilesNameTheLineAndWhatWasExpected) {
  const std::string head = "# c\n1 1 2 2 1\n2000.0 2010.0\n";
  struct { std::string text, message; } cases[] = {
      {"", "line 1: end of file where the parameter line 'N_min N_max N_times spline_order N_step' was expected"},
      {"1 1 2 2\n", "line 1: expected the parameter line 'N_min N_max N_times spline_order N_step [start end]', found 4 fields"},
      {"1 x 2 2 1\n", "line 1: 'x' is not a whole number (N_max)"},
      {"2 1 2 2 1\n", "line 1: degrees 2 to 1 out of range 1 to 2800"},
      {"1 1 2 0 1\n", "line 1: spline order 0 below 1"},
      {"1 1 2 2 1\n2000.0\n", "line 2: expected 2 times, found 1"},
      {"1 1 2 2 1\n2000.0 1999.0\n", "line 2: times must increase ('1999.0')"},
      {"1 1 2 2 1\n2000.0 inf\n", "line 2: 'inf' is not a number (time)"},
      {head + "1 0 1\n", "line 4: missing value: expected 2 values, found 1"},
      {head + "1 0 1 2 3\n", "line 4: extra value: expected 2 values, found 3"},
      {head + "1 1 1 2\n", "line 4: expected n 1, m 0, found n 1, m 1"},
      {head + "1 0 1 1e999\n", "line 4: '1e999' is not a number (coefficient value)"},
      {head + "1 0 1 2\n1 1 1 2\n", "line 6: end of file where the line of n 1, m -1 was expected (1 coefficient lines missing)"},
      {head + "1 0 1 2\n1 1 1 2\n1 -1 1 2\n2 0 1 2\n", "line 7: extra line after the last coefficient"},
      {"1 1 2 3 1\n2000.0 2010.0\n1 0 1 2\n1 1 1 2\n1 -1 1 2\n",
       "line 1: spline order 3 on 2 breaks needs at least 3 samples (the file has 2)"},
      // refused before anything of the order's size is made
      {"1 1 2 1000000000 1\n2015 2016\n1 0 1 2\n1 1 1 2\n1 -1 1 2\n",
       "line 1: spline order 1000000000 on 2 breaks needs at least 1000000000 samples (the file has 2)"},
      {"1 1 3 4 1\n2000.0 2001.0 2002.0\n1 0 1 2 3\n1 1 1 2 3\n1 -1 1 2 3\n",
       "line 1: spline order 4 on 3 breaks needs at least 5 samples (the file has 3)"},
      {"1 1 2 2 1 2001 2000\n2000.0 2001.0\n1 0 1 2\n1 1 1 2\n1 -1 1 2\n",
       "line 1: validity start 2001.0 is after its end 2000.0"},
      {"# c\n1 1 2 2 1 2000 2030\n2000.0 2001.0\n1 0 1 2\n1 1 1 2\n1 -1 1 2\n",
       "line 2: validity 2000.0 to 2030.0 reaches beyond the times 2000.0 to 2001.0"},

      {"1 1 3 2 5\n2000.0 2001.0 2002.0\n1 0 1 2 3\n1 1 1 2 3\n1 -1 1 2 3\n",
       "line 1: one break only: a spline of order 2 needs two"},
  };
  for (const auto& c : cases) {
    try {
      zavik::parse_shc("bad.shc", c.text);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::kInput);
      const std::string want = c.message.rfind("line", 0) == 0 ? "bad.shc, " + c.message : "bad.shc: " + c.message;
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

TEST(ModelFile, FormatIsToldByContent) {
  TempDir dir;
  write_file(dir.file("a.txt"), "# comment\n\n 1 13 27 2 1 1900.0 2030.0\n");
  write_file(dir.file("b.shc"), "# zavik_30 coefficient file\n# records\ng 1 0 1.0\n");
  EXPECT_EQ(zavik::detect_format(read_file(dir.file("a.txt"))), zavik::ModelFormat::kShc);
  EXPECT_EQ(zavik::detect_format(read_file(dir.file("b.shc"))), zavik::ModelFormat::kCof);
  EXPECT_EQ(zavik::detect_format("header line one\nline two\ng 1 0 1\n"), zavik::ModelFormat::kCof);
  try {
    zavik::load_model(dir.file("b.shc"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("b.shc") + ", line 4: end of input where a text item was expected");
  }
  try {
    zavik::load_model(dir.file("none"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("none") + ": cannot read the file: No such file or directory");
  }
}

// The converter, run as a user runs it.
TEST(Modelconv, ShcIntoTheCoefficientLayoutAndBack) {
  TempDir dir;
  // A CHAOS-like SHC of degree 20 over 1999-2021: fitted onto the layout,
  // degrees 19 and 20 dropped with a note.
  write_file(dir.file("chaos.shc"), zavik::shc_text(chaos_like(), "chaos-like"));
  auto o = run_program("modelconv", "", dir.path(), {"chaos.shc", "chaos.cof"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "modelconv: note: degrees 19 to 20 of chaos.shc dropped (the layout holds 1 to 18)\n");
  EXPECT_EQ(o.out.rfind("largest fit residual of a Gauss coefficient at 6371.2 km: ", 0), 0u) << o.out;
  const double residual = std::stod(o.out.substr(o.out.find(": ") + 2));
  const Model src = zavik::load_model(dir.file("chaos.shc")), cof = zavik::load_model(dir.file("chaos.cof"));
  // The fitted coefficients at the surface stay within the printed residual
  // at the knots' midpoints, and the file loads in the seed programs' loader.
  std::vector<double> a(Model::gauss_count(20)), b(Model::gauss_count(18));
  double worst = 0.0;
  for (int i = 1; i < 60; ++i) {
    const double mjd = 4199.0 * i / 60.0;
    zavik::gauss_coefficients(src, mjd, Evaluation{}, a.data());
    zavik::gauss_coefficients(cof, mjd, Evaluation{}, b.data());
    for (int n = 1; n <= 18; ++n)
      for (int j = 0; j < 2 * n + 1; ++j)
        worst = std::max(worst, std::fabs(b[n * n - 1 + j] * std::pow(3485.0 / 6371.2, n + 2) - a[n * n - 1 + j]));
  }
  EXPECT_LE(worst, residual * 1.001 + 1e-9);
  EXPECT_GT(residual, 0.0);
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  zavik_30::load_coef_file(dir.file("chaos.cof"), nk, bc.data());
  EXPECT_EQ(bc[0], cof.coeffs[0]);
  // A model whose knots are the layout's: the fit is exact.
  write_file(dir.file("m.cof"), coef_file_text(poly_model()));
  o = run_program("modelconv", "", dir.path(), {"m.cof", "m.shc"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = run_program("modelconv", "", dir.path(), {"m.shc", "again.cof"});
  ASSERT_EQ(o.status, 0) << o.err;
  const Model m = zavik::load_model(dir.file("m.cof")), again = zavik::load_model(dir.file("again.cof"));
  double gap = 0.0;
  for (std::size_t e = 0; e < m.coeffs.size(); ++e) gap = std::max(gap, std::fabs(m.coeffs[e] - again.coeffs[e]));
  EXPECT_LT(gap, 1e-7);  // at 3485 km, where degree 18 is 2e5 times larger than at the surface
}

TEST(Modelconv, RefusalsWriteNothing) {
  TempDir dir;
  write_file(dir.file("short.shc"), "1 1 2 2 1\n2001.0 2010.0\n1 0 1 2\n1 1 1 2\n1 -1 1 2\n");
  write_file(dir.file("bad.shc"), "1 1 2 2 1\n2001.0 2010.0\n1 0 1 2\n");
  write_file(dir.file("old.cof"), "kept\n");
  struct { std::vector<std::string> args; std::string err; } cases[] = {
      {{"short.shc", "old.cof"},
       "modelconv: short.shc: the model spans 2001-01-01 to 2010-01-01, not the whole span 2000-01-01 to 2011-07-01 of "
       "the layout\n"},
      {{"bad.shc", "old.cof"},
       "modelconv: bad.shc, line 4: end of file where the line of n 1, m 1 was expected (2 coefficient lines "
       "missing)\n"},
      {{"none.shc", "old.cof"}, "modelconv: none.shc: cannot read the file: No such file or directory\n"},
      {{"--bogus", "a", "b"}, ""},
      {{"short.shc"}, ""},
  };
  for (const auto& c : cases) {
    auto o = run_program("modelconv", "", dir.path(), c.args);
    EXPECT_EQ(o.status, 2);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(read_file(dir.file("old.cof")), "kept\n");
  }
  auto o = run_program("modelconv", "", dir.path(), {"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("usage: modelconv", 0), 0u);
}

}  // namespace
