// Model fits: the records, options and normal equations, the whole fit and its pieces.
#include "bind/arrays.h"

#include "zavik/workflows/fit_covariance.h"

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
  // The band of the coefficients' covariance (lower band storage: row
  // i - j, column j), when asked for.
  if (!r.covariance_band.empty()) {
    const py::ssize_t kd = r.covariance_kd, np = static_cast<py::ssize_t>(r.covariance_band.size()) / (kd + 1);
    Array band = empty({kd + 1, np});
    for (py::ssize_t j = 0; j < np; ++j)
      for (py::ssize_t d = 0; d <= kd; ++d)
        band.mutable_data()[d * np + j] = r.covariance_band[static_cast<std::size_t>(j * (kd + 1) + d)];
    out["covariance_band"] = band;
  }
  return out;
}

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

}  // namespace

namespace {

// The records, options and normal equations of a fit, their sums, and the knots.
void bind_fit_types(py::module_& m) {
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
                       double lambda_end, double lambda_s, double huber, int max_iter, int threads, bool covariance) {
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
             o.covariance = covariance;
             return o;
           }),
           py::kw_only(), py::arg("nmin"), py::arg("nmax"), py::arg("order"), py::arg("knots"),
           py::arg("lambda_t") = 0.0, py::arg("smooth_deriv") = 3, py::arg("lambda_end") = 0.0,
           py::arg("lambda_s") = 0.0, py::arg("huber") = 0.0, py::arg("max_iter") = 20, py::arg("threads") = 0,
           py::arg("covariance") = false,
           "Degrees nmin..nmax, B-splines of order `order` on knots (years of 365.25 days from 2000, the ends "
           "repeated); lambda_t on the smooth_deriv-th time derivative of B_r at the core surface, lambda_end on "
           "its second derivative at the ends, lambda_s on B_r; Huber's constant (0: plain least squares); "
           "max_iter solutions at most; threads (0: the default count); covariance: the band of the coefficients' "
           "posterior covariance in the result.")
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
}

// The fit whole and step by step, its report and its SHC file.
void bind_fit_steps(py::module_& m) {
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
  m.def("fit_band", [](const zavik::FitSystem& system, const zavik::FitOptions& o, int stations) {
    std::vector<double> band;
    {
      py::gil_scoped_release free;
      zavik::fit_solve(system, o, stations, nullptr, nullptr, &band);
    }
    // As FitResult's: band[d, j] = C[j + d, j].
    const py::ssize_t n = static_cast<py::ssize_t>(system.n), w = n > 0 ? static_cast<py::ssize_t>(band.size()) / n : 0;
    py::array_t<double> out({w, n});
    for (py::ssize_t d = 0; d < w; ++d)
      for (py::ssize_t j = 0; j < n; ++j) out.mutable_data()[d * n + j] = band[static_cast<std::size_t>(j * w + d)];
    return out;
  }, py::arg("system"), py::arg("options"), py::arg("stations"),
        "The band of the coefficients' posterior covariance from summed normal equations about a solution.");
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
}

}  // namespace

void bind_fit(py::module_& m) {
  bind_fit_types(m);
  bind_fit_steps(m);
  m.def("read_covariance_file", [](const std::string& path, const zavik::Model& model) {
    const zavik::CoefficientCovariance c = zavik::read_covariance_file(path);
    zavik::check_covariance_of(c, model, path);
    py::dict d;
    py::array_t<double> band({static_cast<py::ssize_t>(c.kd + 1), static_cast<py::ssize_t>(c.nbasis) * c.ncoef});
    const std::size_t n = static_cast<std::size_t>(c.nbasis) * static_cast<std::size_t>(c.ncoef), w = static_cast<std::size_t>(c.kd) + 1;
    for (std::size_t d = 0; d < w; ++d)
      for (std::size_t j = 0; j < n; ++j) band.mutable_data()[d * n + j] = c.band[j * w + d];
    d["band"] = band;
    d["nbasis"] = c.nbasis;
    d["ncoef"] = c.ncoef;
    d["error_scale"] = c.error_scale;
    return d;
  }, py::arg("path"), py::arg("model"));
}

}  // namespace zavik_bind
