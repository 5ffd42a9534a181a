#include "fit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include <unistd.h>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/fit.h"
#include "zavik/geodetic.h"
#include "zavik/line_reader.h"
#include "zavik/shc_file.h"
#include "zavik/time_text.h"

namespace cli {

namespace {

// The records of the data files: a header line names the columns (a
// leading '#' allowed): time, lat, lon, height (or radius with
// --geocentric), then any of X Y Z F and sX sY sZ sF; other columns are
// ignored. A field that is empty or nan is a missing value.
struct Records {
  zavik::FitData data;
  std::vector<std::string> time_text;  // as read, for the residuals
  long skipped = 0;                    // outside the span
  long empty = 0;                      // records with none of X, Y, Z, F
};

bool missing(std::string_view f) { return f.empty() || f == "nan" || f == "NaN" || f == "NAN"; }

void read_records(const FitCommand& o, const std::string& path, double t0, double t1, Records& out) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err))
    fail(textio::printable(path) + ": cannot read the file: " + std::strerror(err), textio::kInputStatus);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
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
  for (std::size_t c = 0; c < names.size(); ++c) column.emplace(std::string(names[c]), static_cast<int>(c));
  const char* place = o.geocentric ? "radius" : "height";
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
    if (f.size() < names.size())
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
    double radius = h, colat = 90.0 - lat;
    if (!o.geocentric) {
      const std::string problem = zavik::geodetic_height_problem(lat, h);
      if (!problem.empty()) fail(zavik::line_message(path, at, problem), textio::kInputStatus);
      const zavik::Geocentric g = zavik::geodetic_to_geocentric(lat, lon, h);
      radius = g.radius_km;
      colat = g.colat_deg;
      // From the geodetic frame to the geocentric one (the inverse rotation
      // of zavik point's output); a missing X or Z leaves both missing.
      const double xg = x * g.cos_delta - z * g.sin_delta, zg = z * g.cos_delta + x * g.sin_delta;
      x = xg;
      z = zg;
    }
    if (!(radius > 0.0)) fail(zavik::line_message(path, at, "radius is not above 0 km"), textio::kInputStatus);
    zavik::FitData& d = out.data;
    d.mjd.push_back(mjd);
    d.radius_km.push_back(radius);
    d.colat_deg.push_back(colat);
    d.lon_deg.push_back(lon);
    d.x.push_back(x);
    d.y.push_back(y);
    d.z.push_back(z);
    d.f.push_back(fv);
    // A missing standard deviation is 1 nT.
    auto sigma = [&](int c, const char* name) {
      const double v = number(c, name);
      return std::isnan(v) ? 1.0 : v;
    };
    d.sx.push_back(sigma(sx, "sX"));
    d.sy.push_back(sigma(sy, "sY"));
    d.sz.push_back(sigma(sz, "sZ"));
    d.sf.push_back(sigma(sf, "sF"));
    out.time_text.emplace_back(f[static_cast<std::size_t>(column["time"])]);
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
  zavik::FitData& d = records.data;
  if (d.mjd.empty()) fail("no records with data in the span", textio::kInputStatus);
  if (f.knots.empty()) {
    if (o.span.empty()) {
      t0 = *std::min_element(d.mjd.begin(), d.mjd.end());
      t1 = *std::max_element(d.mjd.begin(), d.mjd.end());
      if (!(t1 > t0)) t1 = t0 + 1.0;
    }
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
  f.progress = [&](int iteration, double misfit) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!terminal || seconds < 1.0) return;
    std::fprintf(stderr, "\rzavik fit: iteration %d, weighted misfit %s   ", iteration,
                 misfit >= 0.0 ? textio::free_real(misfit).c_str() : "-");
    std::fflush(stderr);
    shown = true;
  };
  textio::FileReplacement shc(o.output);
  if (!shc.ok()) fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  std::unique_ptr<Output> residual_file;
  if (!o.residuals.empty()) residual_file = std::make_unique<Output>(o.residuals);

  const zavik::FitResult r = zavik::fit_model(d, f);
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
  if (!shc.write(zavik::shc_text(r.model, comment)))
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
  return textio::finish_program();
}

}  // namespace cli
