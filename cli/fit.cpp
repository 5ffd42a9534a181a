#include "fit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <array>
#include <map>

#include <unistd.h>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/fit.h"
#include "zavik/geodetic.h"
#include "zavik/iaga2002.h"
#include "zavik/line_reader.h"
#include "zavik/shc_file.h"
#include "zavik/time_text.h"

namespace cli {

namespace {

// The records of the data files: a header line names the columns (a
// leading '#' allowed): time, lat, lon, height (or radius with
// --geocentric), then any of X Y Z F and sX sY sZ sF; other columns are
// ignored. A field that is empty or nan is a missing value.
struct Station {
  int index = 0;
  bool placed = false;  // coordinates known (from an IAGA-2002 header)
  double lat = 0, lon = 0, height_km = 0;
  double last_mjd = -HUGE_VAL;           // of its last IAGA-2002 record read
};

// Secular-variation records (zavik residuals --sv) whose station's place
// comes from an IAGA-2002 file of the same run, unless they give it.
struct PendingRate {
  std::string station, time_text, where;
  double mjd = 0, lat = 0, lon = 0, height = 0;
  bool placed = false;
  double dx = 0, dy = 0, dz = 0;
};

struct Records {
  zavik::FitData data;
  std::vector<std::string> time_text;  // as read, for the residuals
  long skipped = 0;                    // outside the span
  long empty = 0;                      // records with none of X, Y, Z, F
  long sigma_missing = 0;              // values whose standard deviation column is empty or nan
  std::map<std::string, Station> stations;
  std::vector<PendingRate> rates;
  zavik::IagaStations iaga_files;
  void add(double mjd, const zavik::Geocentric& g, double x, double y, double z, double f, const double sigma[4],
           int station, bool rate, std::string time) {
    data.mjd.push_back(mjd);
    data.radius_km.push_back(g.radius_km);
    data.colat_deg.push_back(g.colat_deg);
    data.lon_deg.push_back(g.lon_deg);
    data.x.push_back(x);
    data.y.push_back(y);
    data.z.push_back(z);
    data.f.push_back(f);
    data.sx.push_back(sigma[0]);
    data.sy.push_back(sigma[1]);
    data.sz.push_back(sigma[2]);
    data.sf.push_back(sigma[3]);
    data.station.push_back(station);
    data.rate.push_back(rate ? 1 : 0);
    data.cos_delta.push_back(g.cos_delta);  // X and Z as given: in the frame of the place
    data.sin_delta.push_back(g.sin_delta);
    time_text.push_back(std::move(time));
  }
  int station_index(const std::string& code) {
    auto it = stations.find(code);
    if (it != stations.end()) return it->second.index;
    Station st;
    st.index = static_cast<int>(data.station_names.size());
    data.station_names.push_back(code);
    stations.emplace(code, st);
    return st.index;
  }
};

// An IAGA-2002 file: each record at the station with its X, Y, Z (and F
// where X, Y, Z are not all there), a bias per station and component.
void read_iaga_records(const std::string& path, double declination_base, double t0, double t1, Records& out) {
  try {
    zavik::IagaReader reader(path);
    const zavik::IagaHeader& h = reader.header();
    const std::string problem = zavik::iaga_geographic_problem(h);
    if (!problem.empty()) fail(problem, textio::kInputStatus);
    const std::string position = zavik::iaga_position_problem(h);
    if (!position.empty()) fail(position, textio::kInputStatus);
    out.iaga_files.add(path, h);
    const std::string height = zavik::geodetic_height_problem(h.lat_deg, h.elevation_m / 1000.0);
    if (!height.empty()) fail(textio::printable(path) + ": the station's elevation: " + height, textio::kInputStatus);
    const std::string code = h.iaga_code.empty() ? path : h.iaga_code;
    const int index = out.station_index(code);
    Station& st = out.stations[code];
    st.placed = true;
    st.lat = h.lat_deg;
    st.lon = h.lon_deg;
    st.height_km = h.elevation_m / 1000.0;
    reader.follow(st.last_mjd);
    const zavik::Geocentric g = zavik::geodetic_to_geocentric(h.lat_deg, h.lon_deg, h.elevation_m / 1000.0);
    // X and Y only where the frame is known: a relative declination without
    // its baseline leaves Z and F.
    const zavik::IagaLayout layout = zavik::iaga_frame(h, declination_base);
    const std::string baseline = zavik::iaga_baseline_problem(h, layout);
    if (!baseline.empty()) std::fprintf(stderr, "zavik: %s (--declination-base DEG)\n", baseline.c_str());
    std::vector<double> mjd, values;
    std::vector<long> lines;
    const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
    const std::size_t nc = h.components.size();
    while (reader.read(65536, mjd, values, lines)) {
      for (std::size_t i = 0; i < mjd.size(); ++i) {
        if (!(mjd[i] >= t0 && mjd[i] <= t1)) {
          ++out.skipped;
          continue;
        }
        const zavik::IagaValues v = zavik::iaga_values(layout, &values[i * nc]);
        double x = v.x, y = v.y, z = v.z;
        if (std::isnan(x) && std::isnan(y) && std::isnan(z) && std::isnan(v.f)) {
          ++out.empty;
          continue;
        }
        out.add(mjd[i], g, x, y, z, v.f, sigma, index, false, zavik::date_text(mjd[i]));
      }
      mjd.clear();
      values.clear();
      lines.clear();
    }
    st.last_mjd = reader.last_time();
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
}

bool missing(std::string_view f) { return f.empty() || f == "nan" || f == "NaN" || f == "NAN"; }

// Observatory secular variation as zavik residuals --sv writes it:
// station, time, dX, dY, dZ (nT/yr; other columns ignored), optionally
// lat, lon and height (geodetic, km) of the station.
void read_rate_records(const FitCommand& o, const std::string& path, const std::string& rest, long header_lines,
                       std::map<std::string, int>& column, std::size_t fields, double t0, double t1, Records& out) {
  zavik::LineReader in(path, rest, true);
  std::vector<std::string_view> f;
  auto col = [&](const char* name) { return column.count(name) ? column[name] : -1; };
  const int cx = col("dX"), cy = col("dY"), cz = col("dZ"), clat = col("lat"), clon = col("lon"), ch = col("height");
  while (in.next(f)) {
    const long at = header_lines + in.number();
    const std::string where = zavik::line_message(path, at, "");
    if (f.size() != fields)
      fail(zavik::line_message(path, at, "expected " + std::to_string(fields) + " fields, found " + std::to_string(f.size())),
           textio::kInputStatus);
    auto number = [&](int c, const char* what) {
      if (c < 0 || missing(f[static_cast<std::size_t>(c)])) return std::nan("");
      double v = 0;
      if (!textio::parse_real(f[static_cast<std::size_t>(c)], v) || !std::isfinite(v))
        fail(zavik::line_message(path, at, textio::quoted(f[static_cast<std::size_t>(c)]) + " is not a number (" + what + ")"),
             textio::kInputStatus);
      return v;
    };
    PendingRate r;
    std::string why;
    if (!zavik::parse_time(f[static_cast<std::size_t>(column["time"])], o.mjd2000, r.mjd, why))
      fail(zavik::line_message(path, at, why), textio::kInputStatus);
    if (!(r.mjd >= t0 && r.mjd <= t1)) {
      ++out.skipped;
      continue;
    }
    r.station = std::string(f[static_cast<std::size_t>(column["station"])]);
    r.time_text = std::string(f[static_cast<std::size_t>(column["time"])]);
    r.where = zavik::line_message(path, at, "");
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
void place_rates(Records& out) {
  const double sigma[4] = {1.0, 1.0, 1.0, 1.0};
  for (const PendingRate& r : out.rates) {
    double lat = r.lat, lon = r.lon, h = r.height;
    if (!r.placed) {
      const auto st = out.stations.find(r.station);
      if (st == out.stations.end() || !st->second.placed)
        fail(r.where + "the station " + textio::quoted(r.station) +
                 " has no place: give one of its IAGA-2002 files among the data, or columns lat lon height",
             textio::kInputStatus);
      lat = st->second.lat;
      lon = st->second.lon;
      h = st->second.height_km;
    }
    const std::string problem = zavik::geodetic_height_problem(lat, h);
    if (!(lat >= -90.0 && lat <= 90.0) || !problem.empty())
      fail(r.where + "the station's position is not a place on the Earth", textio::kInputStatus);
    const zavik::Geocentric g = zavik::geodetic_to_geocentric(lat, lon, h);
    out.add(r.mjd, g, r.dx, r.dy, r.dz, std::nan(""), sigma, -1, true, r.time_text);
  }
  out.rates.clear();
}

void read_records(const FitCommand& o, const std::string& path, double t0, double t1, Records& out) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err))
    fail(textio::printable(path) + ": cannot read the file: " + std::strerror(err), textio::kInputStatus);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // A file compressed by gzip is an IAGA-2002 file as data centres serve
  // them (its reader says so if it is not).
  if (zavik::looks_like_iaga2002(text) || text.compare(0, 2, "\x1f\x8b") == 0) {
    read_iaga_records(path, o.declination_base, t0, t1, out);
    return;
  }
  // The header: the first line that holds fields, '#' or not.
  std::size_t pos = 0;
  long line = 0;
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
  std::map<std::string, int> column;
  for (std::size_t c = 0; c < names.size(); ++c)
    if (!column.emplace(std::string(names[c]), static_cast<int>(c)).second)
      fail(zavik::line_message(path, line, "the header names the column " + textio::quoted(names[c]) + " twice"),
           textio::kInputStatus);
  const char* place = o.geocentric ? "radius" : "height";
  if (column.count("station") && (column.count("dX") || column.count("dY") || column.count("dZ"))) {
    read_rate_records(o, path, text.substr(std::min(pos, text.size())), line, column, names.size(), t0, t1, out);
    return;
  }
  for (const char* need : {"time", "lat", "lon", place})
    if (!column.count(need))
      fail(zavik::line_message(path, line, std::string("the header names no column '") + need + "'"),
           textio::kInputStatus);
  auto col = [&](const char* name) { return column.count(name) ? column[name] : -1; };
  const int cx = col("X"), cy = col("Y"), cz = col("Z"), cf = col("F");
  const int sx = col("sX"), sy = col("sY"), sz = col("sZ"), sf = col("sF");
  if (cx < 0 && cy < 0 && cz < 0 && cf < 0)
    fail(textio::printable(path) + ": no column X, Y, Z or F to fit", textio::kInputStatus);
  const std::string rest = text.substr(std::min(pos, text.size()));
  zavik::LineReader in(path, rest, true);
  std::vector<std::string_view> f;
  auto number = [&](int c, const char* what) {
    if (c < 0 || c >= static_cast<int>(f.size()) || missing(f[static_cast<std::size_t>(c)])) return std::nan("");
    double v = 0;
    if (!textio::parse_real(f[static_cast<std::size_t>(c)], v) || !std::isfinite(v))
      fail(zavik::line_message(path, line + in.number(),
                               textio::quoted(f[static_cast<std::size_t>(c)]) + " is not a number (" + what + ")"),
           textio::kInputStatus);
    return v;
  };
  while (in.next(f)) {
    const long at = line + in.number();
    if (f.size() != names.size())
      fail(zavik::line_message(path, at, "expected " + std::to_string(names.size()) + " fields, found " +
                                             std::to_string(f.size())),
           textio::kInputStatus);
    double mjd = 0;
    std::string why;
    if (!zavik::parse_time(f[static_cast<std::size_t>(column["time"])], o.mjd2000, mjd, why))
      fail(zavik::line_message(path, at, why), textio::kInputStatus);
    if (!(mjd >= t0 && mjd <= t1)) {
      ++out.skipped;
      continue;
    }
    const double lat = number(column["lat"], "latitude"), lon = number(column["lon"], "longitude");
    const double h = number(column[place], place);
    if (!(lat >= -90.0 && lat <= 90.0) || !std::isfinite(lon) || !std::isfinite(h))
      fail(zavik::line_message(path, at, "the position is not a finite number in range"), textio::kInputStatus);
    double x = number(cx, "X"), y = number(cy, "Y"), z = number(cz, "Z");
    const double fv = number(cf, "F");
    if (std::isnan(x) && std::isnan(y) && std::isnan(z) && std::isnan(fv)) {
      ++out.empty;
      continue;
    }
    zavik::Geocentric g;  // X and Z stay in the frame they are given in
    g.radius_km = h;
    g.colat_deg = 90.0 - lat;
    g.lon_deg = lon;
    if (!o.geocentric) {
      const std::string problem = zavik::geodetic_height_problem(lat, h);
      if (!problem.empty()) fail(zavik::line_message(path, at, problem), textio::kInputStatus);
      g = zavik::geodetic_to_geocentric(lat, lon, h);
    }
    if (!(g.radius_km > 0.0)) fail(zavik::line_message(path, at, "radius is not above 0 km"), textio::kInputStatus);
    // A missing standard deviation (empty or nan) of a value is 1 nT, and
    // counted; one not above 0 is refused.
    auto sigma = [&](int c, const char* name, double value) {
      const double v = number(c, name);
      if (c >= 0 && std::isnan(v) && !std::isnan(value)) ++out.sigma_missing;
      if (!std::isnan(v) && !(v > 0.0))
        fail(zavik::line_message(path, at, textio::quoted(f[static_cast<std::size_t>(c)]) +
                                               " is not a standard deviation above 0 (" + name + ")"),
             textio::kInputStatus);
      return std::isnan(v) ? 1.0 : v;
    };
    const double s4[4] = {sigma(sx, "sX", x), sigma(sy, "sY", y), sigma(sz, "sZ", z), sigma(sf, "sF", fv)};
    out.add(mjd, g, x, y, z, fv, s4, -1, false, std::string(f[static_cast<std::size_t>(column["time"])]));
  }
}

// The span T0/T1 (times in the formats of the records).
void parse_span(const FitCommand& o, double& t0, double& t1) {
  const std::size_t slash = o.span.find('/');
  std::string why;
  if (slash == std::string::npos || !zavik::parse_time(o.span.substr(0, slash), o.mjd2000, t0, why) ||
      !zavik::parse_time(o.span.substr(slash + 1), o.mjd2000, t1, why) || !(t0 < t1))
    fail("--span: " + textio::quoted(o.span) + " is not T0/T1 with T0 before T1" + (why.empty() ? "" : " (" + why + ")"),
         textio::kInputStatus);
}

// The library's remedies in this command's options.
std::string command_spelling(std::string message) {
  for (const auto& [concept_words, option] :
       {std::pair<std::string, std::string>{"a starting model", " (--start-model FILE)"},
        {"temporal or spatial regularisation", " (--lambda-t, --lambda-s)"}}) {
    const std::size_t at = message.find(concept_words);
    if (at != std::string::npos) message.insert(at + concept_words.size(), option);
  }
  return message;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&now));
  return buf;
}

}  // namespace

int run_fit(const Common& common, const FitCommand& o) {
  if (o.output.empty()) fail("fit needs -o OUT.shc", textio::kInputStatus);
  if (o.files.empty()) fail("fit needs DATA files", textio::kInputStatus);
  if ((o.knot_step > 0.0) == !o.knots.empty())
    fail("fit needs --knot-step YEARS (with --span T0/T1 or the data's span) or --knots FILE", textio::kInputStatus);
  zavik::FitOptions f;
  f.nmin = o.nmin;
  f.nmax = o.nmax;
  f.order = o.order;
  f.lambda_t = o.lambda_t;
  f.lambda_e = o.lambda_end;
  f.lambda_s = o.lambda_s;
  f.smooth_deriv = o.smooth_deriv;
  f.max_iter = o.max_iter;
  if (o.huber == "off") {
    f.huber = 0.0;
  } else if (!textio::parse_real(o.huber, f.huber) || !(f.huber > 0.0 && std::isfinite(f.huber))) {
    fail("--huber: " + textio::quoted(o.huber) + " is not a number above 0 or off", textio::kInputStatus);
  }
  // The span: given, from the knots, or the data's own.
  double t0 = -HUGE_VAL, t1 = HUGE_VAL;
  if (!o.span.empty()) parse_span(o, t0, t1);
  if (!o.knots.empty()) {
    std::string text;
    int err = 0;
    if (!textio::try_read_file(o.knots, text, err))
      fail(textio::printable(o.knots) + ": cannot read the file: " + std::strerror(err), textio::kInputStatus);
    zavik::LineReader in(o.knots, text, true);
    std::vector<std::string_view> fields;
    std::vector<double> breaks;
    while (in.next(fields))
      for (auto field : fields) {
        double mjd = 0;
        std::string why;
        if (!zavik::parse_time(field, o.mjd2000, mjd, why)) in.fail(why);
        if (!breaks.empty() && !(mjd > breaks.back())) in.fail("knots must increase");
        breaks.push_back(mjd);
      }
    if (breaks.size() < 2) fail(textio::printable(o.knots) + ": fewer than two knots", textio::kInputStatus);
    for (int r = 0; r < o.order - 1; ++r) f.knots.push_back(breaks.front() / zavik::kDaysPerYear);
    for (double b : breaks) f.knots.push_back(b / zavik::kDaysPerYear);
    for (int r = 0; r < o.order - 1; ++r) f.knots.push_back(breaks.back() / zavik::kDaysPerYear);
    t0 = std::max(t0, breaks.front());
    t1 = std::min(t1, breaks.back());
  }
  Records records;
  for (const auto& path : o.files) read_records(o, path, t0, t1, records);
  place_rates(records);
  zavik::FitData& d = records.data;
  if (d.mjd.empty()) fail("no records with data in the span", textio::kInputStatus);
  if (f.knots.empty()) {
    if (o.span.empty()) {
      t0 = *std::min_element(d.mjd.begin(), d.mjd.end());
      t1 = *std::max_element(d.mjd.begin(), d.mjd.end());
      if (!(t1 > t0)) t1 = t0 + 1.0;
    }
    // A step longer than the span leaves no knot interval inside it: the
    // widened span would reach far past the data, and its model read back
    // from SHC would not be the fit.
    if (!(o.knot_step * zavik::kDaysPerYear <= t1 - t0))
      fail("--knot-step: " + textio::free_real(o.knot_step) + " years is longer than the span of " +
               textio::free_real((t1 - t0) / zavik::kDaysPerYear) +
               " years: not one knot interval would lie inside it (give a shorter step or a longer --span)",
           textio::kInputStatus);
    try {
      f.knots = zavik::fit_knots(t0, t1, o.knot_step, o.order);
    } catch (const zavik::Error& e) {
      fail(std::string("--knot-step: ") + e.what(), textio::kInputStatus);
    }
  }
  if (records.skipped > 0)
    std::fprintf(stderr, "zavik: %ld records outside the span %s to %s skipped\n", records.skipped,
                 zavik::date_text(t0).c_str(), zavik::date_text(t1).c_str());
  if (records.empty > 0) std::fprintf(stderr, "zavik: %ld records with none of X, Y, Z, F skipped\n", records.empty);
  if (records.sigma_missing > 0)
    std::fprintf(stderr, "zavik: %ld values with an empty or nan standard deviation: 1 nT taken for them\n",
                 records.sigma_missing);
  zavik::Model start;
  if (!o.start_model.empty()) {
    Common c = common;
    c.model_path = o.start_model;
    c.nmax = -1;
    start = load_or_fail(c);
    f.start = &start;
  }
  f.threads = common.threads;
  const bool terminal = isatty(fileno(stderr)) != 0;
  const auto began = std::chrono::steady_clock::now();
  bool shown = false;
  int solutions = 0;
  f.progress = [&](int iteration, double misfit) {
    solutions = iteration;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!terminal || seconds < 1.0) return;
    std::fprintf(stderr, "\rzavik fit: iteration %d, weighted misfit %s          ", iteration,
                 misfit >= 0.0 ? textio::free_real(misfit).c_str() : "-");
    std::fflush(stderr);
    shown = true;
  };
  // The assembly's share, at most a few times a second.
  double last_shown = 0.0;
  f.assembly = [&](double share) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!terminal || seconds < 1.0 || seconds - last_shown < 0.25) return;
    last_shown = seconds;
    std::fprintf(stderr, "\rzavik fit: solution %d, normal equations %3.0f%%   ", solutions + 1, 100.0 * share);
    std::fflush(stderr);
    shown = true;
  };
  textio::FileReplacement shc(o.output);
  if (!shc.ok()) fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  std::unique_ptr<Output> residual_file;
  if (!o.residuals.empty()) residual_file = std::make_unique<Output>(o.residuals);

  zavik::FitResult r;
  try {
    r = zavik::fit_model(d, f);
  } catch (const zavik::Error& e) {
    fail(command_spelling(e.what()), e.status());
  }
  if (shown) std::fputs("\n", stderr);

  auto misfit = [](int k, const zavik::FitComponent& c) {
    const char* unit = k >= zavik::kFitDX ? " nT/yr" : " nT";
    return std::string(zavik::kFitComponentNames[k]) + ": " + std::to_string(c.count) + " data, rms " +
           textio::free_real(c.rms) + unit + ", weighted rms " + textio::free_real(c.weighted_rms) + ", mean " +
           textio::free_real(c.mean) + unit;
  };
  std::string summary;
  for (int k = 0; k < zavik::kFitKinds; ++k) {
    const zavik::FitComponent& c = r.components[static_cast<std::size_t>(k)];
    if (c.count > 0) summary += (summary.empty() ? "" : ", ") + misfit(k, c);
  }
  std::string comment = "model fitted by zavik fit on " + today();
  comment += "\n# command: " + textio::printable(o.command_line);
  for (int k = 0; k < zavik::kFitKinds; ++k) {
    const zavik::FitComponent& c = r.components[static_cast<std::size_t>(k)];
    if (c.count > 0) comment += "\n# " + misfit(k, c);
  }
  comment += "\n# regularisation: lambda_t " + textio::free_real(f.lambda_t) + " (derivative " +
             std::to_string(f.smooth_deriv) + "), lambda_end " + textio::free_real(f.lambda_e) + ", lambda_s " +
             textio::free_real(f.lambda_s) + "; Huber " + (f.huber > 0.0 ? textio::free_real(f.huber) : "off") +
             "; " + std::to_string(r.iterations) + " iterations";
  // The stations' biases, in each station's geodetic frame (the frame its
  // records are fitted in).
  std::string biases;
  {
    std::map<int, std::array<const zavik::FitBias*, 4>> by_station;
    for (const auto& b : r.biases) {
      auto& slot = by_station[b.station];  // value-initialised: all null
      slot[static_cast<std::size_t>(b.component)] = &b;
    }
    for (const auto& [index, slot] : by_station) {
      const std::string& code = d.station_names[static_cast<std::size_t>(index)];
      double value[4], error[4];
      bool have[4];
      for (int c = 0; c < 4; ++c) {
        have[c] = slot[static_cast<std::size_t>(c)] != nullptr;
        value[c] = have[c] ? slot[static_cast<std::size_t>(c)]->value : 0.0;
        error[c] = have[c] ? slot[static_cast<std::size_t>(c)]->error : 0.0;
      }
      for (int c = 0; c < 4; ++c) {
        if (!have[c]) continue;
        biases += "\n# " + code + ' ' + zavik::kFitComponentNames[c] + ' ';
        append_fixed(biases, value[c], 3);
        biases += ' ';
        append_fixed(biases, error[c], 3);
      }
    }
    if (!biases.empty())
      comment += "\n# station biases: station component bias standard-error (nT, the station's geodetic frame)" + biases;
  }
  // The file must give the fit back: read it again and compare the
  // B-spline coefficients (to 1e-9 of the largest) and the knots.
  const std::string shc_file_text = zavik::shc_text(r.model, comment);
  {
    const zavik::Model back = zavik::parse_shc(o.output, shc_file_text);
    double top = 0.0, gap = 0.0;
    for (double v : r.model.coeffs) top = std::max(top, std::fabs(v));
    bool same = back.coeffs.size() == r.model.coeffs.size() && back.knots.size() == r.model.knots.size();
    for (std::size_t i = 0; same && i < back.coeffs.size(); ++i)
      gap = std::max(gap, std::fabs(back.coeffs[i] - r.model.coeffs[i]));
    for (std::size_t i = 0; same && i < back.knots.size(); ++i)
      same = std::fabs(back.knots[i] - r.model.knots[i]) <= 1e-9 * std::max(1.0, std::fabs(r.model.knots[i]));
    if (!same || !(gap <= 1e-9 * top))
      fail("the SHC file of the fit would not read back to the fit (a knot step or span beyond what decimal years "
           "hold): nothing written",
           textio::kInputStatus);
  }
  if (!shc.write(shc_file_text))
    fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  if (residual_file) {
    residual_file->write("# time radius colat lon component observed model residual weight\n");
    std::string text;
    const std::vector<double>* values[4] = {&d.x, &d.y, &d.z, &d.f};
    for (std::size_t k = 0; k < r.residual.size(); ++k) {
      const std::size_t i = r.record[k];
      const int c = r.component[k];
      const double v = (*values[c >= zavik::kFitDX ? c - zavik::kFitDX : c])[i];
      text += records.time_text[i] + ' ' + textio::free_real(d.radius_km[i]) + ' ' + textio::free_real(d.colat_deg[i]) +
              ' ' + textio::free_real(d.lon_deg[i]) + ' ' + zavik::kFitComponentNames[c] + ' ';
      append_fixed(text, v, 3);
      text += ' ';
      append_fixed(text, v - r.residual[k], 3);
      text += ' ';
      append_fixed(text, r.residual[k], 3);
      text += ' ';
      append_fixed(text, r.weight[k], 4);
      text += '\n';
      if (text.size() > (1u << 20)) {
        residual_file->write(text);
        text.clear();
      }
    }
    residual_file->write(text);
    residual_file->commit();
  }
  if (!shc.commit()) fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  std::fprintf(stderr, "zavik: %s; %d iterations\n", summary.c_str(), r.iterations);
  if (!biases.empty()) {
    std::string shown = "zavik: station biases (nT, the station's geodetic frame): station component bias standard-error";
    for (char ch : biases) shown += ch == '#' ? ' ' : ch;
    std::fprintf(stderr, "%s\n", shown.c_str());
  }
  return textio::finish_program();
}

}  // namespace cli
