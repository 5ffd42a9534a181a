// Times: MJD2000 days, calendar decimal years, dates and their text.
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

// Registers the time conversions as Python functions on the module, each a thin lambda over the
// zavik library that keeps no state between calls. Text and single dates go through as scalars,
// while the two decimal-year conversions walk an array and return a new one. Only the text parser
// turns a failure into a Python exception here; the other functions hand back what the library
// returns.
void bind_times(py::module_& m) {
  m.def("parse_time", [](const std::string& text) {
    double mjd = 0;
    std::string why;
    // mjd and why are both outputs: on failure the reason becomes the text of a Python ValueError
    // after "time: ", and the initial 0 in mjd is not returned.
    if (!zavik::parse_time(text, false, mjd, why)) throw py::value_error("time: " + why);
    return mjd;
  }, py::arg("text"),
        "The MJD2000 day of a time as the command reads it; ValueError with the reason.");
  m.def("calendar_year_to_mjd", [](Array years) {
    // The result has one dimension of years.size() elements, and the loop writes each of them; an
    // empty input skips the loop and gives an empty result.
    Array out = empty({years.size()});
    for (py::ssize_t i = 0; i < years.size(); ++i) out.mutable_data()[i] = zavik::mjd_from_calendar_year(years.data()[i]);
    return out;
  }, py::arg("years"),
        "MJD2000 days of calendar decimal years.");
  m.def("mjd_to_calendar_year", [](Array mjd) {
    Array out = empty({mjd.size()});
    // Elements pair up by flat index, so only the element count of the input carries over to the
    // result.
    for (py::ssize_t i = 0; i < mjd.size(); ++i) out.mutable_data()[i] = zavik::calendar_year_from_mjd(mjd.data()[i]);
    return out;
  }, py::arg("mjd"),
        "Calendar decimal years of MJD2000 days.");
  m.def("date_mjd", [](int year, int month, int day) { return zavik::date_mjd(year, month, day); }, py::arg("year"), py::arg("month"), py::arg("day"),
        "The MJD2000 day of a date at 00:00.");
  m.def("days_in_month", [](int year, int month) { return zavik::days_in_month(year, month); }, py::arg("year"), py::arg("month"),
        "The days of a month.");
  m.def("date_text", [](double mjd) { return zavik::date_text(mjd); }, py::arg("mjd"),
        "The calendar text of an MJD2000 day.");
}

}  // namespace zavik_bind
