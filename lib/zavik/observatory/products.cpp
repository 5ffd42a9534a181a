#include "zavik/observatory/products.h"
#include "zavik/observatory/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zavik/core/error.h"
#include "zavik/core/time_text.h"

namespace zavik {

std::vector<double> gaussian_minute_weights(double sample_centre_s) {
  std::vector<double> w(2 * kGaussianHalfWidth + 1);
  double sum = 0.0;
  for (int k = -kGaussianHalfWidth; k <= kGaussianHalfWidth; ++k) {
    const double x = (k + sample_centre_s) / kGaussianSigmaSeconds;
    w[static_cast<std::size_t>(k + kGaussianHalfWidth)] = std::exp(-0.5 * x * x);
    sum += w[static_cast<std::size_t>(k + kGaussianHalfWidth)];
  }
  for (double& v : w) v /= sum;
  return w;
}

ObservatorySeriesData seconds_to_minutes(std::span<const double> mjd, std::span<const double> values,
                                         std::size_t columns, double sample_centre_s, std::vector<long>* counts) {
  return apply_filter(gaussian_minute_window(sample_centre_s), mjd, values, columns, counts);
}

ObservatorySeriesData minutes_to_means(std::span<const double> mjd, std::span<const double> values,
                                       std::size_t columns, MeanPeriod period, long* short_periods) {
  ObservatorySeriesData out;
  out.columns = columns;
  if (short_periods != nullptr) *short_periods = 0;
  if (mjd.empty()) return out;
  MeanAccumulator acc(period, 60.0, static_cast<int>(columns));
  acc.keep_short_periods(true);
  std::vector<MeanRow> rows;
  for (std::size_t i = 0; i < mjd.size(); ++i) acc.add(mjd[i], &values[i * columns], rows);
  acc.finish(rows);
  if (short_periods != nullptr) *short_periods = acc.short_periods();
  // Which means were not recorded: the same means (the same 90% rule) of 1
  // for a minute not recorded and 0 for one present, a missing minute left
  // out: a mean of exactly 1 is of minutes none of which was present, at
  // least 90% of them not recorded.
  MeanAccumulator unrecorded(period, 60.0, static_cast<int>(columns));
  unrecorded.keep_short_periods(true);
  std::vector<MeanRow> flags;
  std::vector<double> flag(columns);
  bool any = false;
  for (std::size_t i = 0; i < mjd.size(); ++i) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double v = values[i * columns + c];
      flag[c] = is_not_recorded(v) ? 1.0 : std::isnan(v) ? std::nan("") : 0.0;
      any = any || is_not_recorded(v);
    }
    unrecorded.add(mjd[i], flag.data(), flags);
  }
  unrecorded.finish(flags);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    out.mjd.push_back(rows[k].mjd);
    for (std::size_t c = 0; c < columns; ++c) {
      const double v = rows[k].value[c];
      out.values.push_back(any && std::isnan(v) && k < flags.size() && flags[k].value[c] == 1.0 ? not_recorded() : v);
    }
  }
  return out;
}

namespace {

std::string header_line(const std::string& label, const std::string& value) {
  std::string line = " " + label;
  line.resize(24, ' ');
  line += value;
  if (line.size() > 69) line.resize(69);
  line.resize(69, ' ');
  return line + "|\n";
}

std::string comment_line(const std::string& text) {
  std::string line = " # " + text;
  if (line.size() > 69) line.resize(69);
  line.resize(69, ' ');
  return line + "|\n";
}

std::string number_text(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string iaga2002_text(const IagaHeader& h, const std::string& interval_type,
                          const std::vector<std::string>& extra_comments, const ObservatorySeriesData& data) {
  if (data.columns != h.components.size())
    throw Error(Error::kInternal, "internal: the header's components and the data's columns differ");
  std::string out;
  out += header_line("Format", "IAGA-2002");
  out += header_line("Source of Data", h.source);
  out += header_line("Station Name", h.station_name);
  out += header_line("IAGA CODE", h.iaga_code);
  // The station's position where the source gives it (a line without a
  // value would not read back); east longitude in 0..360, as the format
  // gives it.
  if (!std::isnan(h.lat_deg)) out += header_line("Geodetic Latitude", number_text(h.lat_deg, 3));
  if (!std::isnan(h.lon_deg))
    out += header_line("Geodetic Longitude", number_text(h.lon_deg < 0.0 ? h.lon_deg + 360.0 : h.lon_deg, 3));
  if (!std::isnan(h.elevation_m)) out += header_line("Elevation", number_text(h.elevation_m, 0));
  out += header_line("Reported", h.reported);
  out += header_line("Sensor Orientation", h.orientation);
  out += header_line("Digital Sampling", h.sampling);
  out += header_line("Data Interval Type", interval_type);
  out += header_line("Data Type", h.data_type);
  for (const auto& c : h.comments) out += comment_line(c);
  for (const auto& c : extra_comments) out += comment_line(c);
  // The column line: DATE, TIME and DOY at their columns, each
  // component's name at 32 + 10 k.
  std::string columns(69, ' ');
  auto put_at = [&](std::size_t at, const std::string& text) {
    if (at < columns.size()) columns.replace(at, std::min(text.size(), columns.size() - at), text, 0, columns.size() - at);
  };
  put_at(0, "DATE");
  put_at(11, "TIME");
  put_at(24, "DOY");
  for (std::size_t k = 0; k < h.components.size(); ++k) put_at(32 + 10 * k, h.iaga_code + h.components[k]);
  out += columns + "|\n";
  char line[256];
  for (std::size_t i = 0; i < data.mjd.size(); ++i) {
    int y, mo, d;
    double s;
    if (!calendar_date(data.mjd[i], y, mo, d, s)) throw Error(Error::kInput, "a record's date is outside years 0 to 9999");
    const long long ms = std::llround(s * 1000.0);
    const int doy = static_cast<int>(date_mjd(y, mo, d) - date_mjd(y, 1, 1)) + 1;
    int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02lld:%02lld:%02lld.%03lld %03d   ", y, mo, d, ms / 3600000,
                          ms / 60000 % 60, ms / 1000 % 60, ms % 1000, doy);
    std::string text(line, static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < data.columns; ++c) {
      // D and I in minutes of arc, as the format gives them (read as degrees).
      const bool arc = h.components[c] == "D" || h.components[c] == "I";
      const double given = data.values[i * data.columns + c], v = given * (arc ? 60.0 : 1.0);
      n = std::snprintf(line, sizeof line, "%10.2f", is_not_recorded(given) ? 88888.0 : std::isnan(v) ? 99999.0 : v);
      text.append(line, static_cast<std::size_t>(n));
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace zavik
