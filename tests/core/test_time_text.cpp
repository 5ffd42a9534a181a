// The time layer: series stepping in months, days and years against
// calendar arithmetic done by hand, and the counts and refusals of a series.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zavik/model/spline_model.h"
#include "zavik/core/time_text.h"

namespace {

using zavik::SeriesStep;
using zavik::SeriesTimes;

std::vector<std::string> texts(const std::string& from, bool mjd2000, const std::string& step, long n) {
  SeriesStep s;
  EXPECT_TRUE(zavik::parse_series_step(step, s)) << step;
  SeriesTimes times;
  std::string why;
  EXPECT_TRUE(times.start(from, mjd2000, s, why)) << why;
  std::vector<std::string> out;
  for (long k = 0; k < n; ++k) {
    double t;
    std::string text;
    times.at(k, t, text);
    out.push_back(text);
  }
  return out;
}

TEST(SeriesTimes, StepsInTheFormOfTheFirstTime) {
  // Months keep the day (the last of a shorter month) and the time of day.
  EXPECT_EQ(texts("2004-01-31T06:00", false, "1m", 4),
            (std::vector<std::string>{"2004-01-31T06:00:00", "2004-02-29T06:00:00", "2004-03-31T06:00:00",
                                      "2004-04-30T06:00:00"}));
  EXPECT_EQ(texts("2005-11-15", false, "2m", 3), (std::vector<std::string>{"2005-11-15", "2006-01-15", "2006-03-15"}));
  EXPECT_EQ(texts("2005-01-01", false, "0.25d", 3),
            (std::vector<std::string>{"2005-01-01", "2005-01-01T06:00:00", "2005-01-01T12:00:00"}));
  // Decimal years are counted in themselves, to 12 digits: 0.1 ten times is 1.
  const auto years = texts("2005", false, "0.1", 11);
  EXPECT_EQ(years[3], "2005.3");
  EXPECT_EQ(years[10], "2006.0");
  EXPECT_EQ(texts("100", true, "0.5d", 3), (std::vector<std::string>{"100.0", "100.5", "101.0"}));
  // Years from MJD2000 days are of 365.25 days.
  EXPECT_EQ(texts("0", true, "1", 2), (std::vector<std::string>{"0.0", "365.25"}));
  // Years from a date are calendar years: 2004 has 366 days.
  double t;
  std::string text;
  SeriesStep s;
  ASSERT_TRUE(zavik::parse_series_step("1", s));
  SeriesTimes dated;
  std::string why;
  ASSERT_TRUE(dated.start("2004-01-01", false, s, why));
  dated.at(1, t, text);
  EXPECT_EQ(t, zavik::date_mjd(2005, 1, 1));
}

TEST(SeriesTimes, CountsAndRefusals) {
  SeriesStep s;
  for (const char* bad : {"", "0", "-1", "1x", "1.5m", "nan", "inf", "0d", "m"})
    EXPECT_FALSE(zavik::parse_series_step(bad, s)) << bad;
  struct Case { std::string from, step; double to; long cap; long count; std::string why; };
  const Case cases[] = {
      {"2005", "0.25", zavik::mjd_from_calendar_year(2006.0), 100, 5, ""},
      {"2005-01-31", "1m", zavik::date_mjd(2005, 4, 30), 100, 4, ""},
      {"2005", "0.25", zavik::mjd_from_calendar_year(2006.0), 4, 0, "more than 4 times"},
      {"2005", "1e-300", zavik::mjd_from_calendar_year(2006.0), 100, 0, "too small: times 1 and 2 would both be 2005.0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zavik::parse_series_step(c.step, s));
    SeriesTimes times;
    std::string why;
    ASSERT_TRUE(times.start(c.from, false, s, why)) << why;
    long n = -1;
    const bool ok = times.count(c.to, c.cap, n, why);
    EXPECT_EQ(ok, c.why.empty()) << c.from << " " << c.step;
    if (ok)
      EXPECT_EQ(n, c.count);
    else
      EXPECT_EQ(why, c.why);
  }
  SeriesTimes times;
  std::string why;
  ASSERT_TRUE(zavik::parse_series_step("1m", s));
  EXPECT_FALSE(times.start("10000-01-01", false, s, why));
}

}  // namespace
