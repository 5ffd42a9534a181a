// Observatory data: IAGA-2002 files, runs against a model, products and their text.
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
#include "zavik/workflows/observatory_files.h"
#include "zavik/workflows/observatory_run.h"

namespace zavik_bind {

namespace {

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

}  // namespace

namespace {

// IAGA-2002 files read whole, their components, and runs against a model.
void bind_observatory_runs(py::module_& m) {
  // Observatory data: an IAGA-2002 file whole, the observed and model
  // components of its records, calendar means and annual differences.
  // The files of one station in time order: each file's header and
  // records; a file given twice, a station at two places and times that do
  // not increase across the files are refused as the command refuses them.
  m.def("read_iaga2002", [](const std::vector<std::string>& paths, const std::string& channels,
                            const std::string& data_type) {
    py::list parts;
    zavik::IagaStations stations;
    double last = -HUGE_VAL;
    zavik::ObservatoryFileOptions options;
    options.channels = channels;
    options.data_type = data_type;
    for (const std::string& path : paths) {
      zavik::ObservatoryFile file(path, options, zavik::ObservatoryUse::kRecorded, &stations);
      zavik::ObservatoryReader& r = file.reader();
      const zavik::IagaHeader& h = r.header();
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
  }, py::arg("paths"), py::arg("channels") = "", py::arg("data_type") = "",
        "The files of one station in time order (IAGA-2002 or miniSEED, with its channels' components and data "
        "type): each file's header and records.");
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
}

// Products of one station's records, and their IAGA-2002 text.
void bind_observatory_products(py::module_& m) {
  m.def(
      "observatory_product",
      [](const std::string& station, const std::string& station_name, const std::string& source, double latitude,
         double longitude, double elevation, const std::string& reported, const std::string& orientation,
         const std::string& sampling, const std::string& data_type, const std::vector<std::string>& comments,
         const std::vector<std::string>& components, Array mjd, Array values, const std::string& to,
         const py::object& from, double sample_centre, const std::string& filter_path, bool rates) {
        zavik::ProductRequest r;
        zavik::set_product_intervals(r, to, from.is_none() ? std::string() : std::string(py::str(from)), "to",
                                     "from_");
        if (!filter_path.empty()) {
          r.filter = zavik::read_filter_file(filter_path);
          r.custom = true;
        }
        r.rates = rates;
        r.sample_centre_s = sample_centre;
        const zavik::IagaHeader h = header_of(station, station_name, source, latitude, longitude, elevation, reported,
                                              orientation, sampling, data_type, comments, components);
        const zavik::Product p = zavik::make_product(h, series_of(mjd, values), r);
        Array t = to_array(p.data.mjd);
        Array v = empty({static_cast<py::ssize_t>(p.data.mjd.size()), static_cast<py::ssize_t>(p.data.columns)});
        std::copy(p.data.values.begin(), p.data.values.end(), v.mutable_data());
        return py::make_tuple(t, v, p.interval_type, p.comments, p.period_s);
      },
      py::kw_only(), py::arg("station"), py::arg("station_name"), py::arg("source"), py::arg("latitude"),
      py::arg("longitude"), py::arg("elevation"), py::arg("reported"), py::arg("orientation"), py::arg("sampling"),
      py::arg("data_type"), py::arg("comments"), py::arg("components"), py::arg("mjd"), py::arg("values"),
      py::arg("to"), py::arg("from_"), py::arg("sample_centre"), py::arg("filter_path") = "", py::arg("rates") = false,
      "An observatory product (one-second, minute, hourly or daily values, or a custom filter's) of one station's "
      "records.");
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
}

}  // namespace

void bind_observatory(py::module_& m) {
  bind_observatory_runs(m);
  bind_observatory_products(m);
}

}  // namespace zavik_bind
