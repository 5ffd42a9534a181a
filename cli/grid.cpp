#include "grid.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "reader.h"
#include "stop.h"
#include "writer.h"
#include "zavik/grid_engine.h"
#include "zavik/grid_file.h"
#include "zavik/time_text.h"

extern char** environ;

namespace cli {

namespace {

struct Axis {
  std::vector<double> nodes;
};

// Nodes from a to b by step: gridline (both ends) or pixel (centres).
// False when the step does not divide the range.
bool axis(double a, double b, double step, bool pixel, Axis& out) {
  const double cells = (b - a) / step;
  const double whole = std::round(cells);
  if (!(whole >= 1.0) || std::fabs(cells - whole) > 1e-9 * std::max(1.0, whole) || whole > 1e7) return false;
  const long n = static_cast<long>(whole);
  out.nodes.clear();
  if (pixel)
    for (long i = 0; i < n; ++i) out.nodes.push_back(a + (i + 0.5) * step);
  else
    for (long i = 0; i <= n; ++i) out.nodes.push_back(i == n ? b : a + i * step);
  return true;
}

bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Runs a program found on the PATH with its arguments (no shell), its
// output to standard error; the exit status, or -1 when it cannot start.
int run_tool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A map of one element of a NetCDF grid as a PNG, drawn by GMT: Robinson
// for a global grid, plate carree for a region, a colour bar with units,
// coastlines when GMT has them, and a title.
void plot_map(const std::string& grid, const std::string& variable, const std::string& units, bool global,
              const std::string& region, const std::string& title, const std::string& png, double lo, double hi) {
  // The colours span the grid's values, symmetric about 0 for a field
  // element that changes sign (Z at the core, declination, rates).
  if (lo < 0.0 && hi > 0.0) {
    hi = std::max(-lo, hi);
    lo = -hi;
  }
  // A little wider than the values, so that the extremes take the end
  // colours rather than the colours of values beyond the scale.
  const double margin = 1e-6 * (hi - lo) + 1e-12 * std::fabs(hi);
  const std::string range = textio::free_real(lo - margin) + "/" + textio::free_real(hi + margin);
  char tmpl[] = "/tmp/zavik-plot-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) fail("--plot: cannot make a working folder", textio::kInputStatus);
  const std::string dir = tmpl;
  const std::string projection = global ? "-JN0/18c" : "-JQ18c";
  const std::string r = "-R" + region;
  const std::string cpt = lo < 0.0 ? "polar" : "turbo";
  auto gmt = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "gmt");
    return run_tool(args, dir);
  };
  bool ok = gmt({"begin", "map", "png"}) == 0;
  // A continuous scale over the range; values beyond it (rounding at its
  // ends) take the end colours (-D).
  ok = ok && gmt({"makecpt", "-C" + cpt, "-T" + range, "-D"}) == 0;
  ok = ok && gmt({"grdimage", grid + "?" + variable, r, projection, "-C", "-B+t" + title, "-Bxa60g30", "-Bya30g30"}) == 0;
  // Coastlines need GMT's shoreline data (gmt-gshhg-low); without it the map stands without them.
  gmt({"coast", r, projection, "-W0.3p,black", "-Dc", "-A10000"});
  ok = ok && gmt({"colorbar", "-DJBC+o0/0.8c+w12c/0.4c+h", "-C", "-Bxaf+l" + variable + " (" + units + ")"}) == 0;
  ok = ok && gmt({"end"}) == 0;
  if (!ok) {
    run_tool({"rm", "-rf", dir}, "/");
    fail("--plot: GMT failed (the gmt package draws the map)", textio::kInputStatus);
  }
  // Into place whole: copied beside the target and renamed.
  std::string content;
  int err = 0;
  if (!textio::try_read_file(dir + "/map.png", content, err))
    fail("--plot: GMT wrote no picture", textio::kInputStatus);
  run_tool({"rm", "-rf", dir}, "/");
  Output out(png);
  out.write(content);
  out.commit();
}

}  // namespace

int run_grid(const Common& common, const GridOptions& o) {
  std::string path;
  const zavik::Model model = load_or_fail(common, &path);
  // Every argument is checked before any file is touched.
  double mjd = 0;
  std::string why;
  if (!zavik::parse_time(o.epoch, o.mjd2000, mjd, why)) fail("--epoch: " + why, textio::kInputStatus);
  if (o.have_radius && o.have_height) fail("--radius and --height exclude each other", textio::kInputStatus);
  zavik::GridSurface surface;
  surface.geodetic = o.have_height;
  surface.radius_km = o.radius;
  surface.height_km = o.height;
  if (!surface.geodetic && !(o.radius > 0.0 && std::isfinite(o.radius)))
    fail("--radius: not a radius in km above 0", textio::kInputStatus);
  if (!(o.step > 0.0 && std::isfinite(o.step))) fail("--step: not a step in degrees above 0", textio::kInputStatus);
  double w, e, s, n;
  {
    std::string r = o.region;
    for (char& ch : r)
      if (ch == '/') ch = ' ';
    const auto f = textio::split_fields(r, false);
    if (f.size() != 4 || !textio::parse_real(f[0], w) || !textio::parse_real(f[1], e) ||
        !textio::parse_real(f[2], s) || !textio::parse_real(f[3], n))
      fail("--region: '" + textio::printable(o.region) + "' is not W/E/S/N in degrees", textio::kInputStatus);
  }
  if (!(s >= -90.0 && n <= 90.0 && s < n && w < e && e - w <= 360.0 && std::isfinite(w) && std::isfinite(e)))
    fail("--region: '" + textio::printable(o.region) +
             "' out of range (-90 <= S < N <= 90, W < E, at most 360 degrees of longitude)",
         textio::kInputStatus);
  if (o.registration != "gridline" && o.registration != "pixel")
    fail("--registration: 'gridline' or 'pixel', not '" + textio::printable(o.registration) + "'", textio::kInputStatus);
  const bool pixel = o.registration == "pixel";
  Axis lon, lat;
  if (!axis(w, e, o.step, pixel, lon) || !axis(s, n, o.step, pixel, lat))
    fail("--step: " + textio::free_real(o.step) + " degrees does not divide the region " + textio::printable(o.region),
         textio::kInputStatus);
  check_deriv(model, o.deriv);
  if (o.output.empty() && o.plot.empty()) fail("grid needs -o FILE (.nc, .txt or -) or --plot FILE.png", textio::kInputStatus);
  const bool netcdf = ends_with(o.output, ".nc");
  if (!o.output.empty() && !netcdf && !ends_with(o.output, ".txt") && o.output != "-")
    fail("-o: the file's suffix says its format: .nc (NetCDF) or .txt (text), or - for standard output",
         textio::kInputStatus);
  if (!o.plot.empty() && !ends_with(o.plot, ".png")) fail("--plot: a .png file", textio::kInputStatus);
  zavik::Evaluation opt;
  opt.deriv = o.deriv;
  opt.nmax = common.nmax;
  std::unique_ptr<zavik::GridEngine> engine;
  try {
    engine = std::make_unique<zavik::GridEngine>(model, opt, mjd);
    engine->check(lat.nodes, lon.nodes, surface);
  } catch (const zavik::Error& err) {
    fail(std::string(err.kind() == zavik::Error::kSpan ? "--epoch: " : "") + err.what(), err.status());
  }
  const auto elements = zavik::grid_elements(o.deriv);
  std::string element = o.element.empty() ? (o.deriv == 0 ? "F" : "Z") : o.element;
  std::string element_units;
  for (const auto& el : elements)
    if (el.name == element) element_units = el.units;
  if (!o.plot.empty() && element_units.empty()) fail("--element: '" + textio::printable(element) + "' is not in the grid", textio::kInputStatus);

  const std::size_t nlon = lon.nodes.size();
  const double work = static_cast<double>(lat.nodes.size());
  Progress progress(work);
  std::vector<double> x, y, z;  // one block's components, reused
  std::size_t plotted = 0;
  for (std::size_t el = 0; el < elements.size(); ++el)
    if (elements[el].name == element) plotted = el;
  double lo = HUGE_VAL, hi = -HUGE_VAL;  // of the element mapped
  auto rows = [&](int i0, int i1, std::vector<std::vector<double>>& values) {
    const std::size_t count = static_cast<std::size_t>(i1 - i0) * nlon;
    x.resize(count);
    y.resize(count);
    z.resize(count);
    engine->rows(lat.nodes, lon.nodes, surface, i0, i1, x.data(), y.data(), z.data(), common.threads);
    zavik::grid_element_values(o.deriv, count, x.data(), y.data(), z.data(), values, common.threads);
    for (double v : values[plotted]) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    progress.update(i1);
  };
  const zavik::GridAttributes attributes =
      zavik::grid_attributes(model, path, o.epoch, mjd, surface, o.deriv, pixel);

  std::string nc_for_plot;
  if (netcdf) {
    std::string error;
    int status = textio::kInputStatus;
    {
      textio::FileReplacement file(o.output);
      if (!file.ok()) {
        error = textio::printable(o.output) + ": " + file.error();
      } else {
        try {
          zavik::write_netcdf(file.temp_path(), lat.nodes, lon.nodes, elements, attributes, rows);
          if (!file.commit()) error = textio::printable(o.output) + ": " + file.error();
        } catch (const zavik::Error& err) {
          error = err.what();
          status = err.status();
        }
      }
    }  // a temporary file not renamed into place is removed here
    if (!error.empty()) fail(error, status);
    nc_for_plot = o.output;
  } else if (!o.output.empty()) {
    Output out(o.output);
    std::vector<std::vector<double>> values;
    const int block = std::max(1, static_cast<int>(200000 / std::max<std::size_t>(nlon, 1)));
    const int nlat = static_cast<int>(lat.nodes.size());
    for (int i0 = 0; i0 < nlat; i0 += block) {
      const int i1 = std::min(nlat, i0 + block);
      rows(i0, i1, values);
      std::string text;
      for (int i = i0; i < i1; ++i)
        for (std::size_t j = 0; j < nlon; ++j) {
          const std::size_t k = static_cast<std::size_t>(i - i0) * nlon + j;
          text += textio::free_real(lon.nodes[j]);
          text += ' ';
          text += textio::free_real(lat.nodes[static_cast<std::size_t>(i)]);
          for (std::size_t el = 0; el < elements.size(); ++el) {
            text += ' ';
            append_fixed(text, values[el][k], elements[el].units == "degrees" && o.precision < 17 ? o.precision + 2 : o.precision);
          }
          text += '\n';
        }
      out.write(text);
    }
    out.commit();
  }
  progress.finish();
  if (!o.plot.empty()) {
    std::string grid = nc_for_plot;
    char tmpl[] = "/tmp/zavik-grid-XXXXXX.nc";
    if (grid.empty()) {
      const int fd = mkstemps(tmpl, 3);
      if (fd < 0) fail("--plot: cannot make a temporary grid", textio::kInputStatus);
      close(fd);
      grid = tmpl;
      try {
        zavik::write_netcdf(grid, lat.nodes, lon.nodes, elements, attributes, rows);
      } catch (const zavik::Error& err) {
        unlink(tmpl);
        fail(err.what(), err.status());
      }
    } else if (grid[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) grid = std::string(cwd) + "/" + grid;
    }
    const bool global = e - w >= 360.0 && s <= -90.0 && n >= 90.0;
    const std::string where = surface.geodetic ? "height " + textio::free_real(o.height) + " km"
                                               : "r = " + textio::free_real(o.radius) + " km";
    std::string title = element + " (" + element_units + "), " + path.substr(path.find_last_of('/') + 1) +
                        ", " + zavik::date_text(mjd) + ", " + where;
    std::string png = o.plot;
    if (png[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) png = std::string(cwd) + "/" + png;
    }
    plot_map(grid, element, element_units, global, textio::free_real(w) + "/" + textio::free_real(e) + "/" +
                                                       textio::free_real(s) + "/" + textio::free_real(n),
             title, png, lo, hi);
    if (nc_for_plot.empty()) unlink(tmpl);
  }
  return textio::finish_program();
}

}  // namespace cli
