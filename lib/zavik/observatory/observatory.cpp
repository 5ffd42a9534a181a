#include "zavik/observatory/observatory.h"

#include <algorithm>
#include <cmath>

#include "zavik/core/error.h"
#include "zavik/model/spline_model.h"
#include "zavik/core/time_text.h"

namespace zavik {

const char* const kObservatoryNames[kObsComponents] = {"X", "Y", "Z", "F", "H", "D"};

bool observatory_provides(const IagaLayout& l, int c) {
  switch (c) {
    case kObsX: case kObsY: return l.has_xy();
    case kObsZ: return l.has_z();
    case kObsF: return l.has_f();
    case kObsH: return l.has_h();
    default: return l.reports_d() && l.has_xy();
  }
}

void observatory_values(const IagaLayout& l, const double* columns, double x, double y, double z,
                        double observed[kObsComponents], double model[kObsComponents]) {
  const IagaValues v = iaga_values(l, columns);
  const double all[kObsComponents] = {v.x, v.y, v.z, v.f, v.h, v.d};
  for (int c = 0; c < kObsComponents; ++c) observed[c] = observatory_provides(l, c) ? all[c] : std::nan("");
  model[kObsX] = x;
  model[kObsY] = y;
  model[kObsZ] = z;
  model[kObsF] = std::sqrt(x * x + y * y + z * z);
  model[kObsH] = std::hypot(x, y);
  model[kObsD] = std::atan2(y, x) * 180.0 / M_PI;
}

double observatory_residual(int c, double observed, double model) {
  const double r = observed - model;
  return c == kObsD ? std::remainder(r, 360.0) : r;
}

bool parse_mean_period(const std::string& t, MeanPeriod& p) {
  if (t == "hour") p = MeanPeriod::kHour;
  else if (t == "day") p = MeanPeriod::kDay;
  else if (t == "month") p = MeanPeriod::kMonth;
  else if (t == "year") p = MeanPeriod::kYear;
  else if (t == "minute") p = MeanPeriod::kMinute;
  else return false;
  return true;
}

const char* mean_period_name(MeanPeriod p) {
  switch (p) {
    case MeanPeriod::kHour: return "hourly";
    case MeanPeriod::kDay: return "daily";
    case MeanPeriod::kMonth: return "monthly";
    case MeanPeriod::kYear: return "annual";
    case MeanPeriod::kMinute: return "one-minute";
    default: return "";
  }
}

// Times within kTolerance (days, about a millisecond) below a period's
// start belong to it: a record at 01:00:00 whose day number rounds a little
// low is in the hour from 01:00.
constexpr double kTolerance = 1e-8;

void mean_period_of(MeanPeriod p, double mjd, double& start, double& end) {
  int year = 0, month = 0, day = 0;
  double seconds = 0;
  calendar_date(mjd + kTolerance, year, month, day, seconds);
  const double midnight = date_mjd(year, month, day);
  switch (p) {
    case MeanPeriod::kHour: {
      const double hour = std::min(23.0, std::floor(seconds / 3600.0));
      start = midnight + hour / 24.0;
      end = midnight + (hour + 1.0) / 24.0;
      break;
    }
    case MeanPeriod::kDay:
      start = midnight;
      end = midnight + 1.0;
      break;
    case MeanPeriod::kMonth:
      start = date_mjd(year, month, 1);
      end = month == 12 ? date_mjd(year + 1, 1, 1) : date_mjd(year, month + 1, 1);
      break;
    default:
      start = date_mjd(year, 1, 1);
      end = date_mjd(year + 1, 1, 1);
  }
}

double sampling_interval(const double* mjd, std::size_t n, double stated) {
  double step = HUGE_VAL;
  for (std::size_t i = 1; i < n; ++i) {
    const double d = std::round((mjd[i] - mjd[i - 1]) * 86400000.0) / 1000.0;
    if (d > 0.0 && d < step) step = d;
  }
  if (step < HUGE_VAL) return step;
  return stated > 0.0 ? stated : 60.0;
}

MeanAccumulator::MeanAccumulator(MeanPeriod period, double interval_s, int columns)
    : period_(period), interval_s_(interval_s), columns_(columns), sum_(columns, 0.0), count_(columns, 0),
      left_out_by_(columns, 0) {}

void MeanAccumulator::close(std::vector<MeanRow>& done) {
  if (!open_) return;
  const double expected = (end_ - start_) * 86400.0 / interval_s_;
  MeanRow row;
  // The centroid of the samples the period holds at the sampling interval,
  // on the grid of the records' own phase: HH:29:30 for an hour of minute
  // values from HH:00:00, 11:59:30 for a day of them, the 16th at 12:00
  // for a January of daily values at noon.
  const double dt = interval_s_ / 86400.0;
  const double nominal = std::floor(expected + 1e-9);
  const double phase = std::fmod(first_ - start_, dt);
  row.mjd = start_ + (phase >= 0.0 ? phase : 0.0) + (nominal - 1.0) * dt / 2.0;
  row.mjd = std::round(row.mjd * 86400000.0) / 86400000.0;  // to the millisecond of the format's times
  row.value.assign(static_cast<std::size_t>(columns_), std::nan(""));
  row.count.assign(count_.begin(), count_.end());
  bool any = false, fell_short = false, some = false;
  for (int c = 0; c < columns_; ++c) {
    const long n = count_[static_cast<std::size_t>(c)];
    some = some || n > 0;
    if (n > 0 && n >= 0.9 * expected - 1e-9) {
      row.value[static_cast<std::size_t>(c)] = sum_[static_cast<std::size_t>(c)] / static_cast<double>(n);
      any = true;
    } else if (n > 0) {
      ++left_out_;
      ++left_out_by_[static_cast<std::size_t>(c)];
      fell_short = true;
    }
  }
  if (fell_short || !some) ++short_periods_;
  if (any || keep_short_) done.push_back(std::move(row));
  std::fill(sum_.begin(), sum_.end(), 0.0);
  std::fill(count_.begin(), count_.end(), 0);
  open_ = false;
}

void MeanAccumulator::add(double mjd, const double* v, std::vector<MeanRow>& done) {
  if (mjd < last_)
    throw Error(Error::kInput, "a record at " + date_text(mjd) + " comes after one at " + date_text(last_) +
                                   ": means need the records in time order");
  last_ = mjd;
  if (!open_ || !(mjd + kTolerance >= start_ && mjd + kTolerance < end_)) {
    close(done);
    mean_period_of(period_, mjd, start_, end_);
    first_ = mjd;
    open_ = true;
  }
  for (int c = 0; c < columns_; ++c)
    if (!std::isnan(v[c])) {
      sum_[static_cast<std::size_t>(c)] += v[c];
      ++count_[static_cast<std::size_t>(c)];
    }
}

void MeanAccumulator::finish(std::vector<MeanRow>& done) { close(done); }

std::vector<MeanRow> annual_differences(const std::vector<MeanRow>& monthly) {
  // Months by their index year * 12 + month.
  std::map<long, const MeanRow*> by_month;
  for (const auto& r : monthly) {
    int y = 0, m = 0, d = 0;
    double s = 0;
    calendar_date(r.mjd, y, m, d, s);
    by_month[static_cast<long>(y) * 12 + (m - 1)] = &r;
  }
  std::vector<MeanRow> out;
  for (const auto& [k, a] : by_month) {
    const auto later = by_month.find(k + 12);
    if (later == by_month.end()) continue;
    const MeanRow* b = later->second;
    MeanRow row;
    row.mjd = 0.5 * (a->mjd + b->mjd);
    const double years = (b->mjd - a->mjd) / kDaysPerYear;
    bool any = false;
    for (std::size_t c = 0; c < a->value.size(); ++c) {
      row.value.push_back((b->value[c] - a->value[c]) / years);
      any = any || !std::isnan(row.value.back());
    }
    if (any) out.push_back(std::move(row));
  }
  return out;
}

void Summary::first(double v) {
  min_ = max_ = shift_ = v;
  window_start_ = std::llround(v / resolution_) - kWindow / 2;
  window_.assign(static_cast<std::size_t>(kWindow), 0);
}

void Summary::add_far(long long bin) {
  fresh_.push_back(bin);
  if (fresh_.size() >= 65536) compact();
}

namespace {

// Two sorted lists of (bin, count) as one.
std::vector<std::pair<long long, long>> merge_bins(const std::vector<std::pair<long long, long>>& a,
                                                   const std::vector<std::pair<long long, long>>& b) {
  std::vector<std::pair<long long, long>> out;
  out.reserve(a.size() + b.size());
  auto i = a.begin(), j = b.begin();
  while (i != a.end() || j != b.end()) {
    if (j == b.end() || (i != a.end() && i->first < j->first)) out.push_back(*i++);
    else if (i == a.end() || j->first < i->first) out.push_back(*j++);
    else out.emplace_back(i->first, (i++)->second + (j++)->second);
  }
  return out;
}

}  // namespace

void Summary::compact() const {
  if (fresh_.empty()) return;
  std::sort(fresh_.begin(), fresh_.end());
  std::vector<std::pair<long long, long>> counted;
  for (long long b : fresh_) {
    if (!counted.empty() && counted.back().first == b) ++counted.back().second;
    else counted.emplace_back(b, 1);
  }
  fresh_.clear();
  bins_ = merge_bins(bins_, counted);
}

void Summary::merge(const Summary& o) {
  if (o.count_ == 0) return;
  if (count_ == 0) {
    *this = o;
    return;
  }
  // The other's sums moved to this shift: sum(v - a) = sum(v - b) + n (b - a).
  const double n = static_cast<double>(o.count_), d = o.shift_ - shift_;
  sum_ += o.sum_ + n * d;
  squares_ += o.squares_ + 2.0 * d * o.sum_ + n * d * d;
  count_ += o.count_;
  min_ = std::min(min_, o.min_);
  max_ = std::max(max_, o.max_);
  std::vector<std::pair<long long, long>> outside;  // sorted, as the other's window is
  for (long long i = 0; i < kWindow; ++i) {
    const std::uint32_t k = o.window_[static_cast<std::size_t>(i)];
    if (k == 0) continue;
    const long long bin = o.window_start_ + i - window_start_;
    if (bin >= 0 && bin < kWindow) window_[static_cast<std::size_t>(bin)] += k;
    else outside.emplace_back(bin + window_start_, static_cast<long>(k));
  }
  if (!outside.empty()) bins_ = merge_bins(bins_, outside);
  fresh_.insert(fresh_.end(), o.fresh_.begin(), o.fresh_.end());
  if (!o.bins_.empty()) bins_ = merge_bins(bins_, o.bins_);
  if (fresh_.size() >= 65536) compact();
}

double Summary::mean() const { return count_ > 0 ? shift_ + sum_ / static_cast<double>(count_) : std::nan(""); }

double Summary::stddev() const {
  if (count_ < 2) return std::nan("");
  const double n = static_cast<double>(count_);
  return std::sqrt(std::max(0.0, (squares_ - sum_ * sum_ / n) / (n - 1.0)));
}

double Summary::median() const {
  if (count_ == 0) return std::nan("");
  compact();
  // The window's bins and the far ones, in the order of their bins.
  std::vector<std::pair<long long, long>> all;
  for (long long i = 0; i < kWindow; ++i)
    if (window_[static_cast<std::size_t>(i)] > 0)
      all.emplace_back(window_start_ + i, static_cast<long>(window_[static_cast<std::size_t>(i)]));
  all = merge_bins(all, bins_);
  // The middle value (the mean of the two middle ones for an even count).
  auto value_at = [&](long rank) {
    long seen = 0;
    for (const auto& [bin, k] : all) {
      seen += k;
      if (seen > rank) return static_cast<double>(bin) * resolution_;
    }
    return static_cast<double>(all.back().first) * resolution_;
  };
  return count_ % 2 == 1 ? value_at(count_ / 2) : 0.5 * (value_at(count_ / 2 - 1) + value_at(count_ / 2));
}

}  // namespace zavik
