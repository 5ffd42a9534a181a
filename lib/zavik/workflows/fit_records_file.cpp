#include "zavik/workflows/fit_inputs.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/workflows/satellite_records.h"
#include "zavik/workflows/fit_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string_view>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"
#include "zavik/workflows/observatory_files.h"

namespace zavik::fit_fields {

bool missing(std::string_view f) { return f.empty() || f == "nan" || f == "NaN" || f == "NAN"; }

// The header of a data file's text from pos: the first line that holds
// fields, '#' or not; pos and line move past it.
std::vector<std::string_view> header_fields(const std::string& text, std::size_t& pos, long& line) {
  std::vector<std::string_view> names;
  while (pos < text.size() && names.empty()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + pos, end - pos);
    pos = end + 1;
    ++line;
    if (!l.empty() && l[0] == '#') l.remove_prefix(1);
    names = textio::split_fields(l, true);
  }
  return names;
}

std::map<std::string, int> columns_of(const std::string& path, const std::vector<std::string_view>& names, long line) {
  std::map<std::string, int> column;
  for (std::size_t c = 0; c < names.size(); ++c)
    if (!column.emplace(std::string(names[c]), static_cast<int>(c)).second)
      throw Error(Error::kInput,
                  line_message(path, line, "the header names the column " + textio::quoted(names[c]) + " twice"));
  return column;
}

}  // namespace zavik::fit_fields

namespace zavik {

using namespace fit_fields;

namespace {

// The column of the records' heights (radii with geocentric): "height"
// in the options' unit, or one that names its unit ("height_m"); -1 when
// there is none. unit: the column's; named: its name gave it.
int place_column(const std::map<std::string, int>& column, bool geocentric, HeightUnit fallback, HeightUnit& unit,
                 bool& named) {
  const std::string base = geocentric ? "radius" : "height";
  int found = -1;
  unit = fallback;
  named = false;
  for (const auto& [name, c] : column) {
    HeightUnit u = fallback;
    bool with_unit = false;
    if (height_column(name, base, fallback, u, with_unit)) {
      if (found >= 0) throw Error(Error::kInput, "the header names two " + base + " columns");
      found = c;
      unit = u;
      named = with_unit;
    }
  }
  return found;
}

// A height field in unit unless it names its own; NaN when missing.
double height_field(std::string_view f, HeightUnit unit, bool& named) {
  named = false;
  if (missing(f)) return std::nan("");
  double km = 0;
  if (!parse_height_km(f, unit, km, &named) || !std::isfinite(km)) return HUGE_VAL;
  return km;
}

bool rate_columns(const std::map<std::string, int>& column) {
  return column.count("station") && (column.count("dX") || column.count("dY") || column.count("dZ"));
}

// The start of a file (as much as a header needs), without a UTF-8 mark.
std::string file_start(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(errno));
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

}  // namespace

FitFileKind fit_file_kind(const std::string& path) {
  const std::string start = file_start(path);
  // A CDF: an observatory file (ImagCDF) or a satellite product.
  if (start.size() >= 4 && (start.compare(0, 4, std::string("\xCD\xF3\x00\x01", 4)) == 0 ||
                            start.compare(0, 4, std::string("\xCD\xF2\x60\x02", 4)) == 0)) {
    if (observatory_format_of(path) != nullptr) return FitFileKind::kObservatory;
    if (is_satellite_product(path)) return FitFileKind::kSatellite;
    (void)cdf::File(path);  // a file that is not sound says why
    throw Error(Error::kInput, textio::printable(path) +
                                   ": a CDF that is neither a satellite magnetic product (Timestamp, Latitude, Longitude, "
                                   "Radius, B_NEC or F) nor an observatory file (ImagCDF)", path);
  }
  // An observatory file (of a format of the table, told by its content,
  // gzip undone); anything else is records or secular variation by its
  // line of column names.
  if (observatory_format_of(path) != nullptr) return FitFileKind::kObservatory;
  if (start.compare(0, 2, "\x1f\x8b") == 0)
    throw Error(Error::kInput, textio::printable(path) +
                                   ": a file compressed by gzip that holds no observatory file of a known format (" +
                                   observatory_formats().front().name + ")",
                path);
  std::size_t pos = 0;
  long line = 0;
  const auto names = header_fields(start, pos, line);
  std::map<std::string, int> column;
  for (std::size_t c = 0; c < names.size(); ++c) column.emplace(std::string(names[c]), static_cast<int>(c));
  return rate_columns(column) ? FitFileKind::kRates : FitFileKind::kRecords;
}

struct FitRecordsFile::Columns {
  std::map<std::string, int> column;
  std::size_t fields = 0;
  int time = -1, lat = -1, lon = -1, place = -1;
  int x = -1, y = -1, z = -1, f = -1, sx = -1, sy = -1, sz = -1, sf = -1;
  HeightUnit unit = HeightUnit::kKm;  // of the place column
  bool column_names_unit = false;     // its name says its unit
};

FitRecordsFile::FitRecordsFile(const FitInputOptions& options, const std::string& path)
    : options_(options), path_(path), columns_(std::make_unique<Columns>()) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(errno));
  file_ = file;
  // The header from the start of the file (read on until a line holds
  // fields); what follows it is held for the first block.
  std::vector<std::string> owned;  // the header's names (views of text read are not kept)
  std::size_t pos = 0;
  while (owned.empty() && !eof_) {
    const std::size_t have = held_.size();
    held_.resize(have + (1u << 16));
    held_.resize(have + std::fread(held_.data() + have, 1, 1u << 16, file));
    eof_ = std::feof(file) != 0 || std::ferror(file) != 0;
    if (have == 0 && held_.compare(0, 3, "\xEF\xBB\xBF") == 0) held_.erase(0, 3);
    const std::size_t end = held_.rfind('\n');
    if (end == std::string::npos && !eof_) continue;
    const std::string lines = eof_ ? held_ : held_.substr(0, end + 1);
    pos = 0;
    lines_ = 0;
    for (const auto name : header_fields(lines, pos, lines_)) owned.emplace_back(name);
  }
  const std::vector<std::string_view> names(owned.begin(), owned.end());
  held_.erase(0, std::min(pos, held_.size()));
  Columns& c = *columns_;
  c.column = columns_of(path, names, lines_);
  c.fields = names.size();
  const char* place = options.geocentric ? "radius" : "height";
  for (const char* need : {"time", "lat", "lon"})
    if (!c.column.count(need))
      throw Error(Error::kInput, line_message(path, lines_, std::string("the header names no column '") + need + "'"));
  try {
    c.place = place_column(c.column, options.geocentric, options.height_unit, c.unit, c.column_names_unit);
  } catch (const Error& e) {
    throw Error(Error::kInput, line_message(path, lines_, e.what()));
  }
  if (c.place < 0)
    throw Error(Error::kInput, line_message(path, lines_, std::string("the header names no column '") + place + "' (or '" +
                                                              place + "_km', '" + place + "_m', '" + place + "_ft')"));
  auto col = [&](const char* name) { return c.column.count(name) ? c.column[name] : -1; };
  c.time = col("time");
  c.lat = col("lat");
  c.lon = col("lon");
  c.x = col("X");
  c.y = col("Y");
  c.z = col("Z");
  c.f = col("F");
  c.sx = col("sX");
  c.sy = col("sY");
  c.sz = col("sZ");
  c.sf = col("sF");
  if (c.x < 0 && c.y < 0 && c.z < 0 && c.f < 0)
    throw Error(Error::kInput, textio::printable(path) + ": no column X, Y, Z or F to fit");
}

FitRecordsFile::~FitRecordsFile() {
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

bool FitRecordsFile::next(FitRecords& out) {
  // The next stretch of whole lines: some 8 MB of the file.
  std::FILE* file = static_cast<std::FILE*>(file_);
  std::string text = std::move(held_);
  held_.clear();
  if (!eof_) {
    const std::size_t have = text.size();
    text.resize(have + (8u << 20));
    text.resize(have + std::fread(text.data() + have, 1, 8u << 20, file));
    if (std::ferror(file))
      throw Error(Error::kInput, textio::printable(path_) + ": cannot read the file: " + std::strerror(errno));
    eof_ = std::feof(file) != 0;
  }
  if (!eof_) {
    const std::size_t last = text.rfind('\n');
    if (last == std::string::npos) {  // a line longer than a stretch: read on
      held_ = std::move(text);
      return true;
    }
    held_ = text.substr(last + 1);
    text.resize(last + 1);
  }
  if (text.empty()) return !eof_;
  const Columns& c = *columns_;
  const double t0 = options_.t0, t1 = options_.t1;
  const char* place = options_.geocentric ? "radius" : "height";
  LineReader in(path_, text, true);
  std::vector<std::string_view> f;
  auto number = [&](int col, const char* what) {
    if (col < 0 || col >= static_cast<int>(f.size()) || missing(f[static_cast<std::size_t>(col)])) return std::nan("");
    double v = 0;
    if (!textio::parse_real(f[static_cast<std::size_t>(col)], v) || !std::isfinite(v))
      throw Error(Error::kInput,
                  line_message(path_, lines_ + in.number(),
                               textio::quoted(f[static_cast<std::size_t>(col)]) + " is not a number (" + what + ")"));
    return v;
  };
  while (in.next(f)) {
    const long at = lines_ + in.number();
    if (f.size() != c.fields)
      throw Error(Error::kInput, line_message(path_, at,
                                              "expected " + std::to_string(c.fields) + " fields, found " +
                                                  std::to_string(f.size())));
    double mjd = 0;
    std::string why;
    if (!parse_time(f[static_cast<std::size_t>(c.time)], options_.mjd2000, mjd, why))
      throw Error(Error::kInput, line_message(path_, at, why));
    if (!(mjd >= t0 && mjd <= t1)) {
      ++out.skipped;
      continue;
    }
    const double lat = number(c.lat, "latitude"), lon = number(c.lon, "longitude");
    bool named = false;
    const double h = c.place < static_cast<int>(f.size())
                         ? height_field(f[static_cast<std::size_t>(c.place)], c.unit, named)
                         : std::nan("");
    if (h == HUGE_VAL)
      throw Error(Error::kInput, line_message(path_, at, height_refusal(f[static_cast<std::size_t>(c.place)], c.unit, place)));
    if (!named && !options_.geocentric && !options_.height_unit_stated && h > kHeightUnitDoubtKm &&
        std::isnan(out.height_doubt_km) && !c.column_names_unit)
      out.height_doubt_km = h;
    if (!(lat >= -90.0 && lat <= 90.0) || !std::isfinite(lon) || !std::isfinite(h))
      throw Error(Error::kInput, line_message(path_, at, "the position is not a finite number in range"));
    double x = number(c.x, "X"), y = number(c.y, "Y"), z = number(c.z, "Z");
    const double fv = number(c.f, "F");
    if (std::isnan(x) && std::isnan(y) && std::isnan(z) && std::isnan(fv)) {
      ++out.empty;
      continue;
    }
    Geocentric g;  // X and Z stay in the frame they are given in
    g.radius_km = h;
    g.colat_deg = 90.0 - lat;
    g.lon_deg = lon;
    if (!options_.geocentric) {
      const std::string problem = geodetic_height_problem(lat, h);
      if (!problem.empty()) throw Error(Error::kInput, line_message(path_, at, problem));
      g = geodetic_to_geocentric(lat, lon, h);
    }
    if (!(g.radius_km > 0.0)) throw Error(Error::kInput, line_message(path_, at, "radius is not above 0 km"));
    // A missing standard deviation (empty or nan) of a value is 1 nT, and
    // counted; one not above 0 is refused.
    auto sigma = [&](int col, const char* name, double value) {
      const double v = number(col, name);
      if (col >= 0 && std::isnan(v) && !std::isnan(value)) ++out.sigma_missing;
      if (!std::isnan(v) && !(v > 0.0))
        throw Error(Error::kInput, line_message(path_, at,
                                                textio::quoted(f[static_cast<std::size_t>(col)]) +
                                                    " is not a standard deviation above 0 (" + name + ")"));
      return std::isnan(v) ? 1.0 : v;
    };
    const double s4[4] = {sigma(c.sx, "sX", x), sigma(c.sy, "sY", y), sigma(c.sz, "sZ", z), sigma(c.sf, "sF", fv)};
    out.add(mjd, g, x, y, z, fv, s4, -1, false, std::string(f[static_cast<std::size_t>(c.time)]));
  }
  lines_ += static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  return true;
}

FitFileBlocks::FitFileBlocks(const FitInputOptions& options, std::vector<std::string> record_files,
                             const FitRecords& held, std::size_t block_records)
    : options_(options), files_(std::move(record_files)), held_(held), block_(std::max<std::size_t>(block_records, 1)) {}

}  // namespace zavik
