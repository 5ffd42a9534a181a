// The options several subcommands of zavik take, set up once: whole
// numbers said in plain words when refused, the options of every
// subcommand (model, degree, threads, SHC years), heights' unit and
// reference, and the columns of records written (point, series).
#pragma once

#include <CLI/CLI.hpp>

#include "common.h"
#include "records.h"
#include "zavik/core/heights.h"

namespace cli {
struct CoeffsOptions;
}

namespace cli::commands {

// A whole number from lo up (CLI11's own range checks print the largest
// double in full).
CLI::Validator whole_from(int lo);
// A whole number from lo to hi.
CLI::Validator whole_in(int lo, int hi);

// --model, --nmax (when degree), --threads and --calendar-years.
void add_common(CLI::App& app, Common& common, bool degree = true);
// --height-reference: heights above the ellipsoid, or above mean sea level.
void add_height_reference(CLI::App& app, bool& msl);
// --height-unit: the unit of heights (and radii) that do not name their own.
void add_height_unit(CLI::App& app, zavik::HeightUnit& unit, bool& stated);
// The options of the records' columns written by point and series.
void add_columns(CLI::App& app, Columns& c);
// What miniSEED files need that their records do not say: the components
// of their channels (--channels) and the data type (--data-type).
void add_mseed_options(CLI::App& app, std::string& channels, std::string& data_type);
// The options coeffs and spectrum share: the epoch, its unit, the radius,
// the time derivative and the output (coefficients: coeffs' own wording).
void add_coefficient_options(CLI::App& cmd, Common& common, CoeffsOptions& opts, bool coefficients);

}  // namespace cli::commands
