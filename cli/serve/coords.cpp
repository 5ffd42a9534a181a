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

namespace cli::api {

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
    auto list = [](const std::vector<double>& v) {
      json a = json::array();
      for (double x : v) a.push_back(number(x));
      return a;
    };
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
  return json_answer(answer);
}

}  // namespace cli::api
