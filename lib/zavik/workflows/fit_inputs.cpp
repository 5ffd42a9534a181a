#include "zavik/workflows/fit_inputs.h"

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

namespace zavik {

namespace {

// An IAGA-2002 file: each record at the station with its X, Y, Z (and F
// where X, Y, Z are not all there), a bias per station and component.
void read_iaga_records(const std::string& path, const ObservatoryFileOptions& options, double t0, double t1,
                       FitRecords& out) {
  ObservatoryFile file(path, options, ObservatoryUse::kAgainstModel, &out.iaga_files);
  IagaReader& reader = file.reader();
  const IagaHeader& h = reader.header();
  const std::string code = h.iaga_code.empty() ? path : h.iaga_code;
  out.station_index(code);
  FitStation& st = out.stations[code];
  reader.follow(st.last_mjd);
  FitStationSeries series;
  series.code = code;
  series.lat_deg = h.lat_deg;
  series.lon_deg = h.lon_deg;
  series.height_km = h.elevation_m / 1000.0;
  series.layout = file.layout();
  series.columns = h.components.size();
  for (const ObservatoryNotice& n : file.notices())
    if (n.kind == ObservatoryNotice::kNoBaseline) out.notes.push_back(n.text);
  std::vector<double> mjd, values;
  std::vector<long> lines;
  while (reader.read(65536, mjd, values, lines)) {
    add_station_records(series, mjd, values, t0, t1, out);
    mjd.clear();
    values.clear();
    lines.clear();
  }
  st.last_mjd = reader.last_time();
}

bool missing(std::string_view f) { return f.empty() || f == "nan" || f == "NaN" || f == "NAN"; }

// Observatory secular variation as zavik residuals --sv writes it:
// station, time, dX, dY, dZ (nT/yr; other columns ignored), optionally
// lat, lon and height (geodetic, km) of the station.
void read_rate_records(const FitInputOptions& o, const std::string& path, const std::string& rest, long header_lines,
                       std::map<std::string, int>& column, std::size_t fields, double t0, double t1, FitRecords& out) {
  LineReader in(path, rest, true);
  std::vector<std::string_view> f;
  auto col = [&](const char* name) { return column.count(name) ? column[name] : -1; };
  const int cx = col("dX"), cy = col("dY"), cz = col("dZ"), clat = col("lat"), clon = col("lon"), ch = col("height");
  while (in.next(f)) {
    const long at = header_lines + in.number();
    const std::string where = line_message(path, at, "");
    if (f.size() != fields)
      throw Error(
          Error::kInput,
          line_message(path, at, "expected " + std::to_string(fields) + " fields, found " + std::to_string(f.size())));
    auto number = [&](int c, const char* what) {
      if (c < 0 || missing(f[static_cast<std::size_t>(c)])) return std::nan("");
      double v = 0;
      if (!textio::parse_real(f[static_cast<std::size_t>(c)], v) || !std::isfinite(v))
        throw Error(
            Error::kInput,
            line_message(path, at, textio::quoted(f[static_cast<std::size_t>(c)]) + " is not a number (" + what + ")"));
      return v;
    };
    FitPendingRate r;
    std::string why;
    if (!parse_time(f[static_cast<std::size_t>(column["time"])], o.mjd2000, r.mjd, why))
      throw Error(Error::kInput, line_message(path, at, why));
    if (!(r.mjd >= t0 && r.mjd <= t1)) {
      ++out.skipped;
      continue;
    }
    r.station = std::string(f[static_cast<std::size_t>(column["station"])]);
    r.time_text = std::string(f[static_cast<std::size_t>(column["time"])]);
    r.where = line_message(path, at, "");
    r.dx = number(cx, "dX");
    r.dy = number(cy, "dY");
    r.dz = number(cz, "dZ");
    if (clat >= 0 && clon >= 0 && ch >= 0) {
      r.lat = number(clat, "latitude");
      r.lon = number(clon, "longitude");
      r.height = number(ch, "height");
      r.placed = !std::isnan(r.lat) && !std::isnan(r.lon) && !std::isnan(r.height);
    }
    out.rates.push_back(r);
  }
}

// The rates' places, from their own columns or their station's IAGA-2002
// file in the same run.
}  // namespace

void add_station_records(const FitStationSeries& station, std::span<const double> mjd, std::span<const double> values,
                         double t0, double t1, FitRecords& out) {
  const std::size_t nc = station.columns, n = mjd.size();
  if (values.size() != n * nc) throw Error(Error::kInternal, "internal: a station's values do not match its times");
  const int index = out.station_index(station.code);
  FitStation& st = out.stations[station.code];
  st.placed = true;
  st.lat = station.lat_deg;
  st.lon = station.lon_deg;
  st.height_km = station.height_km;
  // Each record at the station in its geodetic frame; X and Y only where
  // the frame is known (a relative declination without its baseline leaves
  // Z and F).
  const Geocentric g = geodetic_to_geocentric(station.lat_deg, station.lon_deg, station.height_km);
  const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!(mjd[i] >= t0 && mjd[i] <= t1)) {
      ++out.skipped;
      continue;
    }
    const IagaValues v = iaga_values(station.layout, &values[i * nc]);
    if (std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z) && std::isnan(v.f)) {
      ++out.empty;
      continue;
    }
    out.add(mjd[i], g, v.x, v.y, v.z, v.f, sigma, index, false, date_text(mjd[i]));
  }
}

void add_station_rates(const std::string& code, double lat_deg, double lon_deg, double height_km,
                       std::span<const double> mjd, std::span<const double> dx, std::span<const double> dy,
                       std::span<const double> dz, double t0, double t1, FitRecords& out) {
  const std::size_t n = mjd.size();
  if (dx.size() != n || dy.size() != n || dz.size() != n)
    throw Error(Error::kInternal, "internal: a station's rates do not match its times");
  const std::string problem = geodetic_height_problem(lat_deg, height_km);
  if (!(lat_deg >= -90.0 && lat_deg <= 90.0) || !std::isfinite(lon_deg) || !problem.empty())
    throw Error(Error::kInput, code + ": the station's position is not a place on the Earth");
  const Geocentric g = geodetic_to_geocentric(lat_deg, lon_deg, height_km);
  const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!(mjd[i] >= t0 && mjd[i] <= t1)) {
      ++out.skipped;
      continue;
    }
    if (std::isnan(dx[i]) && std::isnan(dy[i]) && std::isnan(dz[i])) {
      ++out.empty;
      continue;
    }
    out.add(mjd[i], g, dx[i], dy[i], dz[i], std::nan(""), sigma, -1, true, date_text(mjd[i]));
  }
}

void fit_record_span(const FitKnotPlan& plan, double& t0, double& t1) {
  const bool step = plan.step_years != 0.0;
  if (step == !plan.breaks.empty())
    throw FitPlanError(FitPlanError::kStep, "a fit needs a knot step (over a span or the data's) or breaks, not both");
  if (step && !(plan.step_years > 0.0 && std::isfinite(plan.step_years)))
    throw FitPlanError(FitPlanError::kStep, textio::free_real(plan.step_years) + " is not a number of years above 0");
  if (!(plan.t0 < plan.t1) || std::isnan(plan.t0) || std::isnan(plan.t1) || plan.t0 == HUGE_VAL ||
      plan.t1 == -HUGE_VAL)
    throw FitPlanError(FitPlanError::kSpan, "the span's first time is not before its last");
  t0 = plan.t0;
  t1 = plan.t1;
  if (!step) {
    const auto& b = plan.breaks;
    bool ok = b.size() >= 2;
    for (std::size_t i = 0; ok && i < b.size(); ++i) ok = std::isfinite(b[i]) && (i == 0 || b[i] > b[i - 1]);
    if (!ok) throw FitPlanError(FitPlanError::kBreaks, "at least two increasing times");
    t0 = std::max(t0, b.front());
    t1 = std::min(t1, b.back());
  }
}

std::vector<double> fit_plan_knots(const FitKnotPlan& plan, double first, double last, double& t0, double& t1) {
  fit_record_span(plan, t0, t1);
  std::vector<double> knots;
  if (!plan.breaks.empty()) {
    const auto& b = plan.breaks;
    for (int r = 0; r < plan.order - 1; ++r) knots.push_back(b.front() / kDaysPerYear);
    for (double v : b) knots.push_back(v / kDaysPerYear);
    for (int r = 0; r < plan.order - 1; ++r) knots.push_back(b.back() / kDaysPerYear);
    return knots;
  }
  if (!std::isfinite(plan.t0) || !std::isfinite(plan.t1)) {
    t0 = std::isfinite(plan.t0) ? plan.t0 : first;
    t1 = std::isfinite(plan.t1) ? plan.t1 : last;
    if (!(t1 > t0)) t1 = t0 + 1.0;
  }
  // A step longer than the span leaves no knot interval inside it: the
  // widened span would reach far past the data, and its model read back
  // from SHC would not be the fit.
  if (!(plan.step_years * kDaysPerYear <= t1 - t0))
    throw FitPlanError(FitPlanError::kStep,
                       textio::free_real(plan.step_years) + " years is longer than the span of " +
                           textio::free_real((t1 - t0) / kDaysPerYear) +
                           " years: not one knot interval would lie inside it (give a shorter step or a longer span)");
  try {
    return fit_knots(t0, t1, plan.step_years, plan.order);
  } catch (const Error& e) {
    throw FitPlanError(FitPlanError::kStep, e.what());
  }
}

void place_rate_records(FitRecords& out) {
  const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
  for (const FitPendingRate& r : out.rates) {
    double lat = r.lat, lon = r.lon, h = r.height;
    if (!r.placed) {
      const auto st = out.stations.find(r.station);
      if (st == out.stations.end() || !st->second.placed)
        throw Error(Error::kInput,
                    r.where + "the station " + textio::quoted(r.station) +
                        " has no place: give one of its IAGA-2002 files among the data, or columns lat lon height");
      lat = st->second.lat;
      lon = st->second.lon;
      h = st->second.height_km;
    }
    const std::string problem = geodetic_height_problem(lat, h);
    if (!(lat >= -90.0 && lat <= 90.0) || !problem.empty())
      throw Error(Error::kInput, r.where + "the station's position is not a place on the Earth");
    const Geocentric g = geodetic_to_geocentric(lat, lon, h);
    out.add(r.mjd, g, r.dx, r.dy, r.dz, std::nan(""), sigma, -1, true, r.time_text);
  }
  out.rates.clear();
}

namespace {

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

bool FitFileBlocks::next(FitData& block) {
  // The block served before goes first, so that memory holds one block;
  // the next is made in vectors of its size (at most a stretch more), not
  // grown by doubling.
  block = FitData();
  times_ = std::vector<std::string>();
  FitRecords part;
  part.reserve(block_ + std::min<std::size_t>(block_, 1u << 18));
  part.data.station_names = held_.data.station_names;
  while (file_ < files_.size() && part.data.size() < block_) {
    if (!reader_) reader_ = std::make_unique<FitRecordsFile>(options_, files_[file_]);
    if (!reader_->next(part)) {
      reader_.reset();
      ++file_;
    }
  }
  if (part.data.size() > 0 || part.skipped > 0 || part.empty > 0) {
    pass_.skipped += part.skipped;
    pass_.empty += part.empty;
    pass_.sigma_missing += part.sigma_missing;
    if (std::isnan(pass_.height_doubt_km)) pass_.height_doubt_km = part.height_doubt_km;
  }
  if (part.data.size() == 0 && !held_served_) {
    held_served_ = true;
    if (held_.data.size() > 0) {
      block = held_.data;
      times_ = held_.time_text;
      pass_.records += static_cast<long>(block.size());
      for (double t : block.mjd) {
        pass_.first = std::min(pass_.first, t);
        pass_.last = std::max(pass_.last, t);
      }
      return true;
    }
  }
  if (part.data.size() == 0) {  // the pass is over
    done_ = pass_;
    pass_ = Counts();
    file_ = 0;
    held_served_ = false;
    times_.clear();
    return false;
  }
  for (double t : part.data.mjd) {
    pass_.first = std::min(pass_.first, t);
    pass_.last = std::max(pass_.last, t);
  }
  pass_.records += static_cast<long>(part.data.size());
  std::swap(block, part.data);
  std::swap(times_, part.time_text);
  return true;
}

void read_fit_file(const FitInputOptions& o, const std::string& path, FitRecords& out) {
  switch (fit_file_kind(path)) {
    case FitFileKind::kObservatory:
      {
      ObservatoryFileOptions files;
      files.declination_base = o.declination_base;
      files.station = o.station;
      read_iaga_records(path, files, o.t0, o.t1, out);
    }
      return;
    case FitFileKind::kRates: {
      std::string text;
      int err = 0;
      if (!textio::try_read_file(path, text, err))
        throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(err));
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      std::size_t pos = 0;
      long line = 0;
      const auto names = header_fields(text, pos, line);
      std::map<std::string, int> column = columns_of(path, names, line);
      read_rate_records(o, path, text.substr(std::min(pos, text.size())), line, column, names.size(), o.t0, o.t1, out);
      return;
    }
    case FitFileKind::kRecords: {
      FitRecordsFile file(o, path);
      while (file.next(out)) {
      }
      return;
    }
  }
}

std::vector<double> read_knot_file(const std::string& path, bool mjd2000) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err))
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(err));
  LineReader in(path, text, true);
  std::vector<std::string_view> fields;
  std::vector<double> breaks;
  while (in.next(fields))
    for (auto field : fields) {
      double mjd = 0;
      std::string why;
      if (!parse_time(field, mjd2000, mjd, why)) in.fail(why);
      if (!breaks.empty() && !(mjd > breaks.back())) in.fail("knots must increase");
      breaks.push_back(mjd);
    }
  if (breaks.size() < 2) throw Error(Error::kInput, textio::printable(path) + ": fewer than two knots");
  return breaks;
}

}  // namespace zavik
