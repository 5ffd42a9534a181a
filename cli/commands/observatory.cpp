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
  auto* ob = app.add_subcommand("observatory", "Observatory products from IAGA-2002 files");
  ob->require_subcommand(1);
  auto* obf = ob->add_subcommand("filter", "Minute values from one-second files (INTERMAGNET's Gaussian filter), "
                                           "hourly and daily means from minute or one-second files, as IAGA-2002");
  obf->add_option("--to", obs_filter.to, "minute, hour or day")->required();
  obf->add_option("--from", obs_filter.from, "second or minute (default: the files' own interval)");
  obf->add_option("--sample-centre", obs_filter.sample_centre,
                  "Where a one-second value lies relative to its time stamp, in seconds (default -0.5, as the "
                  "published minute products make them; 0: centred on the stamp)");
  obf->add_option("--station-coords", obs_filter.station_coords,
                  "LAT/LON/ELEV: the station's position (degrees, degrees east, metres) for the product's header");
  obf->add_option("-o,--output", obs_filter.output, "The product, an IAGA-2002 file (default: standard output)");
  obf->add_option("files", obs_filter.files, "One station's IAGA-2002 files, in time order")->required();
  return obf;
}

}  // namespace

std::unique_ptr<Subcommand> observatory(CLI::App& app, Common&) {
  return options_subcommand<ObservatoryFilterCommand>(
      [&](ObservatoryFilterCommand& o) { return add_observatory_command(app, o); },
      [](ObservatoryFilterCommand& o, CLI::App&, const std::vector<std::string>&) {
        return run_observatory_filter(o);
      });
}

}  // namespace cli::commands
