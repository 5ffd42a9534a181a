#include "zavik/core/geoid.h"

#include <cmath>
#include <memory>
#include <mutex>

#include <proj.h>

#include "zavik/core/error.h"

namespace zavik {

namespace {

// The vertical grid shift of EGM96 as a PROJ pipeline: longitude and
// latitude in degrees, a height of 0 in, N out.
constexpr const char* kPipeline =
    "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
    "+step +proj=vgridshift +grids=egm96_15.gtx +multiplier=1 "
    "+step +proj=unitconvert +xy_in=rad +xy_out=deg";

// A thread's PROJ context and pipeline: PROJ's objects are not to be
// shared between threads.
struct Shift {
  PJ_CONTEXT* context = nullptr;
  PJ* pipeline = nullptr;
  std::string problem;
  Shift() {
    context = proj_context_create();
    proj_log_level(context, PJ_LOG_NONE);
    pipeline = proj_create(context, kPipeline);
    if (pipeline == nullptr) {
      problem = std::string("heights above mean sea level need the EGM96 geoid grid egm96_15.gtx (Debian's "
                            "proj-data), which PROJ cannot open: ") +
                proj_context_errno_string(context, proj_context_errno(context)) +
                "; give heights above the WGS84 ellipsoid";
    }
  }
  ~Shift() {
    if (pipeline != nullptr) proj_destroy(pipeline);
    if (context != nullptr) proj_context_destroy(context);
  }
  Shift(const Shift&) = delete;
  Shift& operator=(const Shift&) = delete;
};

Shift& shift() {
  thread_local Shift s;
  return s;
}

}  // namespace

std::string geoid_problem() { return shift().problem; }

double geoid_undulation_m(double lat_deg, double lon_deg) {
  Shift& s = shift();
  if (s.pipeline == nullptr) throw Error(Error::kResource, s.problem);
  if (!(lat_deg >= -90.0 && lat_deg <= 90.0) || !std::isfinite(lon_deg)) return std::nan("");
  // Longitudes into -180..180, where the grid is.
  const double lon = std::remainder(lon_deg, 360.0);
  PJ_COORD c = proj_coord(lon, lat_deg, 0.0, 0.0);
  const PJ_COORD out = proj_trans(s.pipeline, PJ_FWD, c);
  if (out.xyzt.z == HUGE_VAL || !std::isfinite(out.xyzt.z)) return std::nan("");
  return out.xyzt.z;
}

}  // namespace zavik
