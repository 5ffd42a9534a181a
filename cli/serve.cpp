#include "serve.h"

#include <algorithm>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "grid.h"
#include "point_output.h"
#include "records.h"
#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/writer.h"
#include "web_assets.h"
#include "workers/workers.h"
#include "zavik/coords/batch.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/geoid.h"
#include "zavik/core/heights.h"
#include "zavik/core/time_text.h"
#include "zavik/model/catalogue.h"
#include "zavik/synthesis/elements.h"

namespace cli {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A request that cannot be answered: its status and the message the
// caller reads, naming the parameter at fault. Never a stack, never a path.
struct ApiError {
  int status;
  std::string message;
};

[[noreturn]] void refuse(const std::string& message, int status = 400) { throw ApiError{status, message}; }

// The HTTP status of a library error, by its kind: the request's fault,
// what this server lacks, or the server's own fault.
int http_status(const zavik::Error& e) {
  switch (e.kind()) {
    case zavik::Error::kInput:
    case zavik::Error::kSpan: return 400;
    case zavik::Error::kResource: return 503;
    case zavik::Error::kInternal: return 500;
  }
  return 500;
}

// A parameter's text as a message shows it: quoted, printable, cut short.
std::string shown(const std::string& text) { return textio::quoted(text); }

// ---------------------------------------------------------------------------
// The models served: loaded once at the start, each with the engines of a
// point's elements and their rates (inside the span, and extrapolated
// linearly beyond it when a caller asks).

struct Served {
  zavik::CatalogueEntry entry;
  zavik::Model model;
  zavik::CatalogueSummary summary;
  ColumnEngines engines, extrapolating;
};

Columns rate_columns() {
  Columns c;
  c.rates = true;
  c.csv = true;
  return c;
}

class ServedModels {
 public:
  ServedModels(const std::vector<std::string>& wanted, const std::string& default_name) {
    folders_ = catalogue_folders_of_toolkit();
    std::vector<std::string> names = wanted;
    if (names.empty())
      for (const auto& e : zavik::list_catalogue(folders_)) names.push_back(e.name);
    for (const auto& name : names) {
      if (!zavik::valid_model_name(name)) fail("--models: " + textio::quoted(name) + " is not a model name", 2);
      zavik::CatalogueEntry e;
      if (!zavik::find_catalogue_entry(folders_, name, e))
        fail("--models: no model " + textio::quoted(name) + " in the catalogue (zavik models lists them)", 2);
      auto s = std::make_unique<Served>();
      s->entry = e;
      try {
        s->model = zavik::load_catalogue_entry(e, folders_);
      } catch (const zavik::Error& err) {
        fail("--models: " + e.name + ": " + err.what(), err.status());
      }
      s->summary = zavik::summarize_model(s->model);
      const Columns c = rate_columns();
      s->engines = ColumnEngines(s->model, c, -1);
      s->extrapolating = ColumnEngines(s->model, c, -1, zavik::Extrapolation::kLinear);
      order_.push_back(e.name);
      by_name_[e.name] = std::move(s);
    }
    if (order_.empty()) fail("serve: the catalogue holds no model", 2);
    default_ = by_name_.count(default_name) ? default_name : order_.front();
  }

  // The model a request names (empty: the default one). Names only: a
  // path, a sum or anything else not served is refused.
  const Served& get(const std::string& name) const {
    if (name.empty()) return *by_name_.at(default_);
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = zavik::valid_model_name(lower) ? by_name_.find(lower) : by_name_.end();
    if (it == by_name_.end())
      refuse("model: " + shown(name) + " is not a model this server serves (see /api/v1/models)");
    return *it->second;
  }
  const std::vector<std::string>& names() const { return order_; }
  const std::string& default_name() const { return default_; }

 private:
  static std::vector<std::string> catalogue_folders_of_toolkit() { return model_folders(); }

  std::vector<std::string> folders_, order_;
  std::map<std::string, std::unique_ptr<Served>> by_name_;
  std::string default_;
};

// ---------------------------------------------------------------------------
// Parameters.

struct Limits {
  std::size_t max_body, max_points, max_times, max_grid, max_grid_json;
  double time_limit;
};

// A parameter's text, empty when left out.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

double number_param(const httplib::Request& req, const char* name, double fallback) {
  const std::string text = param(req, name);
  if (text.empty()) return fallback;
  double v = 0;
  if (!textio::parse_real(text, v) || !std::isfinite(v)) refuse(std::string(name) + ": " + shown(text) + " is not a number");
  return v;
}

double angle_param(const httplib::Request& req, const char* name, bool latitude) {
  const std::string text = param(req, name);
  if (text.empty()) refuse(std::string(name) + " is missing");
  double v = 0;
  std::string why;
  if (!zavik::parse_angle(text, latitude, v, why)) refuse(std::string(name) + ": " + why);
  if (!std::isfinite(v)) refuse(std::string(name) + ": " + shown(text) + " is not a finite number");
  if (latitude ? !(v >= -90.0 && v <= 90.0) : !(std::isfinite(v) && std::fabs(v) <= 1e6))
    refuse(std::string(name) + ": " + shown(text) + (latitude ? " is outside -90 to 90" : " is not a longitude"));
  return v;
}

// Heights in km above the ellipsoid from height (in height_unit: km, m or
// ft) and height_reference.
struct Height {
  double km = 0, given = 0;  // km: the given height in km, above the reference
  std::string unit = "km";
  zavik::HeightUnit in = zavik::HeightUnit::kKm;  // unit, parsed
  bool msl = false;                               // above mean sea level (the EGM96 geoid)
  // km above the ellipsoid at a place: above mean sea level, the geoid's
  // undulation there added (h = H + N).
  double ellipsoid_km(double lat, double lon) const { return msl ? km + undulation_m(lat, lon) / 1000.0 : km; }
  double undulation_m(double lat, double lon) const { return msl ? zavik::geoid_undulation_m(lat, lon) : 0.0; }
};

Height height_param(const httplib::Request& req) {
  Height h;
  const std::string unit = param(req, "height_unit");
  if (!unit.empty()) h.unit = unit;
  if (!zavik::parse_height_unit(h.unit, h.in)) refuse("height_unit: " + shown(unit) + " is not km, m or ft");
  const std::string reference = param(req, "height_reference");
  if (!reference.empty() && reference != "ellipsoid") {
    if (reference != "msl") refuse("height_reference: " + shown(reference) + " is not ellipsoid or msl");
    const std::string problem = zavik::geoid_problem();
    if (!problem.empty()) refuse("height_reference: " + problem, 503);
    h.msl = true;
  }
  h.given = number_param(req, "height", 0.0);
  h.km = zavik::height_to_km(h.given, h.in);
  if (!(h.km >= -1000.0 && h.km <= 1e6)) refuse("height: " + shown(param(req, "height")) + " is outside -1000 to 1000000 km");
  return h;
}

// A date: an ISO date or date-time, a decimal year, or "now"; now when left out.
double date_param(const httplib::Request& req, const char* name, const char* fallback = "now") {
  std::string text = param(req, name);
  if (text.empty()) text = fallback;
  double mjd = 0;
  std::string why;
  if (!zavik::parse_time(text, false, mjd, why)) refuse(std::string(name) + ": " + why);
  return mjd;
}

enum class Format { kJson, kCsv, kNetcdf, kPng };

Format format_param(const httplib::Request& req, bool grid) {
  const std::string f = param(req, "format");
  if (f.empty() || f == "json") return Format::kJson;
  if (f == "csv" && !grid) return Format::kCsv;
  if (grid && f == "netcdf") return Format::kNetcdf;
  if (grid && f == "png") return Format::kPng;
  refuse("format: " + shown(f) + (grid ? " is not json, netcdf or png" : " is not json or csv"));
}

bool extrapolate_param(const httplib::Request& req) {
  const std::string e = param(req, "extrapolate");
  if (e.empty() || e == "false" || e == "no") return false;
  if (e == "true" || e == "yes" || e == "linear") return true;
  refuse("extrapolate: " + shown(e) + " is not true or false");
}

// ---------------------------------------------------------------------------
// What the answers say.

json model_json(const Served& s) {
  json j = {{"name", s.entry.name}, {"kind", s.entry.kind}, {"nmin", s.summary.nmin}, {"nmax", s.summary.nmax}};
  if (s.summary.timeless)
    j["span"] = nullptr;
  else
    // Calendar years and dates, each inside the span, so that they can be fed back.
    j["span"] = {{"start", zavik::span_date_text(s.summary.start_mjd, true)},
                 {"end", zavik::span_date_text(s.summary.end_mjd, false)},
                 {"start_year", zavik::span_year(s.summary.start_mjd, true)},
                 {"end_year", zavik::span_year(s.summary.end_mjd, false)}};
  j["expired"] = s.summary.expired(zavik::now_mjd());
  return j;
}

// The rows of a block of records: X .. I and dX .. dI.
constexpr int kColumns = 14;
const char* column_name(int k) {
  static const char* names[kColumns] = {"X", "Y", "Z", "H", "F", "D", "I", "dX", "dY", "dZ", "dH", "dF", "dD", "dI"};
  return names[k];
}
std::string column_unit(int k) { return zavik::element_units(zavik::kFieldElements[k % 7], k >= 7 ? 1 : 0); }

json units_json() {
  json u = json::object();
  for (int k = 0; k < kColumns; ++k) u[column_name(k)] = column_unit(k);
  return u;
}

// The values of a record as zavik point --rates --csv writes them: nT to
// 3 decimals, degrees to 5.
void append_csv_values(std::string& text, const double* v) {
  for (int k = 0; k < kColumns; ++k) {
    text += ',';
    append_fixed(text, v[k], zavik::kFieldElements[k % 7].angle ? 5 : 3);
  }
  text += '\n';
}

// The height as given, and, above mean sea level, the geoid's undulation
// at the place and the height above the ellipsoid it gives.
json height_json(const Height& h, double lat = std::nan(""), double lon = std::nan("")) {
  json j = {{"value", h.given}, {"unit", h.unit}, {"reference", h.msl ? "msl" : "ellipsoid"}, {"km", h.km}};
  if (h.msl && std::isfinite(lat)) {
    j["geoid_undulation_m"] = h.undulation_m(lat, lon);
    j["ellipsoid_km"] = h.ellipsoid_km(lat, lon);
  }
  return j;
}

// The columns of the CSV answers: zavik point --rates --csv's, with the
// height's reference.
Columns csv_columns(const Height& h) {
  Columns c = rate_columns();
  c.msl = h.msl;
  return c;
}

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Whether a time is outside the model's span (a static model has none).
bool outside_span(const Served& s, double mjd) {
  return !s.summary.timeless && !(mjd >= s.summary.start_mjd && mjd <= s.summary.end_mjd);
}

std::string span_text(const Served& s) {
  return zavik::span_date_text(s.summary.start_mjd, true) + " to " + zavik::span_date_text(s.summary.end_mjd, false);
}

// Refuses a time outside the span unless the caller asked to extrapolate;
// the warning of an extrapolated answer otherwise.
void check_span(const Served& s, double mjd, bool extrapolate, const char* name, json& warnings) {
  if (!outside_span(s, mjd)) return;
  if (!extrapolate)
    refuse(std::string(name) + ": " + zavik::date_text(mjd) + " is outside the span of " + s.entry.name + " (" +
           span_text(s) + "); extrapolate=true extends the model linearly from the nearer end, with a warning");
  warnings.push_back(std::string(name) + " " + zavik::date_text(mjd) + " is outside the span of " + s.entry.name +
                     " (" + span_text(s) + "): the values are extrapolated linearly from its end, not the model's");
}

// An evaluator over a served model's engines, on the request's own thread.
Evaluator evaluator_for(const Served& s, bool extrapolate) {
  return Evaluator(extrapolate ? s.extrapolating : s.engines, rate_columns(), 1);
}

// The place of record r of a block, or the reason it is refused.
void place_record(Block& b, std::size_t r, double mjd, double lat, double lon, double height_km) {
  b.mjd[r] = mjd;
  std::string why;
  if (!place(rate_columns(), b, r, lat, lon, height_km, why)) refuse(why);
}

// Evaluates a block; an engine's refusal (a CommandError from the shared
// evaluator) becomes the request's.
void evaluate_block(Evaluator& ev, const Block& b, const std::function<std::string(std::size_t)>& where) {
  try {
    ev.evaluate(b, where);
  } catch (const CommandError& e) {
    refuse(e.what());
  }
}

class Deadline {
 public:
  explicit Deadline(double seconds) : end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))), seconds_(seconds) {}
  void check() const {
    if (Clock::now() > end_)
      refuse("the request took longer than the limit of " + textio::free_real(seconds_) + " s", 503);
  }

 private:
  Clock::time_point end_;
  double seconds_;
};

// ---------------------------------------------------------------------------
// The endpoints.

struct Answer {
  std::string body, type = "application/json";
};

Answer json_answer(const json& j) { return {j.dump(), "application/json"}; }

Answer field(const ServedModels& models, const httplib::Request& req) {
  const Served& s = models.get(param(req, "model"));
  const double lat = angle_param(req, "latitude", true), lon = angle_param(req, "longitude", false);
  const Height h = height_param(req);
  const double mjd = date_param(req, "date");
  const bool extrapolate = extrapolate_param(req);
  const Format format = format_param(req, false);
  json warnings = json::array();
  check_span(s, mjd, extrapolate, "date", warnings);
  Block b;
  b.resize(1);
  place_record(b, 0, mjd, lat, lon, h.ellipsoid_km(lat, lon));
  Evaluator ev = evaluator_for(s, extrapolate);
  evaluate_block(ev, b, [](std::size_t) { return std::string("the place"); });
  double v[kColumns];
  ev.values(b, 0, v);
  for (double x : v)
    if (!std::isfinite(x)) refuse("an element is not a finite number there (a rate is undefined where H = 0)");
  if (format == Format::kCsv) {
    std::string text = header_line(csv_columns(h));
    // The record as given (as zavik point echoes it), each field checked
    // above: a date, a decimal year or plain numbers.
    auto echo = [&](const char* name, double value) {
      const std::string t = param(req, name);
      double v = 0;
      return !t.empty() && textio::parse_real(t, v) ? t : textio::free_real(value);
    };
    const std::string date = param(req, "date");
    text += (date.empty() || date == "now" ? zavik::date_text(mjd) : date) + "," + echo("latitude", lat) + "," +
            echo("longitude", lon) + "," + (param(req, "height").empty() ? std::string("0")
                                   : h.unit == "km" ? echo("height", h.km) : textio::free_real(h.km));
    append_csv_values(text, v);
    return {text, "text/csv"};
  }
  json j = {{"model", model_json(s)},
            {"latitude", lat},
            {"longitude", lon},
            {"height", height_json(h, lat, lon)},
            {"date", zavik::date_text(mjd)},
            {"decimal_year", zavik::calendar_year_from_mjd(mjd)}};
  for (int k = 0; k < kColumns; ++k) j[column_name(k)] = {{"value", number(v[k])}, {"unit", column_unit(k)}};
  // Where a compass is unreliable (H: column 3), and the grid variation of
  // polar navigation (D: column 5), as the WMM's report defines them.
  const zavik::CompassZone zone = zavik::compass_zone(v[3]);
  j["zone"] = zavik::compass_zone_name(zone);
  j["grid_variation"] = {{"value", number(zavik::grid_variation(v[5], lat, lon))}, {"unit", "degrees"}};
  if (zone != zavik::CompassZone::kNone)
    warnings.push_back(std::string("the place is in the ") + zavik::compass_zone_name(zone) + " zone (H below " +
                       (zone == zavik::CompassZone::kBlackout ? "2000" : "6000") +
                       " nT), where a compass is unreliable: D is no heading there");
  j["warnings"] = warnings;
  return json_answer(j);
}

Answer series(const ServedModels& models, const httplib::Request& req, const Limits& limits) {
  const Deadline deadline(limits.time_limit);
  const Served& s = models.get(param(req, "model"));
  const double lat = angle_param(req, "latitude", true), lon = angle_param(req, "longitude", false);
  const Height h = height_param(req);
  const bool extrapolate = extrapolate_param(req);
  const Format format = format_param(req, false);
  std::string from = param(req, "start"), to = param(req, "end"), step_text = param(req, "step");
  if (s.summary.timeless && (from.empty() || to.empty())) refuse("start and end: a static model has no span to default to");
  if (from.empty()) from = textio::free_real(zavik::span_year(s.summary.start_mjd, true));
  if (step_text.empty()) step_text = "1";
  zavik::SeriesStep step;
  if (!zavik::parse_series_step(step_text, step))
    refuse("step: " + shown(step_text) + " is not a step (years, or N followed by m or d)");
  zavik::SeriesTimes times;
  std::string why;
  if (!times.start(from, false, step, why)) refuse("start: " + why);
  double t1 = 0;
  if (to.empty())
    t1 = s.summary.end_mjd;
  else if (!zavik::parse_time(to, false, t1, why))
    refuse("end: " + why);
  if (!(t1 >= times.first())) refuse("end is before start");
  json warnings = json::array();
  check_span(s, times.first(), extrapolate, "start", warnings);
  check_span(s, t1, extrapolate, "end", warnings);
  long count = 0;
  if (!times.count(t1, static_cast<long>(limits.max_times), count, why)) {
    if (why.find("more than") != std::string::npos)
      refuse("the series has more than the cap of " + std::to_string(limits.max_times) + " times", 413);
    refuse("step: " + why);
  }
  Block b;
  b.resize(static_cast<std::size_t>(count));
  std::vector<std::string> texts(static_cast<std::size_t>(count));
  for (long k = 0; k < count; ++k) {
    double t = 0;
    times.at(k, t, texts[static_cast<std::size_t>(k)]);
    place_record(b, static_cast<std::size_t>(k), t, lat, lon, h.ellipsoid_km(lat, lon));
    if ((k & 4095) == 4095) deadline.check();
  }
  Evaluator ev = evaluator_for(s, extrapolate);
  evaluate_block(ev, b, [&](std::size_t r) { return "time " + texts[std::min(r, texts.size() - 1)]; });
  deadline.check();
  std::vector<double> v(static_cast<std::size_t>(count) * kColumns);
  for (std::size_t r = 0; r < b.size(); ++r) ev.values(b, r, &v[r * kColumns]);
  if (format == Format::kCsv) {
    // As zavik series --rates --csv writes it.
    std::string text = header_line(csv_columns(h));
    const std::string where = "," + textio::free_real(lat) + "," + textio::free_real(lon) + "," + textio::free_real(h.km);
    for (std::size_t r = 0; r < b.size(); ++r) {
      text += texts[r] + where;
      append_csv_values(text, &v[r * kColumns]);
    }
    return {text, "text/csv"};
  }
  json j = {{"model", model_json(s)},
            {"latitude", lat},
            {"longitude", lon},
            {"height", height_json(h, lat, lon)},
            {"units", units_json()},
            {"date", texts}};
  std::vector<double> years(b.size());
  for (std::size_t r = 0; r < b.size(); ++r) years[r] = zavik::calendar_year_from_mjd(b.mjd[r]);
  j["decimal_year"] = years;
  for (int k = 0; k < kColumns; ++k) {
    json col = json::array();
    for (std::size_t r = 0; r < b.size(); ++r) col.push_back(number(v[r * kColumns + k]));
    j[column_name(k)] = std::move(col);
  }
  j["warnings"] = warnings;
  return json_answer(j);
}

// POST points: records as CSV (TIME,LAT,LON[,HEIGHT] lines, as zavik point
// reads them; answered as zavik point --rates --csv writes them) or JSON
// ({"records": [{"date", "latitude", "longitude", "height"}, ...]} or the
// list alone; answered with the elements added to each record).
// The records of a CSV body, as zavik point --rates --csv reads and writes them.
Answer csv_points(const httplib::Request& req, const Limits& limits, const Deadline& deadline, Evaluator& ev,
                  bool extrapolate) {
  Block b;
  std::vector<std::string_view> lines;
  std::vector<long> numbers;
  std::string_view body = req.body;
  long line = 0;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view l = body.substr(0, end);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++line;
    lines.push_back(l);
    numbers.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  if (lines.size() > limits.max_points)
    refuse("the body has more than the cap of " + std::to_string(limits.max_points) + " records", 413);
  Failure failure;
  Columns c = rate_columns();
  if (extrapolate) c.rates = true;
  // height_unit as zavik point --height-unit takes it: of heights without a unit of their own.
  const Height unit = height_param(req);
  c.height_unit = unit.in;
  c.height_unit_stated = true;
  c.msl = unit.msl;
  // A first line of column names, as zavik point --csv writes it, places the fields.
  RecordLayout layout;
  std::string why;
  if (!take_header(c, "body", lines, numbers, layout, why)) refuse(why);
  parse_block(c, ev.engine(), "body", lines, numbers, 1, b, failure, layout);
  if (failure.line >= 0) {
    // An out-of-span record (its kind, never the words of its message) is told with the way to extrapolate.
    refuse(failure.what + (failure.kind == zavik::Error::kSpan && !extrapolate ? " (extrapolate=true extends the model)" : ""));
  }
  if (b.size() == 0) refuse("the body holds no records");
  deadline.check();
  evaluate_block(ev, b, [&](std::size_t r) { return "body, line " + std::to_string(b.line[std::min(r, b.size() - 1)]); });
  Columns written = csv_columns(unit);
  written.height_unit = unit.in;
  std::string text = header_line(written);
  std::string lines_text;
  for (std::size_t r = 0; r < b.size(); ++r) {
    double v[kColumns];
    ev.values(b, r, v);
    lines_text += b.fields[r];
    append_csv_values(lines_text, v);
  }
  return {text + lines_text, "text/csv"};
}

Answer points(const ServedModels& models, const httplib::Request& req, const Limits& limits) {
  const Deadline deadline(limits.time_limit);
  const Served& s = models.get(param(req, "model"));
  const bool extrapolate = extrapolate_param(req);
  const std::string type = req.get_header_value("Content-Type");
  const bool is_json = type.rfind("application/json", 0) == 0 ||
                       (type.empty() && !req.body.empty() && (req.body[0] == '{' || req.body[0] == '['));
  Evaluator ev = evaluator_for(s, extrapolate);
  if (!is_json) return csv_points(req, limits, deadline, ev, extrapolate);
  Block b;
  // Nesting is bounded before parsing: a record deeper than this is no
  // record, and copying or writing one a million levels deep would
  // exhaust a thread's stack.
  constexpr int kMostNesting = 32;
  {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char ch : req.body) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (ch == '\\') escaped = true;
        else if (ch == '"') in_string = false;
      } else if (ch == '"') {
        in_string = true;
      } else if (ch == '[' || ch == '{') {
        if (++depth > kMostNesting) refuse("body: JSON nested deeper than " + std::to_string(kMostNesting) + " levels");
      } else if (ch == ']' || ch == '}') {
        --depth;
      }
    }
  }
  json in;
  try {
    in = json::parse(req.body);
  } catch (const json::exception&) {
    refuse("body: not JSON");
  }
  const json* records = &in;
  if (in.is_object()) {
    if (!in.contains("records")) refuse("body: a JSON object needs \"records\"");
    records = &in["records"];
  }
  if (!records->is_array()) refuse("body: records must be a list");
  if (records->size() > limits.max_points)
    refuse("the body has more than the cap of " + std::to_string(limits.max_points) + " records", 413);
  if (records->empty()) refuse("the body holds no records");
  const Height unit = height_param(req);  // height_unit applies to every record
  b.resize(records->size());
  json warnings = json::array();
  bool warned = false;
  for (std::size_t r = 0; r < records->size(); ++r) {
    const json& rec = (*records)[r];
    const std::string at = "record " + std::to_string(r + 1) + ": ";
    if (!rec.is_object()) refuse(at + "not an object");
    auto angle = [&](const char* name, bool latitude) {
      if (!rec.contains(name)) refuse(at + name + " is missing");
      const json& x = rec[name];
      double v = 0;
      std::string why;
      if (x.is_number()) v = x.get<double>();
      else if (!x.is_string() || !zavik::parse_angle(x.get<std::string>(), latitude, v, why))
        refuse(at + name + ": " + (why.empty() ? "not a number" : why));
      if (latitude ? !(v >= -90.0 && v <= 90.0) : !(std::isfinite(v) && std::fabs(v) <= 1e6))
        refuse(at + name + (latitude ? " is outside -90 to 90" : " is not a longitude"));
      return v;
    };
    const double lat = angle("latitude", true), lon = angle("longitude", false);
    double height = 0;
    if (rec.contains("height")) {
      if (!rec["height"].is_number()) refuse(at + "height: not a number");
      height = zavik::height_to_km(rec["height"].get<double>(), unit.in);
      if (unit.msl) height += unit.undulation_m(lat, lon) / 1000.0;
      if (!(height >= -1000.0 && height <= 1e6)) refuse(at + "height is outside -1000 to 1000000 km");
    }
    double mjd = 0;
    if (!rec.contains("date")) refuse(at + "date is missing");
    std::string why;
    const json& d = rec["date"];
    if (d.is_number()) {
      mjd = zavik::mjd_from_calendar_year(d.get<double>());
      if (!std::isfinite(mjd) || std::fabs(d.get<double>()) > 1e5) refuse(at + "date: not a year");
    } else if (!d.is_string() || !zavik::parse_time(d.get<std::string>(), false, mjd, why)) {
      refuse(at + "date: " + (why.empty() ? "not a date" : why));
    }
    try {
      json w = json::array();
      check_span(s, mjd, extrapolate, "date", w);
      if (!w.empty() && !warned) {
        warnings.push_back("some dates are outside the span of " + s.entry.name + " (" + span_text(s) +
                           "): their values are extrapolated linearly from its end");
        warned = true;
      }
    } catch (const ApiError& e) {
      refuse(at + e.message);
    }
    try {
      place_record(b, r, mjd, lat, lon, height);
    } catch (const ApiError& e) {
      refuse(at + e.message);
    }
    if ((r & 4095) == 4095) deadline.check();
  }
  evaluate_block(ev, b, [](std::size_t r) { return "record " + std::to_string(r + 1); });
  deadline.check();
  json out = json::array();
  for (std::size_t r = 0; r < b.size(); ++r) {
    json rec = (*records)[r];
    double v[kColumns];
    ev.values(b, r, v);
    for (int k = 0; k < kColumns; ++k) rec[column_name(k)] = number(v[k]);
    out.push_back(std::move(rec));
  }
  return json_answer({{"model", model_json(s)}, {"units", units_json()}, {"records", out}, {"warnings", warnings}});
}

// The grid: computed by the grid command's own code into a private
// temporary folder, one at a time (each runs on the pool's threads).
std::mutex grid_lock;

Answer grid(const ServedModels& models, const httplib::Request& req, const Limits& limits, const Common& common) {
  const Served& s = models.get(param(req, "model"));
  const Format format = format_param(req, true);
  GridOptions o;
  const double mjd = date_param(req, "date");
  json warnings = json::array();
  check_span(s, mjd, false, "date", warnings);
  o.epoch = zavik::date_text(mjd);
  if (o.epoch.find('-') == std::string::npos) refuse("date: outside the years 0 to 9999");
  // A sphere of a radius (the core surface at 3485 km, say) or a height
  // above the ellipsoid, as zavik grid takes them.
  const Height h = height_param(req);
  const bool on_sphere = !param(req, "radius").empty();
  if (on_sphere) {
    if (!param(req, "height").empty()) refuse("radius and height exclude each other");
    o.radius = number_param(req, "radius", 0.0);
    if (!(o.radius > 0.0 && o.radius <= 1e6)) refuse("radius: " + shown(param(req, "radius")) + " is not above 0 to 1000000 km");
    o.have_radius = true;
  } else {
    // A grid is at one height above the ellipsoid: above mean sea level each
    // node would be at a height of its own.
    if (h.msl) refuse("height_reference: a grid is at one height above the WGS84 ellipsoid; msl is for places");
    o.have_height = true;
    o.height = h.km;
  }
  o.step = number_param(req, "step", 1.0);
  if (!(o.step >= 0.01 && o.step <= 90.0)) refuse("step: " + shown(param(req, "step")) + " is not 0.01 to 90 degrees");
  const std::string region = param(req, "region");
  double w = -180, e = 180, so = -90, n = 90;
  if (!region.empty()) {
    std::string r = region;
    for (char& ch : r)
      if (ch == '/' || ch == ',') ch = ' ';
    const auto f = textio::split_fields(r, false);
    if (f.size() != 4 || !textio::parse_real(f[0], w) || !textio::parse_real(f[1], e) || !textio::parse_real(f[2], so) ||
        !textio::parse_real(f[3], n))
      refuse("region: " + shown(region) + " is not W/E/S/N in degrees");
    if (!(so >= -90.0 && n <= 90.0 && so < n && w < e && e - w <= 360.0 && w >= -360.0 && e <= 360.0))
      refuse("region: " + shown(region) + " is out of range (-90 <= S < N <= 90, W < E, at most 360 degrees of longitude)");
  }
  o.region = textio::free_real(w) + "/" + textio::free_real(e) + "/" + textio::free_real(so) + "/" + textio::free_real(n);
  const double nodes = (std::floor((e - w) / o.step + 1e-9) + 1) * (std::floor((n - so) / o.step + 1e-9) + 1);
  const std::size_t cap = format == Format::kJson ? limits.max_grid_json : limits.max_grid;
  if (!(nodes <= static_cast<double>(cap)))
    refuse("the grid has " + std::to_string(static_cast<long long>(std::min(nodes, 1e18))) + " nodes, over the cap of " + std::to_string(cap) +
               (format == Format::kJson ? " for JSON (format=netcdf allows " + std::to_string(limits.max_grid) + ")" : ""),
           413);
  std::string element = param(req, "element");
  if (element.empty()) element = "F";
  static const char* known[] = {"X", "Y", "Z", "H", "F", "D", "I", "Br"};
  bool ok = false;
  for (const char* k : known) ok = ok || element == k;
  if (!ok) refuse("element: " + shown(element) + " is not one of X, Y, Z, H, F, D, I, Br");
  o.model = &s.model;
  o.model_name = s.entry.name;
  textio::TemporaryFolder work("zavik-serve");
  if (!work.ok()) refuse("the server could not make a temporary folder", 500);
  std::string file;
  if (format == Format::kPng) {
    o.element = element;
    o.plot = file = work.path() + "/map.png";
  } else if (format == Format::kNetcdf) {
    o.output = file = work.path() + "/grid.nc";
  } else {
    o.output = file = work.path() + "/grid.txt";
    o.precision = 17;
  }
  Common c = common;
  c.nmax = -1;
  {
    std::lock_guard<std::mutex> lock(grid_lock);
    try {
      make_grid(c, o);
    } catch (const CommandError& err) {
      std::string m = err.what();
      if (m.find("GMT") != std::string::npos) refuse("format=png: this server cannot draw maps (GMT is missing)", 503);
      // The grid command's option names are the parameters' here.
      for (auto [from, to] : {std::pair<const char*, const char*>{"--epoch", "date"}, {"--step", "step"}, {"--region", "region"}})
        if (m.rfind(from, 0) == 0) m = to + m.substr(std::strlen(from));
      if (m.find('/') != std::string::npos && m.find(work.path()) != std::string::npos) m = "the grid could not be made";
      refuse(m);
    }
  }
  std::string bytes;
  int read_error = 0;
  if (!textio::try_read_file(file, bytes, read_error)) refuse("the grid could not be made", 500);
  if (format == Format::kPng) return {bytes, "image/png"};
  if (format == Format::kNetcdf) return {bytes, "application/x-netcdf"};
  // The text columns "lon lat X Y Z H F D I", round-trip digits, as a JSON
  // grid of the element: lat ascending, one row per latitude.
  const bool radial = element == "Br";
  const int col = radial ? 2 : static_cast<int>(std::string("XYZHFDI").find(element[0]));
  std::vector<double> lats, lons;
  std::vector<std::vector<double>> rows;
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = textio::split_fields(line, false);
    double lo = 0, la = 0, v = 0;
    textio::parse_real(f[0], lo);
    textio::parse_real(f[1], la);
    textio::parse_real(f[2 + static_cast<std::size_t>(col)], v);
    if (lats.empty() || lats.back() != la) {
      lats.push_back(la);
      rows.emplace_back();
    }
    if (lats.size() == 1) lons.push_back(lo);
    rows.back().push_back(radial ? -v : v);
  }
  const std::string unit = radial ? "nT" : column_unit(col);
  return json_answer({{"model", model_json(s)},
                      {"date", zavik::date_text(mjd)},
                      {on_sphere ? "radius" : "height", on_sphere ? json{{"value", o.radius}, {"unit", "km"}} : height_json(h)},
                      {"element", element},
                      {"unit", unit},
                      {"lat", lats},
                      {"lon", lons},
                      {"values", rows}});
}

Answer coords(const ServedModels& models, const httplib::Request& req) {
  const Served& s = models.get(param(req, "model"));
  const double lat = angle_param(req, "latitude", true), lon = angle_param(req, "longitude", false);
  const Height h = height_param(req);
  const double mjd = date_param(req, "date");
  json warnings = json::array();
  check_span(s, mjd, false, "date", warnings);
  const double height_km = h.ellipsoid_km(lat, lon);
  std::string why = zavik::geodetic_height_problem(lat, height_km);
  if (!why.empty()) refuse("height: " + why);
  zavik::CoordsRequest q;
  q.apex = q.dipole = true;
  q.threads = 1;
  const zavik::Place place{lat, lon, height_km, false};
  zavik::CoordsResult r;
  try {
    r = zavik::magnetic_coordinates(s.model, std::span<const double>(&mjd, 1), std::span<const zavik::Place>(&place, 1), q);
  } catch (const zavik::RecordError& e) {
    refuse(e.reason(), http_status(e));
  }
  return json_answer({{"model", model_json(s)},
                      {"latitude", lat},
                      {"longitude", lon},
                      {"height", height_json(h, lat, lon)},
                      {"date", zavik::date_text(mjd)},
                      {"qd_latitude", number(r.qd_lat[0])},
                      {"qd_longitude", number(r.qd_lon[0])},
                      {"modified_apex_latitude", number(r.ma_lat[0])},
                      {"apex_longitude", number(r.qd_lon[0])},
                      {"apex_height", number(r.apex_height[0])},
                      {"mlt", number(r.mlt[0])},
                      {"dipole_latitude", number(r.mlat[0])},
                      {"dipole_longitude", number(r.mlon[0])},
                      {"units",
                       {{"qd_latitude", "degrees"},
                        {"qd_longitude", "degrees"},
                        {"modified_apex_latitude", "degrees"},
                        {"apex_longitude", "degrees"},
                        {"apex_height", "km"},
                        {"mlt", "hours"},
                        {"dipole_latitude", "degrees"},
                        {"dipole_longitude", "degrees"}}},
                      {"warnings", warnings}});
}

Answer model_list(const ServedModels& models) {
  json list = json::array();
  for (const auto& name : models.names()) {
    const Served& s = models.get(name);
    json j = model_json(s);
    j["description"] = s.entry.description;
    j["source"] = s.entry.source;
    j["licence"] = s.entry.licence;
    j["default"] = name == models.default_name();
    list.push_back(j);
  }
  return json_answer({{"models", list}, {"default", models.default_name()}});
}

// ---------------------------------------------------------------------------
// Connections: a fixed set of threads, each serving one connection at a
// time, and a bounded queue of connections waiting for one. A connection
// beyond the queue goes to a few threads of their own kind that answer it
// 503 with "Connection: close" (a client then closes; one that does not is
// dropped after the read timeout), so that a flood is told to come back
// rather than left to time out, and the queue never grows without bound.

thread_local bool overflow_thread = false;

class ConnectionQueue : public httplib::TaskQueue {
 public:
  static constexpr int kOverflowThreads = 4;

  ConnectionQueue(int threads, int max_waiting)
      : max_waiting_(static_cast<std::size_t>(max_waiting)) {
    // As many threads as the process may start (an address-space limit
    // may allow fewer than asked): idle from the start, so that a
    // connection that comes before a thread has begun to wait is queued.
    std::lock_guard<std::mutex> lock(m_);
    for (int i = 0; i < threads + kOverflowThreads; ++i) {
      const bool overflow = i >= threads;
      try {
        workers_.emplace_back([this, overflow] { work(overflow); });
      } catch (const std::system_error&) {
        if (!overflow && i > 0) {
          i = threads - 1;  // on to the overflow threads
          continue;
        }
        if (i == 0) throw;
        break;
      }
      if (overflow) ++overflow_threads_;
      else ++idle_;
    }
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (jobs_.size() < idle_ + max_waiting_ || overflow_threads_ == 0)
        jobs_.push_back(std::move(fn));
      else
        overflow_jobs_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work(bool overflow) {
    overflow_thread = overflow;
    auto& mine = overflow ? overflow_jobs_ : jobs_;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !mine.empty() || stopping_; });
      if (mine.empty()) return;
      std::function<void()> fn = std::move(mine.front());
      mine.pop_front();
      if (!overflow) --idle_;
      lock.unlock();
      fn();
      lock.lock();
      if (!overflow) ++idle_;
    }
  }

  std::size_t max_waiting_, idle_ = 0, overflow_threads_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_, overflow_jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

// ---------------------------------------------------------------------------
// Request logging: one line per request (time, client, method, path, status,
// bytes, milliseconds), with the query's parameters but never a body.

thread_local Clock::time_point request_start;
std::mutex log_lock;

void log_request(const httplib::Request& req, const httplib::Response& res) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - request_start).count();
  std::string query;
  for (const auto& [k, v] : req.params) {
    query += query.empty() ? "?" : "&";
    query += k + "=" + v;
  }
  std::string target = textio::printable(req.path + query);
  if (target.size() > 200) target = target.substr(0, 200) + "...";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char line[512];
  std::snprintf(line, sizeof line, "%s %s %s %s %d %zu %.2fms\n", when, req.remote_addr.c_str(), req.method.c_str(),
                target.c_str(), res.status, res.body.size(), ms);
  std::lock_guard<std::mutex> lock(log_lock);
  std::fputs(line, stderr);
}

void send(httplib::Response& res, int status, const Answer& a) {
  res.status = status;
  res.set_content(a.body, a.type.c_str());
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", message}}.dump(), "application/json");
}

// Blocks the signals that end the server in this thread and every thread it
// starts; the one that waits for them is the only one to see them.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int run_serve(const Common& common, const ServeOptions& o) {
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const ServedModels models(o.models, kDefaultModel);
  const Limits limits{o.max_body, o.max_points, o.max_times, o.max_grid, o.max_grid_json, o.time_limit};
  const int threads = o.threads > 0 ? o.threads : std::max(256, 4 * zavik_30::worker_count());

  httplib::Server server;
  server.new_task_queue = [threads, &o] { return new ConnectionQueue(threads, o.max_waiting); };
  server.set_payload_max_length(o.max_body);
  server.set_read_timeout(o.read_timeout, 0);
  server.set_write_timeout(o.read_timeout, 0);
  server.set_keep_alive_timeout(o.read_timeout);
  server.set_keep_alive_max_count(10000);
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    request_start = Clock::now();
    if (!overflow_thread) return httplib::Server::HandlerResponse::Unhandled;
    send_error(res, 503, "the server is busy: try again later");
    res.set_header("Connection", "close");
    res.set_header("Retry-After", "1");
    return httplib::Server::HandlerResponse::Handled;
  });
  if (o.log) server.set_logger(log_request);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_error(res, 500, "internal error");
  });
  // Statuses the library sets by itself (an unknown path, a body over the
  // cap, a malformed request) get a JSON message too.
  server.set_error_handler([max_body = o.max_body](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404)
      send_error(res, 404, "no such path: " + textio::printable(req.path.substr(0, 200)));
    else if (res.status == 413)
      send_error(res, 413, "the body is over the cap of " + std::to_string(max_body) + " bytes");
    else if (res.status == 414)
      send_error(res, 414, "the request's address is too long");
    else
      send_error(res, res.status, "the request could not be read");
  });

  // Every endpoint: its answer, or the status and message of its refusal.
  // A parameter it does not take (a misspelt one above all) is refused
  // with the list of those it takes, never passed over.
  auto endpoint = [](std::vector<std::string> accepted, std::function<Answer(const httplib::Request&)> f) {
    return [accepted = std::move(accepted), f = std::move(f)](const httplib::Request& req, httplib::Response& res) {
      try {
        for (const auto& [name, value] : req.params)
          if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            std::string list;
            for (const auto& a : accepted) list += (list.empty() ? "" : ", ") + a;
            refuse("unknown parameter " + shown(name) + "; " +
                   (accepted.empty() ? std::string("this endpoint takes none") : "accepted: " + list));
          }
        send(res, 200, f(req));
      } catch (const ApiError& e) {
        send_error(res, e.status, e.message);
      } catch (const std::bad_alloc&) {
        send_error(res, 503, "out of memory for this request");
      } catch (const zavik::Error& e) {
        send_error(res, http_status(e), e.kind() == zavik::Error::kInternal ? "internal error" : e.what());
      }
      res.set_header("Cache-Control", "no-store");
    };
  };
  const std::vector<std::string> height_params = {"height", "height_unit", "height_reference"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  server.Get("/api/v1/field",
             endpoint(with({"model", "date", "latitude", "longitude", "format", "extrapolate"}, height_params),
                      [&](const httplib::Request& r) { return field(models, r); }));
  server.Get("/api/v1/series",
             endpoint(with({"model", "latitude", "longitude", "start", "end", "step", "format", "extrapolate"}, height_params),
                      [&](const httplib::Request& r) { return series(models, r, limits); }));
  server.Post("/api/v1/points", endpoint({"model", "extrapolate", "height_unit", "height_reference"},
                                         [&](const httplib::Request& r) { return points(models, r, limits); }));
  server.Get("/api/v1/grid",
             endpoint(with({"model", "date", "radius", "step", "region", "element", "format"}, height_params),
                      [&](const httplib::Request& r) { return grid(models, r, limits, common); }));
  server.Get("/api/v1/coords", endpoint(with({"model", "date", "latitude", "longitude"}, height_params),
                                        [&](const httplib::Request& r) { return coords(models, r); }));
  server.Get("/api/v1/models", endpoint({}, [&](const httplib::Request&) { return model_list(models); }));
  server.Get("/api/v1/health", endpoint({}, [&](const httplib::Request&) {
               return json_answer({{"status", "ok"}, {"version", ZAVIK_VERSION_TEXT}, {"models", models.names().size()}});
             }));
  // The page and its assets, all built into the program.
  server.Get(R"(/([A-Za-z0-9_.\-]*))", [](const httplib::Request& req, httplib::Response& res) {
    const WebAsset* a = find_web_asset(req.path == "/" ? "index.html" : req.path.substr(1));
    if (a == nullptr) {
      send_error(res, 404, "no such path: " + textio::printable(req.path.substr(0, 200)));
      return;
    }
    res.set_content(std::string(reinterpret_cast<const char*>(a->data), a->size), a->type);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'");
  });

  // The library listens with a backlog of 5 connections, which a burst of
  // clients overflows (their handshakes then wait a second or more for a
  // retry): the socket it makes is kept, and listened on again with a
  // backlog fit for a server once bound.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  const int port = o.port == 0 ? server.bind_to_any_port(o.host) : (server.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port < 0) fail("serve: cannot listen on " + textio::printable(o.host) + " port " + std::to_string(o.port), 2);
  if (listening >= 0) ::listen(listening, 4096);
  std::fprintf(stderr, "zavik serve: listening on http://%s:%d/ (up to %d threads; models %zu, default %s)\n",
               o.host.find(':') != std::string::npos ? ("[" + o.host + "]").c_str() : o.host.c_str(), port, threads,
               models.names().size(), models.default_name().c_str());
  std::fflush(stderr);

  // SIGTERM or SIGINT stops the listening; the requests in flight finish
  // (the task queue's shutdown waits for them) before listen returns.
  std::thread stopper([&server, ending] {
    int sig = 0;
    sigwait(&ending, &sig);
    if (sig == 0) return;
    std::fputs("zavik serve: stopping (the requests in flight finish first)\n", stderr);
    server.stop();
  });
  const bool ok = server.listen_after_bind();
  // A stop of any other kind: the stopper is woken so that it can end.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fputs("zavik serve: stopped\n", stderr);
  return ok ? 0 : 2;
}

}  // namespace cli
