// Times as users write them, and as the toolkit writes them back.
#pragma once

#include <string>
#include <string_view>

namespace zavik {

// An MJD2000 day (days from 2000-01-01 00:00) from text:
//   a decimal year ("2007.5"), calendar-aligned: the year's fraction of its
//     own 365 or 366 days, as the seed programs read epochs;
//   a date "YYYY-MM-DD" (00:00 of that day);
//   a date-time "YYYY-MM-DDThh:mm[:ss[.fff]]" with an optional "Z" (UTC;
//     the model knows no leap seconds).
// With mjd2000 true the text is a number of days instead. False, with the
// reason in why, for text of no such form or a date that does not exist.
bool parse_time(std::string_view text, bool mjd2000, double& mjd, std::string& why);

// The calendar date and time of an MJD2000 day: "YYYY-MM-DD" at 00:00,
// else "YYYY-MM-DDThh:mm:ss" (seconds rounded to whole ones), for years 0
// to 9999; the shortest decimal text of the day number otherwise.
std::string date_text(double mjd);

// Year, month (1-12) and day of an MJD2000 day's date, and the seconds of
// the day; false outside years 0 to 9999.
bool calendar_date(double mjd, int& year, int& month, int& day, double& seconds);

// The MJD2000 day of a calendar date at 00:00 (month 1-12, day from 1; a
// day past the month's end runs on into the next month).
double date_mjd(int year, int month, int day);

// Days in a month of a year (the civil calendar).
int days_in_month(int year, int month);

}  // namespace zavik
