// Times as users write them, and as the toolkit writes them back.
#pragma once

#include <string>
#include <string_view>

namespace zavik {

// One year of model time: 365.25 days.
inline constexpr double kDaysPerYear = 365.25;

// Decimal years and MJD2000 days. The 365.25-day convention: MJD2000 =
// (year - 2000) * 365.25. The calendar convention: the year's fraction of
// its own 365 or 366 days, as the seed programs read epochs.
inline double mjd_from_year(double year) { return (year - 2000.0) * kDaysPerYear; }
inline double year_from_mjd(double mjd) { return 2000.0 + mjd / kDaysPerYear; }
double mjd_from_calendar_year(double year);
double calendar_year_from_mjd(double mjd);


// An MJD2000 day (days from 2000-01-01 00:00) from text:
//   a decimal year ("2007.5"), calendar-aligned: the year's fraction of its
//     own 365 or 366 days, as the seed programs read epochs;
//   a date "YYYY-MM-DD" (00:00 of that day);
//   a date-time "YYYY-MM-DDThh:mm[:ss[.fff]]" with an optional "Z" (UTC;
//     the model knows no leap seconds);
//   "now": the system clock's time (UTC, to the millisecond).
// With mjd2000 true the text is a number of days instead (or "now"). False, with the
// reason in why, for text of no such form or a date that does not exist.
bool parse_time(std::string_view text, bool mjd2000, double& mjd, std::string& why);

// The system clock's time as an MJD2000 day (UTC, to the millisecond).
double now_mjd();

// The calendar date and time of an MJD2000 day: "YYYY-MM-DD" at 00:00,
// else "YYYY-MM-DDThh:mm:ss" (seconds rounded to whole ones), for years 0
// to 9999; the shortest decimal text of the day number otherwise.
std::string date_text(double mjd);

// The ends of a span [a, b] (MJD2000) as the toolkit prints them, so that
// what it prints reads back inside the span: the date-time rounded to the
// second inward (start up, end down), and the calendar decimal year to 8
// decimals inward. A model's own year convention (CHAOS's 365.25-day
// years) stays inside it; every year printed or read is on the calendar.
std::string span_date_text(double mjd, bool start);
double span_year(double mjd, bool start);

// Year, month (1-12) and day of an MJD2000 day's date, and the seconds of
// the day; false outside years 0 to 9999.
bool calendar_date(double mjd, int& year, int& month, int& day, double& seconds);

// The MJD2000 day of a calendar date at 00:00 (month 1-12, day from 1; a
// day past the month's end runs on into the next month).
double date_mjd(int year, int month, int day);

// Days in a month of a year (the civil calendar).
int days_in_month(int year, int month);

// The step of a time series: a number of years, or N followed by m
// (calendar months) or d (days).
struct SeriesStep {
  double years = 0.0;
  int months = 0;
  double days = 0.0;
};

// Reads a step ("0.5", "3m", "10d"); false for anything else or a step not
// above 0.
bool parse_series_step(std::string_view text, SeriesStep& step);

// The times FROM, FROM + STEP, ... of a series and the text each is
// written as, in the form FROM was given in: MJD2000 days (mjd2000), dates
// and date-times (FROM given as a date), or decimal years. Calendar months
// keep the day of the month (the last day of a shorter month) and the time
// of day; decimal years are counted in steps of the year's own length and
// kept to 12 digits, so that the time written is the time evaluated.
class SeriesTimes {
 public:
  // False (with why) for a FROM that does not read as a time or, with
  // months, lies outside the calendar.
  bool start(std::string_view from, bool mjd2000, const SeriesStep& step, std::string& why);
  double first() const { return t0_; }
  // The k-th time (k = 0: FROM) and its text.
  void at(long k, double& mjd, std::string& text) const;
  // The number of times up to the MJD2000 day `to` (<= cap); false (with
  // why) when there are more than cap, or when two consecutive times would
  // be the same or be written the same (a step below what the times' text
  // shows).
  bool count(double to, long cap, long& n, std::string& why) const;

 private:
  SeriesStep step_;
  bool mjd2000_ = false, dates_ = false;
  double t0_ = 0.0, year0_ = 0.0, decimal0_ = 0.0;
  int y0_ = 0, mo0_ = 0, d0_ = 0;
  double s0_ = 0.0;
};

}  // namespace zavik
