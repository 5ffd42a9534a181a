#include "serve/api.h"

#include <cmath>
#include <string>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/geoid.h"
#include "zavik/core/time_text.h"

namespace cli::api {

void refuse(const std::string& message, int status) { throw ApiError{status, message}; }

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


// A parameter's text, empty when left out.
std::string param(const Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

double number_param(const Request& req, const char* name, double fallback) {
  const std::string text = param(req, name);
  if (text.empty()) return fallback;
  double v = 0;
  if (!textio::parse_real(text, v) || !std::isfinite(v)) refuse(std::string(name) + ": " + shown(text) + " is not a number");
  return v;
}

double angle_param(const Request& req, const char* name, bool latitude) {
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


Height height_param(const Request& req) {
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

double date_param(const Request& req, const char* name, const char* fallback) {
  std::string text = param(req, name);
  if (text.empty()) text = fallback;
  double mjd = 0;
  std::string why;
  if (!zavik::parse_time(text, false, mjd, why)) refuse(std::string(name) + ": " + why);
  return mjd;
}

Format format_param(const Request& req, bool grid) {
  const std::string f = param(req, "format");
  if (f.empty() || f == "json") return Format::kJson;
  if (f == "csv" && !grid) return Format::kCsv;
  if (grid && f == "netcdf") return Format::kNetcdf;
  if (grid && f == "png") return Format::kPng;
  refuse("format: " + shown(f) + (grid ? " is not json, netcdf or png" : " is not json or csv"));
}

bool extrapolate_param(const Request& req) {
  const std::string e = param(req, "extrapolate");
  if (e.empty() || e == "false" || e == "no") return false;
  if (e == "true" || e == "yes" || e == "linear") return true;
  refuse("extrapolate: " + shown(e) + " is not true or false");
}


double Height::undulation_m(double lat, double lon) const { return msl ? zavik::geoid_undulation_m(lat, lon) : 0.0; }

}  // namespace cli::api
