#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "points.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The point subcommand and its options.
CLI::App* add_point_command(CLI::App& app, Common& common, PointOptions& point) {
  auto* p = app.add_subcommand("point", "The field at records 'TIME LAT LON [HEIGHT]' from files or standard input");
  add_common(*p, common);
  add_columns(*p, point.columns);
  p->add_option("--records", point.records,
                "A satellite product in CDF (Swarm MAGx_LR or MAGx_HR, a VirES extract): the model's B_NEC and F at "
                "its records' places and times, written beside the product's");
  p->add_flag("--keep-flagged", point.keep_flagged,
              "With --records: keep the data the product's Flags_B and Flags_F mark not valid (255)");
  p->add_option("files", point.files,
                "Input files (default, or '-': standard input) of records 'TIME LAT LON [HEIGHT]', fields separated "
                "by blanks or commas (or semicolons), fields may be quoted, a first line of column names places them "
                "(time/date, lat, lon, height or height_m, ...), '#' starting a comment. TIME: a decimal year (2025.5), a date (2025-06-01), a "
                "date-time (2025-06-01T12:00[:00][Z], UTC) or now; with --mjd2000 days since 2000-01-01T00:00. "
                "LAT, LON: degrees, decimal or as 52:04:12N, 52d04'12\"N, 12.68E (geodetic latitude, longitude "
                "east). HEIGHT: above the WGS84 ellipsoid, in km (--height-unit) unless it ends in km, m or ft "
                "(1682m, 5518ft), 0 when left out (with --geocentric: the geocentric latitude and the radius, "
                "always given)");
  return p;
}

}  // namespace

std::unique_ptr<Subcommand> point(CLI::App& app, Common& common) {
  return options_subcommand<PointOptions>(
      [&](PointOptions& o) { return add_point_command(app, common, o); },
      [&common](PointOptions& o, CLI::App&, const std::vector<std::string>&) {
        return run_point(common, o);
      });
}

}  // namespace cli::commands
