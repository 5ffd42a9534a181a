// zavik: the field model toolkit's command for batch work.
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "coefficients.h"
#include "fit.h"
#include "residuals.h"
#include "common.h"
#include "coords.h"
#include "grid.h"
#include "models.h"
#include "observatory.h"
#include "points.h"
#include "serve/serve.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "workers/workers.h"

namespace {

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

void add_common(CLI::App& app, cli::Common& common, bool degree = true) {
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

void add_columns(CLI::App& app, cli::Columns& c) {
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
  app.add_option("--precision", c.precision, "Decimals of nT values, degrees two more (17: exact round trip)")
      ->check(whole_in(0, 17));
  app.add_flag("--csv", c.csv, "Comma-separated values with a plain header line");
  app.add_flag_callback("--no-header", [&c] { c.header = false; }, "No header line");
  app.add_option("-o,--output", c.output, "Output file, written whole or not at all (default: standard output)");
}

// The point subcommand and its options.
CLI::App* add_point_command(CLI::App& app, cli::Common& common, cli::PointOptions& point) {
  auto* p = app.add_subcommand("point", "The field at records 'TIME LAT LON [HEIGHT]' from files or standard input");
  add_common(*p, common);
  add_columns(*p, point.columns);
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

// The series subcommand and its options.
CLI::App* add_series_command(CLI::App& app, cli::Common& common, cli::SeriesOptions& series) {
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

// The observatory subcommand and its options.
CLI::App* add_observatory_command(CLI::App& app, cli::ObservatoryFilterCommand& obs_filter) {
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

// The models subcommand and its options.
CLI::App* add_models_command(CLI::App& app, cli::ModelsCommand& models) {
  auto* md = app.add_subcommand("models", "The catalogue of models by name: list them, show, install or remove one");
  md->fallthrough();
  md->add_flag("--json", models.json, "JSON instead of text (list and show)");
  auto* md_show = md->add_subcommand("show", "One model of the catalogue: its degrees, span, files, source, licence");
  md_show->add_option("name", models.name, "The model's name")->required();
  auto* md_install = md->add_subcommand("install", "Checks a model file (or a WMM main-field and secular-variation "
                                                   "pair) and copies it into your model folder under its name");
  md_install->add_option("files", models.files, "The model file, or the pair")->required()->expected(1, 2);
  md_install->add_option("--name", models.name, "The name (default: the file's, lower-cased, without extension)");
  md_install->add_option("--kind", models.kind, "main field, core or lithosphere (default: from its degrees)");
  md_install->add_flag("--force", models.force, "Replace a model of the name in your folder");
  auto* md_remove = md->add_subcommand("remove", "Removes a model you installed");
  md_remove->add_option("name", models.name, "The model's name")->required();
  return md;
}

// The grid subcommand and its options.
CLI::App* add_grid_command(CLI::App& app, cli::Common& common, cli::GridOptions& grid) {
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
  g->add_option("--range", grid.range, "MIN/MAX of the map's colour scale, in the element's unit (default: the values')");
  g->add_option("--graticule", grid.graticule,
                "qd: lines of quasi-dipole latitude every 10 degrees on the map (traced on a 2-degree grid)");
  g->add_option("--clip", grid.clip,
                "The map's colour scale spans this central percentage of the values (say 99, for fields dominated "
                "by a few anomalies)");
  return g;
}

// The fit subcommand and its options.
CLI::App* add_fit_command(CLI::App& app, cli::Common& common, cli::FitCommand& fit) {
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
  ft->add_option("--start-model", fit.start_model,
                 "The model to start from: scalar data are linearised about it (needed for F alone)");
  ft->add_option("--threads", common.threads,
                 "Threads to use (default: ZAVIK_THREADS, else the CPUs this process may use)")
      ->check(whole_from(1));
  ft->add_option("-o,--output", fit.output, "The fitted model, an SHC file")->required();
  ft->add_option("files", fit.files,
                 "Data files: records with a header line naming the columns, IAGA-2002 files, or the secular "
                 "variation zavik residuals --sv writes")
      ->required();
  return ft;
}

// The residuals subcommand and its options.
CLI::App* add_residuals_command(CLI::App& app, cli::Common& common, cli::ResidualsCommand& res) {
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
  rs->add_option("-o,--output", res.output, "Output file (default: standard output)");
  rs->add_option("files", res.files, "IAGA-2002 files")->required();
  return rs;
}

// The coords subcommand and its options.
CLI::App* add_coords_command(CLI::App& app, cli::Common& common, cli::CoordsOptions& coords) {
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
                 "point at the record's height), sun (declination, right ascension, hour angle, azimuth, zenith) "
                 "(default qd,mlt)");
  co->add_option("--height-ref", coords.height_ref, "Reference height of modified-apex latitudes (km, default 110)");
  co->add_flag("--exact", coords.exact,
               "Trace every record's field line (default: blocks of 10^4 records and more use tables of the mapping, "
               "QD latitude within 0.01 degrees)");
  co->add_option("--precision", coords.columns.precision, "Decimals: degrees get two more than this (default 3)")
      ->check(whole_in(0, 15));
  co->add_flag("--csv", coords.columns.csv, "Comma-separated values with a plain header line");
  co->add_flag_callback("--no-header", [&coords] { coords.columns.header = false; }, "No header line");
  co->add_option("-o,--output", coords.columns.output, "Output file (default: standard output)");
  co->add_option("files", coords.files, "Input files of records (default, or '-': standard input), as zavik point reads them");
  return co;
}

// The serve subcommand and its options.
CLI::App* add_serve_command(CLI::App& app, cli::ServeOptions& serve) {
  auto* sv = app.add_subcommand("serve", "The field calculator on the web: an HTTP/JSON API under /api/v1/ and a page "
                                         "at /, for models of the catalogue (stateless: run replicas behind a balancer)");
  sv->add_option("--host", serve.host, "Address to listen on (default 127.0.0.1, loopback only; 0.0.0.0: every one)");
  sv->add_option("--port", serve.port, "Port (default 8080; 0: a free one, said on standard error)")->check(whole_in(0, 65535));
  sv->add_option("--threads", serve.threads,
                 "Threads serving connections, one connection each at a time (default: 4 per CPU, at least 256)")
      ->check(whole_in(1, 16384));
  sv->add_option("--models", serve.models, "Names of the catalogue served, comma-separated (default: all)")->delimiter(',');
  sv->add_option("--max-body", serve.max_body, "Most bytes of a request's body (default 8388608); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-points", serve.max_points, "Most records of a points request (default 100000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-times", serve.max_times, "Most times of a series (default 100000); more: 413")->check(whole_from(1));
  sv->add_option("--max-grid", serve.max_grid, "Most nodes of a NetCDF or PNG grid (default 1000000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-grid-json", serve.max_grid_json, "Most nodes of a JSON grid (default 100000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-waiting", serve.max_waiting,
                 "Most connections waiting for a thread (default 1024); beyond: 503 and the connection closed")
      ->check(whole_from(0));
  sv->add_option("--time-limit", serve.time_limit,
                 "Seconds of work a points, series or grid request may take (default 30); longer: 503")
      ->check(CLI::Range(0.001, 3600.0));
  sv->add_option("--read-timeout", serve.read_timeout,
                 "Seconds a client may take to send a request or read an answer, and an idle connection stays open "
                 "(default 5)")
      ->check(whole_in(1, 600));
  sv->add_flag_callback("--no-log", [&serve] { serve.log = false; }, "No line per request on standard error");
  return sv;
}

}  // namespace

int main(int argc, char** argv) {
  textio::start_program("zavik");
  // Under an address-space limit (ulimit -v) each thread's own malloc
  // arena (64 MB of address space apiece) leaves too little room, and
  // glibc falls back to slow paths: two arenas serve all the threads then.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
  CLI::App app{"zavik: the geomagnetic core-field toolkit's batch command"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "All subcommands' help");
  app.set_version_flag("--version", std::string("zavik ") + ZAVIK_VERSION_TEXT);

  cli::Common common;
  cli::PointOptions point;
  auto* p = add_point_command(app, common, point);

  cli::SeriesOptions series;
  auto* s = add_series_command(app, common, series);

  cli::CoeffsOptions coeffs;
  auto* c = app.add_subcommand("coeffs", "The Gauss coefficients at an epoch, one line 'n m value' each");
  cli::CoeffsOptions spectrum;
  auto* sp = app.add_subcommand("spectrum", "The Lowes-Mauersberger spectrum 'n R_n' at an epoch");
  for (auto [cmd, opts] : {std::pair{c, &coeffs}, std::pair{sp, &spectrum}}) {
    add_common(*cmd, common);
    cmd->add_option("--epoch", opts->epoch, cmd == c ? "The epoch (or --start, --end, --step for a time series)" : "The epoch");
    cmd->add_flag("--mjd2000", opts->mjd2000, "The epoch as days since 2000-01-01T00:00");
    cmd->add_option("--radius", opts->radius,
                    cmd == c ? "Radius (km) the coefficients are scaled to (default: the model's reference radius, "
                               "6371.2 km for SHC files, 3485 km for coefficient files)"
                             : "Radius (km) of the spectrum (default 6371.2 km, the Earth's surface; 3485 km for the "
                               "core surface)");
    cmd->add_option("--deriv", opts->deriv, "Of the K-th time derivative (per yr^K)")->check(whole_from(0));
    cmd->add_option("-o,--output", opts->output, "Output file (default: standard output)");
  }
  c->add_option("--start", coeffs.start, "A time series of coefficients: the first time");
  c->add_option("--end", coeffs.end, "The last time of the series");
  c->add_option("--step", coeffs.step, "The series' step: years, or N followed by m (calendar months) or d (days)");
  c->add_option("--coeffs", coeffs.coeffs,
                "The series' coefficients, comma-separated: g10, g11, h11, ..., g12_11 (default g10,g11,h11)");
  cli::GridOptions grid;
  auto* g = add_grid_command(app, common, grid);

  auto* info = app.add_subcommand("info", "The model: name, file, format, degrees, order, knots, span, radius");
  add_common(*info, common, false);

  cli::FitCommand fit;
  auto* ft = add_fit_command(app, common, fit);

  cli::ResidualsCommand res;
  auto* rs = add_residuals_command(app, common, res);

  cli::CoordsOptions coords;
  auto* co = add_coords_command(app, common, coords);

  cli::ObservatoryFilterCommand obs_filter;
  auto* obf = add_observatory_command(app, obs_filter);

  cli::ModelsCommand models;
  auto* md = add_models_command(app, models);

  cli::ServeOptions serve;
  auto* sv = add_serve_command(app, serve);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::fputs(app.help().c_str(), stdout);
    return textio::finish_program();
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return textio::finish_program();
  } catch (const CLI::CallForAllHelp& e) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return textio::finish_program();
  } catch (const CLI::ParseError& e) {
    // A subcommand's own --help arrives here too.
    if (e.get_exit_code() == 0) {
      for (auto* sub : app.get_subcommands()) {
        std::fputs(sub->help().c_str(), stdout);
        return textio::finish_program();
      }
      std::fputs(app.help().c_str(), stdout);
      return textio::finish_program();
    }
    std::fprintf(stderr, "zavik: %s\nRun 'zavik --help' (or 'zavik SUBCOMMAND --help') for the usage.\n", e.what());
    return textio::kInputStatus;
  }
  std::string why;
  try {
    if (!zavik_30::thread_setting_ok(why)) cli::fail(textio::printable(why), textio::kInputStatus);
    if (p->parsed()) return cli::run_point(common, point);
    if (s->parsed()) {
      series.have_height = s->get_option("--height")->count() > 0;
      series.have_radius = s->get_option("--radius")->count() > 0;
      if (series.columns.geocentric ? !series.have_radius || series.have_height : series.have_radius)
        cli::fail("series takes --height H (default 0), or --radius R with --geocentric", textio::kInputStatus);
      return cli::run_series(common, series);
    }
    if (c->parsed()) {
      coeffs.have_radius = c->get_option("--radius")->count() > 0;
      return cli::run_coeffs(common, coeffs);
    }
    if (sp->parsed()) {
      spectrum.have_radius = sp->get_option("--radius")->count() > 0;
      return cli::run_spectrum(common, spectrum);
    }
    if (g->parsed()) {
      grid.have_radius = g->get_option("--radius")->count() > 0;
      grid.have_height = g->get_option("--height")->count() > 0;
      return cli::run_grid(common, grid);
    }
    if (rs->parsed()) return cli::run_residuals(common, res);
    if (co->parsed()) return cli::run_coords(common, coords);
    if (obf->parsed()) return cli::run_observatory_filter(obs_filter);
    if (sv->parsed()) return cli::run_serve(common, serve);
    if (md->parsed()) {
      models.action = md->get_subcommand("show")->parsed()      ? "show"
                      : md->get_subcommand("install")->parsed() ? "install"
                      : md->get_subcommand("remove")->parsed()  ? "remove"
                                                                : "list";
      return cli::run_models(models);
    }
    if (ft->parsed()) {
      for (int a = 0; a < argc; ++a) fit.command_line += (a ? " " : "") + std::string(a ? argv[a] : "zavik");
      return cli::run_fit(common, fit);
    }
    return cli::run_info(common);
  } catch (const cli::CommandError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zavik: %s\n", e.what());
    return e.status();
  } catch (const zavik::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zavik: %s\n", e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zavik: out of memory\n", stderr);
    return textio::kInputStatus;
  }
}
