// Satellite products (CDF) in the command: a model's residuals at a
// product's records (zavik residuals), and its values beside the data
// (zavik point --records).
#pragma once

#include <string>
#include <vector>

#include "common.h"
#include "points.h"
#include "residuals.h"

namespace cli {

// The files are all satellite products (true) or none is (false); a mix
// ends the run.
bool satellite_inputs(const std::vector<std::string>& files);

int run_satellite_residuals(const Common& common, const ResidualsCommand& options);
int run_satellite_point(const Common& common, const PointOptions& options);

}  // namespace cli
