#include "zavik/workflows/observatory_products.h"
#include "zavik/workflows/observatory_files.h"

#include <cctype>
#include <cmath>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"

namespace zavik {

bool parse_product_interval(const std::string& text, ProductInterval& out) {
  if (text == "second") out = ProductInterval::kSecond;
  else if (text == "minute") out = ProductInterval::kMinute;
  else if (text == "hour") out = ProductInterval::kHour;
  else if (text == "day") out = ProductInterval::kDay;
  else return false;
  return true;
}

namespace {

const char* name_of(ProductInterval i) {
  switch (i) {
    case ProductInterval::kSecond: return "one-second";
    case ProductInterval::kMinute: return "one-minute";
    case ProductInterval::kHour: return "hourly";
    default: return "daily";
  }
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

Product make_product(const IagaHeader& header, const ObservatorySeriesData& records, const ProductRequest& r) {
  Product p;
  p.header = header;
  bool type_from_name = false;
  p.header.data_type = product_data_type(header, &type_from_name);
  if (type_from_name)
    p.comments.push_back("Data Type " + p.header.data_type + ", as the source file's name says.");
  ProductInterval from = r.from;
  if (!r.from_given) {
    const double step = sampling_interval(records.mjd.data(), records.mjd.size(), header.interval_s);
    if (std::fabs(step - 1.0) < 1e-3) from = ProductInterval::kSecond;
    else if (std::fabs(step - 60.0) < 1e-3) from = ProductInterval::kMinute;
    else
      throw Error(Error::kInput, textio::printable(header.path) + ": records " + textio::free_real(step) +
                                     " s apart: products are made from one-second or one-minute values");
  }
  if (!(static_cast<int>(r.to) > static_cast<int>(from)) || r.to == ProductInterval::kSecond)
    throw Error(Error::kInput, textio::printable(header.path) + ": " + name_of(r.to) + " values cannot be made from " +
                                   name_of(from) + " values");
  ObservatorySeriesData minutes;
  if (from == ProductInterval::kSecond) {
    minutes = seconds_to_minutes(records.mjd, records.values, records.columns, r.sample_centre_s);
    p.comments.push_back("One-minute values made by zavik from one-second values with the");
    p.comments.push_back("INTERMAGNET Gaussian filter centred on the minute (91 weights,");
    p.comments.push_back("sigma 15.8734 s; a value needs 90% of its window).");
  } else {
    minutes = records;
  }
  if (r.to == ProductInterval::kMinute) {
    p.data = std::move(minutes);
    p.interval_type = "filtered 1-minute (00:15-01:45)";
    return p;
  }
  const bool hour = r.to == ProductInterval::kHour;
  p.data = minutes_to_means(minutes.mjd, minutes.values, minutes.columns, hour ? MeanPeriod::kHour : MeanPeriod::kDay,
                            &p.short_periods);
  p.interval_type = hour ? "1-hour (00-59)" : "1-day (00:00-23:59)";
  p.comments.push_back(std::string(hour ? "Hourly" : "Daily") + " means made by zavik of the one-minute values " +
                       (hour ? "00-59" : "00:00-23:59") + ",");
  p.comments.push_back("each needing 90% of them (else 99999.00), at their centroid.");
  return p;
}

Product make_product(const std::vector<std::string>& paths, const ProductRequest& r) {
  if (paths.empty()) throw Error(Error::kInput, "a product needs at least one file");
  IagaStations stations;
  IagaHeader first;
  ObservatorySeriesData all;
  double last = -HUGE_VAL;
  ObservatoryFileOptions options;
  options.station = r.station;
  for (const auto& path : paths) {
    ObservatoryFile file(path, options, ObservatoryUse::kRecorded, &stations);
    IagaReader& reader = file.reader();
    if (all.columns == 0) {
      first = reader.header();
      all.columns = first.components.size();
    } else if (reader.header().iaga_code != first.iaga_code) {
      throw Error(Error::kInput, textio::printable(path) + ": station " + reader.header().iaga_code + ", not " +
                                     first.iaga_code + ": a product is of one station");
    } else if (reader.header().components != first.components) {
      throw Error(Error::kInput, textio::printable(path) + ": its components are not those of " +
                                     textio::printable(first.path));
    }
    reader.follow(last);
    std::vector<long> lines;
    while (reader.read(65536, all.mjd, all.values, lines)) {
    }
    last = reader.last_time();
  }
  return make_product(first, all, r);
}

}  // namespace zavik
