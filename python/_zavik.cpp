// The C++ model type and engines for Python: arrays in and out, the GIL
// released while the engines run, the library's errors as ValueError.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "zavik_30/calendar.h"
#include "workers/workers.h"
#include "zavik/design.h"
#include "zavik/elements.h"
#include "zavik/error.h"
#include "zavik/geodetic.h"
#include "zavik/grid_engine.h"
#include "zavik/grid_file.h"
#include "zavik/model_file.h"
#include "zavik/point_engine.h"
#include "zavik/spline_model.h"
#include "zavik/time_text.h"

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace {

Array empty(std::vector<py::ssize_t> shape) { return Array(shape); }

// extrapolate: 0 off, 1 spline, 2 constant, 3 linear, 4 quadratic, 5 cubic.
zavik::Evaluation evaluation(int nmax, int deriv, int extrapolate) {
  if (extrapolate < 0 || extrapolate > 5) throw py::value_error("internal: extrapolation mode out of range");
  zavik::Evaluation e;
  e.nmax = nmax;
  e.deriv = deriv;
  e.extrapolate = static_cast<zavik::Extrapolation>(extrapolate);
  return e;
}

void same_length(const std::vector<const Array*>& arrays) {
  for (const Array* a : arrays)
    if (a->ndim() != 1 || a->shape(0) != arrays[0]->shape(0))
      throw py::value_error("internal: arrays of one dimension and one length expected");
}

}  // namespace

PYBIND11_MODULE(_zavik, m) {
  m.doc() = "The compiled core of the zavik package";
  m.attr("EARTH_RADIUS_KM") = zavik::kEarthRadiusKm;
  m.attr("CORE_RADIUS_KM") = zavik::kCoreRadiusKm;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const zavik::Error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  py::class_<zavik::Model>(m, "Model")
      .def_readonly("nmin", &zavik::Model::nmin)
      .def_readonly("nmax", &zavik::Model::nmax)
      .def_readonly("order", &zavik::Model::order)
      .def_readonly("origin_mjd", &zavik::Model::origin_mjd)
      .def_readonly("radius_km", &zavik::Model::radius_km)
      .def_readonly("timeless", &zavik::Model::timeless)
      .def_readonly("source", &zavik::Model::source)
      .def_property_readonly("format", [](const zavik::Model& md) { return std::string(zavik::format_name(md.format)); })
      .def_property_readonly("knots", [](const zavik::Model& md) { return Array(md.knots.size(), md.knots.data()); })
      .def_property_readonly("coeffs",
                             [](const zavik::Model& md) {
                               Array a({static_cast<py::ssize_t>(md.ncoef()), static_cast<py::ssize_t>(md.nbasis())});
                               std::memcpy(a.mutable_data(), md.coeffs.data(), sizeof(double) * md.coeffs.size());
                               return a;
                             })
      .def_property_readonly("start_mjd", &zavik::Model::start_mjd)
      .def_property_readonly("end_mjd", &zavik::Model::end_mjd);

  m.def("load_model", [](const std::string& path, bool calendar_years) {
    return zavik::load_model(path, calendar_years ? zavik::Years::kCalendar : zavik::Years::k365_25);
  });
  m.def("model_from_state", [](int nmin, int nmax, int order, Array knots, Array coeffs, double origin_mjd,
                               double radius_km, bool timeless, const std::string& source, const std::string& format) {
    zavik::Model md;
    md.nmin = nmin;
    md.nmax = nmax;
    md.order = order;
    md.knots.assign(knots.data(), knots.data() + knots.size());
    md.coeffs.assign(coeffs.data(), coeffs.data() + coeffs.size());
    md.origin_mjd = origin_mjd;
    md.radius_km = radius_km;
    md.timeless = timeless;
    md.source = source;
    md.format = format == "cof" ? zavik::ModelFormat::kCof : zavik::ModelFormat::kShc;
    zavik::check_model(md);
    return md;
  });

  m.def("summed_degree", [](const zavik::Model& md, int nmax) { return zavik::summed_degree(md, evaluation(nmax, 0, 0)); });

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
  });

  m.def("field", [](const zavik::Model& md, Array mjd, Array radius, Array colat, Array lon, int nmax, int deriv,
                    int extrapolate, int threads) {
    same_length({&mjd, &radius, &colat, &lon});
    const py::ssize_t n = mjd.size();
    Array x = empty({n}), y = empty({n}), z = empty({n});
    {
      py::gil_scoped_release free;
      const zavik::PointEngine engine(md, evaluation(nmax, deriv, extrapolate));
      engine.evaluate(static_cast<std::size_t>(n), mjd.data(), radius.data(), colat.data(), lon.data(),
                      x.mutable_data(), y.mutable_data(), z.mutable_data(), threads);
    }
    return py::make_tuple(x, y, z);
  });

  m.def("geodetic_to_geocentric", [](Array lat, Array lon, Array height) {
    same_length({&lat, &lon, &height});
    const py::ssize_t n = lat.size();
    Array r = empty({n}), th = empty({n}), cd = empty({n}), sd = empty({n});
    for (py::ssize_t i = 0; i < n; ++i) {
      if (!(lat.data()[i] >= -90.0 && lat.data()[i] <= 90.0))
        throw py::value_error("lat: latitude " + std::to_string(lat.data()[i]) + " out of range -90 to 90");
      if (const std::string why = zavik::geodetic_height_problem(lat.data()[i], height.data()[i]); !why.empty())
        throw py::value_error("height: point " + std::to_string(i + 1) + ": " + why);
      const zavik::Geocentric g = zavik::geodetic_to_geocentric(lat.data()[i], lon.data()[i], height.data()[i]);
      r.mutable_data()[i] = g.radius_km;
      th.mutable_data()[i] = g.colat_deg;
      cd.mutable_data()[i] = g.cos_delta;
      sd.mutable_data()[i] = g.sin_delta;
    }
    return py::make_tuple(r, th, cd, sd);
  });

  m.def("grid", [](const zavik::Model& md, double mjd, Array lat, Array lon, bool geodetic, double radius,
                   double height, int nmax, int deriv, int threads) {
    const zavik::Evaluation opt = evaluation(nmax, deriv, 0);
    const zavik::GridEngine engine(md, opt, mjd);
    std::vector<double> la(lat.data(), lat.data() + lat.size()), lo(lon.data(), lon.data() + lon.size());
    zavik::GridSurface surface;
    surface.geodetic = geodetic;
    surface.radius_km = radius;
    surface.height_km = height;
    engine.check(la, lo, surface);
    const py::ssize_t nl = lat.size(), nm = lon.size();
    Array x = empty({nl, nm}), y = empty({nl, nm}), z = empty({nl, nm});
    {
      py::gil_scoped_release free;
      engine.rows(la, lo, surface, 0, static_cast<int>(nl), x.mutable_data(), y.mutable_data(), z.mutable_data(), threads);
    }
    return py::make_tuple(x, y, z);
  });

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
    same_length({&x, &y, &z});
    const py::ssize_t n = x.size();
    Array h = empty({n}), f = empty({n}), d = empty({n}), i = empty({n});
    for (py::ssize_t k = 0; k < n; ++k) {
      const zavik::Elements e = zavik::elements(x.data()[k], y.data()[k], z.data()[k]);
      h.mutable_data()[k] = e.h;
      f.mutable_data()[k] = e.f;
      d.mutable_data()[k] = e.d;
      i.mutable_data()[k] = e.i;
    }
    return py::make_tuple(h, f, d, i);
  });
  m.def("element_rates", [](Array x, Array y, Array z, Array dx, Array dy, Array dz) {
    same_length({&x, &y, &z, &dx, &dy, &dz});
    const py::ssize_t n = x.size();
    Array h = empty({n}), f = empty({n}), d = empty({n}), i = empty({n});
    for (py::ssize_t k = 0; k < n; ++k) {
      const zavik::Elements e = zavik::element_rates(x.data()[k], y.data()[k], z.data()[k], dx.data()[k],
                                                     dy.data()[k], dz.data()[k]);
      h.mutable_data()[k] = e.h;
      f.mutable_data()[k] = e.f;
      d.mutable_data()[k] = e.d;
      i.mutable_data()[k] = e.i;
    }
    return py::make_tuple(h, f, d, i);
  });
  m.def("grid_elements", [](int deriv) {
    py::list out;
    for (const auto& e : zavik::grid_elements(deriv)) out.append(py::make_tuple(e.name, e.long_name, e.units));
    return out;
  });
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
  });

  m.def("parse_time", [](const std::string& text) {
    double mjd = 0;
    std::string why;
    if (!zavik::parse_time(text, false, mjd, why)) throw py::value_error("time: " + why);
    return mjd;
  });
  m.def("calendar_year_to_mjd", [](Array years) {
    Array out = empty({years.size()});
    for (py::ssize_t i = 0; i < years.size(); ++i) out.mutable_data()[i] = zavik::mjd_from_calendar_year(years.data()[i]);
    return out;
  });
  m.def("mjd_to_calendar_year", [](Array mjd) {
    Array out = empty({mjd.size()});
    for (py::ssize_t i = 0; i < mjd.size(); ++i) out.mutable_data()[i] = zavik::calendar_year_from_mjd(mjd.data()[i]);
    return out;
  });
  m.def("date_mjd", [](int year, int month, int day) { return zavik::date_mjd(year, month, day); });
  m.def("days_in_month", [](int year, int month) { return zavik::days_in_month(year, month); });
  // X, Y, Z from raw Gauss coefficients (synthesis layout from degree 1, one
  // row per point or one row for all) at reference radius a_km.
  m.def("synthesize", [](Array gauss, int nmax, double a_km, Array radius, Array colat, Array lon) {
    same_length({&radius, &colat, &lon});
    const py::ssize_t n = radius.size(), ng = zavik::Model::gauss_count(nmax);
    if (gauss.ndim() != 2 || gauss.shape(1) != ng || (gauss.shape(0) != n && gauss.shape(0) != 1))
      throw py::value_error("internal: coefficient rows of nmax(nmax+2) entries expected");
    Array x = empty({n}), y = empty({n}), z = empty({n});
    const bool shared = gauss.shape(0) == 1;
    {
      py::gil_scoped_release free;
      for (py::ssize_t i = 0; i < n; ++i)
        zavik::synthesize_point(gauss.data() + (shared ? 0 : i * ng), nmax, a_km, radius.data()[i], colat.data()[i],
                                lon.data()[i], x.mutable_data()[i], y.mutable_data()[i], z.mutable_data()[i]);
    }
    return py::make_tuple(x, y, z);
  });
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
  });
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
  });
  m.def("date_text", [](double mjd) { return zavik::date_text(mjd); });
  m.def("worker_count", []() { return zavik_30::worker_count(); });
  m.def("thread_setting_problem", []() {
    std::string why;
    return zavik_30::thread_setting_ok(why) ? std::string() : why;
  });
}
