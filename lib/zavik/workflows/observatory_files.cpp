#include "zavik/workflows/observatory_files.h"
#include "zavik/observatory/imagcdf.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "textio/reader.h"
#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/observatory/mseed.h"

#include <map>

namespace zavik {

namespace {
// A CDF by its magic number (version 3, or 2.6 and 2.7).
bool is_cdf(const std::string& start) {
  return start.size() >= 4 && (start.compare(0, 4, std::string("\xCD\xF3\x00\x01", 4)) == 0 ||
                               start.compare(0, 4, std::string("\xCD\xF2\x60\x02", 4)) == 0);
}
}  // namespace

const std::vector<ObservatoryFormat>& observatory_formats() {
  static const std::vector<ObservatoryFormat> formats = {
      {"IAGA-2002", [](const std::string&, const std::string& start) { return looks_like_iaga2002(start); }},
      {"miniSEED", [](const std::string&, const std::string& start) { return looks_like_mseed(start); }},
      {"ImagCDF", [](const std::string& path, const std::string& start) { return is_cdf(start) && is_imagcdf(path); }},
  };
  return formats;
}

std::string observatory_file_start(const std::string& path) {
  // zlib reads a plain file through as it is, and a gzip file undone.
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr)
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(errno), path);
  std::string text(1 << 16, '\0');
  const int got = gzread(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

const ObservatoryFormat* observatory_format_of(const std::string& path) {
  const std::string start = observatory_file_start(path);
  for (const auto& f : observatory_formats())
    if (f.recognises(path, start)) return &f;
  return nullptr;
}

namespace {

// The reader of a file's format (IAGA-2002 unless the content is another's).
std::unique_ptr<ObservatoryReader> open_reader(const std::string& path, const ObservatoryFileOptions& options) {
  const ObservatoryFormat* format = observatory_format_of(path);
  if (format != nullptr && std::string(format->name) == "miniSEED") {
    std::map<std::string, std::string> channels;
    std::string why;
    if (!parse_channel_map(options.channels, channels, why)) throw Error(Error::kInput, "--channels: " + why);
    return std::make_unique<MseedReader>(path, channels, options.data_type);
  }
  if (format != nullptr && std::string(format->name) == "ImagCDF") return std::make_unique<ImagCdfReader>(path);
  if (format == nullptr && is_cdf(observatory_file_start(path)))
    throw Error(Error::kInput, textio::printable(path) + ": a CDF that is not an observatory file (ImagCDF)", path);
  return std::make_unique<IagaReader>(path);
}

}  // namespace

ObservatoryFile::ObservatoryFile(const std::string& path, const ObservatoryFileOptions& options, ObservatoryUse use,
                                 IagaStations* stations)
    : reader_(open_reader(path, options)) {
  reader_->override_station(options.station);
  const IagaHeader& h = reader_->header();
  layout_ = iaga_frame(h, options.declination_base);
  if (use == ObservatoryUse::kAgainstModel)
    for (const std::string& problem : {iaga_geographic_problem(h), iaga_position_problem(h)})
      if (!problem.empty()) throw Error(Error::kInput, problem, path);
  if (stations != nullptr) stations->add(path, h);
  if (use == ObservatoryUse::kRecorded) return;
  const std::string height = geodetic_height_problem(h.lat_deg, h.elevation_m / 1000.0);
  if (!height.empty())
    throw Error(Error::kInput, textio::printable(path) + ": the station's elevation: " + height, path);
  const std::string baseline = iaga_baseline_problem(h, layout_);
  if (!baseline.empty()) notices_.push_back({ObservatoryNotice::kNoBaseline, baseline});
  if (h.data_type.compare(0, 1, "v") == 0 || h.data_type.compare(0, 1, "V") == 0)
    notices_.push_back({ObservatoryNotice::kVariation,
                        textio::printable(path) + ": variation data: H, " +
                            (layout_.horizontal == IagaLayout::kHE ? "E" : "D") +
                            " and Z are relative to the instrument's baselines, not absolute values"});
}

std::string ObservatoryFile::station_code() const {
  const IagaHeader& h = reader_->header();
  return h.iaga_code.empty() ? h.path : h.iaga_code;
}

}  // namespace zavik
