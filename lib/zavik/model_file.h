// Model files of either format, told apart by their content.
#pragma once

#include <string>

#include "zavik/shc_file.h"
#include "zavik/spline_model.h"

namespace zavik {

// "shc" when the first line that is neither blank nor a comment ('#') is a
// parameter line of 5 or 7 numbers, else "cof" (whose two header lines are
// free text).
std::string detect_format(const std::string& text);

// Reads a model file of either format (years: how SHC times map onto
// days). Throws Error (kInput) for a file that cannot be read or parsed.
Model load_model(const std::string& path, Years years = Years::k365_25);

}  // namespace zavik
