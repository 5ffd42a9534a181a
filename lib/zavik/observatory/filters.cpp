#include "zavik/observatory/filters.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"

namespace zavik {

namespace {

constexpr double kMicro = 1e6;

long long micros(double seconds) { return std::llround(seconds * kMicro); }

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The checks every window passes, built in or read.
void check_window(const FilterWindow& w, const std::string& name) {
  const std::size_t n = w.taps.size();
  if (n == 0 || n % 2 == 0)
    throw Error(Error::kInput, name + ": the window has " + std::to_string(n) + " taps: an odd number is needed");
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(w.taps[k]))
      throw Error(Error::kInput, name + ": tap " + std::to_string(k) + " is not a finite number");
    sum += w.taps[k];
  }
  if (!(std::fabs(sum - 1.0) <= 1e-9))
    throw Error(Error::kInput, name + ": the taps sum to " + textio::free_real(sum) + ", not 1 (within 1e-9)");
  for (const auto& [what, v] : {std::pair{"sample_period_s", w.sample_period_s}, {"output_period_s", w.output_period_s}})
    if (!(v >= 0.0 && v <= 1e7) || (v > 0.0 && v < 1e-6))
      throw Error(Error::kInput, name + ": " + what + " is not a period from 1e-6 s to 1e7 s");
  if (w.sample_period_s > 0.0 && w.output_period_s > 0.0) {
    const long long in = micros(w.sample_period_s), out = micros(w.output_period_s);
    if (out < in || out % in != 0)
      throw Error(Error::kInput, name + ": the output period " + textio::free_real(w.output_period_s) +
                                     " s is not a whole multiple of the sample period " +
                                     textio::free_real(w.sample_period_s) + " s");
  }
}

}  // namespace

FilterWindow usgs_second_window() {
  FilterWindow w;
  constexpr int kTaps = 123, kCentre = 61;
  w.taps.resize(kTaps);
  double sum = 0.0;
  for (int k = 0; k < kTaps; ++k) {
    const double x = 0.05 * (k - kCentre);
    const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    const double blackman = 0.42 - 0.5 * std::cos(2.0 * M_PI * k / (kTaps - 1)) + 0.08 * std::cos(4.0 * M_PI * k / (kTaps - 1));
    w.taps[static_cast<std::size_t>(k)] = blackman * sinc;
    sum += w.taps[static_cast<std::size_t>(k)];
  }
  for (double& t : w.taps) t /= sum;
  w.sample_period_s = 0.1;
  w.output_period_s = 1.0;
  w.name = "USGS's 10 Hz to one-second filter (a Blackman-windowed sinc of 123 taps, cutoff 0.25 Hz)";
  return w;
}

FilterWindow gaussian_minute_window(double sample_centre_s) {
  FilterWindow w;
  w.taps = gaussian_minute_weights(sample_centre_s);
  w.sample_period_s = 1.0;
  w.output_period_s = 60.0;
  w.name = "the INTERMAGNET Gaussian filter centred on the minute (91 weights, sigma 15.8734 s)";
  return w;
}

FilterWindow parse_filter_text(std::string_view text, const std::string& name) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    throw Error(Error::kInput, name + ": not a JSON filter file (an object with \"window\", its taps)");
  }
  if (!j.is_object() || !j.contains("window") || !j["window"].is_array())
    throw Error(Error::kInput, name + ": not a JSON filter file (an object with \"window\", its taps)");
  FilterWindow w;
  w.custom = true;
  for (const auto& t : j["window"]) {
    if (!t.is_number()) throw Error(Error::kInput, name + ": a tap of \"window\" is not a number");
    w.taps.push_back(t.get<double>());
  }
  for (const auto& [key, target] : {std::pair{"sample_period_s", &w.sample_period_s}, {"output_period_s", &w.output_period_s}}) {
    if (!j.contains(key)) continue;
    if (!j[key].is_number()) throw Error(Error::kInput, name + ": \"" + key + "\" is not a number");
    *target = j[key].get<double>();
    if (!(*target > 0.0)) throw Error(Error::kInput, name + ": \"" + key + "\" is not a period above 0 s");
  }
  const std::string base = name.substr(name.find_last_of('/') + 1);
  w.name = "the filter of " + textio::printable(base) + " (" + std::to_string(w.taps.size()) + " taps";
  if (j.contains("type") && j["type"].is_string()) w.name += ", type " + textio::printable(j["type"].get<std::string>());
  w.name += ")";
  check_window(w, name);
  return w;
}

FilterWindow read_filter_file(const std::string& path) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err))
    throw Error(Error::kInput, textio::printable(path) + ": cannot be read: " + std::strerror(err));
  return parse_filter_text(text, textio::printable(path));
}

FilterStream::FilterStream(const FilterWindow& window, std::size_t columns) : window_(window), columns_(columns) {
  check_window(window_, "the filter");
  if (!(window_.sample_period_s > 0.0 && window_.output_period_s > 0.0))
    throw Error(Error::kInternal, "internal: a filter applied without its periods");
  in_ = micros(window_.sample_period_s);
  step_ = micros(window_.output_period_s) / in_;
  half_ = static_cast<long long>(window_.taps.size() / 2);
  for (double t : window_.taps) tap_sum_ += t;  // in the order a full window's weights add up
  // A value needs 90% of the window's samples.
  least_ = static_cast<long>(std::ceil(0.9 * static_cast<double>(window_.taps.size()) - 1e-9));
  buffer_.resize(columns_);
}

void FilterStream::push(std::span<const double> mjd, std::span<const double> values, ObservatorySeriesData& out,
                        std::vector<long>* counts) {
  const std::size_t n = mjd.size();
  if (values.size() != n * columns_) throw Error(Error::kInternal, "internal: a record's values per column expected");
  out.columns = columns_;
  // Room for the block's samples at once (gaps aside), and for its outputs.
  for (auto& b : buffer_) b.reserve(b.size() + n);
  out.mjd.reserve(out.mjd.size() + n / static_cast<std::size_t>(std::max(1LL, step_)) + 1);
  out.values.reserve(out.values.size() + (n / static_cast<std::size_t>(std::max(1LL, step_)) + 1) * columns_);
  for (std::size_t i = 0; i < n; ++i) {
    ++records_;
    // The record's sample on the input's grid.
    const double us = mjd[i] * 86400.0 * kMicro;
    const long long at = std::llround(us / static_cast<double>(in_));
    if (!(std::fabs(us - static_cast<double>(at * in_)) <= 0.01 * static_cast<double>(in_)))
      throw Error(Error::kInput, "record " + std::to_string(records_) + " (" + date_text(mjd[i]) + "): not on the " +
                                     textio::free_real(window_.sample_period_s) + " s grid of its samples");
    if (started_ && at <= last_)
      throw Error(Error::kInput, "record " + std::to_string(records_) + " (" + date_text(mjd[i]) +
                                     "): the times do not increase");
    if (!started_) {
      started_ = true;
      first_ = base_ = at;
      next_ = -floor_div(-first_, step_);
    }
    // Missing samples between records, then the record's.
    for (std::size_t c = 0; c < columns_; ++c) {
      std::vector<double>& b = buffer_[c];
      b.resize(static_cast<std::size_t>(at - base_), std::nan(""));
      b.push_back(values[i * columns_ + c]);
    }
    last_ = at;
    // Every output whose window the records now hold.
    while (next_ * step_ + half_ <= last_) emit(out, counts);
  }
  // Samples no window to come reaches are let go.
  const long long keep = next_ * step_ - half_;
  if (keep - base_ > static_cast<long long>(1 << 16)) {
    for (auto& b : buffer_) b.erase(b.begin(), b.begin() + (keep - base_));
    base_ = keep;
  }
}

void FilterStream::finish(ObservatorySeriesData& out, std::vector<long>* counts) {
  out.columns = columns_;
  if (!started_) return;
  while (next_ * step_ <= last_) emit(out, counts);
}

void FilterStream::emit(ObservatorySeriesData& out, std::vector<long>* counts) {
  const long long centre = next_ * step_;
  ++next_;
  out.mjd.push_back(static_cast<double>(centre) * static_cast<double>(in_) / (86400.0 * kMicro));
  const double* w = window_.taps.data();
  const std::size_t taps = window_.taps.size();
  const bool inside = centre - half_ >= first_ && centre + half_ <= last_;
  // The common case: the whole window inside the records and present,
  // each column summed in tap order, the columns side by side (their sums
  // independent, so that they proceed together; a missing sample makes a
  // sum NaN, and that value is then made sample by sample below).
  constexpr std::size_t kTogether = 8;
  double sums[kTogether] = {};
  const bool together = inside && columns_ <= kTogether;
  const std::size_t from = inside ? static_cast<std::size_t>(centre - half_ - base_) : 0;
  if (together)
    for (std::size_t k = 0; k < taps; ++k)
      for (std::size_t c = 0; c < columns_; ++c) sums[c] += w[k] * buffer_[c][from + k];
  for (std::size_t c = 0; c < columns_; ++c) {
    const double* col = buffer_[c].data();
    double value, sum = 0.0;
    long present = 0;
    if (together) {
      sum = sums[c];
    } else if (inside) {
      for (std::size_t k = 0; k < taps; ++k) sum += w[k] * col[from + k];
    }
    if (inside && !std::isnan(sum)) {
      value = sum / tap_sum_;
      present = static_cast<long>(taps);
    } else {
      double weight = 0.0;
      long unrecorded = 0;
      sum = 0.0;
      for (long long k = -half_; k <= half_; ++k) {
        const long long s = centre + k;
        if (s < first_ || s > last_) continue;
        const double v = col[s - base_];
        if (std::isnan(v)) {
          unrecorded += is_not_recorded(v);
          continue;
        }
        const double wk = w[k + half_];
        sum += wk * v;
        weight += wk;
        ++present;
      }
      value = present >= least_                       ? sum / weight
              : present == 0 && unrecorded >= least_ ? not_recorded()
                                                     : std::nan("");
    }
    out.values.push_back(value);
    if (counts != nullptr) counts->push_back(present);
  }
}

ObservatorySeriesData apply_filter(const FilterWindow& window, std::span<const double> mjd,
                                   std::span<const double> values, std::size_t columns, std::vector<long>* counts) {
  if (counts != nullptr) counts->clear();
  ObservatorySeriesData out;
  out.columns = columns;
  FilterStream stream(window, columns);
  stream.push(mjd, values, out, counts);
  stream.finish(out, counts);
  return out;
}

ObservatorySeriesData rates_of_change(const ObservatorySeriesData& data, double period_s, bool per_minute) {
  ObservatorySeriesData out;
  out.columns = data.columns;
  const std::size_t n = data.mjd.size(), cols = data.columns;
  const double unit = per_minute ? period_s / 60.0 : period_s;
  for (std::size_t i = 0; i < n; ++i) {
    out.mjd.push_back(data.mjd[i]);
    const bool follows = i > 0 && std::fabs((data.mjd[i] - data.mjd[i - 1]) * 86400.0 - period_s) < 1e-3 * period_s;
    for (std::size_t c = 0; c < cols; ++c) {
      const double v = follows ? (data.values[i * cols + c] - data.values[(i - 1) * cols + c]) / unit : std::nan("");
      out.values.push_back(v);
    }
  }
  return out;
}

}  // namespace zavik
