#include "zavik/formats/cdf/cdf_time.h"

#include <array>
#include <cmath>
#include <cstring>

#include "zavik/core/time_text.h"

namespace zavik::cdf {

namespace {

constexpr double kMsTo2000 = 63113904000000.0;  // CDF_EPOCH of 2000-01-01T00:00: 730,485 days
constexpr double kMsTo1970 = 62167219200000.0;  // of 1970-01-01T00:00: 719,528 days
constexpr double kSecondsTo1970 = 62167219200.0;
constexpr std::int64_t kNsPerDay = 86400LL * 1000000000LL;
constexpr std::int64_t kUnix2000 = 946684800LL * 1000000000LL;  // 2000-01-01T00:00 UTC in Unix ns
// TT2000 = UTC ns since 2000-01-01T00:00 - kTT2000Shift + (TAI - UTC) ns:
// TT = UTC + (TAI - UTC) + 32.184 s, counted from 12:00 (so 2000-01-01T12:00
// TT is 11:58:55.816 UTC, TAI - UTC being 32 s then).
constexpr std::int64_t kTT2000Shift = 43200LL * 1000000000LL - 32184000000LL;

// Leap seconds since 1972: the first UTC day of each TAI - UTC.
struct Leap {
  int year, month;
  int tai_utc;
};
constexpr std::array<Leap, 28> kLeaps{{
    {1972, 1, 10}, {1972, 7, 11}, {1973, 1, 12}, {1974, 1, 13}, {1975, 1, 14}, {1976, 1, 15}, {1977, 1, 16},
    {1978, 1, 17}, {1979, 1, 18}, {1980, 1, 19}, {1981, 7, 20}, {1982, 7, 21}, {1983, 7, 22}, {1985, 7, 23},
    {1988, 1, 24}, {1990, 1, 25}, {1991, 1, 26}, {1992, 7, 27}, {1993, 7, 28}, {1994, 7, 29}, {1996, 1, 30},
    {1997, 7, 31}, {1999, 1, 32}, {2006, 1, 33}, {2009, 1, 34}, {2012, 7, 35}, {2015, 7, 36}, {2017, 1, 37},
}};

// 1960 to 1972: TAI - UTC = offset + (MJD - reference) * rate s, MJD the
// UTC day with its fraction.
struct Drift {
  int year, month;
  double offset, reference, rate;
};
constexpr std::array<Drift, 14> kDrifts{{
    {1960, 1, 1.4178180, 37300, 0.0012960}, {1961, 1, 1.4228180, 37300, 0.0012960},
    {1961, 8, 1.3728180, 37300, 0.0012960}, {1962, 1, 1.8458580, 37665, 0.0011232},
    {1963, 11, 1.9458580, 37665, 0.0011232}, {1964, 1, 3.2401300, 38761, 0.0012960},
    {1964, 4, 3.3401300, 38761, 0.0012960}, {1964, 9, 3.4401300, 38761, 0.0012960},
    {1965, 1, 3.5401300, 38761, 0.0012960}, {1965, 3, 3.6401300, 38761, 0.0012960},
    {1965, 7, 3.7401300, 38761, 0.0012960}, {1965, 9, 3.8401300, 38761, 0.0012960},
    {1966, 1, 4.3131700, 39126, 0.0025920}, {1968, 2, 4.2131700, 39126, 0.0025920},
}};
constexpr double kMjdOf2000 = 51544.0;

struct Table {
  std::array<std::int64_t, kLeaps.size()> day;     // UTC day (MJD2000) each offset starts
  std::array<std::int64_t, kLeaps.size()> tt2000;  // the TT2000 time it starts
  std::array<double, kDrifts.size()> drift_day;
  Table() {
    for (std::size_t i = 0; i < kLeaps.size(); ++i) {
      day[i] = static_cast<std::int64_t>(date_mjd(kLeaps[i].year, kLeaps[i].month, 1));
      tt2000[i] = day[i] * kNsPerDay - kTT2000Shift + kLeaps[i].tai_utc * 1000000000LL;
    }
    for (std::size_t i = 0; i < kDrifts.size(); ++i) drift_day[i] = date_mjd(kDrifts[i].year, kDrifts[i].month, 1);
  }
};
const Table& table() {
  static const Table t;
  return t;
}

double drift_offset(double mjd_utc) {
  const Table& t = table();
  for (std::size_t i = kDrifts.size(); i-- > 0;)
    if (mjd_utc >= t.drift_day[i])
      return kDrifts[i].offset + (mjd_utc + kMjdOf2000 - kDrifts[i].reference) * kDrifts[i].rate;
  return 0.0;
}

// UTC ns since 2000-01-01T00:00 of a TT2000 time (exact from 1972 on).
std::int64_t utc_ns_of_tt2000(std::int64_t t) {
  const Table& tab = table();
  if (t >= tab.tt2000[0]) {
    std::size_t i = kLeaps.size() - 1;
    while (t < tab.tt2000[i]) --i;
    const std::int64_t utc = t + kTT2000Shift - kLeaps[i].tai_utc * 1000000000LL;
    // The inserted second before the next offset reads as the next day's start.
    if (i + 1 < kLeaps.size()) return std::min(utc, tab.day[i + 1] * kNsPerDay);
    return utc;
  }
  // Before 1972: the offset depends on the UTC time sought; three passes
  // settle it far below a nanosecond.
  const double tt_s = static_cast<double>(t) * 1e-9 + static_cast<double>(kTT2000Shift) * 1e-9;
  double utc_s = tt_s - 10.0;
  for (int k = 0; k < 3; ++k) utc_s = tt_s - drift_offset(utc_s / 86400.0);
  return std::llround(utc_s * 1e9);
}

std::int64_t tt2000_of_utc_ns(std::int64_t utc) {
  const Table& tab = table();
  const std::int64_t day = (utc >= 0 ? utc : utc - (kNsPerDay - 1)) / kNsPerDay;
  if (day >= tab.day[0]) {
    std::size_t i = kLeaps.size() - 1;
    while (day < tab.day[i]) --i;
    return utc - kTT2000Shift + kLeaps[i].tai_utc * 1000000000LL;
  }
  const double utc_s = static_cast<double>(utc) * 1e-9;
  return std::llround((utc_s - static_cast<double>(kTT2000Shift) * 1e-9 + drift_offset(utc_s / 86400.0)) * 1e9);
}

// A double count of ns as int64, NaT where it does not fit.
std::int64_t ns_or_nat(double ns) {
  if (!(ns > -9.2e18 && ns < 9.2e18)) return kNaT;
  return std::llround(ns);
}

}  // namespace

double leap_seconds_valid_until() { return date_mjd(2026, 7, 1); }
const char* leap_seconds_source() {
  return "IERS Bulletin C 70 (July 2025): TAI - UTC = 37 s since 2017-01-01, no leap second before 2026-07-01";
}

double tai_minus_utc(double mjd_utc) {
  const Table& t = table();
  if (mjd_utc >= static_cast<double>(t.day[0])) {
    std::size_t i = kLeaps.size() - 1;
    while (mjd_utc < static_cast<double>(t.day[i])) --i;
    return kLeaps[i].tai_utc;
  }
  return drift_offset(mjd_utc);
}

double mjd2000_of_epoch(double ms) { return (ms - kMsTo2000) / 86400000.0; }
double mjd2000_of_epoch16(double seconds, double picoseconds) {
  return (seconds - kMsTo2000 / 1000.0) / 86400.0 + picoseconds * 1e-12 / 86400.0;
}
double mjd2000_of_tt2000(std::int64_t ns) {
  const std::int64_t utc = utc_ns_of_tt2000(ns);
  // Whole days and the rest apart, so that the day's fraction keeps its digits.
  const std::int64_t day = (utc >= 0 ? utc : utc - (kNsPerDay - 1)) / kNsPerDay;
  return static_cast<double>(day) + static_cast<double>(utc - day * kNsPerDay) / static_cast<double>(kNsPerDay);
}

std::int64_t unix_ns_of_epoch(double ms) { return ns_or_nat((ms - kMsTo1970) * 1e6); }
std::int64_t unix_ns_of_epoch16(double seconds, double picoseconds) {
  const double s = seconds - kSecondsTo1970;
  if (!(s > -9.2e9 && s < 9.2e9)) return kNaT;
  return static_cast<std::int64_t>(s) * 1000000000LL + std::llround(picoseconds * 1e-3);
}
std::int64_t unix_ns_of_tt2000(std::int64_t ns) {
  if (tt2000_is_fill(ns)) return kNaT;
  const std::int64_t utc = utc_ns_of_tt2000(ns);
  if (utc > INT64_MAX - kUnix2000) return kNaT;
  return utc + kUnix2000;
}

std::int64_t tt2000_of_unix_ns(std::int64_t ns) {
  if (ns == kNaT) return INT64_MIN;
  return tt2000_of_utc_ns(ns - kUnix2000);
}
double epoch_of_unix_ns(std::int64_t ns) {
  if (ns == kNaT) return -1.0e31;
  return static_cast<double>(ns) * 1e-6 + kMsTo1970;
}
std::int64_t tt2000_of_mjd2000(double mjd) {
  const double day = std::floor(mjd);
  const std::int64_t us = std::llround((mjd - day) * 86400e6);
  return tt2000_of_utc_ns(static_cast<std::int64_t>(day) * kNsPerDay + us * 1000);
}
double epoch_of_mjd2000(double mjd) {
  const double day = std::floor(mjd);
  return kMsTo2000 + day * 86400000.0 + static_cast<double>(std::llround((mjd - day) * 86400e6)) * 1e-3;
}

bool mjd2000_of(const Values& v, std::vector<double>& out) {
  const std::size_t n = v.count();
  out.resize(n);
  if (v.type == DataType::kEpoch) {
    for (std::size_t i = 0; i < n; ++i) {
      const double ms = v.number(i);
      out[i] = ms <= -1e30 ? std::nan("") : mjd2000_of_epoch(ms);
    }
  } else if (v.type == DataType::kEpoch16) {
    for (std::size_t i = 0; i < n; ++i) {
      double pair[2];
      std::memcpy(pair, v.bytes.data() + 16 * i, 16);
      out[i] = pair[0] <= -1e30 ? std::nan("") : mjd2000_of_epoch16(pair[0], pair[1]);
    }
  } else if (v.type == DataType::kTT2000) {
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t t;
      std::memcpy(&t, v.bytes.data() + 8 * i, 8);
      out[i] = tt2000_is_fill(t) ? std::nan("") : mjd2000_of_tt2000(t);
    }
  } else {
    out.clear();
    return false;
  }
  return true;
}

bool unix_ns_of(const Values& v, std::vector<std::int64_t>& out) {
  const std::size_t n = v.count();
  out.resize(n);
  if (v.type == DataType::kEpoch) {
    for (std::size_t i = 0; i < n; ++i) {
      const double ms = v.number(i);
      out[i] = ms <= -1e30 ? kNaT : unix_ns_of_epoch(ms);
    }
  } else if (v.type == DataType::kEpoch16) {
    for (std::size_t i = 0; i < n; ++i) {
      double pair[2];
      std::memcpy(pair, v.bytes.data() + 16 * i, 16);
      out[i] = pair[0] <= -1e30 ? kNaT : unix_ns_of_epoch16(pair[0], pair[1]);
    }
  } else if (v.type == DataType::kTT2000) {
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t t;
      std::memcpy(&t, v.bytes.data() + 8 * i, 8);
      out[i] = unix_ns_of_tt2000(t);
    }
  } else {
    out.clear();
    return false;
  }
  return true;
}

bool beyond_leap_seconds(const Values& v) {
  if (v.type != DataType::kTT2000) return false;
  const std::int64_t limit = tt2000_of_mjd2000(leap_seconds_valid_until());
  for (std::size_t i = 0; i < v.count(); ++i) {
    std::int64_t t;
    std::memcpy(&t, v.bytes.data() + 8 * i, 8);
    if (!tt2000_is_fill(t) && t >= limit) return true;
  }
  return false;
}

}  // namespace zavik::cdf
