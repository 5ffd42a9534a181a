// Model state, coefficient layout, calendar conversions and the loader.
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/calendar.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "textio/stop.h"
#include "support.h"

using namespace zavik_30;

namespace {

// Checks the model's initial state and coefficient numbering, the conversions between decimal
// years, day numbers and calendar dates, and the reading of a coefficient file. The model's
// switches, degrees and knots are globals, so the model tests and the Loader fixture call
// init_zavik_30 before they look at them; that call also sets nk and clears the coefficients. The
// calendar tests need no such setup and compare exactly wherever the arithmetic allows it. Loader
// tests write their own files to a temporary directory, and the failing loads run in a child so
// that the stop can be observed.
TEST(Model, InitialState) {
  // Filled with 7 so that both effects show: entries below nk must turn to 0, while the one at nk
  // must keep its 7.
  std::vector<double> bc(kCoefCapacity, 7.0);
  int nk = 0;
  init_zavik_30(nk, bc.data());
  EXPECT_EQ(nk, 10080);
  for (int k = 0; k < nk; ++k) ASSERT_EQ(bc[k], 0.0);
  EXPECT_EQ(bc[nk], 7.0);  // beyond nk untouched
  // The reference epoch is a day number counted from 2000.0: 366 + 3 * 365 + 366 = 1827 days lead
  // to 2005.0.
  EXPECT_EQ(ryg, 1827.0);
  EXPECT_EQ(ilg, 18);
  EXPECT_EQ(ilcg, 18);
  EXPECT_EQ(iltg, 18);
  EXPECT_EQ(isog, 6);
  EXPECT_EQ(nkg, 34);
  EXPECT_EQ(itg, nkg - isog);
  // 34 knots less order 6 leave 28 splines for each Gauss coefficient, and degrees 1 to 18 have 18
  // * 20 = 360 of those: 28 * 360 = 10080.
  EXPECT_EQ(itg * ilg * (ilg + 2), nk);
  EXPECT_EQ(idrvg, 0);
  EXPECT_EQ(yong, 'n');
  EXPECT_EQ(yoncg, 'y');
  EXPECT_EQ(yonlg, 'y');
  // The name is a fixed field of 100 characters padded with blanks, 14 for the path and 86 spaces,
  // so it is compared by length; coef_path() returns it without the padding.
  EXPECT_EQ(std::string(nomg, 100), "./zavik_30.cof" + std::string(86, ' '));
  EXPECT_EQ(coef_path(), "./zavik_30.cof");
}

TEST(Model, Knots) {
  std::vector<double> bc(kCoefCapacity);
  int nk = 0;
  init_zavik_30(nk, bc.data());
  // The end knots are repeated six times, once per spline order, and lie whole days from the
  // reference epoch: 1827 days before it and 2372 after it, divided by 365.25.
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(tkg[k - 1], -1827.0 / 365.25);
  for (int k = 29; k <= 34; ++k) EXPECT_EQ(tkg[k - 1], 2372.0 / 365.25);
  EXPECT_EQ(tkg[15], 0.0);
  EXPECT_EQ(tkg[7], -4.0);
  EXPECT_EQ(tkg[23], 4.0);
  // The 24 distinct knots, k = 6 to 29, rounded to ten decimals; the tolerance of 5e-11 below is
  // half a unit of the last one.
  const double tenth_decimals[] = {-5.0020533881, -4.5037645448, -4.0, -3.5044490075, -3.0006844627,
                                   -2.5051334702, -2.0013689254, -1.5058179329, -1.0020533881,
                                   -0.5037645448, 0.0, 0.4955509925, 0.9993155373, 1.4948665298,
                                   1.9986310746, 2.4941820671, 2.9979466119, 3.4962354552, 4.0,
                                   4.4955509925, 4.9993155373, 5.4948665298, 5.9986310746, 6.4941820671};
  for (int k = 6; k <= 29; ++k) EXPECT_NEAR(tkg[k - 1], tenth_decimals[k - 6], 5e-11) << k;
  // Equality has to be allowed because of the repeated end knots.
  for (int k = 1; k < 34; ++k) EXPECT_LE(tkg[k - 1], tkg[k]);
}

TEST(Model, LayoutTable) {
  std::vector<double> bc(kCoefCapacity);
  int nk = 0;
  init_zavik_30(nk, bc.data());
  // Within degree n, g(n,0) has number n * n, then g and h alternate by order. Each number owns 28
  // consecutive entries, so q = 359 starts at 358 * 28 + 1 = 10025. Numbers and entries both count
  // from 1.
  struct { int n, m; char kind; int q, first; } rows[] = {
      {1, 0, 'g', 1, 1},   {1, 1, 'g', 2, 29},   {1, 1, 'h', 3, 57},   {2, 0, 'g', 4, 85},
      {2, 1, 'g', 5, 113}, {2, 1, 'h', 6, 141},  {2, 2, 'g', 7, 169},  {2, 2, 'h', 8, 197},
      {3, 0, 'g', 9, 225}, {18, 18, 'g', 359, 10025}, {18, 18, 'h', 360, 10053},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(gauss_number(r.n, r.m, r.kind), r.q);
    EXPECT_EQ(spline_entry(r.q, 1), r.first);
    EXPECT_EQ(spline_entry(r.q, 28), r.first + 27);
  }
  EXPECT_EQ(spline_entry(360, 28), 10080);
  // A block starting at degree 2 numbers g(2,0) as 1.
  EXPECT_EQ(gauss_number(2, 0, 'g', 2), 1);
  // Starting at degree 2 drops the three numbers of degree 1, so h(2,2) moves from 8 to 5.
  EXPECT_EQ(gauss_number(2, 2, 'h', 2), 5);
  // Walking the layout in order visits every number once.
  int q = 0;
  for (int n = 1; n <= 18; ++n)
    for (int m = 0; m <= n; ++m) {
      EXPECT_EQ(gauss_number(n, m, 'g'), ++q);
      if (m > 0) {
        EXPECT_EQ(gauss_number(n, m, 'h'), ++q);
      }
    }
}

TEST(Model, InitAgainAfterLoadResetsSwitch) {
  std::vector<double> bc(kCoefCapacity);
  int nk = 0;
  init_zavik_30(nk, bc.data());
  // Changes a switch, a degree and a coefficient, so that a second init that skipped one of the
  // three would show.
  yong = 'y';
  iltg = 13;
  bc[5] = 3.0;
  init_zavik_30(nk, bc.data());
  EXPECT_EQ(yong, 'n');
  EXPECT_EQ(iltg, 18);
  EXPECT_EQ(bc[5], 0.0);
}

TEST(Calendar, YearLengths) {
  // Century years are leap years only when divisible by 400, and the rule carries on through year
  // 0 and negative years.
  struct { int year, days; } cases[] = {{2000, 366}, {2004, 366}, {2005, 365}, {1900, 365}, {2100, 365},
                                        {2400, 366}, {0, 366},    {-400, 366}, {-100, 365}, {-1, 365}};
  for (const auto& c : cases) EXPECT_EQ(idaysinyr(c.year), c.days) << c.year;
}

TEST(Calendar, DecimalYearToDayNumber) {
  // The fraction is scaled by the length of its own year: 2000.5 gives 183 days of 366, 2001.5
  // gives 366 + 182.5. For -0.5 the year truncates to 0, which starts at -730485 and has 366 days,
  // hence -730485 - 183 = -730668.
  struct { double year, day; } cases[] = {
      {2000.0, 0.0},     {2001.0, 366.0},   {2005.0, 1827.0}, {2000.5, 183.0},   {2001.5, 548.5},
      {2009.5, 3470.5},  {2011.0, 4018.0},  {2011.5, 4200.5}, {1999.0, -365.0},  {1999.5, -182.5},
      {-0.5, -730668.0},
  };
  for (const auto& c : cases) {
    double d = 1e300;
    dy2mjd(c.year, d);
    EXPECT_EQ(d, c.day) << c.year;
  }
}

TEST(Calendar, DayNumberToDecimalYear) {
  // Day 365.999 still belongs to 2000, a year of 366 days. Day -0.5 falls in 1999, 364.5 days
  // after that year's start at -365.
  struct { double day, year; } cases[] = {
      {0.0, 2000.0}, {366.0, 2001.0}, {365.999, 2000 + 365.999 / 366}, {1827.0, 2005.0},
      {-365.0, 1999.0}, {-0.5, 1999 + 364.5 / 365},
  };
  for (const auto& c : cases) {
    double y = 0;
    mjd2dy(c.day, y);
    EXPECT_EQ(y, c.year) << c.day;
  }
  // The inverse of dy2mjd over a wide range of years and fractions.
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  for (int year = 0; year <= 4100; year += 7) {
    for (int i = 0; i < 3; ++i) {
      // The first pass takes the bare year, which must come back exactly; the other two add a
      // random fraction and get a rounding allowance. The fixed seed keeps the sequence
      // repeatable.
      const double x = year + (i == 0 ? 0.0 : frac(gen));
      double d = 0, back = 0;
      dy2mjd(x, d);
      mjd2dy(d, back);
      EXPECT_NEAR(back, x, 4e-12 * std::fabs(x) + 1e-12) << x;
      if (i == 0) {
        EXPECT_EQ(back, x);
      }
    }
  }
}

// Every year of a wide range against the civil calendar of the standard
// library: the start of the year and a fraction of its own length.
TEST(Calendar, EveryYearAgainstAnIndependentCount) {
  using namespace std::chrono;
  const sys_days epoch = year{2000} / January / 1;
  for (int y = -3000; y <= 7000; ++y) {
    const double start = static_cast<double>((sys_days{year{y} / January / 1} - epoch).count());
    const double length = static_cast<double>((sys_days{year{y + 1} / January / 1} - sys_days{year{y} / January / 1}).count());
    ASSERT_EQ(idaysinyr(y), static_cast<int>(length)) << y;
    double d = 0;
    dy2mjd(y, d);
    ASSERT_EQ(d, start) << y;
    if (y >= 0) {  // truncation toward zero takes negative fractions into the next year
      dy2mjd(y + 0.25, d);
      ASSERT_EQ(d, start + length * ((y + 0.25) - y)) << y;
    }
    double back = 0;
    mjd2dy(start, back);
    ASSERT_EQ(back, y) << y;
  }
}

TEST(Calendar, CalendarDateToDayNumber) {
  // The day of the year counts from 1, so day 182 of 2011 is 4018 + 181 = 4199, the day of the
  // last knot (1827 + 2372).
  struct { int y, doy, h, mi; double s, day; } cases[] = {
      {2000, 1, 0, 0, 0.0, 0.0},     {2000, 1, 12, 0, 0.0, 0.5},    {2005, 1, 0, 0, 0.0, 1827.0},
      {2011, 182, 0, 0, 0.0, 4199.0}, {1999, 365, 0, 0, 0.0, -1.0},  {2000, 1, 0, 0, 30.0, 30.0 / 86400},
      {2000, 400, 30, -5, -1.0, 399.0 + 30.0 / 24 - 5.0 / 1440 - 1.0 / 86400},  // ranges not checked
  };
  for (const auto& c : cases) {
    double d = 0;
    ydhms2mjd(c.y, c.doy, c.h, c.mi, c.s, d);
    EXPECT_EQ(d, c.day) << c.y << " " << c.doy;
  }
}

TEST(Calendar, FarOutsideTheCalendarIsInfiniteOnItsSide) {
  // Years too far out saturate to infinity with the sign of the input, whereas mjd2dy and
  // ydhms2mjd answer NaN for theirs.
  for (double x : {1e7, 5002000.0, 1e300, HUGE_VAL}) {
    double d = 0, e = 0;
    dy2mjd(x, d);
    dy2mjd(-x, e);
    EXPECT_EQ(d, HUGE_VAL) << x;
    EXPECT_EQ(e, -HUGE_VAL) << x;
  }
  double nan_day = 0;
  dy2mjd(std::nan(""), nan_day);
  EXPECT_TRUE(std::isnan(nan_day));
  double y = 0;
  mjd2dy(1e12, y);
  EXPECT_TRUE(std::isnan(y));
  mjd2dy(std::nan(""), y);
  EXPECT_TRUE(std::isnan(y));
  double d = 0;
  ydhms2mjd(2000000000, 1, 0, 0, 0.0, d);
  EXPECT_TRUE(std::isnan(d));
  // Far but in range: a million years on, exactly.
  dy2mjd(1002000.0, d);
  double back = 0;
  mjd2dy(d, back);
  EXPECT_EQ(back, 1002000.0);
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_.assign(kCoefCapacity, 0.0);
    init_zavik_30(nk_, bc_.data());
    // Scaling by powers of two from -20 to 19 spreads the magnitudes without rounding the sine, so
    // the file must carry full-precision values of very different size. nk_ is set by the init
    // call above, which therefore has to come first.
    for (int k = 0; k < nk_; ++k) values_.push_back(std::ldexp(std::sin(k + 1.0), (k % 40) - 20));
  }
  std::vector<double> bc_, values_;
  int nk_ = 0;
  testsupport::TempDir dir_;
};

TEST_F(Loader, FullFileLoadsValueForValue) {
  // Labels that disagree with the layout, extra items, extra lines and
  // several number forms: only the order and the fourth item count.
  std::string text = "# a header, whatever follows\nsecond,header line\n";
  for (int k = 0; k < nk_; ++k) {
    char line[128];
    // Seventeen significant digits are enough to give back the same double, which is what permits
    // the exact comparison after loading.
    if (k % 3 == 0)
      std::snprintf(line, sizeof line, "x 99 -7 %.17g extra 1 2\n", values_[k]);
    else if (k % 3 == 1)
      std::snprintf(line, sizeof line, "  h,%d , %d,%.17E\n", k, -k, values_[k]);
    else
      std::snprintf(line, sizeof line, "g 1 0 %.17e\n", values_[k]);
    std::string s(line);
    // Gives some lines the Fortran exponent letter D. The replacement also hits the word "extra",
    // which does no harm because items after the fourth are ignored.
    if (k % 7 == 0)
      for (char& ch : s)
        if (ch == 'e' || ch == 'E') ch = 'D';
    text += s;
  }
  text += "trailing lines\nare never read\n";
  testsupport::write_file(dir_.file("m.cof"), text);
  // Guards the entry just past the coefficients: the loader must not write beyond nk_.
  bc_[nk_] = 42.0;
  load_coef_file(dir_.file("m.cof"), nk_, bc_.data());
  for (int k = 0; k < nk_; ++k) ASSERT_EQ(bc_[k], values_[k]) << k;
  EXPECT_EQ(bc_[nk_], 42.0);
  EXPECT_EQ(yong, 'n');  // the loader itself leaves the switch alone
}

TEST_F(Loader, BadFilesEndWithInputDiagnostic) {
  const std::string good = testsupport::coef_file_text(values_);
  auto lines = testsupport::split_lines(good);
  std::string short_file, malformed;
  for (std::size_t i = 0; i < lines.size() - 1; ++i) short_file += lines[i] + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) malformed += (i == 500 ? "g 17 3.5 1.0" : lines[i]) + "\n";
  testsupport::write_file(dir_.file("short.cof"), short_file);
  testsupport::write_file(dir_.file("bad.cof"), malformed);
  struct { std::string file, err; } cases[] = {
      {dir_.file("short.cof"), ": " + dir_.file("short.cof") +
                                   ", line 10082: end of input where a text item was expected\n"},
      {dir_.file("bad.cof"), ": " + dir_.file("bad.cof") + ", line 501: '3.5' is not an integer\n"},
      {dir_.file("none.cof"), ": " + dir_.file("none.cof") + ": cannot read the file: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto o = testsupport::run_child([&] {
      // Set inside the child because the expected diagnostics begin with this name.
      textio::set_program_name("loader");
      load_coef_file(c.file, nk_, bc_.data());
    });
    EXPECT_EQ(o.status, textio::kInputStatus);
    EXPECT_EQ(o.err, "loader" + c.err);
  }
}

}  // namespace
