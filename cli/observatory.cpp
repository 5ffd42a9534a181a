#include "observatory.h"

#include <cmath>
#include <cstdio>

#include "textio/reader.h"
#include "textio/stop.h"
#include "zavik/observatory/mseed.h"
#include "zavik/workflows/observatory_files.h"
#include "zavik/workflows/observatory_products.h"

namespace cli {

namespace {

bool is_mseed_output(const std::string& format, const std::string& output) {
  if (format == "mseed") return true;
  if (format == "iaga2002") return false;
  if (!format.empty()) fail("--format: " + textio::quoted(format) + " is not iaga2002 or mseed", textio::kInputStatus);
  const auto ends = [&](const char* x) {
    const std::string e = x;
    return output.size() >= e.size() && output.compare(output.size() - e.size(), e.size(), e) == 0;
  };
  return ends(".mseed") || ends(".miniseed") || ends(".ms");
}

// A product or a file's records written in the format asked for: IAGA-2002
// (four value columns: NUL columns added to fewer) or miniSEED.
void write_records(const std::string& output, bool mseed, zavik::IagaHeader header, const std::string& interval_type,
                   const std::vector<std::string>& comments, zavik::ObservatorySeriesData data, double period_s) {
  Output out(output);
  if (mseed) {
    if (output.empty() || output == "-") fail("miniSEED is written to a file (-o FILE.mseed)", textio::kInputStatus);
    const std::string network = header.network.empty() ? "XX" : header.network;
    out.write(zavik::mseed_bytes(network, header.iaga_code, header.location, header.components, period_s, data));
  } else {
    while (header.components.size() < 4) {
      header.components.push_back("NUL");
      header.reported += "NUL";
      std::vector<double> wider;
      for (std::size_t i = 0; i < data.mjd.size(); ++i) {
        wider.insert(wider.end(), &data.values[i * data.columns], &data.values[i * data.columns] + data.columns);
        wider.push_back(std::nan(""));
      }
      data.values = std::move(wider);
      ++data.columns;
    }
    out.write(zavik::iaga2002_text(header, interval_type, comments, data));
  }
  out.commit();
}

}  // namespace

int run_observatory_filter(const ObservatoryFilterCommand& o) {
  zavik::ProductRequest r;
  try {
    zavik::set_product_intervals(r, o.to, o.from, "--to", "--from");
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  if (!o.filter.empty()) {
    try {
      r.filter = zavik::read_filter_file(o.filter);
    } catch (const zavik::Error& e) {
      fail(std::string("--filter: ") + e.what(), e.status());
    }
    r.custom = true;
  }
  r.rates = o.rates;
  r.channels = o.channels;
  r.data_type = o.data_type;
  const bool mseed = is_mseed_output(o.format, o.output);
  if (!(std::fabs(o.sample_centre) <= 1.0)) fail("--sample-centre: not within -1 to 1 s", textio::kInputStatus);
  r.sample_centre_s = o.sample_centre;
  std::string why;
  if (!o.station_coords.empty() && !zavik::parse_station_coords(o.station_coords, r.station, why))
    fail("--station-coords: " + why, textio::kInputStatus);
  zavik::Product p;
  try {
    p = zavik::make_product(o.files, r);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  write_records(o.output, mseed, p.header, p.interval_type, p.comments, p.data, p.period_s);
  // What the product holds of each component.
  std::string told;
  for (const auto& k : p.completeness)
    if (k.component != "NUL")
      told += (told.empty() ? "" : "; ") + k.component + " " + std::to_string(k.present) + " present, " +
            std::to_string(k.not_recorded) + " not recorded, " + std::to_string(k.missing) + " missing";
  if (!told.empty()) std::fprintf(stderr, "zavik: %s\n", told.c_str());
  if (p.short_periods > 0)
    std::fprintf(stderr, "zavik: %ld %s short of 90%% of their minutes, written as 99999.00\n", p.short_periods,
                 p.short_periods == 1 ? (r.to == zavik::ProductInterval::kHour ? "hour" : "day")
                                      : (r.to == zavik::ProductInterval::kHour ? "hours" : "days"));
  return textio::finish_program();
}

int run_observatory_convert(const ObservatoryConvertCommand& o) {
  zavik::ObservatoryFileOptions options;
  std::string why;
  if (!o.station_coords.empty() && !zavik::parse_station_coords(o.station_coords, options.station, why))
    fail("--station-coords: " + why, textio::kInputStatus);
  options.channels = o.channels;
  options.data_type = o.data_type;
  const bool mseed = is_mseed_output(o.format, o.output);
  zavik::ObservatorySeriesData data;
  zavik::IagaHeader header;
  double period = 0.0;
  try {
    zavik::ObservatoryFile file(o.input, options, zavik::ObservatoryUse::kRecorded);
    header = file.reader().header();
    data.columns = header.components.size();
    std::vector<long> lines;
    while (file.reader().read(65536, data.mjd, data.values, lines)) {
    }
    period = zavik::sampling_interval(data.mjd.data(), data.mjd.size(), header.interval_s);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  if (header.interval_type.empty()) header.interval_type = zavik::interval_type_text(period);
  std::vector<std::string> comments;
  comments.push_back("Converted by zavik from " + header.format + " " +
                     o.input.substr(o.input.find_last_of('/') + 1) + ".");
  write_records(o.output, mseed, header, header.interval_type, comments, data, period);
  return textio::finish_program();
}

}  // namespace cli
