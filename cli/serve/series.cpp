#include "serve/api.h"

#include <cmath>
#include <string>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/time_text.h"
#include "zavik/synthesis/elements.h"

namespace cli::api {

Answer series(const ServedModels& models, const Request& req, const Limits& limits) {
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
  zavik::PointValues ev = evaluator_for(s, extrapolate);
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

}  // namespace cli::api
