// The compiled core of the zavik package: the library's model type and
// engines for Python, one source a part (bind/), arrays in and out, the
// GIL released while the engines run.
#include "bind/arrays.h"

#include <string>

#include "workers/workers.h"
#include "zavik/core/radii.h"

PYBIND11_MODULE(_zavik, m) {
  m.doc() = "The compiled core of the zavik package";
  m.attr("EARTH_RADIUS_KM") = zavik::kEarthRadiusKm;
  m.attr("CORE_RADIUS_KM") = zavik::kCoreRadiusKm;
  zavik_bind::bind_errors(m);
  zavik_bind::bind_models(m);
  zavik_bind::bind_synthesis(m);
  zavik_bind::bind_times(m);
  zavik_bind::bind_fit(m);
  zavik_bind::bind_observatory(m);
  zavik_bind::bind_coords(m);
  zavik_bind::bind_cdf(m);
  m.def("thread_setting_problem", []() {
    std::string why;
    return zavik_30::thread_setting_ok(why) ? std::string() : why;
  });
}
