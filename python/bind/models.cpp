// Models: the model type, its files, sums, catalogue and state.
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
#include "zavik/core/bspline.h"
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
#include "zavik/model/field_sum.h"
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

void bind_models(py::module_& m) {
  m.def(
      "spline_basis",
      [](const zavik::Model& md, Array mjd, int deriv) {
        const py::ssize_t n = mjd.size();
        const int k = md.order;
        Array first = empty({n}), values = empty({n, static_cast<py::ssize_t>(k)});
        const zavik::IntervalFinder find(md.knots, k);
        for (py::ssize_t i = 0; i < n; ++i) {
          const double t = zavik::model_years(md, mjd.data()[i]);
          const int left = find(t);
          first.mutable_data()[i] = left - k + 1;
          zavik::basis_values(md.knots, k, left, t, deriv, values.mutable_data() + i * k);
        }
        return py::make_tuple(first, values);
      },
      py::kw_only(), py::arg("model"), py::arg("mjd"), py::arg("deriv"),
      "The model's B-splines alive at each time (MJD2000): the first one's index and the order values (per year^deriv).");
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
            const zavik::CatalogueSummary sm = zavik::summarize_entry(e, folders);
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
}

}  // namespace zavik_bind
