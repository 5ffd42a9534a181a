// The C++ model type and engines for Python: arrays in and out, the GIL
// released while the engines run, the library's errors as ValueError.
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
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

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

namespace {

Array empty(std::vector<py::ssize_t> shape) { return Array(shape); }

// extrapolate: 0 off, 1 spline, 2 constant, 3 linear, 4 quadratic, 5 cubic.
zavik::Evaluation evaluation(int nmax, int deriv, int extrapolate) {
  if (extrapolate < 0 || extrapolate > 5) throw zavik::Error(zavik::Error::kInternal, "internal: extrapolation mode out of range");
  zavik::Evaluation e;
  e.nmax = nmax;
  e.deriv = deriv;
  e.extrapolate = static_cast<zavik::Extrapolation>(extrapolate);
  return e;
}

void same_length(const std::vector<const Array*>& arrays) {
  for (const Array* a : arrays)
    if (a->ndim() != 1 || a->shape(0) != arrays[0]->shape(0))
      throw zavik::Error(zavik::Error::kInternal, "internal: arrays of one dimension and one length expected");
}


std::vector<double> as_vector(const py::object& o) {
  if (o.is_none()) return {};
  const Array a = o.cast<Array>();
  return std::vector<double>(a.data(), a.data() + a.size());
}

// The records of a fit from a dict of arrays: mjd, radius, colat, lon, x,
// y, z, f, sx, sy, sz, sf (None: absent), rate (0/1), station (-1: none),
// cos_delta and sin_delta (the frame of x and z; absent: geocentric),
// station_names.

zavik::FitState fit_state(const py::object& state) {
  const py::tuple t = state.cast<py::tuple>();
  zavik::FitState s;
  s.model = t[0].cast<zavik::Model>();
  s.bias = as_vector(t[1]);
  return s;
}

py::dict fit_result(const zavik::FitResult& r, const zavik::FitData& data) {
  py::dict out;
  out["model"] = r.model;
  out["iterations"] = r.iterations;
  py::dict parts;
  for (int k = 0; k < zavik::kFitKinds; ++k) {
    const auto& c = r.components[static_cast<std::size_t>(k)];
    if (c.count == 0) continue;
    py::dict p;
    p["count"] = c.count;
    p["rms"] = c.rms;
    p["weighted_rms"] = c.weighted_rms;
    p["mean"] = c.mean;
    parts[zavik::kFitComponentNames[k]] = p;
  }
  out["misfits"] = parts;
  // Residuals and weights per record and component (X, Y, Z, F, dX, dY,
  // dZ), NaN where the record has no such datum.
  const py::ssize_t n = static_cast<py::ssize_t>(data.size());
  Array residual = empty({zavik::kFitKinds, n}), weight = empty({zavik::kFitKinds, n});
  std::fill(residual.mutable_data(), residual.mutable_data() + residual.size(), std::nan(""));
  std::fill(weight.mutable_data(), weight.mutable_data() + weight.size(), std::nan(""));
  for (std::size_t i = 0; i < r.residual.size(); ++i) {
    const py::ssize_t at = r.component[i] * n + static_cast<py::ssize_t>(r.record[i]);
    residual.mutable_data()[at] = r.residual[i];
    weight.mutable_data()[at] = r.weight[i];
  }
  out["residual"] = residual;
  out["weight"] = weight;
  py::list biases;
  for (const auto& b : r.biases)
    biases.append(py::make_tuple(data.station_names[static_cast<std::size_t>(b.station)],
                                 zavik::kFitComponentNames[b.component], b.value, b.error));
  out["biases"] = biases;
  const py::ssize_t nb = static_cast<py::ssize_t>(r.biases.size());
  Array covariance = empty({nb, nb});
  if (r.bias_covariance.size() == static_cast<std::size_t>(nb * nb))
    std::copy(r.bias_covariance.begin(), r.bias_covariance.end(), covariance.mutable_data());
  else
    std::fill(covariance.mutable_data(), covariance.mutable_data() + covariance.size(), std::nan(""));
  out["bias_covariance"] = covariance;
  return out;
}

Array to_array(const std::vector<double>& v) { return Array(static_cast<py::ssize_t>(v.size()), v.data()); }
}  // namespace

// The rows of an observatory run gathered into arrays for NumPy.
class ArraySink : public zavik::ObservatorySink {
 public:
  std::vector<double> mjd, observed, model, residual;
  std::vector<long> counts;
  bool any_counts = false;
  void rows(const zavik::ObservatoryRows& r) override {
    const std::size_t k = r.n * zavik::kObsComponents;
    mjd.insert(mjd.end(), r.mjd, r.mjd + r.n);
    observed.insert(observed.end(), r.observed, r.observed + k);
    model.insert(model.end(), r.model, r.model + k);
    residual.insert(residual.end(), r.residual, r.residual + k);
    if (r.counts != nullptr) {
      any_counts = true;
      counts.insert(counts.end(), r.counts, r.counts + k);
    }
  }
};

// A fit's knot plan from zavik.fit's arguments (None: not given).
zavik::FitKnotPlan knot_plan(int order, const py::object& knot_step, const py::object& knots, const py::object& span) {
  zavik::FitKnotPlan plan;
  plan.order = order;
  if (!knot_step.is_none()) plan.step_years = knot_step.cast<double>();
  if (!knots.is_none()) plan.breaks = as_vector(knots);
  if (!span.is_none()) {
    const auto pair = span.cast<std::pair<double, double>>();
    plan.t0 = pair.first;
    plan.t1 = pair.second;
  }
  return plan;
}

// A knot plan's refusal as ValueError naming zavik.fit's argument.
[[noreturn]] void plan_error(const zavik::FitPlanError& e) {
  const char* name = e.setting() == zavik::FitPlanError::kStep     ? "knot_step"
                     : e.setting() == zavik::FitPlanError::kBreaks ? "knots"
                                                                 : "span";
  throw py::value_error(std::string(name) + ": " + e.what());
}

// Fit records (zavik::FitData) as the arrays zavik.fit joins to its own.
py::dict fit_records_arrays(const zavik::FitRecords& r) {
  const zavik::FitData& d = r.data;
  auto arr = [](const std::vector<double>& v) { return to_array(v); };
  std::vector<double> station(d.station.begin(), d.station.end()), rate(d.rate.begin(), d.rate.end());
  py::dict out;
  out["mjd"] = arr(d.mjd);
  out["radius"] = arr(d.radius_km);
  out["colat"] = arr(d.colat_deg);
  out["lon"] = arr(d.lon_deg);
  out["x"] = arr(d.x);
  out["y"] = arr(d.y);
  out["z"] = arr(d.z);
  out["f"] = arr(d.f);
  out["station"] = arr(station);
  out["rate"] = arr(rate);
  out["cos_delta"] = arr(d.cos_delta);
  out["sin_delta"] = arr(d.sin_delta);
  return out;
}

// An IAGA-2002 header from a Dataset's attributes (read_iaga2002's).
zavik::IagaHeader header_of(const std::string& station, const std::string& station_name, const std::string& source,
                            double latitude, double longitude, double elevation, const std::string& reported,
                            const std::string& orientation, const std::string& sampling, const std::string& data_type,
                            const std::vector<std::string>& comments, const std::vector<std::string>& components) {
  zavik::IagaHeader h;
  h.path = station;
  h.format = "IAGA-2002";
  h.iaga_code = station;
  h.station_name = station_name;
  h.source = source;
  h.lat_deg = latitude;
  h.lon_deg = longitude;
  h.elevation_m = elevation;
  h.reported = reported;
  h.orientation = orientation;
  h.sampling = sampling;
  h.data_type = data_type;
  h.comments = comments;
  h.components = components;
  return h;
}

zavik::ObservatorySeriesData series_of(const Array& mjd, const Array& values) {
  zavik::ObservatorySeriesData d;
  if (values.ndim() != 2 || values.shape(0) != mjd.size()) throw zavik::Error(zavik::Error::kInternal, "internal: a value row per record expected");
  d.columns = static_cast<std::size_t>(values.shape(1));
  d.mjd.assign(mjd.data(), mjd.data() + mjd.size());
  d.values.assign(values.data(), values.data() + values.size());
  return d;
}

PYBIND11_MODULE(_zavik, m) {
  m.doc() = "The compiled core of the zavik package";
  m.attr("EARTH_RADIUS_KM") = zavik::kEarthRadiusKm;
  m.attr("CORE_RADIUS_KM") = zavik::kCoreRadiusKm;
  // The library's errors by kind: bad input is a ValueError, a time
  // outside a model's span the ValueError OutsideSpanError, what the
  // machine lacks and the toolkit's own faults RuntimeError.
  static py::handle outside_span =
      py::exception<zavik::Error>(m, "OutsideSpanError", PyExc_ValueError).release();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const zavik::Error& e) {
      switch (e.kind()) {
        case zavik::Error::kInput: PyErr_SetString(PyExc_ValueError, e.what()); break;
        case zavik::Error::kSpan: PyErr_SetString(outside_span.ptr(), e.what()); break;
        case zavik::Error::kResource:
        case zavik::Error::kInternal: PyErr_SetString(PyExc_RuntimeError, e.what()); break;
      }
    } catch (const std::bad_alloc&) {
      // A sentence, not the standard library's class name.
      PyErr_SetString(PyExc_MemoryError,
                      "out of memory: the arrays of this call do not fit in the memory this process may use "
                      "(fewer points, a lower degree or a smaller grid)");
    } catch (const std::length_error&) {
      PyErr_SetString(PyExc_MemoryError, "out of memory: the arrays of this call are too large to be made");
    }
  });

  py::class_<zavik::Model>(m, "Model")
      .def_readonly("nmin", &zavik::Model::nmin)
      .def_readonly("nmax", &zavik::Model::nmax)
      .def_readonly("order", &zavik::Model::order)
      .def_readonly("origin_mjd", &zavik::Model::origin_mjd)
      .def_readonly("radius_km", &zavik::Model::radius_km)
      .def_readonly("timeless", &zavik::Model::timeless)
      .def_readonly("calendar_years", &zavik::Model::calendar_years)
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
      .def_property_readonly("end_mjd", &zavik::Model::end_mjd)
      // By value, so that a fit's state travels to worker processes.
      .def(py::pickle(
          [](const zavik::Model& md) {
            return py::make_tuple(md.nmin, md.nmax, md.order, to_array(md.knots), to_array(md.coeffs), md.origin_mjd,
                                  md.radius_km, md.timeless, md.source, static_cast<int>(md.format), md.calendar_years);
          },
          [](const py::tuple& t) {
            zavik::Model md;
            md.nmin = t[0].cast<int>();
            md.nmax = t[1].cast<int>();
            md.order = t[2].cast<int>();
            md.knots = as_vector(t[3]);
            md.coeffs = as_vector(t[4]);
            md.origin_mjd = t[5].cast<double>();
            md.radius_km = t[6].cast<double>();
            md.timeless = t[7].cast<bool>();
            md.source = t[8].cast<std::string>();
            md.format = static_cast<zavik::ModelFormat>(t[9].cast<int>());
            if (t.size() > 10) md.calendar_years = t[10].cast<bool>();
            zavik::check_model(md);
            return md;
          }));

  // calendar_years: None (as the file states its years), True or False.
  m.def("load_model", [](const std::string& path, const py::object& calendar_years) {
    const zavik::Years years = calendar_years.is_none()          ? zavik::Years::kFromFile
                               : calendar_years.cast<bool>() ? zavik::Years::kCalendar
                                                             : zavik::Years::k365_25;
    return zavik::load_model(path, years);
  }, py::arg("path"), py::arg("calendar_years"),
        "A model read from a coefficient or SHC file (calendar_years: None, True or False).");
  m.def(
      "resolve_model",
      [](const std::string& text, const std::vector<std::string>& installed, const py::object& calendar_years) {
        const zavik::Years years = calendar_years.is_none()          ? zavik::Years::kFromFile
                                   : calendar_years.cast<bool>() ? zavik::Years::kCalendar
                                                                 : zavik::Years::k365_25;
        std::string named;
        zavik::Model m = zavik::resolve_model(text, zavik::catalogue_folders(installed), years, &named);
        return py::make_tuple(m, named);
      },
      py::kw_only(), py::arg("text"), py::arg("installed"), py::arg("calendar_years"),
      "A model as users name it (a catalogue name, a path, a sum A+B), and the name it came by (empty for a path).");
  m.def(
      "sum_models", [](const std::vector<zavik::Model>& parts) { return zavik::sum_models(parts); }, py::arg("parts"),
      "The model whose Gauss coefficients are the sums of the parts'.");
  m.def(
      "catalogue",
      [](const std::vector<std::string>& installed) {
        const auto folders = zavik::catalogue_folders(installed);
        py::list rows;
        for (const auto& e : zavik::list_catalogue(folders)) {
          py::dict row;
          row["name"] = e.name;
          row["kind"] = e.kind;
          row["description"] = e.description;
          row["source"] = e.source;
          row["licence"] = e.licence;
          row["folder"] = e.folder;
          try {
            const zavik::CatalogueSummary sm = zavik::summarize_model(zavik::load_catalogue_entry(e, folders));
            row["nmin"] = sm.nmin;
            row["nmax"] = sm.nmax;
            // Calendar years inside the span, as the command prints them.
            row["start"] = sm.timeless ? std::nan("") : zavik::span_year(sm.start_mjd, true);
            row["end"] = sm.timeless ? std::nan("") : zavik::span_year(sm.end_mjd, false);
          } catch (const zavik::Error& err) {
            row["problem"] = std::string(err.what());
          }
          rows.append(row);
        }
        return rows;
      },
      py::kw_only(), py::arg("installed"), "The catalogue's entries, a dict each, sorted by name.");
  m.def("model_from_state", [](int nmin, int nmax, int order, Array knots, Array coeffs, double origin_mjd,
                               double radius_km, bool timeless, const std::string& source, const std::string& format,
                               bool calendar_years) {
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
    md.format = format == "cof" ? zavik::ModelFormat::kCof : format == "wmm" ? zavik::ModelFormat::kWmm : zavik::ModelFormat::kShc;
    md.calendar_years = calendar_years;
    zavik::check_model(md);
    return md;
  }, py::arg("nmin"), py::arg("nmax"), py::arg("order"), py::arg("knots"), py::arg("coeffs"), py::arg("origin_mjd"), py::arg("radius_km"), py::arg("timeless"), py::arg("source"), py::arg("format"), py::arg("calendar_years"),
        "A model rebuilt from its state (unpickling).");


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
    same_length({&lat, &lon});
    const std::string problem = zavik::geoid_problem();
    if (!problem.empty()) throw zavik::Error(zavik::Error::kResource, "height_reference: " + problem);
    const py::ssize_t n = lat.size();
    Array out = empty({n});
    {
      py::gil_scoped_release unlocked;
      for (py::ssize_t i = 0; i < n; ++i) out.mutable_data()[i] = zavik::geoid_undulation_m(lat.data()[i], lon.data()[i]);
    }
    return out;
  }, py::arg("lat"), py::arg("lon"),
        "The EGM96 geoid's undulation N (m) above the WGS84 ellipsoid at geodetic places (degrees).");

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
  }, py::arg("x"), py::arg("y"), py::arg("z"),
        "H, F, D, I of X, Y, Z (nT; D and I in degrees).");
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
  }, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("dx"), py::arg("dy"), py::arg("dz"),
        "The rates of H, F, D, I from the field and its rate.");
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

  m.def("parse_time", [](const std::string& text) {
    double mjd = 0;
    std::string why;
    if (!zavik::parse_time(text, false, mjd, why)) throw py::value_error("time: " + why);
    return mjd;
  }, py::arg("text"),
        "The MJD2000 day of a time as the command reads it; ValueError with the reason.");
  m.def("calendar_year_to_mjd", [](Array years) {
    Array out = empty({years.size()});
    for (py::ssize_t i = 0; i < years.size(); ++i) out.mutable_data()[i] = zavik::mjd_from_calendar_year(years.data()[i]);
    return out;
  }, py::arg("years"),
        "MJD2000 days of calendar decimal years.");
  m.def("mjd_to_calendar_year", [](Array mjd) {
    Array out = empty({mjd.size()});
    for (py::ssize_t i = 0; i < mjd.size(); ++i) out.mutable_data()[i] = zavik::calendar_year_from_mjd(mjd.data()[i]);
    return out;
  }, py::arg("mjd"),
        "Calendar decimal years of MJD2000 days.");
  m.def("date_mjd", [](int year, int month, int day) { return zavik::date_mjd(year, month, day); }, py::arg("year"), py::arg("month"), py::arg("day"),
        "The MJD2000 day of a date at 00:00.");
  m.def("days_in_month", [](int year, int month) { return zavik::days_in_month(year, month); }, py::arg("year"), py::arg("month"),
        "The days of a month.");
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

  // Fits: the whole fit in one process, and its pieces for fits whose
  // records are spread over processes (normal equations per share, summed,
  // solved in one place). A state is (Model, biases).
  py::class_<zavik::FitData>(m, "FitData", "The records of a fit, as the library takes them.")
      .def(py::init([](const py::object& mjd, const py::object& radius, const py::object& colat,
                       const py::object& lon, const py::object& x, const py::object& y, const py::object& z,
                       const py::object& f, const py::object& sx, const py::object& sy, const py::object& sz,
                       const py::object& sf, const py::object& station, const py::object& rate,
                       const py::object& cos_delta, const py::object& sin_delta,
                       const std::vector<std::string>& station_names) {
             zavik::FitData d;
             d.mjd = as_vector(mjd);
             d.radius_km = as_vector(radius);
             d.colat_deg = as_vector(colat);
             d.lon_deg = as_vector(lon);
             d.x = as_vector(x);
             d.y = as_vector(y);
             d.z = as_vector(z);
             d.f = as_vector(f);
             d.sx = as_vector(sx);
             d.sy = as_vector(sy);
             d.sz = as_vector(sz);
             d.sf = as_vector(sf);
             for (double v : as_vector(rate)) d.rate.push_back(v != 0.0 ? 1 : 0);
             for (double v : as_vector(station)) d.station.push_back(static_cast<int>(v));
             d.cos_delta = as_vector(cos_delta);
             d.sin_delta = as_vector(sin_delta);
             d.station_names = station_names;
             return d;
           }),
           py::kw_only(), py::arg("mjd"), py::arg("radius"), py::arg("colat"), py::arg("lon"), py::arg("x"),
           py::arg("y"), py::arg("z"), py::arg("f") = py::none(), py::arg("sx"), py::arg("sy"), py::arg("sz"),
           py::arg("sf") = py::none(), py::arg("station") = py::none(), py::arg("rate") = py::none(),
           py::arg("cos_delta") = py::none(), py::arg("sin_delta") = py::none(),
           py::arg("station_names") = std::vector<std::string>{},
           "Records: MJD2000 days, geocentric radius (km), co-latitude and longitude (degrees); X, Y, Z, F (nT, "
           "NaN: missing; X and Z in the frame cos_delta, sin_delta turn from the geocentric one) and their "
           "standard deviations; per record a station index (-1: none) and whether it is a rate (nT/yr).")
      .def_property_readonly("size", [](const zavik::FitData& d) { return d.size(); });
  py::class_<zavik::FitOptions>(m, "FitOptions", "A fit's model layout, regularisation and iteration.")
      .def(py::init([](int nmin, int nmax, int order, const py::object& knots, double lambda_t, int smooth_deriv,
                       double lambda_end, double lambda_s, double huber, int max_iter, int threads) {
             zavik::FitOptions o;
             o.nmin = nmin;
             o.nmax = nmax;
             o.order = order;
             o.knots = as_vector(knots);
             o.lambda_t = lambda_t;
             o.smooth_deriv = smooth_deriv;
             o.lambda_e = lambda_end;
             o.lambda_s = lambda_s;
             o.huber = huber;
             o.max_iter = max_iter;
             o.threads = threads;
             return o;
           }),
           py::kw_only(), py::arg("nmin"), py::arg("nmax"), py::arg("order"), py::arg("knots"),
           py::arg("lambda_t") = 0.0, py::arg("smooth_deriv") = 3, py::arg("lambda_end") = 0.0,
           py::arg("lambda_s") = 0.0, py::arg("huber") = 0.0, py::arg("max_iter") = 20, py::arg("threads") = 0,
           "Degrees nmin..nmax, B-splines of order `order` on knots (years of 365.25 days from 2000, the ends "
           "repeated); lambda_t on the smooth_deriv-th time derivative of B_r at the core surface, lambda_end on "
           "its second derivative at the ends, lambda_s on B_r; Huber's constant (0: plain least squares); "
           "max_iter solutions at most; threads (0: the default count).")
      .def_readonly("max_iter", &zavik::FitOptions::max_iter);
  py::class_<zavik::FitSystem>(m, "FitSystem")
      .def("add", [](zavik::FitSystem& a, const zavik::FitSystem& b) { a.add(b); })
      .def_readonly("data", &zavik::FitSystem::data)
      .def(py::pickle(
          [](const zavik::FitSystem& s) {
            std::vector<double> counts(s.per_interval.begin(), s.per_interval.end());
            return py::make_tuple(s.n, s.kd, s.nbias, to_array(s.band), to_array(s.rhs), to_array(s.border),
                                  to_array(s.corner), to_array(s.rhs_bias), to_array(counts), s.data, s.scalar_left);
          },
          [](const py::tuple& t) {
            zavik::FitSystem s;
            s.n = t[0].cast<int>();
            s.kd = t[1].cast<int>();
            s.nbias = t[2].cast<int>();
            s.band = as_vector(t[3]);
            s.rhs = as_vector(t[4]);
            s.border = as_vector(t[5]);
            s.corner = as_vector(t[6]);
            s.rhs_bias = as_vector(t[7]);
            for (double c : as_vector(t[8])) s.per_interval.push_back(static_cast<long>(c));
            s.data = t[9].cast<long>();
            s.scalar_left = t[10].cast<long>();
            return s;
          }));
  m.def("fit_sum", [](const std::vector<const zavik::FitSystem*>& systems) {
    if (systems.empty()) throw zavik::Error(zavik::Error::kInternal, "internal: no normal equations to sum");
    zavik::FitSystem sum = *systems[0];
    py::gil_scoped_release free;
    for (std::size_t i = 1; i < systems.size(); ++i) sum.add(*systems[i]);
    return sum;
  }, py::arg("systems"),
        "The sum of normal equations of the same layout.");
  m.def(
      "fit_record_span",
      [](int order, const py::object& knot_step, const py::object& knots, const py::object& span) {
        double t0 = 0, t1 = 0;
        try {
          zavik::fit_record_span(knot_plan(order, knot_step, knots, span), t0, t1);
        } catch (const zavik::FitPlanError& e) {
          plan_error(e);
        }
        return py::make_tuple(t0, t1);
      },
      py::kw_only(), py::arg("order"), py::arg("knot_step"), py::arg("knots"), py::arg("span"),
      "The span (MJD2000 days) a fit takes its records from before any is read: the one asked for, within the "
      "knots' breaks; infinite ends where none was asked for.");
  m.def(
      "fit_plan_knots",
      [](int order, const py::object& knot_step, const py::object& knots, const py::object& span, double first,
         double last) {
        double t0 = 0, t1 = 0;
        std::vector<double> full;
        try {
          full = zavik::fit_plan_knots(knot_plan(order, knot_step, knots, span), first, last, t0, t1);
        } catch (const zavik::FitPlanError& e) {
          plan_error(e);
        }
        return py::make_tuple(to_array(full), py::make_tuple(t0, t1));
      },
      py::kw_only(), py::arg("order"), py::arg("knot_step"), py::arg("knots"), py::arg("span"), py::arg("first"),
      py::arg("last"),
      "A fit's knots (years from 2000, the end knots repeated) once its records' first and last times (MJD2000) "
      "are known, and the span of its records.");
  m.def(
      "fit_station_records",
      [](const py::list& stations, const py::list& rates, double t0, double t1) {
        zavik::FitRecords r;
        for (const auto& item : stations) {
          const py::tuple st = item.cast<py::tuple>();
          zavik::FitStationSeries series;
          series.code = st[0].cast<std::string>();
          series.lat_deg = st[1].cast<double>();
          series.lon_deg = st[2].cast<double>();
          series.height_km = st[3].cast<double>();
          const auto components = st[4].cast<std::vector<std::string>>();
          series.layout = zavik::iaga_frame(components, st[5].cast<std::string>(),
                                            st[6].cast<std::vector<std::string>>(), st[7].cast<double>());
          series.columns = components.size();
          const Array mjd = st[8].cast<Array>(), values = st[9].cast<Array>();
          zavik::add_station_records(series, std::span<const double>(mjd.data(), static_cast<std::size_t>(mjd.size())),
                                     std::span<const double>(values.data(), static_cast<std::size_t>(values.size())),
                                     t0, t1, r);
        }
        for (const auto& item : rates) {
          const py::tuple st = item.cast<py::tuple>();
          const Array mjd = st[4].cast<Array>(), dx = st[5].cast<Array>(), dy = st[6].cast<Array>(),
                      dz = st[7].cast<Array>();
          auto span = [](const Array& a) { return std::span<const double>(a.data(), static_cast<std::size_t>(a.size())); };
          zavik::add_station_rates(st[0].cast<std::string>(), st[1].cast<double>(), st[2].cast<double>(),
                                   st[3].cast<double>(), span(mjd), span(dx), span(dy), span(dz), t0, t1, r);
        }
        return py::make_tuple(fit_records_arrays(r), r.data.station_names, r.skipped, r.empty);
      },
      py::kw_only(), py::arg("stations"), py::arg("rates"), py::arg("t0"), py::arg("t1"),
      "Observatory records as fit records, as zavik fit reads them from IAGA-2002 files: stations, tuples (code, "
      "lat, lon, height_km, components, data_type, comments, declination_base, mjd, values); rates, tuples "
      "(code, lat, lon, height_km, mjd, dX, dY, dZ). Records outside [t0, t1] are skipped and counted. Returns "
      "the records' arrays, the station names, the count skipped and the count with no value.");
  m.def("fit_model", [](const zavik::FitData& d, zavik::FitOptions o, const py::object& start) {
    zavik::Model first;
    if (!start.is_none()) {
      first = start.cast<zavik::Model>();
      o.start = &first;
    }
    zavik::FitResult r;
    {
      py::gil_scoped_release free;
      r = zavik::fit_model(d, o);
    }
    return fit_result(r, d);
  }, py::arg("data"), py::arg("options"), py::arg("start"),
        "The fit of a model to records (start: a Model or None).");
  m.def("fit_system", [](const zavik::FitData& d, const zavik::FitOptions& o, const py::object& state) {
    zavik::FitState s;
    if (!state.is_none()) s = fit_state(state);
    py::gil_scoped_release free;
    return zavik::fit_normal_equations(d, o, state.is_none() ? nullptr : &s);
  }, py::arg("data"), py::arg("options"), py::arg("state"),
        "The normal equations of a share of the records about a state (None: the first).");
  m.def("fit_misfit", [](const zavik::FitData& d, const zavik::FitOptions& o, const py::object& state) {
    const zavik::FitState s = fit_state(state);
    py::gil_scoped_release free;
    return zavik::fit_misfit(d, o, s);
  }, py::arg("data"), py::arg("options"), py::arg("state"),
        "The weighted misfit of a state.");
  m.def("fit_iterates", [](const zavik::FitData& d, const zavik::FitOptions& o) { return zavik::fit_iterates(d, o); }, py::arg("data"), py::arg("options"),
        "Whether the fit iterates (Huber weights, or scalar data).");
  m.def("fit_converged", &zavik::fit_converged, py::arg("previous"), py::arg("misfit"),
        "True when the weighted misfit has settled.");
  m.def("fit_solve", [](const zavik::FitSystem& system, const zavik::FitOptions& o, int stations) {
    std::vector<double> errors, covariance;
    zavik::FitState s;
    {
      py::gil_scoped_release free;
      s = zavik::fit_solve(system, o, stations, &errors, &covariance);
    }
    return py::make_tuple(py::make_tuple(s.model, to_array(s.bias)), to_array(errors), to_array(covariance));
  }, py::arg("system"), py::arg("options"), py::arg("stations"),
        "The state solved from summed normal equations, the biases' errors and covariance.");
  m.def("fit_report", [](const zavik::FitData& d, const zavik::FitOptions& o, const py::object& state, Array errors,
                         int iterations, Array covariance) {
    const zavik::FitState s = fit_state(state);
    const std::vector<double> e(errors.data(), errors.data() + errors.size());
    const std::vector<double> c(covariance.data(), covariance.data() + covariance.size());
    zavik::FitResult r;
    {
      py::gil_scoped_release free;
      r = zavik::fit_report(d, o, s, e, iterations, c);
    }
    return fit_result(r, d);
  }, py::arg("data"), py::arg("options"), py::arg("state"), py::arg("errors"), py::arg("iterations"), py::arg("covariance"),
        "Residuals, weights and misfits of a final state.");
  m.def(
      "shc_text",
      [](const zavik::Model& md, const std::string& comment) {
        std::string text = zavik::shc_text(md, comment);
        if (!zavik::shc_reads_back(md, text))
          throw py::value_error("the SHC file of the model would not read back to it (a knot step or span beyond "
                                "what decimal years hold): nothing written");
        return text;
      },
      py::arg("model"), py::arg("comment"),
      "The SHC text of a model; ValueError when it would not read back to the model.");

  // Observatory data: an IAGA-2002 file whole, the observed and model
  // components of its records, calendar means and annual differences.
  // The files of one station in time order: each file's header and
  // records; a file given twice, a station at two places and times that do
  // not increase across the files are refused as the command refuses them.
  m.def("read_iaga2002", [](const std::vector<std::string>& paths) {
    py::list parts;
    zavik::IagaStations stations;
    double last = -HUGE_VAL;
    for (const std::string& path : paths) {
      zavik::IagaReader r(path);
      const zavik::IagaHeader& h = r.header();
      stations.add(path, h);
      r.follow(last);
      std::vector<double> mjd, values;
      std::vector<long> lines;
      {
        py::gil_scoped_release free;
        while (r.read(65536, mjd, values, lines)) {
        }
      }
      last = r.last_time();
      py::dict out;
      out["format"] = h.format;
      out["source"] = h.source;
      out["station_name"] = h.station_name;
      out["iaga_code"] = h.iaga_code;
      out["latitude"] = h.lat_deg;
      out["longitude"] = h.lon_deg;
      out["elevation"] = h.elevation_m;
      out["position_problem"] = zavik::iaga_position_problem(h);
      out["reported"] = h.reported;
      out["orientation"] = h.orientation;
      out["sampling"] = h.sampling;
      out["interval_type"] = h.interval_type;
      out["data_type"] = h.data_type;
      out["interval_s"] = h.interval_s;
      out["comments"] = h.comments;
      out["components"] = h.components;
      out["mjd"] = to_array(mjd);
      Array v = empty({static_cast<py::ssize_t>(mjd.size()), static_cast<py::ssize_t>(h.components.size())});
      if (!values.empty()) std::memcpy(v.mutable_data(), values.data(), sizeof(double) * values.size());
      out["values"] = v;
      parts.append(out);
    }
    return parts;
  }, py::arg("paths"),
        "The files of one station in time order: each file's header and records.");
  m.def("observatory_names", []() {
    return std::vector<std::string>(zavik::kObservatoryNames, zavik::kObservatoryNames + zavik::kObsComponents);
  });
  // Which of X Y Z F H D a set of components gives, and "" or why it is
  // not geographic.
  // A file's set in its frame: components, data type and comments as the
  // header gives them, and a declination baseline (NaN: the file's own).
  m.def("observatory_provides", [](const std::vector<std::string>& components, const std::string& data_type,
                                   const std::vector<std::string>& comments, double base) {
    const zavik::IagaLayout l = zavik::iaga_frame(components, data_type, comments, base);
    std::vector<bool> out;
    for (int c = 0; c < zavik::kObsComponents; ++c) out.push_back(l.geographic && zavik::observatory_provides(l, c));
    const std::string why = l.relative_d && std::isnan(l.d_base_deg)
                                ? "its D (or E) is relative to a declination baseline that the file does not give (no "
                                  "DECBAS comment): X, Y and D need it (declination_base=DEG)"
                                : "";
    return py::make_tuple(out, l.geographic, why);
  }, py::arg("components"), py::arg("data_type"), py::arg("comments"), py::arg("declination_base"),
        "Which of X Y Z F H D a set gives, whether it is geographic, and why a declination is undefined.");
  py::class_<zavik::ObservatoryRunOptions>(m, "ObservatoryRunOptions",
                                            "What an observatory run forms of each station's records.")
      .def(py::init([](const py::object& mean, bool sv, int nmax, int threads) {
             zavik::ObservatoryRunOptions o;
             if (!mean.is_none()) {
               const std::string text = py::str(mean);
               if (!zavik::parse_mean_period(text, o.period) || o.period == zavik::MeanPeriod::kNone)
                 throw py::value_error("mean: " + text + " is not minute, hour, day, month or year");
             }
             o.sv = sv;
             o.evaluation.nmax = nmax;
             o.threads = threads;
             return o;
           }),
           py::kw_only(), py::arg("mean") = py::none(), py::arg("sv") = false, py::arg("nmax") = -1,
           py::arg("threads") = 0,
           "mean: None (the records), 'hour', 'day', 'month' or 'year'; sv: the secular variation (annual "
           "differences of monthly means); nmax: the truncation degree (-1: the model's); threads: 0 for the "
           "default count.");
  m.def(
      "observatory_run",
      [](const zavik::Model& md, const zavik::ObservatoryRunOptions& options, const std::string& station,
         const std::vector<std::string>& components, const std::string& data_type,
         const std::vector<std::string>& comments, double declination_base, double lat, double lon, double height_km,
         double interval_s, Array mjd, Array values) {
        if (values.ndim() != 2 || values.shape(0) != mjd.size() ||
            values.shape(1) != static_cast<py::ssize_t>(components.size()))
          throw zavik::Error(zavik::Error::kInternal, "internal: a value row per record expected");
        ArraySink sink;
        zavik::ObservatorySeries series;
        series.code = station;
        series.place = zavik::geodetic_to_geocentric(lat, lon, height_km);
        series.layout = zavik::iaga_frame(components, data_type, comments, declination_base);
        series.columns = components.size();
        series.interval_s = interval_s;
        series.source = station;
        std::vector<zavik::ObservatoryStation> stations;
        {
          py::gil_scoped_release free;
          zavik::ObservatoryRun run(md, options, sink);
          run.add(series, std::span<const double>(mjd.data(), static_cast<std::size_t>(mjd.size())),
                  std::span<const double>(values.data(), static_cast<std::size_t>(values.size())));
          run.finish();
          stations = run.stations();
        }
        const py::ssize_t n = static_cast<py::ssize_t>(sink.mjd.size()), nc = zavik::kObsComponents;
        auto table = [&](const std::vector<double>& v) {
          Array a = empty({n, nc});
          std::copy(v.begin(), v.end(), a.mutable_data());
          return a;
        };
        Array t = empty({n});
        std::copy(sink.mjd.begin(), sink.mjd.end(), t.mutable_data());
        py::object counts = py::none();
        if (sink.any_counts || (options.period != zavik::MeanPeriod::kNone && !options.sv)) {
          py::array_t<long> c({n, nc});
          std::copy(sink.counts.begin(), sink.counts.end(), c.mutable_data());
          counts = c;
        }
        const zavik::ObservatoryStation& st = stations.front();
        return py::make_tuple(t, table(sink.observed), table(sink.model), table(sink.residual), counts,
                              st.left_out_total, std::vector<long>(st.left_out, st.left_out + nc),
                              st.gaussian_minutes);
      },
      py::kw_only(), py::arg("model"), py::arg("options"), py::arg("station"), py::arg("components"),
      py::arg("data_type"), py::arg("comments"), py::arg("declination_base"), py::arg("lat"), py::arg("lon"),
      py::arg("height_km"), py::arg("interval_s"), py::arg("mjd"), py::arg("values"),
      "One station's records (MJD2000 times, the value columns of its reported components) compared with the "
      "model at its geodetic place, as zavik residuals compares a file's. Returns the rows' times, observed, "
      "model and residual values (rows x X Y Z F H D), the counts of means (None for records and SV), and the "
      "means left out in all and per component.");
  // Magnetic coordinates (zavik.coords): arrays of one length, broadcast by the Python side.
  m.def(
      "magnetic_coordinates",
      [](const zavik::Model& md, Array mjd, Array lat, Array lon, Array height, bool geocentric, bool apex,
         bool dipole, bool conjugate, bool sun, double height_ref, int nmax, int threads, bool fast) {
        same_length({&mjd, &lat, &lon, &height});
        const std::size_t n = static_cast<std::size_t>(mjd.size());
        std::vector<zavik::Place> places(n);
        for (std::size_t i = 0; i < n; ++i) {
          places[i].lat_deg = lat.data()[i];
          places[i].lon_deg = lon.data()[i];
          places[i].height_km = height.data()[i];
          places[i].geocentric = geocentric;
          if (!(places[i].lat_deg >= -90.0 && places[i].lat_deg <= 90.0) || !std::isfinite(places[i].lon_deg) ||
              !std::isfinite(places[i].height_km) || (geocentric && !(places[i].height_km > 0.0)))
            throw py::value_error("record " + std::to_string(i + 1) + ": not a place (latitude in -90..90, a finite "
                                  "longitude and " + (geocentric ? "a radius above 0 km)" : "height)"));
        }
        zavik::CoordsRequest q;
        q.apex = apex;
        q.dipole = dipole;
        q.conjugate = conjugate;
        q.sun = sun;
        q.lines.nmax = nmax;
        q.lines.height_ref_km = height_ref;
        q.threads = threads;
        q.fast = fast;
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
      py::arg("height_ref"), py::arg("nmax"), py::arg("threads"), py::arg("fast"),
      "Magnetic coordinates of records by field-line tracing (fast: QD and apex from tables of the mapping): a "
      "dict of arrays of what was asked.");
  m.def(
      "sun_positions",
      [](Array mjd, Array lat, Array lon) {
        same_length({&mjd, &lat, &lon});
        const py::ssize_t n = mjd.size();
        Array dec = empty({n}), ra = empty({n}), sslat = empty({n}), sslon = empty({n}), ha = empty({n}),
              az = empty({n}), zen = empty({n});
        for (py::ssize_t i = 0; i < n; ++i) {
          const zavik::SunPosition s = zavik::sun_position(mjd.data()[i]);
          const zavik::SunAtPlace at = zavik::sun_at_place(s, lat.data()[i], lon.data()[i]);
          dec.mutable_data()[i] = s.declination_deg;
          ra.mutable_data()[i] = s.right_ascension_deg;
          sslat.mutable_data()[i] = s.subsolar_lat_deg;
          sslon.mutable_data()[i] = s.subsolar_lon_deg;
          ha.mutable_data()[i] = at.hour_angle_deg;
          az.mutable_data()[i] = at.azimuth_deg;
          zen.mutable_data()[i] = at.zenith_deg;
        }
        return py::make_tuple(dec, ra, sslat, sslon, ha, az, zen);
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
        same_length({&mjd, &mlon});
        const py::ssize_t n = mjd.size();
        Array out = empty({n});
        std::unique_ptr<zavik::CentredDipole> d;
        double at = std::nan("");
        for (py::ssize_t i = 0; i < n; ++i) {
          if (!d || at != mjd.data()[i]) {
            d = std::make_unique<zavik::CentredDipole>(zavik::centred_dipole(md, mjd.data()[i]));
            at = mjd.data()[i];
          }
          out.mutable_data()[i] = zavik::magnetic_local_time(*d, mjd.data()[i], mlon.data()[i]);
        }
        return out;
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("mlon"), "Magnetic local time (hours) of magnetic longitudes.");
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
  m.def(
      "observatory_product",
      [](const std::string& station, const std::string& station_name, const std::string& source, double latitude,
         double longitude, double elevation, const std::string& reported, const std::string& orientation,
         const std::string& sampling, const std::string& data_type, const std::vector<std::string>& comments,
         const std::vector<std::string>& components, Array mjd, Array values, const std::string& to,
         const py::object& from, double sample_centre) {
        zavik::ProductRequest r;
        if (!zavik::parse_product_interval(to, r.to) || r.to == zavik::ProductInterval::kSecond)
          throw py::value_error("to: " + to + " is not minute, hour or day");
        if (!from.is_none()) {
          const std::string f = py::str(from);
          if (!zavik::parse_product_interval(f, r.from) ||
              (r.from != zavik::ProductInterval::kSecond && r.from != zavik::ProductInterval::kMinute))
            throw py::value_error("from_: " + f + " is not second or minute");
          r.from_given = true;
        }
        r.sample_centre_s = sample_centre;
        const zavik::IagaHeader h = header_of(station, station_name, source, latitude, longitude, elevation, reported,
                                              orientation, sampling, data_type, comments, components);
        const zavik::Product p = zavik::make_product(h, series_of(mjd, values), r);
        Array t = to_array(p.data.mjd);
        Array v = empty({static_cast<py::ssize_t>(p.data.mjd.size()), static_cast<py::ssize_t>(p.data.columns)});
        std::copy(p.data.values.begin(), p.data.values.end(), v.mutable_data());
        return py::make_tuple(t, v, p.interval_type, p.comments);
      },
      py::kw_only(), py::arg("station"), py::arg("station_name"), py::arg("source"), py::arg("latitude"),
      py::arg("longitude"), py::arg("elevation"), py::arg("reported"), py::arg("orientation"), py::arg("sampling"),
      py::arg("data_type"), py::arg("comments"), py::arg("components"), py::arg("mjd"), py::arg("values"),
      py::arg("to"), py::arg("from_"), py::arg("sample_centre"),
      "An observatory product (minute, hourly or daily values) of one station's records.");
  m.def(
      "iaga2002_text",
      [](const std::string& station, const std::string& station_name, const std::string& source, double latitude,
         double longitude, double elevation, const std::string& reported, const std::string& orientation,
         const std::string& sampling, const std::string& data_type, const std::vector<std::string>& comments,
         const std::vector<std::string>& components, const std::string& interval_type, Array mjd, Array values) {
        const zavik::IagaHeader h = header_of(station, station_name, source, latitude, longitude, elevation, reported,
                                              orientation, sampling, data_type, comments, components);
        return zavik::iaga2002_text(h, interval_type, {}, series_of(mjd, values));
      },
      py::kw_only(), py::arg("station"), py::arg("station_name"), py::arg("source"), py::arg("latitude"),
      py::arg("longitude"), py::arg("elevation"), py::arg("reported"), py::arg("orientation"), py::arg("sampling"),
      py::arg("data_type"), py::arg("comments"), py::arg("components"), py::arg("interval_type"), py::arg("mjd"),
      py::arg("values"), "The text of an IAGA-2002 file of one station's records.");
  m.def("date_text", [](double mjd) { return zavik::date_text(mjd); }, py::arg("mjd"),
        "The calendar text of an MJD2000 day.");
  m.def("thread_setting_problem", []() {
    std::string why;
    return zavik_30::thread_setting_ok(why) ? std::string() : why;
  });
}
