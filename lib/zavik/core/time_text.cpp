#include "zavik/core/time_text.h"

#include <chrono>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zavik_30/calendar.h"
#include "textio/reader.h"
#include "textio/writer.h"

namespace zavik {

double mjd_from_calendar_year(double year) {
  double day = 0.0;
  zavik_30::dy2mjd(year, day);
  // The seed calendar truncates toward zero, which for a negative year with
  // a fraction counts the fraction in the wrong year: a year is the floor
  // of its decimal year here, as calendar_year_from_mjd inverts it.
  const double whole = std::floor(year);
  if (year < 0.0 && whole != year && std::isfinite(day)) {
    zavik_30::dy2mjd(whole, day);
    day += static_cast<double>(zavik_30::idaysinyr(static_cast<int>(whole))) * (year - whole);
  }
  return day;
}

double calendar_year_from_mjd(double mjd) {
  double year = 0.0;
  zavik_30::mjd2dy(mjd, year);
  return year;
}


namespace {

bool digits(std::string_view s, std::size_t from, std::size_t count, int& value) {
  if (from + count > s.size()) return false;
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

int day_of_year(int year, int month, int day) {
  int doy = day;
  for (int m = 1; m < month; ++m) doy += days_in_month(year, m);
  return doy;
}

}  // namespace

int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) return zavik_30::idaysinyr(year) == 366 ? 29 : 28;
  return kDays[(month - 1) % 12];
}

double date_mjd(int year, int month, int day) {
  double mjd = 0.0;
  zavik_30::ydhms2mjd(year, day_of_year(year, month, 1) + day - 1, 0, 0, 0.0, mjd);
  return mjd;
}

double now_mjd() {
  // Unix time to MJD2000: 10957 days from 1970-01-01 to 2000-01-01 (UTC,
  // no leap seconds on either side), to the millisecond.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ms) / 86400000.0 - 10957.0;
}

bool parse_time(std::string_view text, bool mjd2000, double& mjd, std::string& why) {
  // The text as a message shows it, quoted only once a message needs it.
  const auto shown = [text] { return textio::quoted(text); };
  if (text == "now") {
    mjd = now_mjd();
    return true;
  }
  if (mjd2000) {
    if (!textio::parse_real(text, mjd) || !std::isfinite(mjd)) {
      why = shown() + " is not a number of days";
      return false;
    }
    return true;
  }
  // A date: four digits, '-', two digits, '-', two digits.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    int year, month, day;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day)) {
      why = shown() + " is not a date YYYY-MM-DD";
      return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
      why = shown() + " is not a date of the calendar";
      return false;
    }
    int hour = 0, minute = 0;
    double second = 0.0;
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
      if (rest.back() == 'Z') rest.remove_suffix(1);
      if (rest.size() < 6 || rest[0] != 'T' || rest[3] != ':' || !digits(rest, 1, 2, hour) ||
          !digits(rest, 4, 2, minute)) {
        why = shown() + " is not a date-time YYYY-MM-DDThh:mm[:ss[.fff]][Z]";
        return false;
      }
      if (rest.size() > 6) {
        std::string_view sec = rest.substr(6);
        if (sec[0] != ':' || sec.size() < 3 || sec[1] < '0' || sec[1] > '9' || sec[2] < '0' || sec[2] > '9' ||
            (sec.size() > 3 && sec[3] != '.') || !textio::parse_real(sec.substr(1), second)) {
          why = shown() + " is not a date-time YYYY-MM-DDThh:mm[:ss[.fff]][Z]";
          return false;
        }
      }
      if (hour > 23 || minute > 59 || !(second < 60.0)) {
        why = shown() + " is not a time of day";
        return false;
      }
    }
    zavik_30::ydhms2mjd(year, day_of_year(year, month, day), hour, minute, second, mjd);
    return true;
  }
  double year = 0.0;
  if (!textio::parse_real(text, year)) {
    why = shown() + " is not a time (a decimal year, YYYY-MM-DD or YYYY-MM-DDThh:mm:ss)";
    return false;
  }
  zavik_30::dy2mjd(year, mjd);
  if (!std::isfinite(mjd)) {
    why = shown() + " is beyond the years of the calendar";
    return false;
  }
  return true;
}

bool calendar_date(double mjd, int& year, int& month, int& day, double& seconds) {
  if (!(mjd >= -730485.0 && mjd < 2921940.0)) return false;  // years 0 to 9999
  const double whole = std::floor(mjd);
  double y = 0.0;
  zavik_30::mjd2dy(whole, y);
  year = static_cast<int>(std::floor(y));
  double start = 0.0;
  zavik_30::ydhms2mjd(year, 1, 0, 0, 0.0, start);
  int doy = static_cast<int>(whole - start) + 1;
  if (doy > zavik_30::idaysinyr(year)) {  // rounding at a year's end
    doy -= zavik_30::idaysinyr(year);
    ++year;
  }
  month = 1;
  while (doy > days_in_month(year, month)) doy -= days_in_month(year, month++);
  day = doy;
  seconds = (mjd - whole) * 86400.0;
  return true;
}

std::string date_text(double mjd) {
  int year, month, day;
  double seconds;
  if (!calendar_date(mjd, year, month, day, seconds)) return textio::free_real(mjd);
  long s = std::lround(seconds);
  if (s >= 86400) {  // rounds into the next day
    return date_text(std::floor(mjd) + 1.0);
  }
  char buf[40];
  if (s == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02ld:%02ld:%02ld", year, month, day, s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string span_date_text(double mjd, bool start) {
  // Whole seconds inward; a millisecond's slack for ends meant to be on a second.
  const double s = mjd * 86400.0;
  const double whole = start ? std::ceil(s - 1e-3) : std::floor(s + 1e-3);
  double at = whole / 86400.0;
  if (start ? at < mjd : at > mjd) at = (whole + (start ? 1.0 : -1.0)) / 86400.0;
  return date_text(at);
}

double span_year(double mjd, bool start) {
  const double y = calendar_year_from_mjd(mjd);
  double r = (start ? std::ceil(y * 1e8 - 1e-3) : std::floor(y * 1e8 + 1e-3)) / 1e8;
  // The year read back is a time inside the span, or the next step inward.
  for (int k = 0; k < 4 && (start ? mjd_from_calendar_year(r) < mjd : mjd_from_calendar_year(r) > mjd); ++k)
    r = (std::round(r * 1e8) + (start ? 1.0 : -1.0)) / 1e8;
  return r;
}

bool parse_series_step(std::string_view text, SeriesStep& step) {
  step = SeriesStep();
  if (text.empty()) return false;
  const char unit = text.back();
  double v = 0;
  if (unit == 'm' || unit == 'd') {
    if (!textio::parse_real(text.substr(0, text.size() - 1), v) || !(v > 0) || !std::isfinite(v)) return false;
    if (unit == 'm') {
      if (v != std::floor(v) || v > 1e6) return false;
      step.months = static_cast<int>(v);
    } else {
      step.days = v;
    }
    return true;
  }
  if (!textio::parse_real(text, v) || !(v > 0) || !std::isfinite(v)) return false;
  step.years = v;
  return true;
}

bool SeriesTimes::start(std::string_view from, bool mjd2000, const SeriesStep& step, std::string& why) {
  step_ = step;
  mjd2000_ = mjd2000;
  if (!parse_time(from, mjd2000, t0_, why)) return false;
  dates_ = !mjd2000 && from.size() >= 10 && from[4] == '-';
  if (step.months > 0 && !calendar_date(t0_, y0_, mo0_, d0_, s0_)) {
    why = "out of the calendar";
    return false;
  }
  year0_ = calendar_year_from_mjd(t0_);
  decimal0_ = 0.0;
  if (!mjd2000 && !dates_) textio::parse_real(from, decimal0_);
  return true;
}

void SeriesTimes::at(long k, double& t, std::string& text) const {
  text.clear();
  if (step_.months > 0) {
    const long months = static_cast<long>(mo0_ - 1) + k * step_.months;
    const int year = y0_ + static_cast<int>(months / 12), month = static_cast<int>(months % 12) + 1;
    t = date_mjd(year, month, std::min(d0_, days_in_month(year, month))) + s0_ / 86400.0;
  } else if (step_.days > 0) {
    t = t0_ + static_cast<double>(k) * step_.days;
  } else if (mjd2000_) {
    t = t0_ + static_cast<double>(k) * step_.years * kDaysPerYear;
  } else if (dates_) {
    t = mjd_from_calendar_year(year0_ + static_cast<double>(k) * step_.years);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", decimal0_ + static_cast<double>(k) * step_.years);
    double y = 0;
    textio::parse_real(buf, y);
    t = mjd_from_calendar_year(y);
    text = textio::free_real(y);
  }
  if (text.empty())
    text = mjd2000_ ? textio::free_real(t) : dates_ ? date_text(t) : textio::free_real(calendar_year_from_mjd(t));
}

bool SeriesTimes::count(double to, long cap, long& n, std::string& why) const {
  double previous = 0.0;
  std::string previous_text, text;
  for (n = 0;; ++n) {
    double t = 0.0;
    at(n, t, text);
    if (!(t <= to + 1e-9)) return true;
    if (n >= cap) {
      why = "more than " + std::to_string(cap) + " times";
      return false;
    }
    if (n > 0 && (!(t > previous) || text == previous_text)) {
      why = "too small: times " + std::to_string(n) + " and " + std::to_string(n + 1) + " would both be " +
            previous_text;
      return false;
    }
    previous = t;
    previous_text.swap(text);
  }
}

}  // namespace zavik
