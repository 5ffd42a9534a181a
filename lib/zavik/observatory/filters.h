// Filters that make an observatory's lower-rate values from higher-rate
// ones: a window of an odd number of taps, summing to one, across the input
// samples around each output time. The output value at t (a whole multiple
// of the output period) is sum_k w_k v(t + (k - K) p), k = 0 .. 2K, p the
// input period; where samples are missing the weights of those present are
// renormalised, and a value needs 90% of the taps' samples (else missing;
// not recorded where none is present and at least 90% were not recorded).
//
// The built-in windows:
// - 10 Hz to one second (USGS): a Blackman-windowed sinc of 123 taps with
//   its cutoff at 0.25 Hz, h_k = w_k sinc(0.05 (k - 61)), w_k = 0.42 - 0.5
//   cos(2 pi k / 122) + 0.08 cos(4 pi k / 122), scaled to sum to one: the
//   output second t from the samples t - 6.1 s .. t + 6.1 s. It gives
//   USGS's published one-second values from its 10 Hz data exactly, after
//   rounding to 0.01 nT (a test).
// - one second to one minute (INTERMAGNET): products.h's Gaussian.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavik/observatory/products.h"

namespace zavik {

struct FilterWindow {
  std::vector<double> taps;      // odd count, summing to one
  double sample_period_s = 0.0;  // of the input; 0: taken from the input
  double output_period_s = 0.0;  // 0: taken from the product asked for
  std::string name;              // as a product's comments name it
  bool custom = false;           // given by the user (its product is "filtered custom interval")
};

// The 10 Hz to one-second window.
FilterWindow usgs_second_window();
// The one-second to one-minute window (sample_centre_s as products.h's).
FilterWindow gaussian_minute_window(double sample_centre_s = kPublishedSampleCentre);

// A filter file: a JSON object with "window" (the taps) and optionally
// "sample_period_s", "output_period_s", "type" and "description" (USGS's
// own custom-filter files carry "window" and "type" only). Checked: an odd
// number of finite taps summing to one within 1e-9, periods positive and
// finite, the output period a whole multiple of the input's. Throws Error
// (kInput) naming the file and what is wrong.
FilterWindow read_filter_file(const std::string& path);
// The same from a file's text (name: as messages name the file).
FilterWindow parse_filter_text(std::string_view text, const std::string& name);

// The window applied to records in time order on a grid of the input
// period (times within 1% of a period of it; missing samples may be
// absent or NaN), at every whole multiple of the output period from the
// first record's time to the last's. counts, when given: per output and
// column, the samples present. Throws Error (kInput) for times off the
// grid or not increasing.
ObservatorySeriesData apply_filter(const FilterWindow& window, std::span<const double> mjd,
                                   std::span<const double> values, std::size_t columns,
                                   std::vector<long>* counts = nullptr);

// The same, a block of records at a time (memory bounded by the block and
// the window): each push appends the outputs whose windows the records so
// far hold; finish() the rest, their windows cut by the records' end. The
// outputs equal apply_filter's over all the records, to the bit.
class FilterStream {
 public:
  FilterStream(const FilterWindow& window, std::size_t columns);
  void push(std::span<const double> mjd, std::span<const double> values, ObservatorySeriesData& out,
            std::vector<long>* counts = nullptr);
  void finish(ObservatorySeriesData& out, std::vector<long>* counts = nullptr);

 private:
  void emit(ObservatorySeriesData& out, std::vector<long>* counts);
  FilterWindow window_;
  std::size_t columns_;
  long long in_ = 0, step_ = 0, half_ = 0;  // input period (us), output step (samples), window half-width
  double tap_sum_ = 0.0;
  long least_ = 0;
  bool started_ = false;
  long long first_ = 0, last_ = 0, base_ = 0, next_ = 0;  // grid indexes: records, buffer start, next output
  long records_ = 0;
  std::vector<std::vector<double>> buffer_;  // per column, samples from base_ (NaN missing)
};

// First differences per second of the output period (nT/s; of a product
// of minutes, nT/min when per_minute): the value at t is (v(t) - v(t - p)) /
// p, missing where either is; the first record has none.
ObservatorySeriesData rates_of_change(const ObservatorySeriesData& data, double period_s, bool per_minute);

}  // namespace zavik
