// What a zavik grid run needs, checked before any file is touched, and
// its map: drawn by GMT from the NetCDF grid. Internal to the command.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zavik/model/magnetospheric.h"
#include "zavik/model/spline_model.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/workflows/fit_covariance.h"
#include "zavik/synthesis/grid_file.h"

namespace cli {

// Everything a grid run needs, checked before any file is touched.
struct GridRequest {
  zavik::Model model;
  std::string model_path;
  double mjd = 0.0;
  zavik::GridSurface surface;
  double w = 0, e = 0, s = 0, n = 0;
  bool pixel = false;
  std::vector<double> lat, lon;
  std::vector<zavik::GridElement> elements;
  std::string element;  // the element mapped (Br: -Z)
  std::size_t plotted = 0;  // its column in the grid (Z for Br)
  bool radial = false;      // mapping Br = -Z
  bool have_range = false;  // --range: the colour scale's ends, in the element's unit
  double range_lo = 0, range_hi = 0;
  bool qd_graticule = false;  // lines of QD latitude on the map
  // The standard deviations sX .. sI after the elements: of a fitted
  // model's covariance at the epoch, or of the WMM2025 error model.
  std::shared_ptr<const zavik::TimeCovariance> covariance;
  bool wmm_errors = false;
  // Magnetospheric models whose field is added to the model's (--model A+FILE.cdf).
  std::vector<zavik::MagnetosphericModel> magnetosphere;
  std::unique_ptr<zavik::GridEngine> engine;
};

// The unit a map shows its values in: nT fields of 10^5 nT and more (at
// the core surface, say) in uT or mT, so that the colour bar reads in
// plain numbers; the factor from the grid's unit to it.
std::pair<std::string, double> display_unit(const std::string& units, double lo, double hi);

// A map of one element of the NetCDF grid file grid as a PNG, drawn by GMT
// in the folder work, titled title, its colours spanning lo..hi (in the
// grid's unit). The picture's bytes; a failure ends the command.
std::string draw_map(const GridRequest& q, const std::string& grid, const std::string& title, double lo, double hi,
                     const std::string& work);

}  // namespace cli
