#include "serve/api.h"

#include <cmath>
#include <string>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/time_text.h"
#include "zavik/synthesis/elements.h"

namespace cli::api {

Answer field(const ServedModels& models, const Request& req) {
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
  zavik::PointValues ev = evaluator_for(s, extrapolate);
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

}  // namespace cli::api
