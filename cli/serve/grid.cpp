#include "serve/api.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "grid.h"
#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/writer.h"
#include "zavik/core/time_text.h"
#include "zavik/workflows/grid_values.h"

namespace cli::api {

namespace {

// What a grid request asks, checked before any work.
struct GridAsk {
  double mjd = 0;
  Height h;
  bool on_sphere = false;
  zavik::GridSurface surface;
  double step = 1.0, w = -180, e = 180, s = -90, n = 90;
  std::string element = "F";
  Format format = Format::kJson;
};

GridAsk grid_ask(const Served& served, const Request& req, const Limits& limits) {
  GridAsk a;
  a.format = format_param(req, true);
  a.mjd = date_param(req, "date");
  json warnings = json::array();
  check_span(served, a.mjd, false, "date", warnings);
  if (zavik::date_text(a.mjd).find('-') == std::string::npos) refuse("date: outside the years 0 to 9999");
  // A sphere of a radius (the core surface at 3485 km, say) or a height
  // above the ellipsoid, as zavik grid takes them.
  a.h = height_param(req);
  a.on_sphere = !param(req, "radius").empty();
  if (a.on_sphere) {
    if (!param(req, "height").empty()) refuse("radius and height exclude each other");
    a.surface.radius_km = number_param(req, "radius", 0.0);
    if (!(a.surface.radius_km > 0.0 && a.surface.radius_km <= 1e6))
      refuse("radius: " + shown(param(req, "radius")) + " is not above 0 to 1000000 km");
  } else {
    // A grid is at one height above the ellipsoid: above mean sea level each
    // node would be at a height of its own.
    if (a.h.msl) refuse("height_reference: a grid is at one height above the WGS84 ellipsoid; msl is for places");
    a.surface.geodetic = true;
    a.surface.height_km = a.h.km;
  }
  a.step = number_param(req, "step", 1.0);
  if (!(a.step >= 0.01 && a.step <= 90.0)) refuse("step: " + shown(param(req, "step")) + " is not 0.01 to 90 degrees");
  const std::string region = param(req, "region");
  if (!region.empty()) {
    std::string r = region;
    for (char& ch : r)
      if (ch == '/' || ch == ',') ch = ' ';
    const auto f = textio::split_fields(r, false);
    if (f.size() != 4 || !textio::parse_real(f[0], a.w) || !textio::parse_real(f[1], a.e) ||
        !textio::parse_real(f[2], a.s) || !textio::parse_real(f[3], a.n))
      refuse("region: " + shown(region) + " is not W/E/S/N in degrees");
    if (!(a.s >= -90.0 && a.n <= 90.0 && a.s < a.n && a.w < a.e && a.e - a.w <= 360.0 && a.w >= -360.0 && a.e <= 360.0))
      refuse("region: " + shown(region) + " is out of range (-90 <= S < N <= 90, W < E, at most 360 degrees of longitude)");
  }
  const double nodes =
      (std::floor((a.e - a.w) / a.step + 1e-9) + 1) * (std::floor((a.n - a.s) / a.step + 1e-9) + 1);
  const std::size_t cap = a.format == Format::kJson ? limits.max_grid_json : limits.max_grid;
  if (!(nodes <= static_cast<double>(cap)))
    refuse("the grid has " + std::to_string(static_cast<long long>(std::min(nodes, 1e18))) + " nodes, over the cap of " +
               std::to_string(cap) +
               (a.format == Format::kJson ? " for JSON (format=netcdf allows " + std::to_string(limits.max_grid) + ")" : ""),
           413);
  const std::string element = param(req, "element");
  if (!element.empty()) a.element = element;
  static const char* known[] = {"X", "Y", "Z", "H", "F", "D", "I", "Br"};
  bool ok = false;
  for (const char* k : known) ok = ok || a.element == k;
  if (!ok) refuse("element: " + shown(a.element) + " is not one of X, Y, Z, H, F, D, I, Br");
  return a;
}

std::string region_text(const GridAsk& a) {
  return textio::free_real(a.w) + "/" + textio::free_real(a.e) + "/" + textio::free_real(a.s) + "/" +
         textio::free_real(a.n);
}

// A map, drawn by zavik grid's own code (GMT, a program that reads and
// writes files) in a private temporary folder, one at a time. The
// request's faults were refused before: a failure here is the server's.
std::mutex map_lock;

Answer map_answer(const Served& served, const GridAsk& a, const Common& common) {
  GridOptions o;
  o.epoch = zavik::date_text(a.mjd);
  o.have_radius = a.on_sphere;
  o.have_height = !a.on_sphere;
  o.radius = a.surface.radius_km;
  o.height = a.surface.height_km;
  o.step = a.step;
  o.region = region_text(a);
  o.element = a.element;
  o.model = &served.model;
  o.model_name = served.entry.name;
  const char* cannot = "format=png: this server could not draw the map (GMT missing or failing, or no room for its files)";
  textio::TemporaryFolder work("zavik-serve");
  if (!work.ok()) refuse(cannot, 503);
  o.plot = work.path() + "/map.png";
  Common c = common;
  c.nmax = -1;
  std::lock_guard<std::mutex> lock(map_lock);
  try {
    make_grid(c, o);
  } catch (const CommandError&) {
    refuse(cannot, 503);
  } catch (const zavik::Error&) {
    refuse(cannot, 503);  // the map's own files: no room for them, say
  }
  std::string bytes;
  int read_error = 0;
  if (!textio::try_read_file(o.plot, bytes, read_error)) refuse(cannot, 503);
  return {bytes, "image/png"};
}

}  // namespace

// The grid: the engine's arrays, serialised as JSON (one element) or as
// the NetCDF file zavik grid writes, made in memory; a map through GMT.
Answer grid(const ServedModels& models, const Request& req, const Limits& limits, const Common& common) {
  const Served& s = models.get(param(req, "model"));
  const GridAsk a = grid_ask(s, req, limits);
  std::vector<double> lat, lon;
  if (!zavik::grid_axis(a.w, a.e, a.step, false, lon) || !zavik::grid_axis(a.s, a.n, a.step, false, lat))
    refuse("step: " + textio::free_real(a.step) + " degrees does not divide the region " + region_text(a));
  // The grid is of the epoch its answer names, to the second: the date as
  // shown, read back.
  const std::string epoch_text = zavik::date_text(a.mjd);
  double epoch = a.mjd;
  std::string why;
  if (!zavik::parse_time(epoch_text, false, epoch, why)) refuse("date: " + why);
  const zavik::GridEngine engine(s.model, zavik::Evaluation{}, epoch);
  engine.check(lat, lon, a.surface);
  if (a.format == Format::kPng) return map_answer(s, a, common);
  const Deadline deadline(limits.time_limit);
  zavik::GridRows rows(engine, lat, lon, a.surface, 0, common.threads);
  const auto values = zavik::grid_values(rows, static_cast<int>(lat.size()), [&] { deadline.check(); });
  const auto elements = zavik::grid_elements(0);
  if (a.format == Format::kNetcdf) {
    const zavik::GridAttributes attributes =
        zavik::grid_attributes(s.model, s.entry.name, epoch_text, epoch, a.surface, 0, false);
    return {zavik::netcdf_bytes(lat, lon, elements, attributes, values), "application/x-netcdf"};
  }
  // One element as a JSON grid: lat ascending, one row per latitude.
  const bool radial = a.element == "Br";
  const std::size_t col = radial ? 2 : std::string("XYZHFDI").find(a.element[0]);
  const std::size_t nlon = lon.size();
  std::vector<std::vector<double>> grid_rows(lat.size());
  for (std::size_t i = 0; i < lat.size(); ++i) {
    grid_rows[i].reserve(nlon);
    for (std::size_t j = 0; j < nlon; ++j) {
      const double v = values[col][i * nlon + j];
      grid_rows[i].push_back(radial ? -v : v);
    }
  }
  const std::string unit = radial ? "nT" : column_unit(static_cast<int>(col));
  return json_answer({{"model", model_json(s)},
                      {"date", zavik::date_text(a.mjd)},
                      {a.on_sphere ? "radius" : "height",
                       a.on_sphere ? json{{"value", a.surface.radius_km}, {"unit", "km"}} : height_json(a.h)},
                      {"element", a.element},
                      {"unit", unit},
                      {"lat", lat},
                      {"lon", lon},
                      {"values", grid_rows}});
}

}  // namespace cli::api
