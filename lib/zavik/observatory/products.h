// Observatory products as INTERMAGNET makes them, and IAGA-2002 files
// written:
//
// - one-second to one-minute values by INTERMAGNET's Gaussian filter: 91
//   weights at 1 s, the seconds stamped -45 .. +45 s from the minute's
//   stamp, w_k proportional to exp(-(k + c)^2 / (2 sigma^2)), sigma =
//   15.8734 s, summed to one; the minute value stamped hh:mm:00 is sum_k
//   w_k v(t + k). c is where each second's value lies in time relative to
//   its stamp: 0 centres it on its stamp; the one-second files USGS
//   publishes make their published minute values with c = -0.5 (each
//   second's value taken as that of the half second before its stamp),
//   and that is the default here, so that the published products come out
//   to their last digit. The rule for missing seconds followed here: a
//   component's minute value needs at least 90% of the window's 91 seconds
//   (82), and its weights are renormalised over those present; with fewer
//   the value is missing, or not recorded (88888) when no second of the
//   window is present and at least 82 of its seconds were not recorded.
// - minute to hour and day: boxcar means of minutes 00-59 and 00:00-23:59
//   with the 90% rule, stamped at the centroid (HH:29:30, 11:59:30), as the
//   published .hor and .day files are (observatory.h's MeanAccumulator); a
//   mean with no minute present and at least 90% of them not recorded is
//   not recorded.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zavik/observatory/iaga2002.h"
#include "zavik/observatory/observatory.h"

namespace zavik {

inline constexpr int kGaussianHalfWidth = 45;         // seconds either side
inline constexpr double kGaussianSigmaSeconds = 15.8734;
inline constexpr int kGaussianLeast = 82;             // seconds of 91 a minute value needs (90%)
inline constexpr double kPublishedSampleCentre = -0.5;  // c of the published one-second to minute products

// The 91 weights of the seconds stamped -45 .. +45 s from the minute, for
// samples lying c seconds from their stamps.
std::vector<double> gaussian_minute_weights(double sample_centre_s = 0.0);

// A series of records: MJD2000 times and, per record, `columns` values
// (NaN missing).
struct ObservatorySeriesData {
  std::vector<double> mjd;
  std::vector<double> values;  // mjd.size() x columns
  std::size_t columns = 0;
};

// The one-minute values of one-second records in time order (times on
// whole seconds, to the millisecond), at every whole minute from the
// first record's to the last's, each from the window around it (seconds
// of the window outside the records are missing, so that a day's first
// and last minutes need the days beside it: give the files in sequence).
// Throws Error (kInput) for times that are not whole seconds or do not
// increase.
// counts, when given: per minute and column, the seconds of its window
// present.
ObservatorySeriesData seconds_to_minutes(std::span<const double> mjd, std::span<const double> values,
                                         std::size_t columns, double sample_centre_s = kPublishedSampleCentre,
                                         std::vector<long>* counts = nullptr);

// Hourly or daily means of minute records, by MeanAccumulator (the 90%
// rule), stamped at the centroid.
// Every period that holds a minute record is given, those short of 90%
// with their values missing; short, when given, counts them.
ObservatorySeriesData minutes_to_means(std::span<const double> mjd, std::span<const double> values,
                                       std::size_t columns, MeanPeriod period, long* short_periods = nullptr);

// The text of an IAGA-2002 file: the header lines in the format's order
// and widths (" Label" in 23 columns, the value in 44, "|"), the source's
// comment lines kept and `extra_comments` added, "Data Interval Type"
// given, the column line, and the records in the format's widths (DATE
// TIME DOY, then each value in 10 columns with 2 decimals; 99999.00 for a
// missing value, 88888.00 for one not recorded (not_recorded()); D and I,
// read as degrees, in minutes of arc). The
// header's components name the columns.
std::string iaga2002_text(const IagaHeader& header, const std::string& interval_type,
                          const std::vector<std::string>& extra_comments, const ObservatorySeriesData& data);

}  // namespace zavik
