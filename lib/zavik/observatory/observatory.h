// Observatory series: means over calendar hours, days, months and years
// (a mean needs at least 90% of the values its period holds), the annual
// differences of monthly means (the usual observatory secular variation),
// and summaries of residuals in memory that does not grow with the series.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zavik/observatory/iaga2002.h"

namespace zavik {

// The components observatory residuals compare, in this order: X, Y, Z, F,
// H (nT) and D (degrees), all in the geodetic frame.
enum ObservatoryComponent { kObsX, kObsY, kObsZ, kObsF, kObsH, kObsD, kObsComponents };
extern const char* const kObservatoryNames[kObsComponents];

// Whether a file's reported set gives a component: X and Y (and H, D where
// the file reports them) from a horizontal pair, Z, F (or G with X, Y, Z).
bool observatory_provides(const IagaLayout& layout, int component);

// A record's observed components (NaN where it has none) and the model's,
// from the model's geodetic X, Y, Z (nT) at the station.
void observatory_values(const IagaLayout& layout, const double* columns, double model_x, double model_y,
                        double model_z, double observed[kObsComponents], double model[kObsComponents]);

// Observed minus model; for D the difference of the angles in -180..180.
double observatory_residual(int component, double observed, double model);

// kMinute: INTERMAGNET's Gaussian minute values of one-second records
// (products.h), not a boxcar mean; the others are calendar boxcar means.
enum class MeanPeriod { kNone, kHour, kDay, kMonth, kYear, kMinute };

// "minute", "hour", "day", "month", "year" (false for anything else).
bool parse_mean_period(const std::string& text, MeanPeriod& period);
const char* mean_period_name(MeanPeriod period);

// The calendar period [start, end) (MJD2000 days) that holds a time.
void mean_period_of(MeanPeriod period, double mjd, double& start, double& end);

// The sampling interval of records in time order (seconds): their smallest
// time step, to the millisecond (gaps only widen steps). With fewer than two
// records, `stated` (a header's), else 60 s. Headers are no guide of their
// own: hourly means of filtered minute values keep the minute filter's
// "Data Interval Type".
double sampling_interval(const double* mjd, std::size_t n, double stated);

struct MeanRow {
  // The centroid of the period's samples at the sampling interval, on the
  // records' phase (HH:29:30 for an hour of minute values), as published
  // hourly and daily products are stamped.
  double mjd = 0;
  std::vector<double> value;  // per column; NaN where the period had fewer than 90% of its values
  std::vector<long> count;    // per column: the values in the period (of its mean, or too few)
};

// Means of records in time order, column by column. NaN values are
// missing; a column's mean needs at least 90% of the values the period
// holds at the sampling interval (seconds).
class MeanAccumulator {
 public:
  MeanAccumulator(MeanPeriod period, double interval_s, int columns);
  // Adds a record. Throws Error (kInput) for a time before the last one
  // (means are formed as the records stream by). Rows of the periods that
  // ended before the record are appended to done.
  void add(double mjd, const double* values, std::vector<MeanRow>& done);
  // Closes the last period.
  void finish(std::vector<MeanRow>& done);
  // Products keep every period that holds a record, its values short of
  // 90% missing (NaN), rather than leaving the period out.
  void keep_short_periods(bool keep) { keep_short_ = keep; }
  // Periods written or left out short: with a column of records fewer
  // than 90% of the period's, or with no value at all.
  long short_periods() const { return short_periods_; }
  long left_out() const { return left_out_; }  // column means left out
  long left_out(int column) const { return left_out_by_[static_cast<std::size_t>(column)]; }
  double last_mjd() const { return last_; }

 private:
  void close(std::vector<MeanRow>& done);
  MeanPeriod period_;
  double interval_s_;
  int columns_;
  bool open_ = false;
  double start_ = 0, end_ = 0, last_ = -1e300, first_ = 0;
  std::vector<double> sum_;
  std::vector<long> count_;
  long left_out_ = 0;
  std::vector<long> left_out_by_;
  bool keep_short_ = false;
  long short_periods_ = 0;
};

// The secular variation of monthly means: for months k and k + 12 (both
// with a value) the difference over the time between their centres (in
// years of 365.25 days), at the midpoint of the two centres. The rows must
// be monthly means in time order; columns are differenced one by one.
std::vector<MeanRow> annual_differences(const std::vector<MeanRow>& monthly);

// Count, mean, standard deviation, median, minimum and maximum of a stream
// of values. The median comes from the values binned at `resolution`, so
// that memory grows with their range over the resolution at most, not with
// their number; it is exact to the resolution. The bins near the first
// value are a plain array (a value costs an increment there); the rest are
// kept as sorted counts.
class Summary {
 public:
  explicit Summary(double resolution = 1e-3) : resolution_(resolution) {}
  void add(double v) {
    if (v != v) return;  // NaN: no value
    if (count_ == 0) first(v);
    ++count_;
    min_ = v < min_ ? v : min_;
    max_ = v > max_ ? v : max_;
    const double d = v - shift_;
    sum_ += d;
    squares_ += d * d;
    const long long bin = std::llround(v / resolution_) - window_start_;
    if (bin >= 0 && bin < kWindow) ++window_[static_cast<std::size_t>(bin)];
    else add_far(bin + window_start_);
  }
  void merge(const Summary& other);  // as if other's values had been added (same resolution)
  long count() const { return count_; }
  double mean() const;
  double stddev() const;  // sample standard deviation (n - 1); NaN below 2 values
  double median() const;
  double min() const { return count_ > 0 ? min_ : std::nan(""); }  // NaN for no values
  double max() const { return count_ > 0 ? max_ : std::nan(""); }
  // Sorts and counts the far values added since the last call (done by
  // itself now and then; a summary filled on another thread can do it there).
  void compact() const;

 private:
  static constexpr long long kWindow = 1 << 16;  // bins in the array
  void first(double v);
  void add_far(long long bin);
  double resolution_;
  long count_ = 0;
  // Sums of the values less the first one (whose size keeps them exact
  // enough: residuals vary far less than their mean's size allows).
  double shift_ = 0, sum_ = 0, squares_ = 0, min_ = 0, max_ = 0;
  long long window_start_ = 0;
  std::vector<std::uint32_t> window_;
  mutable std::vector<long long> fresh_;
  mutable std::vector<std::pair<long long, long>> bins_;  // sorted by bin
};

}  // namespace zavik
