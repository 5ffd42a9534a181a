#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "residuals.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The residuals subcommand and its options.
CLI::App* add_residuals_command(CLI::App& app, Common& common, ResidualsCommand& res) {
  auto* rs = app.add_subcommand("residuals", "Observatory records (IAGA-2002 files) against the model: observed, model "
                                             "and residual per record or per calendar mean, with a summary");
  add_common(*rs, common);
  rs->add_option("--mean", res.mean,
                 "Means over each calendar hour, day, month or year (90% of their values needed), or minute: "
                 "INTERMAGNET's Gaussian minute values of one-second records (and their means for the others)");
  rs->add_flag("--sv", res.sv, "Secular variation: annual differences of monthly means against the model's rate");
  rs->add_flag("--csv", res.csv, "Comma-separated output");
  rs->add_option("--precision", res.precision, "Decimals of the values in nT (default 3; D in degrees two more)")
      ->check(whole_in(0, 17));
  rs->add_flag_callback("--no-header", [&res] { res.header = false; }, "No column line");
  rs->add_option("--summary", res.summary, "Write the residual table to FILE (default: standard error)");
  rs->add_option("--declination-base", res.declination_base,
                 "The declination baseline (degrees east) of files whose D or E is relative to one and that do not "
                 "give it (as a DECBAS comment)");
  rs->add_option("--station-coords", res.station_coords,
                 "LAT/LON/ELEV: the station's geodetic latitude, east longitude (degrees) and elevation (m), for "
                 "files that give none or give them wrong");
  add_mseed_options(*rs, res.channels, res.data_type);
  rs->add_flag("--keep-flagged", res.keep_flagged,
               "Satellite products (CDF): keep the data their Flags_B and Flags_F mark not valid (255)");
  rs->add_option("-o,--output", res.output, "Output file (default: standard output)");
  rs->add_option("files", res.files, "IAGA-2002 or miniSEED files")->required();
  return rs;
}

}  // namespace

std::unique_ptr<Subcommand> residuals(CLI::App& app, Common& common) {
  return options_subcommand<ResidualsCommand>(
      [&](ResidualsCommand& o) { return add_residuals_command(app, common, o); },
      [&common](ResidualsCommand& o, CLI::App&, const std::vector<std::string>&) {
        return run_residuals(common, o);
      });
}

}  // namespace cli::commands
