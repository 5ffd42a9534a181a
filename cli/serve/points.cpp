#include "serve/api.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/heights.h"
#include "zavik/core/time_text.h"

namespace cli::api {

namespace {

// POST points: records as CSV (TIME,LAT,LON[,HEIGHT] lines, as zavik point
// reads them; answered as zavik point --rates --csv writes them) or JSON
// ({"records": [{"date", "latitude", "longitude", "height"}, ...]} or the
// list alone; answered with the elements added to each record).
// The records of a CSV body, as zavik point --rates --csv reads and writes them.
Answer csv_points(const Request& req, const Limits& limits, const Deadline& deadline, zavik::PointValues& ev,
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
  // Room for every line at once: a record's own fields and at most some 16
  // characters a value, so that the answer is never copied as it grows.
  std::size_t room = text.size();
  for (std::size_t r = 0; r < b.size(); ++r) room += b.fields[r].size() + 16 * kColumns + 1;
  text.reserve(room);
  for (std::size_t r = 0; r < b.size(); ++r) {
    double v[kColumns];
    ev.values(b, r, v);
    text += b.fields[r];
    append_csv_values(text, v);
  }
  return {std::move(text), "text/csv"};
}

}  // namespace

Answer points(const ServedModels& models, const Request& req, const Limits& limits) {
  const Deadline deadline(limits.time_limit);
  const Served& s = models.get(param(req, "model"));
  const bool extrapolate = extrapolate_param(req);
  const std::string type = req.get_header_value("Content-Type");
  const bool is_json = type.rfind("application/json", 0) == 0 ||
                       (type.empty() && !req.body.empty() && (req.body[0] == '{' || req.body[0] == '['));
  zavik::PointValues ev = evaluator_for(s, extrapolate);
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

}  // namespace cli::api
