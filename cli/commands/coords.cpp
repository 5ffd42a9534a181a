#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "coords.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The coords subcommand and its options.
CLI::App* add_coords_command(CLI::App& app, Common& common, CoordsOptions& coords) {
  auto* co = app.add_subcommand("coords", "Magnetic coordinates of records 'TIME LAT LON [HEIGHT]': quasi-dipole "
                                          "and apex by field-line tracing, MLT, dipole, conjugate point, the Sun");
  add_common(*co, common);
  co->add_flag("--geocentric", coords.columns.geocentric, "Positions as geocentric latitude and radius (km)");
  co->add_flag("--mjd2000", coords.columns.mjd2000, "Times as days since 2000-01-01T00:00");
  co->add_flag("--extrapolate", coords.columns.extrapolate,
               "Times outside the model's span: the model continued linearly from the nearer end (said on standard "
               "error) instead of refused");
  add_height_unit(*co, coords.columns.height_unit, coords.columns.height_unit_stated);
  add_height_reference(*co, coords.columns.msl);
  co->add_option("--to", coords.to,
                 "What to give, comma-separated: qd (QD latitude, longitude), apex (modified-apex latitude, apex "
                 "longitude, apex height), mlt, dipole (centred-dipole latitude, longitude), conjugate (the conjugate "
                 "point at the record's height), sun (declination, right ascension, hour angle, azimuth, zenith), "
                 "base (the QD and modified-apex base vectors f1 f2 F d1 d2 d3 e1 e2 e3 D, east north up, "
                 "by exact tracing) (default qd,mlt)");
  co->add_option("--height-ref", coords.height_ref, "Reference height of modified-apex latitudes (km, default 110)");
  co->add_flag("--exact", coords.exact,
               "Trace every record's field line (default: the records of an epoch bucket of 0.02 year take tables "
               "of the mapping, QD latitude within 0.01 degrees, where building them costs less than tracing the "
               "records; tables once built are kept in the cache folder)");
  co->add_option("--map-height", coords.map_height,
                 "Map each place along its field line (its modified-apex line) to this geodetic height (km): "
                 "columns map_lat map_lon, NaN where the line does not reach it");
  co->add_flag("--map-conjugate", coords.map_conjugate,
               "Map into the conjugate hemisphere: at --map-height, else at the record's own height");
  co->add_flag("--clear-cache", coords.clear_cache,
               "Remove the tables of the mapping kept in the cache folder ($ZAVIK_CACHE_DIR, else "
               "$XDG_CACHE_HOME/zavik, else ~/.cache/zavik), say how many, and end");
  co->add_option("--precision", coords.columns.precision, "Decimals: degrees get two more than this (default 3)")
      ->check(whole_in(0, 15));
  co->add_flag("--csv", coords.columns.csv, "Comma-separated values with a plain header line");
  co->add_flag_callback("--no-header", [&coords] { coords.columns.header = false; }, "No header line");
  co->add_option("-o,--output", coords.columns.output, "Output file (default: standard output)");
  co->add_option("files", coords.files, "Input files of records (default, or '-': standard input), as zavik point reads them");
  return co;
}

}  // namespace

std::unique_ptr<Subcommand> coords(CLI::App& app, Common& common) {
  return options_subcommand<CoordsOptions>(
      [&](CoordsOptions& o) { return add_coords_command(app, common, o); },
      [&common](CoordsOptions& o, CLI::App&, const std::vector<std::string>&) {
        return run_coords(common, o);
      });
}

}  // namespace cli::commands
