#include "zavik/workflows/observatory_products.h"
#include "zavik/workflows/observatory_files.h"

#include <cctype>
#include <cmath>
#include <memory>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"

namespace zavik {

bool parse_product_interval(const std::string& text, ProductInterval& out) {
  if (text == "tenth") out = ProductInterval::kTenth;
  else if (text == "second") out = ProductInterval::kSecond;
  else if (text == "minute") out = ProductInterval::kMinute;
  else if (text == "hour") out = ProductInterval::kHour;
  else if (text == "day") out = ProductInterval::kDay;
  else return false;
  return true;
}

void set_product_intervals(ProductRequest& r, const std::string& to, const std::string& from,
                           const std::string& to_name, const std::string& from_name) {
  if (!parse_product_interval(to, r.to) || r.to == ProductInterval::kTenth)
    throw Error(Error::kInput, to_name + ": " + textio::quoted(to) + " is not second, minute, hour or day");
  if (from.empty()) return;
  if (!parse_product_interval(from, r.from) ||
      (r.from != ProductInterval::kTenth && r.from != ProductInterval::kSecond && r.from != ProductInterval::kMinute))
    throw Error(Error::kInput, from_name + ": " + textio::quoted(from) + " is not tenth, second or minute");
  r.from_given = true;
}

namespace {

const char* name_of(ProductInterval i) {
  switch (i) {
    case ProductInterval::kTenth: return "10 Hz";
    case ProductInterval::kSecond: return "one-second";
    case ProductInterval::kMinute: return "one-minute";
    case ProductInterval::kHour: return "hourly";
    default: return "daily";
  }
}

double period_of(ProductInterval i) {
  switch (i) {
    case ProductInterval::kTenth: return 0.1;
    case ProductInterval::kSecond: return 1.0;
    case ProductInterval::kMinute: return 60.0;
    case ProductInterval::kHour: return 3600.0;
    default: return 86400.0;
  }
}

// Each component's values present, not recorded and missing.
std::vector<Completeness> completeness_of(const std::vector<std::string>& components, const ObservatorySeriesData& d) {
  std::vector<Completeness> out;
  for (std::size_t c = 0; c < d.columns; ++c) {
    Completeness k;
    k.component = c < components.size() ? components[c] : std::to_string(c + 1);
    for (std::size_t i = 0; i < d.mjd.size(); ++i) {
      const double v = d.values[i * d.columns + c];
      if (is_not_recorded(v)) ++k.not_recorded;
      else if (std::isnan(v)) ++k.missing;
      else ++k.present;
    }
    out.push_back(k);
  }
  return out;
}

}  // namespace

std::string product_data_type(const IagaHeader& header, bool* named) {
  if (named != nullptr) *named = false;
  std::string given = header.data_type;
  while (!given.empty() && given.back() == ' ') given.pop_back();
  if (!given.empty()) return given;
  // The file's own name: CODEyyyymmdd[d|p|q|v](sec|min|hor|day|mon).ext
  std::string name = header.path.substr(header.path.find_last_of('/') + 1);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* interval : {"sec", "min", "hor", "day", "mon"}) {
    const std::size_t at = name.find(interval);
    if (at == std::string::npos || at < 1) continue;
    const char kind = name[at - 1];
    const char* type = kind == 'v' ? "variation" : kind == 'p' ? "provisional" : kind == 'q' ? "quasi-definitive"
                       : kind == 'd' ? "definitive" : nullptr;
    // The letter follows the date's eight digits.
    if (type != nullptr && at >= 9 && std::isdigit(static_cast<unsigned char>(name[at - 2]))) {
      if (named != nullptr) *named = true;
      return type;
    }
  }
  return "";
}

ProductMaker::ProductMaker(const IagaHeader& header, const ProductRequest& request) : r_(request) {
  p_.header = header;
  bool type_from_name = false;
  p_.header.data_type = product_data_type(header, &type_from_name);
  if (type_from_name)
    p_.comments.push_back("Data Type " + p_.header.data_type + ", as the source file's name says.");
  p_.period_s = period_of(r_.to);
}

// The steps, once the first block tells the records' spacing.
void ProductMaker::plan(const ObservatorySeriesData& block) {
  const IagaHeader& header = p_.header;
  ProductInterval from = r_.from;
  const double step = block.mjd.empty() ? header.interval_s
                                        : sampling_interval(block.mjd.data(), block.mjd.size(), header.interval_s);
  if (!r_.from_given) {
    if (std::fabs(step - 0.1) < 1e-4) from = ProductInterval::kTenth;
    else if (std::fabs(step - 1.0) < 1e-3) from = ProductInterval::kSecond;
    else if (std::fabs(step - 60.0) < 1e-3) from = ProductInterval::kMinute;
    else if (!r_.custom)
      throw Error(Error::kInput, textio::printable(header.path) + ": records " + textio::free_real(step) +
                                     " s apart: products are made from 10 Hz, one-second or one-minute values");
  }
  const std::size_t cols = block.columns;
  if (r_.custom) {
    // One step by the user's window; its periods, where it states none,
    // the records' and the product's.
    FilterWindow w = r_.filter;
    if (!(w.sample_period_s > 0.0)) w.sample_period_s = r_.from_given ? period_of(from) : step;
    if (!(w.output_period_s > 0.0)) w.output_period_s = period_of(r_.to);
    if (!(w.output_period_s > w.sample_period_s))
      throw Error(Error::kInput, textio::printable(header.path) + ": the filter's output period " +
                                     textio::free_real(w.output_period_s) + " s is not longer than its samples' " +
                                     textio::free_real(w.sample_period_s) + " s");
    stages_.emplace_back(w, cols);
    p_.period_s = w.output_period_s;
    p_.interval_type = "filtered custom interval";
    p_.comments.push_back("Values made by zavik with a custom filter:");
    p_.comments.push_back(w.name + ",");
    p_.comments.push_back(textio::free_real(w.sample_period_s) + " s samples to " +
                          textio::free_real(w.output_period_s) + " s values (a value needs 90% of its window).");
  } else {
    if (!(static_cast<int>(r_.to) > static_cast<int>(from)) || r_.to == ProductInterval::kTenth)
      throw Error(Error::kInput, textio::printable(header.path) + ": " + name_of(r_.to) +
                                     " values cannot be made from " + name_of(from) + " values");
    if (from == ProductInterval::kTenth) {
      stages_.emplace_back(usgs_second_window(), cols);
      p_.comments.push_back("One-second values made by zavik from 10 Hz values with");
      p_.comments.push_back("USGS's filter (a Blackman-windowed sinc of 123 taps,");
      p_.comments.push_back("cutoff 0.25 Hz; a value needs 90% of its window).");
      from = ProductInterval::kSecond;
      p_.interval_type = "filtered 1-second";
    }
    if (r_.to != ProductInterval::kSecond && from == ProductInterval::kSecond) {
      stages_.emplace_back(gaussian_minute_window(r_.sample_centre_s), cols);
      p_.comments.push_back("One-minute values made by zavik from one-second values with the");
      p_.comments.push_back("INTERMAGNET Gaussian filter centred on the minute (91 weights,");
      p_.comments.push_back("sigma 15.8734 s; a value needs 90% of its window).");
      p_.interval_type = "filtered 1-minute (00:15-01:45)";
    }
  }
  planned_ = true;
}

void ProductMaker::push(const ObservatorySeriesData& block) {
  if (!planned_) plan(block);
  pass(0, block);
}

// A block through the filters from stage k on; what the last gives is kept.
void ProductMaker::pass(std::size_t k, const ObservatorySeriesData& block) {
  if (k == stages_.size()) {
    kept_.columns = block.columns;
    kept_.mjd.insert(kept_.mjd.end(), block.mjd.begin(), block.mjd.end());
    kept_.values.insert(kept_.values.end(), block.values.begin(), block.values.end());
    return;
  }
  ObservatorySeriesData out;
  stages_[k].push(block.mjd, block.values, out);
  if (!out.mjd.empty()) pass(k + 1, out);
}

Product ProductMaker::finish() {
  if (!planned_) plan(ObservatorySeriesData{{}, {}, p_.header.components.size()});
  // Each filter's last outputs through the ones after it, then their own.
  for (std::size_t k = 0; k < stages_.size(); ++k) {
    ObservatorySeriesData out;
    stages_[k].finish(out);
    if (!out.mjd.empty()) pass(k + 1, out);
  }
  if (kept_.columns == 0) kept_.columns = p_.header.components.size();
  ObservatorySeriesData values = std::move(kept_);
  if (!r_.custom && (r_.to == ProductInterval::kHour || r_.to == ProductInterval::kDay)) {
    const bool hour = r_.to == ProductInterval::kHour;
    values = minutes_to_means(values.mjd, values.values, values.columns, hour ? MeanPeriod::kHour : MeanPeriod::kDay,
                              &p_.short_periods);
    p_.interval_type = hour ? "1-hour (00-59)" : "1-day (00:00-23:59)";
    p_.comments.push_back(std::string(hour ? "Hourly" : "Daily") + " means made by zavik of the one-minute values " +
                          (hour ? "00-59" : "00:00-23:59") + ",");
    p_.comments.push_back("each needing 90% of them (else 99999.00), at their centroid.");
  }
  if (r_.rates) {
    const bool per_minute = std::fabs(p_.period_s - 60.0) < 1e-9;
    values = rates_of_change(values, p_.period_s, per_minute);
    p_.comments.push_back("Rates of change (dB/dt): first differences of the values,");
    p_.comments.push_back(per_minute ? std::string("per minute (nT/min).")
                                     : "divided by the " + textio::free_real(p_.period_s) + " s between them (nT/s).");
  }
  p_.data = std::move(values);
  p_.completeness = completeness_of(p_.header.components, p_.data);
  return std::move(p_);
}

Product make_product(const IagaHeader& header, const ObservatorySeriesData& records, const ProductRequest& r) {
  ProductMaker maker(header, r);
  maker.push(records);
  return maker.finish();
}

Product make_product(const std::vector<std::string>& paths, const ProductRequest& r) {
  if (paths.empty()) throw Error(Error::kInput, "a product needs at least one file");
  IagaStations stations;
  IagaHeader first;
  std::unique_ptr<ProductMaker> maker;
  double last = -HUGE_VAL;
  ObservatoryFileOptions options;
  options.station = r.station;
  options.channels = r.channels;
  options.data_type = r.data_type;
  for (const auto& path : paths) {
    ObservatoryFile file(path, options, ObservatoryUse::kRecorded, &stations);
    ObservatoryReader& reader = file.reader();
    if (!maker) {
      first = reader.header();
      maker = std::make_unique<ProductMaker>(first, r);
    } else if (reader.header().iaga_code != first.iaga_code) {
      throw Error(Error::kInput, textio::printable(path) + ": station " + reader.header().iaga_code + ", not " +
                                     first.iaga_code + ": a product is of one station");
    } else if (reader.header().components != first.components) {
      throw Error(Error::kInput, textio::printable(path) + ": its components are not those of " +
                                     textio::printable(first.path));
    }
    reader.follow(last);
    // A block at a time: memory bounded by the block and the filters'
    // windows, not by the files' length.
    ObservatorySeriesData block;
    block.columns = first.components.size();
    std::vector<long> lines;
    while (true) {
      block.mjd.clear();
      block.values.clear();
      lines.clear();
      if (!reader.read(65536, block.mjd, block.values, lines)) break;
      maker->push(block);
    }
    last = reader.last_time();
  }
  return maker->finish();
}

}  // namespace zavik
