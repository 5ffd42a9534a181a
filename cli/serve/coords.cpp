#include "serve/api.h"

#include <cmath>
#include <string>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/time_text.h"
#include "zavik/synthesis/elements.h"
#include "zavik/coords/base_vectors.h"
#include "zavik/coords/batch.h"
#include "zavik/coords/line_mapping.h"

namespace cli::api {

namespace {

// Values as a JSON list (null where not a finite number).
json list(const std::vector<double>& values) {
  json a = json::array();
  for (double x : values) a.push_back(number(x));
  return a;
}

}  // namespace

Answer coords(const ServedModels& models, const Request& req, const Limits& limits) {
  const Deadline deadline(limits.time_limit);
  const Served& s = models.get(param(req, "model"));
  const double lat = angle_param(req, "latitude", true), lon = angle_param(req, "longitude", false);
  const Height h = height_param(req);
  const double mjd = date_param(req, "date");
  json warnings = json::array();
  check_span(s, mjd, false, "date", warnings);
  const double height_km = h.ellipsoid_km(lat, lon);
  std::string why = zavik::geodetic_height_problem(lat, height_km);
  if (!why.empty()) refuse("height: " + why);
  // The reference height of modified-apex latitudes, and the base vectors
  // when asked (base=true).
  const double height_ref = number_param(req, "height_ref", 110.0);
  if (!(height_ref >= 0.0 && height_ref <= 1e5))
    refuse("height_ref: " + shown(param(req, "height_ref")) + " is not 0 to 100000 km");
  const std::string base_text = param(req, "base");
  if (!base_text.empty() && base_text != "true" && base_text != "false")
    refuse("base: " + shown(base_text) + " is not true or false");
  zavik::CoordsRequest q;
  q.apex = q.dipole = true;
  q.lines.height_ref_km = height_ref;
  q.threads = 1;
  // A line traced near a pole takes many steps: the deadline is checked
  // between them.
  q.lines.checkpoint = [&deadline] { deadline.check(); };
  const zavik::Place place{lat, lon, height_km, false};
  zavik::CoordsResult r;
  try {
    r = zavik::magnetic_coordinates(s.model, std::span<const double>(&mjd, 1), std::span<const zavik::Place>(&place, 1), q);
  } catch (const zavik::RecordError& e) {
    refuse(e.reason(), http_status(e));
  }
  json base = nullptr;
  if (base_text == "true") {
    zavik::BaseVectorSet b;
    try {
      b = zavik::base_vectors(s.model, std::span<const double>(&mjd, 1), std::span<const zavik::Place>(&place, 1), q);
    } catch (const zavik::RecordError& e) {
      refuse(e.reason(), http_status(e));
    }
    base = {{"f1", list(b.f1)}, {"f2", list(b.f2)}, {"F", number(b.F[0])}, {"d1", list(b.d1)},
            {"d2", list(b.d2)}, {"d3", list(b.d3)}, {"e1", list(b.e1)}, {"e2", list(b.e2)},
            {"e3", list(b.e3)}, {"D", number(b.D[0])}, {"frame", "east, north, up (f1, f2: east, north)"}};
  }
  json answer = {{"model", model_json(s)},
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
                      {"height_ref", height_ref},
                      {"warnings", warnings}};
  if (!base.is_null()) answer["base_vectors"] = base;
  // The place mapped along its line (map_height=KM, and/or
  // map_conjugate=true), with an electric field or a drift
  // (e_field=E,N,U, drift=E,N,U) mapped with it.
  const std::string map_h = param(req, "map_height"), map_c = param(req, "map_conjugate");
  if (!map_c.empty() && map_c != "true" && map_c != "false")
    refuse("map_conjugate: " + shown(map_c) + " is not true or false");
  if (!map_h.empty() || map_c == "true") {
    const double to_km = map_h.empty() ? height_km : number_param(req, "map_height", height_km);
    if (!(to_km >= zavik::kLowestLineHeightKm && to_km <= 1e5))
      refuse("map_height: " + shown(map_h) + " is not -11 to 100000 km");
    auto vector_param = [&](const char* name) {
      std::vector<double> v;
      const std::string text = param(req, name);
      if (text.empty()) return v;
      std::size_t pos = 0;
      while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        double x = 0.0;
        if (!textio::parse_real(std::string_view(text).substr(pos, comma - pos), x) || !std::isfinite(x))
          refuse(std::string(name) + ": " + shown(text) + " is not three numbers E,N,U");
        v.push_back(x);
        pos = comma + 1;
      }
      if (v.size() != 3) refuse(std::string(name) + ": " + shown(text) + " is not three numbers E,N,U");
      return v;
    };
    const std::vector<double> e = vector_param("e_field"), v = vector_param("drift");
    zavik::MappedPlaces m;
    try {
      m = zavik::map_to_height(s.model, std::span<const double>(&mjd, 1), std::span<const zavik::Place>(&place, 1),
                               std::span<const double>(&to_km, 1), q, map_c == "true", e, v);
    } catch (const zavik::RecordError& err) {
      refuse(err.reason(), http_status(err));
    }
    json mapped = {{"latitude", number(m.lat[0])}, {"longitude", number(m.lon[0])}, {"height", to_km},
                   {"conjugate", map_c == "true"}};
    if (!e.empty()) mapped["e_field"] = list(m.e_field);
    if (!v.empty()) mapped["drift"] = list(m.drift);
    answer["mapped"] = mapped;
  }
  return json_answer(answer);
}

}  // namespace cli::api
