// Calendar time and model time. A day number counts days, as a real, from
// 2000-01-01 00:00; a decimal year Y + f lies the fraction f of the way
// through calendar year Y (Gregorian leap rule, no time zones).
#pragma once

namespace zavik_30 {

// 366 for a Gregorian leap year, otherwise 365 (0 and -400 are leap years).
int idaysinyr(int year);

// Day number of a decimal year. Years whose day count lies beyond the range
// of a 32-bit day count (more than five million years from 2000), and a NaN,
// give NaN, which every time-span check rejects.
void dy2mjd(double decimal_year, double& day);

// Decimal year of a day number (NaN beyond the same range).
void mjd2dy(double day, double& decimal_year);

// Day number of a calendar date (day of year from 1) and time of day. The
// fields are not checked against their calendar ranges.
void ydhms2mjd(int year, int day_of_year, int hour, int minute, double second, double& day);

}  // namespace zavik_30
