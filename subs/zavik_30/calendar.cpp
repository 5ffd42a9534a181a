#include "zavik_30/calendar.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zavik_30 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Years handled: the day count from 2000 stays well inside 32 bits.
constexpr int kYearLimit = 5000000;

bool year_in_range(std::int64_t year) {
  return year >= 2000 - kYearLimit && year <= 2000 + kYearLimit;
}

// Day number of 1 January 00:00 of the year, accumulated year by year from
// 2000 with one idaysinyr call per year.
std::int64_t year_start(int year) {
  std::int64_t s = 0;
  if (year > 2000) {
    for (int y = 2000; y < year; ++y) s += idaysinyr(y);
  } else {
    for (int y = year; y < 2000; ++y) s -= idaysinyr(y);
  }
  return s;
}

}  // namespace

int idaysinyr(int year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
}

void dy2mjd(double decimal_year, double& day) {
  if (!(std::fabs(decimal_year) < 2000.0 + kYearLimit)) {
    // Beyond the years handled: an infinite day on the side of the year, so
    // that a span check says which end it lies past; NaN stays NaN.
    day = std::isnan(decimal_year) ? kNaN : std::copysign(HUGE_VAL, decimal_year);
    return;
  }
  const int y = static_cast<int>(decimal_year);  // truncation toward zero
  if (!year_in_range(y)) {
    day = std::copysign(HUGE_VAL, decimal_year);
    return;
  }
  day = static_cast<double>(year_start(y)) +
        static_cast<double>(idaysinyr(y)) * (decimal_year - static_cast<double>(y));
}

void mjd2dy(double day, double& decimal_year) {
  if (!(std::fabs(day) < 365.0 * (kYearLimit - 1))) {
    decimal_year = kNaN;
    return;
  }
  int y;
  std::int64_t s;  // S(y), kept as the search moves year by year
  if (day >= 0) {
    y = 2000;
    s = 0;
    while (day >= static_cast<double>(s + idaysinyr(y))) {
      s += idaysinyr(y);
      ++y;
    }
  } else {
    y = 1999;
    s = -idaysinyr(1999);
    while (static_cast<double>(s) > day) {
      --y;
      s -= idaysinyr(y);
    }
  }
  decimal_year = static_cast<double>(y) + (day - static_cast<double>(s)) / idaysinyr(y);
}

void ydhms2mjd(int year, int day_of_year, int hour, int minute, double second, double& day) {
  if (!year_in_range(year)) {
    day = kNaN;
    return;
  }
  const std::int64_t k = year_start(year) + day_of_year - 1;
  day = static_cast<double>(k) + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}

}  // namespace zavik_30
