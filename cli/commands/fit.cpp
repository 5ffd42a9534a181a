#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "fit.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The fit subcommand and its options.
CLI::App* add_fit_command(CLI::App& app, Common& common, FitCommand& fit) {
  auto* ft = app.add_subcommand("fit", "A spline model fitted to records of the field, written as an SHC file");
  ft->add_option("--nmax", fit.nmax, "Highest degree")->required()->check(whole_in(1, 999));
  ft->add_option("--nmin", fit.nmin, "Lowest degree (default 1)")->check(whole_in(1, 999));
  ft->add_option("--order", fit.order, "B-spline order in time (default 6)")->check(whole_in(1, 20));
  ft->add_option("--knot-step", fit.knot_step, "Knots every YEARS (of 365.25 days)");
  ft->add_option("--span", fit.span, "T0/T1: the span of the knots (default: the data's, widened to whole steps)");
  ft->add_option("--knots", fit.knots, "A file of the knots (times, increasing)");
  ft->add_option("--lambda-t", fit.lambda_t, "Weight of the temporal smoothing at the core surface");
  ft->add_option("--smooth-deriv", fit.smooth_deriv, "Its time derivative (default 3)")->check(whole_from(0));
  ft->add_option("--lambda-end", fit.lambda_end, "Weight of the second time derivative at the span's ends");
  ft->add_option("--lambda-s", fit.lambda_s, "Weight of the spatial norm at the core surface");
  ft->add_option("--huber", fit.huber, "Huber's constant (default 1.5), or off for plain least squares");
  ft->add_option("--max-iter", fit.max_iter, "Iterations (solutions) at most (default 20)")->check(whole_from(1));
  ft->add_flag("--geocentric", fit.geocentric, "Records in geocentric latitude, radius (km) and frame");
  ft->add_flag("--mjd2000", fit.mjd2000, "Times as days since 2000-01-01T00:00");
  add_height_unit(*ft, fit.height_unit, fit.height_unit_stated);
  ft->add_option("--residuals", fit.residuals, "Write the residual and weight of every datum to FILE");
  ft->add_option("--covariance", fit.covariance,
                 "Write the coefficients' posterior covariance within the B-splines' band (and the biases') to "
                 "FILE.nc (NetCDF), for zavik point --covariance and zavik.Model(path, covariance=)");
  ft->add_flag("--scale-errors", fit.scale_errors,
               "That covariance times s^2, the weighted misfit per degree of freedom (default: the data's standard "
               "deviations as stated, s^2 = 1)");
  ft->add_option("--block-records", fit.block_records,
                 "Read the records files again in every iteration, N records at a time, so that memory holds one "
                 "block (default: so when they exceed 150 MB, in blocks of 1048576)")
      ->check(whole_from(1));
  ft->add_option("--declination-base", fit.declination_base,
                 "The declination baseline (degrees east) of IAGA-2002 files whose D or E is relative to one and "
                 "that do not give it");
  ft->add_option("--station-coords", fit.station_coords,
                 "LAT/LON/ELEV: the station's geodetic latitude, east longitude (degrees) and elevation (m), for "
                 "IAGA-2002 files that give none or give them wrong (as residuals takes it)");
  add_mseed_options(*ft, fit.channels, fit.data_type);
  ft->add_flag("--keep-flagged", fit.keep_flagged,
               "Satellite products (CDF): keep the data their Flags_B and Flags_F mark not valid (255)");
  ft->add_option("--start-model", fit.start_model,
                 "The model to start from: scalar data are linearised about it (needed for F alone)");
  ft->add_option("--threads", common.threads,
                 "Threads to use (default: ZAVIK_THREADS, else the CPUs this process may use)")
      ->check(whole_from(1));
  ft->add_option("-o,--output", fit.output, "The fitted model, an SHC file")->required();
  ft->add_option("files", fit.files,
                 "Data files: records with a header line naming the columns, observatory files (IAGA-2002, "
                 "miniSEED, ImagCDF), satellite products in CDF (Swarm MAGx_LR and MAGx_HR, VirES extracts: "
                 "geocentric, B_NEC as X Y Z, 1 nT), or the secular variation zavik residuals --sv writes")
      ->required();
  return ft;
}

}  // namespace

std::unique_ptr<Subcommand> fit(CLI::App& app, Common& common) {
  return options_subcommand<FitCommand>(
      [&](FitCommand& o) { return add_fit_command(app, common, o); },
      [&common](FitCommand& o, CLI::App&, const std::vector<std::string>& args) {
        for (std::size_t a = 0; a < args.size(); ++a) o.command_line += (a ? " " : "") + (a ? args[a] : std::string("zavik"));
        return run_fit(common, o);
      });
}

}  // namespace cli::commands
