#include "commands/options.h"

#include <string>

#include "coefficients.h"
#include "textio/reader.h"

namespace cli::commands {

// A whole number from lo up, said in plain words when refused (CLI11's own
// range checks print the largest double in full).
CLI::Validator whole_from(int lo) {
  return CLI::Validator(
      [lo](std::string& text) -> std::string {
        int v = 0;
        if (!textio::parse_integer(text, v) || v < lo)
          return "'" + textio::printable(text.size() > 40 ? text.substr(0, 40) + "..." : text) +
                 "' is not a whole number from " + std::to_string(lo) + " up";
        return "";
      },
      "INT>=" + std::to_string(lo));
}

// A whole number from lo to hi.
CLI::Validator whole_in(int lo, int hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        int v = 0;
        if (!textio::parse_integer(text, v) || v < lo || v > hi)
          return "'" + textio::printable(text.size() > 40 ? text.substr(0, 40) + "..." : text) +
                 "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return "";
      },
      "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

void add_common(CLI::App& app, Common& common, bool degree) {
  app.add_option("--model", common.model_path,
                 "The model: a name of the catalogue (zavik models lists them), a file (coefficient, SHC or WMM, "
                 "told apart by content), or a sum A+B of either (default: ZAVIK_MODEL, else igrf14)");
  if (degree) app.add_option("--nmax", common.nmax, "Highest degree summed (default: the model's)")->check(whole_from(0));
  app.add_option("--threads", common.threads,
                 "Threads to use (default: ZAVIK_THREADS, else the CPUs this process may use)")
      ->check(whole_from(1));
  app.add_flag("--calendar-years", common.calendar_years,
               "Read SHC times as calendar decimal years instead of years of 365.25 days");
}

// --height-reference: heights above the ellipsoid, or above mean sea level.
void add_height_reference(CLI::App& app, bool& msl) {
  app.add_option_function<std::string>(
         "--height-reference", [&msl](const std::string& text) { msl = text == "msl"; },
         "ellipsoid (default: heights above the WGS84 ellipsoid) or msl (above mean sea level: the EGM96 geoid's "
         "undulation added, from PROJ's egm96_15.gtx)")
      ->check(CLI::IsMember({"ellipsoid", "msl"}));
}

// --height-unit: the unit of heights (and radii) that do not name their own.
void add_height_unit(CLI::App& app, zavik::HeightUnit& unit, bool& stated) {
  app.add_option_function<std::string>(
         "--height-unit",
         [&unit, &stated](const std::string& text) {
           zavik::parse_height_unit(text, unit);
           stated = true;
         },
         "Unit of heights and radii that do not name their own (a value may end in km, m or ft: 1682m): km "
         "(default), m or ft")
      ->check(CLI::IsMember({"km", "m", "ft"}));
}

void add_columns(CLI::App& app, Columns& c) {
  app.add_flag("--geocentric", c.geocentric, "Positions as geocentric latitude and radius (km)");
  add_height_unit(app, c.height_unit, c.height_unit_stated);
  add_height_reference(app, c.msl);
  app.add_flag("--mjd2000", c.mjd2000, "Times as days since 2000-01-01T00:00");
  app.add_flag("--extrapolate", c.extrapolate,
               "Times outside the model's span: continued linearly from the nearer end (said on standard error) "
               "instead of refused");
  app.add_option("--deriv", c.deriv, "The K-th time derivatives of X, Y, Z (nT/yr^K) instead of the elements")
      ->check(whole_from(1));
  app.add_flag("--rates", c.rates, "Append the rates of the elements (nT/yr, deg/yr)")->excludes("--deriv");
  app.add_flag("--zones", c.zones,
               "Append each record's compass zone: blackout (H below 2000 nT), caution (below 6000 nT) or none")
      ->excludes("--deriv");
  app.add_flag("--grid-variation", c.grid_variation,
               "Append GV, the grid variation of polar navigation (degrees): D - longitude north of 55 N, "
               "D + longitude south of 55 S, nan between")
      ->excludes("--deriv");
  app.add_option("--covariance", c.covariance,
                 "A fitted model's covariance file (zavik fit --covariance): append the standard deviations sX sY sZ "
                 "sH sF sD sI (first order; exact for X, Y, Z), and with --rates sdX .. sdI")
      ->excludes("--deriv");
  app.add_flag("--errors", c.errors,
               "Append the standard deviations sX .. sI of the model's published error model (WMM2025: NOAA NCEI's, "
               "against measurements, D's growing as 1/H)")
      ->excludes("--deriv")
      ->excludes("--rates")
      ->excludes("--covariance");
  app.add_option("--precision", c.precision, "Decimals of nT values, degrees two more (17: exact round trip)")
      ->check(whole_in(0, 17));
  app.add_flag("--csv", c.csv, "Comma-separated values with a plain header line");
  app.add_flag_callback("--no-header", [&c] { c.header = false; }, "No header line");
  app.add_option("-o,--output", c.output, "Output file, written whole or not at all (default: standard output)");
}

// The options coeffs and spectrum share: the epoch, its unit, the radius,
// the time derivative and the output.
void add_coefficient_options(CLI::App& cmd, Common& common, CoeffsOptions& opts, bool coefficients) {
  add_common(cmd, common);
  cmd.add_option("--epoch", opts.epoch,
                 coefficients ? "The epoch (or --start, --end, --step for a time series)" : "The epoch");
  cmd.add_flag("--mjd2000", opts.mjd2000, "The epoch as days since 2000-01-01T00:00");
  cmd.add_option("--radius", opts.radius,
                 coefficients ? "Radius (km) the coefficients are scaled to (default: the model's reference radius, "
                                "6371.2 km for SHC files, 3485 km for coefficient files)"
                              : "Radius (km) of the spectrum (default 6371.2 km, the Earth's surface; 3485 km for the "
                                "core surface)");
  cmd.add_option("--deriv", opts.deriv, "Of the K-th time derivative (per yr^K)")->check(whole_from(0));
  cmd.add_option("-o,--output", opts.output, "Output file (default: standard output)");
}

// miniSEED's channels and data type.
void add_mseed_options(CLI::App& c, std::string& channels, std::string& data_type) {
  c.add_option("--channels", channels,
               "miniSEED: the components of its channels, CHANNEL=COMPONENT,... (as U=X,V=Y,W=Z; default: each "
               "channel's last letter)");
  c.add_option("--data-type", data_type, "miniSEED: the data's type (variation, provisional, quasi-definitive, "
                                         "definitive; default variation)");
}

}  // namespace cli::commands
