#include "observatory.h"

#include <cmath>
#include <cstdio>

#include "textio/reader.h"
#include "textio/stop.h"
#include "zavik/observatory/imagcdf.h"
#include "zavik/observatory/mseed.h"
#include "zavik/workflows/observatory_files.h"
#include "zavik/workflows/observatory_products.h"

namespace cli {

namespace {

enum class Written { kIaga2002, kMseed, kImagCdf };

// The format of the file written: --format, else the output's name
// (.mseed, .miniseed, .ms: miniSEED; .cdf: ImagCDF), else IAGA-2002.
Written output_format(const std::string& format, const std::string& output) {
  if (format == "mseed") return Written::kMseed;
  if (format == "imagcdf") return Written::kImagCdf;
  if (format == "iaga2002") return Written::kIaga2002;
  if (!format.empty())
    fail("--format: " + textio::quoted(format) + " is not iaga2002, mseed or imagcdf", textio::kInputStatus);
  const auto ends = [&](const char* x) {
    const std::string e = x;
    return output.size() >= e.size() && output.compare(output.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".mseed") || ends(".miniseed") || ends(".ms")) return Written::kMseed;
  if (ends(".cdf")) return Written::kImagCdf;
  return Written::kIaga2002;
}

// A product or a file's records written in the format asked for: IAGA-2002
// (four value columns: NUL columns added to fewer), miniSEED or ImagCDF.
void write_records(const std::string& output, Written format, zavik::IagaHeader header, const std::string& interval_type,
                   const std::vector<std::string>& comments, zavik::ObservatorySeriesData data, double period_s) {
  if (format != Written::kIaga2002 && (output.empty() || output == "-"))
    fail(std::string(format == Written::kMseed ? "miniSEED is written to a file (-o FILE.mseed)"
                                               : "ImagCDF is written to a file (-o FILE.cdf)"),
         textio::kInputStatus);
  Output out(output);
  if (format == Written::kMseed) {
    const std::string network = header.network.empty() ? "XX" : header.network;
    out.write(zavik::mseed_bytes(network, header.iaga_code, header.location, header.components, period_s, data));
  } else if (format == Written::kImagCdf) {
    const std::vector<unsigned char> bytes = zavik::imagcdf_bytes(header, data);
    out.write(std::string(bytes.begin(), bytes.end()));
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
  const Written format = output_format(o.format, o.output);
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
  try {
    write_records(o.output, format, p.header, p.interval_type, p.comments, p.data, p.period_s);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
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
  const Written format = output_format(o.format, o.output);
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
  try {
    write_records(o.output, format, header, header.interval_type, comments, data, period);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  return textio::finish_program();
}

}  // namespace cli
