#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "points.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The series subcommand and its options.
CLI::App* add_series_command(CLI::App& app, Common& common, SeriesOptions& series) {
  auto* s = app.add_subcommand("series", "The field at one place at times FROM, FROM+STEP, ... <= TO");
  add_common(*s, common);
  add_columns(*s, series.columns);
  s->add_option("--lat", series.lat,
                "Latitude (degrees, decimal or as 40:08:13N; geodetic, or geocentric with --geocentric)")
      ->required();
  s->add_option("--lon", series.lon, "Longitude east (degrees, decimal or as 105:14:13W)")->required();
  s->add_option("--height", series.height,
                "Height above the WGS84 ellipsoid (km, --height-unit, or ending in km, m or ft; default 0)");
  s->add_option("--radius", series.radius, "Geocentric radius (km), with --geocentric");
  s->add_option("--from", series.from, "First time")->required();
  s->add_option("--to", series.to, "Last time")->required();
  s->add_option("--step", series.step, "Step: years, or N followed by m (calendar months) or d (days)")->required();
  return s;
}

}  // namespace

std::unique_ptr<Subcommand> series(CLI::App& app, Common& common) {
  return options_subcommand<SeriesOptions>(
      [&](SeriesOptions& o) { return add_series_command(app, common, o); },
      [&common](SeriesOptions& o, CLI::App& sub, const std::vector<std::string>&) {
        o.have_height = sub.get_option("--height")->count() > 0;
        o.have_radius = sub.get_option("--radius")->count() > 0;
        if (o.columns.geocentric ? !o.have_radius || o.have_height : o.have_radius)
          fail("series takes --height H (default 0), or --radius R with --geocentric", textio::kInputStatus);
        return run_series(common, o);
      });
}

}  // namespace cli::commands
