// Magnetic coordinates: dipoles, the Sun, field lines, QD and apex coordinates.
#include "bind/arrays.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "textio/writer.h"
#include "zavik_30/calendar.h"
#include "workers/workers.h"
#include "zavik/synthesis/design.h"
#include "zavik/synthesis/elements.h"
#include "zavik/fit/fit.h"
#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/geoid.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/grid_file.h"
#include "zavik/observatory/iaga2002.h"
#include "zavik/coords/base_vectors.h"
#include "zavik/coords/batch.h"
#include "zavik/coords/line_mapping.h"
#include "zavik/coords/qd_cache.h"
#include "zavik/coords/dipole.h"
#include "zavik/coords/field_line.h"
#include "zavik/coords/sun.h"
#include "zavik/model/catalogue.h"
#include "zavik/model/composite.h"
#include "zavik/model/model_file.h"
#include "zavik/observatory/observatory.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/spline_model.h"
#include "zavik/core/time_text.h"
#include "zavik/workflows/fit_inputs.h"
#include "zavik/workflows/observatory_products.h"
#include "zavik/workflows/observatory_run.h"

namespace zavik_bind {

namespace {

// The use of the QD tables a caller names: never, where they cost less
// than tracing, or always.
zavik::TableUse table_use(const std::string& tables) {
  if (tables == "never") return zavik::TableUse::kNever;
  if (tables == "cheaper") return zavik::TableUse::kWhereCheaper;
  if (tables == "always") return zavik::TableUse::kAlways;
  throw py::value_error("tables: never, cheaper or always");
}

// The places of records (geodetic, or geocentric latitude and radius),
// refused naming the first that is not a place.
std::vector<zavik::Place> places_of(const Array& lat, const Array& lon, const Array& height, bool geocentric) {
  const std::size_t n = static_cast<std::size_t>(lat.size());
  std::vector<zavik::Place> places(n);
  for (std::size_t i = 0; i < n; ++i) {
    places[i] = {lat.data()[i], lon.data()[i], height.data()[i], geocentric};
    if (!(places[i].lat_deg >= -90.0 && places[i].lat_deg <= 90.0) || !std::isfinite(places[i].lon_deg) ||
        !std::isfinite(places[i].height_km) || (geocentric && !(places[i].height_km > 0.0)))
      throw py::value_error("record " + std::to_string(i + 1) + ": not a place (latitude in -90..90, a finite "
                            "longitude and " + (geocentric ? "a radius above 0 km)" : "height)"));
  }
  return places;
}

// The tracing's options a Python call gives.
zavik::CoordsRequest request_of(int nmax, double height_ref, int threads, const std::string& tables) {
  zavik::CoordsRequest q;
  q.lines.nmax = nmax;
  q.lines.height_ref_km = height_ref;
  q.threads = threads;
  q.tables = table_use(tables);
  return q;
}

// The coordinates of records, the Sun, the dipole and magnetic local time.
void bind_coordinates(py::module_& m) {
  // Magnetic coordinates (zavik.coords): arrays of one length, broadcast by the Python side.
  m.def(
      "magnetic_coordinates",
      [](const zavik::Model& md, Array mjd, Array lat, Array lon, Array height, bool geocentric, bool apex,
         bool dipole, bool conjugate, bool sun, double height_ref, int nmax, int threads, const std::string& tables) {
        same_length({&mjd, &lat, &lon, &height});
        const std::size_t n = static_cast<std::size_t>(mjd.size());
        const std::vector<zavik::Place> places = places_of(lat, lon, height, geocentric);
        zavik::CoordsRequest q = request_of(nmax, height_ref, threads, tables);
        q.apex = apex;
        q.dipole = dipole;
        q.conjugate = conjugate;
        q.sun = sun;
        zavik::CoordsResult r;
        {
          py::gil_scoped_release free;
          r = zavik::magnetic_coordinates(md, std::span<const double>(mjd.data(), n), places, q);
        }
        py::dict out;
        auto put = [&](const char* k, const std::vector<double>& v) {
          if (!v.empty()) out[k] = to_array(v);
        };
        put("qd_lat", r.qd_lat);
        put("qd_lon", r.qd_lon);
        put("ma_lat", r.ma_lat);
        put("apex_height", r.apex_height);
        put("mlt", r.mlt);
        put("mlat", r.mlat);
        put("mlon", r.mlon);
        put("conj_lat", r.conj_lat);
        put("conj_lon", r.conj_lon);
        put("sun_dec", r.sun_dec);
        put("sun_ra", r.sun_ra);
        put("sun_ha", r.sun_ha);
        put("sun_az", r.sun_az);
        put("sun_zen", r.sun_zen);
        return out;
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("lat"), py::arg("lon"), py::arg("height"),
      py::arg("geocentric"), py::arg("apex"), py::arg("dipole"), py::arg("conjugate"), py::arg("sun"),
      py::arg("height_ref"), py::arg("nmax"), py::arg("threads"), py::arg("tables"),
      "Magnetic coordinates of records by field-line tracing (tables: never, where they cost less than tracing, or always, for QD and apex from tables of the mapping): a "
      "dict of arrays of what was asked.");
  m.def(
      "clear_qd_cache",
      [] {
        const std::string folder = zavik::qd_cache_folder();
        return py::make_tuple(zavik::clear_qd_cache(), folder);
      },
      "Removes the kept tables of the QD mapping (memory and cache folder): (files removed, the folder).");
  m.def(
      "sun_positions",
      [](Array mjd, Array lat, Array lon) {
        return as_tuple(map_points<7>({&mjd, &lat, &lon}, [](std::size_t i, const double* const* in, double* out) {
          const zavik::SunPosition s = zavik::sun_position(in[0][i]);
          const zavik::SunAtPlace at = zavik::sun_at_place(s, in[1][i], in[2][i]);
          out[0] = s.declination_deg;
          out[1] = s.right_ascension_deg;
          out[2] = s.subsolar_lat_deg;
          out[3] = s.subsolar_lon_deg;
          out[4] = at.hour_angle_deg;
          out[5] = at.azimuth_deg;
          out[6] = at.zenith_deg;
        }));
      },
      py::kw_only(), py::arg("mjd"), py::arg("lat"), py::arg("lon"),
      "The Sun: declination, right ascension, subsolar latitude and longitude, and hour angle, azimuth and zenith "
      "at geodetic places (degrees).");
  m.def(
      "dipole",
      [](const zavik::Model& md, double mjd) {
        const zavik::CentredDipole d = zavik::centred_dipole(md, mjd);
        const zavik::EccentricDipole e = zavik::eccentric_dipole(md, mjd);
        const zavik::DipPoles p = zavik::dip_poles(md, mjd);
        py::dict out;
        out["pole_lat"] = 90.0 - d.pole_colat_deg;
        out["pole_lon"] = d.pole_lon_deg;
        out["b0"] = d.b0;
        Array rot = empty({3, 3});
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) rot.mutable_data()[i * 3 + k] = d.rotation[i][k];
        out["rotation"] = rot;
        out["eccentric_centre_km"] = py::make_tuple(e.centre_km[0], e.centre_km[1], e.centre_km[2]);
        out["eccentric_distance_km"] = e.distance_km;
        out["dip_north"] = py::make_tuple(p.north_lat_deg, p.north_lon_deg);
        out["dip_south"] = py::make_tuple(p.south_lat_deg, p.south_lon_deg);
        return out;
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), "The dipole coordinates of a model at an epoch.");
  m.def(
      "magnetic_local_time",
      [](const zavik::Model& md, Array mjd, Array mlon) {
        // The dipole of each epoch, made again only where the epoch changes.
        std::unique_ptr<zavik::CentredDipole> d;
        double at = std::nan("");
        return map_points<1>({&mjd, &mlon}, [&](std::size_t i, const double* const* in, double* out) {
          if (!d || at != in[0][i]) {
            d = std::make_unique<zavik::CentredDipole>(zavik::centred_dipole(md, in[0][i]));
            at = in[0][i];
          }
          out[0] = zavik::magnetic_local_time(*d, in[0][i], in[1][i]);
        })[0];
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("mlon"), "Magnetic local time (hours) of magnetic longitudes.");
}

// Field lines, and places from QD coordinates.
void bind_field_lines(py::module_& m) {
  m.def(
      "base_vectors",
      [](const zavik::Model& md, Array mjd, Array lat, Array lon, Array height, bool geocentric, double height_ref,
         double step, int nmax, int threads, const std::string& tables) {
        same_length({&mjd, &lat, &lon, &height});
        const std::size_t n = static_cast<std::size_t>(mjd.size());
        const std::vector<zavik::Place> places = places_of(lat, lon, height, geocentric);
        const zavik::CoordsRequest q = request_of(nmax, height_ref, threads, tables);
        zavik::BaseVectorSet b;
        {
          py::gil_scoped_release free;
          b = zavik::base_vectors(md, std::span<const double>(mjd.data(), n), places, q, step);
        }
        const py::ssize_t rows = static_cast<py::ssize_t>(n);
        auto shaped = [rows](const std::vector<double>& v, py::ssize_t width) {
          Array a = width == 1 ? empty({rows}) : empty({rows, width});
          std::copy(v.begin(), v.end(), a.mutable_data());
          return a;
        };
        py::dict out;
        out["f1"] = shaped(b.f1, 2);
        out["f2"] = shaped(b.f2, 2);
        out["F"] = shaped(b.F, 1);
        for (auto [k, v] : {std::pair<const char*, const std::vector<double>*>{"d1", &b.d1}, {"d2", &b.d2},
                            {"d3", &b.d3}, {"e1", &b.e1}, {"e2", &b.e2}, {"e3", &b.e3}})
          out[k] = shaped(*v, 3);
        out["D"] = shaped(b.D, 1);
        out["qdlat"] = to_array(b.coords.qd_lat);
        out["qdlon"] = to_array(b.coords.qd_lon);
        out["malat"] = to_array(b.coords.ma_lat);
        out["apex_height"] = to_array(b.coords.apex_height);
        return out;
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("lat"), py::arg("lon"), py::arg("height"),
      py::arg("geocentric"), py::arg("height_ref"), py::arg("step"), py::arg("nmax"), py::arg("threads"),
      py::arg("tables"),
      "The quasi-dipole and modified-apex base vectors of places in their geodetic frames (east, north, up), with "
      "their QD and apex coordinates.");
  m.def(
      "trace_field_line",
      [](const zavik::Model& md, double mjd, double lat, double lon, double height, bool geocentric,
         double end_height, int nmax) {
        zavik::LineOptions o;
        o.nmax = nmax;
        const zavik::EpochField field(md, mjd, o);
        zavik::Place p;
        p.lat_deg = lat;
        p.lon_deg = lon;
        p.height_km = height;
        p.geocentric = geocentric;
        const zavik::FieldLine line = zavik::trace_field_line(field, p, end_height, o);
        const py::ssize_t n = static_cast<py::ssize_t>(line.points.size());
        Array pts = empty({n, 3});
        for (py::ssize_t i = 0; i < n; ++i)
          zavik::geodetic_of_point(line.points[static_cast<std::size_t>(i)], pts.mutable_data()[3 * i],
                                   pts.mutable_data()[3 * i + 1], pts.mutable_data()[3 * i + 2]);
        return py::make_tuple(line.ok, pts);
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("lat"), py::arg("lon"), py::arg("height"),
      py::arg("geocentric"), py::arg("end_height"), py::arg("nmax"),
      "The field line through a place, footpoint to footpoint: (closed, points as geodetic lat, lon, height).");
  m.def(
      "geodetic_of_qd",
      [](const zavik::Model& md, Array mjd, Array qdlat, Array qdlon, Array height, int nmax) {
        same_length({&mjd, &qdlat, &qdlon, &height});
        const py::ssize_t n = mjd.size();
        Array la = empty({n}), lo = empty({n});
        zavik::LineOptions o;
        o.nmax = nmax;
        std::unique_ptr<zavik::EpochField> field;
        for (py::ssize_t i = 0; i < n; ++i) {
          // Places outside the coordinates' domain are refused, as qd refuses them, naming the first.
          const double ql = qdlat.data()[i], qo = qdlon.data()[i], h = height.data()[i];
          if (!(ql >= -90.0 && ql <= 90.0))
            throw py::value_error("qdlat: " + textio::free_real(ql) + " at index " + std::to_string(i) +
                                  " is outside -90 to 90 degrees");
          if (!std::isfinite(qo))
            throw py::value_error("qdlon: not a finite number at index " + std::to_string(i));
          if (!(h >= zavik::kLowestLineHeightKm && h <= 1e5))
            throw py::value_error("height: " + textio::free_real(h) + " km at index " + std::to_string(i) +
                                  " is outside -11 to 100000 km, where field lines are traced");
          if (!field || field->mjd() != mjd.data()[i]) field = std::make_unique<zavik::EpochField>(md, mjd.data()[i], o);
          const zavik::Footpoint f = zavik::geodetic_of_qd(*field, qdlat.data()[i], qdlon.data()[i], height.data()[i], o);
          la.mutable_data()[i] = f.ok ? f.lat_deg : std::nan("");
          lo.mutable_data()[i] = f.ok ? f.lon_deg : std::nan("");
        }
        return py::make_tuple(la, lo);
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("qdlat"), py::arg("qdlon"), py::arg("height"),
      py::arg("nmax"), "Geodetic latitude and longitude of QD coordinates at geodetic heights.");
}

// Places, and fields and drifts at them, mapped along their field lines.
void bind_line_mapping(py::module_& m) {
  m.def(
      "map_to_height",
      [](const zavik::Model& md, Array mjd, Array lat, Array lon, Array height, Array new_height, double height_ref,
         bool conjugate, std::optional<Array> e_field, std::optional<Array> drift, int nmax, int threads,
         const std::string& tables) {
        same_length({&mjd, &lat, &lon, &height, &new_height});
        const std::size_t n = static_cast<std::size_t>(mjd.size());
        const std::vector<zavik::Place> places = places_of(lat, lon, height, false);
        auto vectors = [n](const std::optional<Array>& a, const char* name) {
          std::vector<double> v;
          if (!a) return v;
          if (static_cast<std::size_t>(a->size()) != 3 * n)
            throw py::value_error(std::string(name) + ": three components (east, north, up) a place");
          v.assign(a->data(), a->data() + 3 * n);
          return v;
        };
        const std::vector<double> e = vectors(e_field, "e_field"), v = vectors(drift, "drift");
        const zavik::CoordsRequest q = request_of(nmax, height_ref, threads, tables);
        zavik::MappedPlaces r;
        {
          py::gil_scoped_release free;
          r = zavik::map_to_height(md, std::span<const double>(mjd.data(), n), places,
                                   std::span<const double>(new_height.data(), n), q, conjugate, e, v);
        }
        py::dict out;
        out["lat"] = to_array(r.lat);
        out["lon"] = to_array(r.lon);
        const py::ssize_t rows = static_cast<py::ssize_t>(n);
        auto three = [rows](const std::vector<double>& x) {
          Array a = empty({rows, 3});
          std::copy(x.begin(), x.end(), a.mutable_data());
          return a;
        };
        if (!e.empty()) out["e_field"] = three(r.e_field);
        if (!v.empty()) out["drift"] = three(r.drift);
        return out;
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("lat"), py::arg("lon"), py::arg("height"),
      py::arg("new_height"), py::arg("height_ref"), py::arg("conjugate"), py::arg("e_field"), py::arg("drift"),
      py::arg("nmax"), py::arg("threads"), py::arg("tables"),
      "Places, and electric fields or drifts at them, mapped along their field lines to new heights.");
}

}  // namespace

void bind_coords(py::module_& m) {
  bind_coordinates(m);
  bind_field_lines(m);
  bind_line_mapping(m);
}

}  // namespace zavik_bind
