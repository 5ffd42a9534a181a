// The CDF's three kinds of time, to and from the toolkit's time (MJD2000
// days, UTC) and NumPy's datetime64[ns] (nanoseconds since 1970-01-01T00:00
// UTC, no leap seconds):
//   CDF_EPOCH: milliseconds since 0000-01-01T00:00, a day 86,400 s long;
//   CDF_EPOCH16: seconds since 0000-01-01T00:00 and picoseconds;
//   CDF_TIME_TT2000: nanoseconds of Terrestrial Time since 2000-01-01T12:00
//     TT, leap seconds counted: TT = UTC + (TAI - UTC) + 32.184 s.
// TAI - UTC comes from the table of leap seconds below (1960 on: before
// 1972 the drifting offsets of that time; before 1960 none), valid until
// kLeapSecondsValidUntil: a TT2000 time after it is converted with the
// last offset, and callers warn of it (beyond_leap_seconds). A time in an
// inserted leap second (23:59:60) reads as 00:00:00 of the next day.
#pragma once

#include <cstdint>
#include <vector>

#include "zavik/formats/cdf/cdf.h"

namespace zavik::cdf {

// The first UTC day (MJD2000) the table of leap seconds does not cover.
// IERS Bulletin C 70 (July 2025): no leap second at the end of December
// 2025, TAI - UTC = 37 s until at least 2026-06-30.
double leap_seconds_valid_until();
const char* leap_seconds_source();

// TAI - UTC (s) at a UTC time (MJD2000).
double tai_minus_utc(double mjd_utc);

// NumPy's not-a-time, for fill values and times it cannot hold.
inline constexpr std::int64_t kNaT = INT64_MIN;

// TT2000 fill (INT64_MIN) and the format's default pad (INT64_MIN + 1) are no times.
inline bool tt2000_is_fill(std::int64_t t) { return t <= INT64_MIN + 1; }

double mjd2000_of_epoch(double ms);
double mjd2000_of_epoch16(double seconds, double picoseconds);
double mjd2000_of_tt2000(std::int64_t ns);
std::int64_t unix_ns_of_epoch(double ms);
std::int64_t unix_ns_of_epoch16(double seconds, double picoseconds);
std::int64_t unix_ns_of_tt2000(std::int64_t ns);

std::int64_t tt2000_of_unix_ns(std::int64_t ns);
double epoch_of_unix_ns(std::int64_t ns);
// MJD2000 times, rounded to the microsecond (an MJD2000 double holds no finer).
std::int64_t tt2000_of_mjd2000(double mjd);
double epoch_of_mjd2000(double mjd);

// Every value of a time variable (EPOCH, EPOCH16 or TT2000), NaN or kNaT
// for fill values and for times out of the target's range; false for
// values of another type.
bool mjd2000_of(const Values& v, std::vector<double>& out);
bool unix_ns_of(const Values& v, std::vector<std::int64_t>& out);
// A TT2000 variable holds a time past the table's validity.
bool beyond_leap_seconds(const Values& v);

}  // namespace zavik::cdf
