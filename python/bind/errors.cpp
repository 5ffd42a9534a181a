// The library's errors as Python exceptions, by their kind.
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

void bind_errors(py::module_& m) {
  // The library's errors by kind: bad input is a ValueError, a time
  // outside a model's span the ValueError OutsideSpanError, what the
  // machine lacks and the toolkit's own faults RuntimeError.
  static py::handle outside_span =
      py::exception<zavik::Error>(m, "OutsideSpanError", PyExc_ValueError).release();
  outside_span.attr("__doc__") =
      "A time outside a model's span (without extrapolation): a ValueError, so that code catching ValueError "
      "for bad input catches it too.";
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
}

}  // namespace zavik_bind
