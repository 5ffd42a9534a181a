#include "zavik/workflows/fit_inputs.h"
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

namespace zavik {

using namespace fit_fields;

namespace {

// An IAGA-2002 file: each record at the station with its X, Y, Z (and F
// where X, Y, Z are not all there), a bias per station and component.
void read_iaga_records(const std::string& path, const ObservatoryFileOptions& options, double t0, double t1,
                       FitRecords& out) {
  ObservatoryFile file(path, options, ObservatoryUse::kAgainstModel, &out.iaga_files);
  ObservatoryReader& reader = file.reader();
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
      files.channels = o.channels;
      files.data_type = o.data_type;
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
    case FitFileKind::kSatellite: {
      const SatelliteRecords r = read_satellite_records(path, o.keep_flagged);
      const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
      out.reserve(out.data.mjd.size() + r.size());
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (!(r.mjd[i] >= o.t0 && r.mjd[i] <= o.t1)) {
          ++out.skipped;
          continue;
        }
        if (std::isnan(r.n[i]) && std::isnan(r.e[i]) && std::isnan(r.c[i]) && std::isnan(r.f[i])) {
          ++out.empty;
          continue;
        }
        Geocentric g;
        g.radius_km = r.radius_km[i];
        g.colat_deg = 90.0 - r.lat_deg[i];
        g.lon_deg = r.lon_deg[i];
        out.add(r.mjd[i], g, r.n[i], r.e[i], r.c[i], r.f[i], sigma, -1, false, satellite_time_text(r.mjd[i]));
      }
      out.flagged += r.flagged;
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
