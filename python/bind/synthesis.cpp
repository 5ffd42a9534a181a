// The field and its elements at points and on grids, design rows and raw syntheses.
#include "bind/arrays.h"

#include <cmath>
#include <cstring>
#include <new>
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
#include "zavik/coords/batch.h"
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

// The field at points and on grids, the geoid, the geodetic frame and the elements.
void bind_points(py::module_& m) {
  m.def("gauss", [](const zavik::Model& md, Array mjd, int nmax, int deriv, int extrapolate) {
    const auto opt = evaluation(nmax, deriv, extrapolate);
    const int top = zavik::summed_degree(md, opt);
    const py::ssize_t n = mjd.size(), ng = zavik::Model::gauss_count(top);
    Array out = empty({n, ng});
    double* o = out.mutable_data();
    const double* t = mjd.data();
    {
      py::gil_scoped_release free;
      for (py::ssize_t i = 0; i < n; ++i) zavik::gauss_coefficients(md, t[i], opt, o + i * ng);
    }
    return out;
  }, py::arg("model"), py::arg("mjd"), py::arg("nmax"), py::arg("deriv"), py::arg("extrapolate"),
        "Gauss coefficients (nT/yr^deriv) at MJD2000 days, one row per time.");

  m.def("field", [](const zavik::Model& md, Array mjd, Array radius, Array colat, Array lon, int nmax, int deriv,
                    int extrapolate, int threads) {
    same_length({&mjd, &radius, &colat, &lon});
    const py::ssize_t n = mjd.size();
    Array x = empty({n}), y = empty({n}), z = empty({n});
    {
      py::gil_scoped_release free;
      const zavik::PointEngine engine(md, evaluation(nmax, deriv, extrapolate));
      engine.evaluate({{mjd.data(), static_cast<std::size_t>(n)},
                       {radius.data(), static_cast<std::size_t>(n)},
                       {colat.data(), static_cast<std::size_t>(n)},
                       {lon.data(), static_cast<std::size_t>(n)}},
                      {{x.mutable_data(), static_cast<std::size_t>(n)},
                       {y.mutable_data(), static_cast<std::size_t>(n)},
                       {z.mutable_data(), static_cast<std::size_t>(n)}},
                      {.threads = threads});
    }
    return py::make_tuple(x, y, z);
  }, py::arg("model"), py::arg("mjd"), py::arg("radius"), py::arg("colat"), py::arg("lon"), py::arg("nmax"), py::arg("deriv"), py::arg("extrapolate"), py::arg("threads"),
        "Geocentric X, Y, Z (nT/yr^deriv) at MJD2000 days, radius (km), co-latitude and longitude (degrees).");

  m.def("geoid_undulation", [](Array lat, Array lon) {
    const std::string problem = zavik::geoid_problem();
    if (!problem.empty()) throw zavik::Error(zavik::Error::kResource, "height_reference: " + problem);
    return map_points<1>({&lat, &lon}, [](std::size_t i, const double* const* in, double* out) {
      out[0] = zavik::geoid_undulation_m(in[0][i], in[1][i]);
    })[0];
  }, py::arg("lat"), py::arg("lon"),
        "The EGM96 geoid's undulation N (m) above the WGS84 ellipsoid at geodetic places (degrees).");

  m.def("geodetic_to_geocentric", [](Array lat, Array lon, Array height) {
    return as_tuple(map_points<4>(
        {&lat, &lon, &height},
        [](std::size_t i, const double* const* in, double* out) {
          const double la = in[0][i], h = in[2][i];
          if (!(la >= -90.0 && la <= 90.0))
            throw py::value_error("lat: latitude " + std::to_string(la) + " out of range -90 to 90");
          if (const std::string why = zavik::geodetic_height_problem(la, h); !why.empty())
            throw py::value_error("height: point " + std::to_string(i + 1) + ": " + why);
          const zavik::Geocentric g = zavik::geodetic_to_geocentric(la, in[1][i], h);
          out[0] = g.radius_km;
          out[1] = g.colat_deg;
          out[2] = g.cos_delta;
          out[3] = g.sin_delta;
        },
        false));
  }, py::arg("lat"), py::arg("lon"), py::arg("height"),
        "Geocentric radius (km), co-latitude (degrees) and the rotation (cos, sin) of WGS84 geodetic places (degrees, km).");

  m.def("grid", [](const zavik::Model& md, double mjd, Array lat, Array lon, bool geodetic, double radius,
                   double height, int nmax, int deriv, int threads, bool spherical) {
    const zavik::Evaluation opt = evaluation(nmax, deriv, 0);
    const zavik::GridEngine engine(md, opt, mjd);
    std::vector<double> la(lat.data(), lat.data() + lat.size()), lo(lon.data(), lon.data() + lon.size());
    zavik::GridSurface surface;
    surface.geodetic = geodetic;
    surface.radius_km = radius;
    surface.height_km = height;
    surface.negated_xz = spherical;  // B_theta = -X, B_radius = -Z from the engine itself
    engine.check(la, lo, surface);
    const py::ssize_t nl = lat.size(), nm = lon.size();
    Array x = empty({nl, nm}), y = empty({nl, nm}), z = empty({nl, nm});
    {
      py::gil_scoped_release free;
      engine.rows(la, lo, surface, 0, static_cast<int>(nl), x.mutable_data(), y.mutable_data(), z.mutable_data(), threads);
    }
    if (spherical) return py::make_tuple(z, x, y);
    return py::make_tuple(x, y, z);
  }, py::arg("model"), py::arg("mjd"), py::arg("lat"), py::arg("lon"), py::arg("geodetic"), py::arg("radius"), py::arg("height"), py::arg("nmax"), py::arg("deriv"), py::arg("threads"), py::arg("spherical") = false,
        "X, Y, Z on a grid of latitudes and longitudes (degrees) at one epoch; with spherical, B_radius, B_theta, "
        "B_phi.");

  // The seven elements in the order of every output: (name, long name, unit).
  m.def("field_elements", []() {
    py::list out;
    for (const auto& e : zavik::kFieldElements)
      out.append(py::make_tuple(e.name, e.long_name, zavik::element_units(e)));
    return out;
  });
  // H, F, D, I (and with the rates dX, dY, dZ given, dH, dF, dD, dI) by the
  // formulas of the command's output.
  m.def("elements", [](Array x, Array y, Array z) {
    return as_tuple(map_points<4>({&x, &y, &z}, [](std::size_t k, const double* const* in, double* out) {
      const zavik::Elements e = zavik::elements(in[0][k], in[1][k], in[2][k]);
      out[0] = e.h;
      out[1] = e.f;
      out[2] = e.d;
      out[3] = e.i;
    }));
  }, py::arg("x"), py::arg("y"), py::arg("z"),
        "H, F, D, I of X, Y, Z (nT; D and I in degrees).");
  m.def("element_rates", [](Array x, Array y, Array z, Array dx, Array dy, Array dz) {
    return as_tuple(map_points<4>({&x, &y, &z, &dx, &dy, &dz}, [](std::size_t k, const double* const* in, double* out) {
      const zavik::Elements e = zavik::element_rates(in[0][k], in[1][k], in[2][k], in[3][k], in[4][k], in[5][k]);
      out[0] = e.h;
      out[1] = e.f;
      out[2] = e.d;
      out[3] = e.i;
    }));
  }, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("dx"), py::arg("dy"), py::arg("dz"),
        "The rates of H, F, D, I from the field and its rate.");
}

// Grid files' elements and attributes, raw syntheses and design rows.
void bind_grid_files(py::module_& m) {
  m.def("grid_elements", [](int deriv) {
    py::list out;
    for (const auto& e : zavik::grid_elements(deriv)) out.append(py::make_tuple(e.name, e.long_name, e.units));
    return out;
  }, py::arg("deriv"),
        "The elements of a grid file: name, long name, units.");
  m.def("grid_attributes", [](const zavik::Model& md, const std::string& path, const std::string& epoch_text,
                              double mjd, bool geodetic, double radius, double height, int deriv, bool pixel) {
    zavik::GridSurface surface;
    surface.geodetic = geodetic;
    surface.radius_km = radius;
    surface.height_km = height;
    const auto a = zavik::grid_attributes(md, path, epoch_text, mjd, surface, deriv, pixel);
    py::dict d;
    for (const auto& [k, v] : a.text) d[py::str(k)] = v;
    for (const auto& [k, v] : a.numbers) {
      if (k == "node_offset" || k == "derivative_order")
        d[py::str(k)] = static_cast<int>(v);
      else
        d[py::str(k)] = v;
    }
    return d;
  }, py::arg("model"), py::arg("path"), py::arg("epoch_text"), py::arg("mjd"), py::arg("geodetic"), py::arg("radius"), py::arg("height"), py::arg("deriv"), py::arg("pixel"),
        "A grid file's global attributes.");

  // X, Y, Z from raw Gauss coefficients (synthesis layout from degree 1, one
  // row per point or one row for all) at reference radius a_km.
  m.def("synthesize", [](Array gauss, int nmax, double a_km, Array radius, Array colat, Array lon) {
    same_length({&radius, &colat, &lon});
    const py::ssize_t n = radius.size(), ng = zavik::Model::gauss_count(nmax);
    if (gauss.ndim() != 2 || gauss.shape(1) != ng || (gauss.shape(0) != n && gauss.shape(0) != 1))
      throw zavik::Error(zavik::Error::kInternal, "internal: coefficient rows of nmax(nmax+2) entries expected");
    Array x = empty({n}), y = empty({n}), z = empty({n});
    const bool shared = gauss.shape(0) == 1;
    {
      py::gil_scoped_release free;
      for (py::ssize_t i = 0; i < n; ++i)
        zavik::synthesize_point(gauss.data() + (shared ? 0 : i * ng), nmax, a_km, radius.data()[i], colat.data()[i],
                                lon.data()[i], x.mutable_data()[i], y.mutable_data()[i], z.mutable_data()[i]);
    }
    return py::make_tuple(x, y, z);
  }, py::arg("gauss"), py::arg("nmax"), py::arg("a_km"), py::arg("radius"), py::arg("colat"), py::arg("lon"),
        "X, Y, Z from raw Gauss coefficients at reference radius a_km.");
  // The design rows dX, dY, dZ / d(g, h) of degrees nmin..nmax at points.
  m.def("design_gauss", [](int nmin, int nmax, double a_km, Array radius, Array colat, Array lon) {
    same_length({&radius, &colat, &lon});
    const py::ssize_t n = radius.size();
    const py::ssize_t nc = zavik::layout::count(nmax) - zavik::layout::count(nmin - 1);
    Array dx = empty({n, nc}), dy = empty({n, nc}), dz = empty({n, nc});
    {
      py::gil_scoped_release free;
      for (py::ssize_t i = 0; i < n; ++i)
        zavik::design_gauss(nmin, nmax, a_km, radius.data()[i], colat.data()[i], lon.data()[i],
                            dx.mutable_data() + i * nc, dy.mutable_data() + i * nc, dz.mutable_data() + i * nc);
    }
    return py::make_tuple(dx, dy, dz);
  }, py::arg("nmin"), py::arg("nmax"), py::arg("a_km"), py::arg("radius"), py::arg("colat"), py::arg("lon"),
        "The design matrix of B_r, B_theta, B_phi in the Gauss coefficients.");
  // The elements of a grid from its X, Y, Z, as the command's grid files hold them.
  m.def("grid_element_values", [](int deriv, Array x, Array y, Array z, int threads) {
    same_length({&x, &y, &z});
    std::vector<std::vector<double>> values;
    {
      py::gil_scoped_release free;
      zavik::grid_element_values(deriv, static_cast<std::size_t>(x.size()), x.data(), y.data(), z.data(), values,
                                 threads);
    }
    py::list out;
    for (const auto& v : values) out.append(Array(static_cast<py::ssize_t>(v.size()), v.data()));
    return out;
  }, py::arg("deriv"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("threads"),
        "The elements of a grid from its X, Y, Z.");
}

}  // namespace

void bind_synthesis(py::module_& m) {
  bind_points(m);
  bind_grid_files(m);
}

}  // namespace zavik_bind
