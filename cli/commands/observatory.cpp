#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "observatory.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The observatory subcommand and its options.
CLI::App* add_observatory_command(CLI::App& app, ObservatoryFilterCommand& obs_filter) {
  auto* ob = app.add_subcommand("observatory", "Observatory products from IAGA-2002, miniSEED and ImagCDF files");
  ob->require_subcommand(1);
  auto* obf = ob->add_subcommand("filter", "One-second values from 10 Hz samples (USGS's filter), minute values from "
                                           "one-second values (INTERMAGNET's Gaussian filter), hourly and daily "
                                           "means, or any step by a custom filter; as IAGA-2002, miniSEED or ImagCDF");
  obf->add_option("--to", obs_filter.to, "second, minute, hour or day")->required();
  obf->add_option("--from", obs_filter.from, "tenth (10 Hz), second or minute (default: the files' own interval)");
  obf->add_option("--sample-centre", obs_filter.sample_centre,
                  "Where a one-second value lies relative to its time stamp, in seconds (default -0.5, as the "
                  "published minute products make them; 0: centred on the stamp)");
  obf->add_option("--filter", obs_filter.filter,
                  "A custom filter: a JSON file with \"window\" (an odd number of taps summing to 1) and optionally "
                  "\"sample_period_s\" and \"output_period_s\" (else the files' and --to's)");
  obf->add_flag("--rates", obs_filter.rates,
                "First differences of the product's values (dB/dt: nT/s, or nT/min for minutes)");
  add_mseed_options(*obf, obs_filter.channels, obs_filter.data_type);
  obf->add_option("--station-coords", obs_filter.station_coords,
                  "LAT/LON/ELEV: the station's position (degrees, degrees east, metres) for the product's header");
  obf->add_option("--format", obs_filter.format,
                  "iaga2002, mseed or imagcdf (default: mseed for an output named .mseed, imagcdf for .cdf)");
  obf->add_option("-o,--output", obs_filter.output, "The product (default: standard output)");
  obf->add_option("files", obs_filter.files, "One station's IAGA-2002, miniSEED or ImagCDF files, in time order")
      ->required();
  return obf;
}

CLI::App* add_convert_command(CLI::App& app, ObservatoryConvertCommand& convert) {
  CLI::App* ob = app.get_subcommand("observatory");
  auto* c = ob->add_subcommand("convert", "An observatory file in another format (IAGA-2002, miniSEED, ImagCDF)");
  add_mseed_options(*c, convert.channels, convert.data_type);
  c->add_option("--station-coords", convert.station_coords,
                "LAT/LON/ELEV: the station's position (degrees, degrees east, metres), for a file that gives none");
  c->add_option("--format", convert.format,
                "iaga2002, mseed or imagcdf (default: mseed for an output named .mseed, imagcdf for .cdf)");
  c->add_option("-o,--output", convert.output, "The file written (default: standard output)")->required();
  c->add_option("file", convert.input, "The IAGA-2002, miniSEED or ImagCDF file")->required();
  return c;
}

}  // namespace

std::unique_ptr<Subcommand> observatory(CLI::App& app, Common&) {
  return options_subcommand<ObservatoryFilterCommand>(
      [&](ObservatoryFilterCommand& o) { return add_observatory_command(app, o); },
      [](ObservatoryFilterCommand& o, CLI::App&, const std::vector<std::string>&) {
        return run_observatory_filter(o);
      });
}

std::unique_ptr<Subcommand> observatory_convert(CLI::App& app, Common&) {
  return options_subcommand<ObservatoryConvertCommand>(
      [&](ObservatoryConvertCommand& o) { return add_convert_command(app, o); },
      [](ObservatoryConvertCommand& o, CLI::App&, const std::vector<std::string>&) {
        return run_observatory_convert(o);
      });
}

}  // namespace cli::commands
