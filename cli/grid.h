// zavik grid: the field on a regular grid, as a NetCDF grid, text columns,
// and a map.
#pragma once

#include <string>

#include "common.h"
#include "zavik/core/heights.h"

namespace cli {

struct GridOptions {
  std::string epoch;
  bool mjd2000 = false;
  bool have_radius = false, have_height = false;
  double radius = zavik::kEarthRadiusKm, height = 0.0;  // km
  // --height as typed (in height_unit unless it names its own unit); when
  // given it sets height.
  std::string height_text;
  zavik::HeightUnit height_unit = zavik::HeightUnit::kKm;
  bool height_unit_stated = false;
  double step = 1.0;
  std::string region = "-180/180/-90/90";
  std::string registration = "gridline";
  int deriv = 0;
  bool extrapolate = false;  // an epoch outside the span: the model continued linearly from the nearer end
  int precision = 3;
  std::string output;    // .nc: NetCDF; .txt or -: text columns
  std::string plot;      // a PNG map of one element
  std::string element;   // the element mapped (default F, or Z for derivatives; Br = -Z)
  std::string range;     // MIN/MAX of the colour scale, in the element's unit (default: the values')
  double clip = 0.0;     // > 0: the colour scale spans this central percentage of the values
  bool compress = false;  // NetCDF-4 with deflate compression and chunks instead of the classic format
  std::string graticule;  // "qd": lines of quasi-dipole latitude on the map; empty: none
  std::string covariance;  // a fitted model's covariance file: the elements' standard deviations sX .. sI beside them
  bool errors = false;     // map the standard deviation of --element (from --covariance, or WMM2025's error model)
  // A model already loaded, and the name it is shown by (the server's);
  // null: the model the common options name.
  const zavik::Model* model = nullptr;
  std::string model_name;
};

// Writes the outputs the options ask for; failures end the command
// (CommandError).
void make_grid(const Common& common, const GridOptions& options);
int run_grid(const Common& common, const GridOptions& options);

}  // namespace cli
