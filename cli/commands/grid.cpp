#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "grid.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The grid subcommand and its options.
CLI::App* add_grid_command(CLI::App& app, Common& common, GridOptions& grid) {
  auto* g = app.add_subcommand("grid", "The field on a regular grid: a NetCDF grid (.nc), text columns (.txt, -), a map (--plot)");
  add_common(*g, common);
  g->add_option("--epoch", grid.epoch, "The epoch")->required();
  g->add_flag("--mjd2000", grid.mjd2000, "The epoch as days since 2000-01-01T00:00");
  g->add_flag("--extrapolate", grid.extrapolate,
              "An epoch outside the model's span: the model continued linearly from the nearer end (said on "
              "standard error) instead of refused");
  g->add_option("--radius", grid.radius, "Geocentric sphere of this radius (km; default 6371.2)");
  g->add_option("--height", grid.height_text,
                "Height above the WGS84 ellipsoid (geodetic frame; km, --height-unit, or ending in km, m or ft)");
  add_height_unit(*g, grid.height_unit, grid.height_unit_stated);
  g->add_option("--step", grid.step, "Node spacing in degrees (default 1)");
  g->add_option("--region", grid.region, "W/E/S/N in degrees (default -180/180/-90/90)");
  g->add_option("--registration", grid.registration, "gridline (nodes on the edges, default) or pixel (cell centres)");
  g->add_option("--deriv", grid.deriv, "The K-th time derivative (nT/yr^K)")->check(whole_from(0));
  g->add_option("--precision", grid.precision, "Decimals of nT values in text output (degrees two more)")
      ->check(whole_in(0, 17));
  g->add_option("-o,--output", grid.output, "Output: FILE.nc (NetCDF), FILE.txt or - (columns lon lat elements)");
  g->add_flag("--compress", grid.compress,
              "NetCDF-4 with shuffle and deflate compression (level 1) in chunks, instead of the classic format");
  g->add_option("--plot", grid.plot, "A map of one element as FILE.png (drawn by GMT)");
  g->add_option("--element", grid.element,
                 "The element mapped (default F; Z for derivatives; Br, the radial component -Z, for core-surface maps)");
  g->add_option("--covariance", grid.covariance,
                "A fitted model's covariance file (zavik fit --covariance): the standard deviations sX sY sZ sH sF sD "
                "sI beside the elements (first order; exact for X, Y, Z)");
  g->add_flag("--errors", grid.errors,
              "Map the standard deviation of --element (sBr for Br) instead of the element: from --covariance, or "
              "the WMM2025 error model for --model wmm2025");
  g->add_option("--range", grid.range, "MIN/MAX of the map's colour scale, in the element's unit (default: the values')");
  g->add_option("--graticule", grid.graticule,
                "qd: lines of quasi-dipole latitude every 10 degrees on the map (traced on a 2-degree grid)");
  g->add_option("--clip", grid.clip,
                "The map's colour scale spans this central percentage of the values (say 99, for fields dominated "
                "by a few anomalies)");
  return g;
}

}  // namespace

std::unique_ptr<Subcommand> grid(CLI::App& app, Common& common) {
  return options_subcommand<GridOptions>(
      [&](GridOptions& o) { return add_grid_command(app, common, o); },
      [&common](GridOptions& o, CLI::App& sub, const std::vector<std::string>&) {
        o.have_radius = sub.get_option("--radius")->count() > 0;
        o.have_height = sub.get_option("--height")->count() > 0;
        return run_grid(common, o);
      });
}

}  // namespace cli::commands
