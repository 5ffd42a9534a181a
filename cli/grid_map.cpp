#include "grid_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/coords/batch.h"
#include "zavik/core/time_text.h"

extern char** environ;

namespace cli {

namespace {

// Runs a program found on the PATH with its arguments (no shell) in a
// folder, its output to standard error, GMT's session files in that folder
// too (GMT_TMPDIR); the exit status, or -1 when it cannot start.
int run_tool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // GMT keeps a modern-mode session under $HOME/.gmt/sessions: HOME is the
  // work folder for it, so that the session goes with the folder whatever
  // ends the command (a user's gmt.conf there is not read: the maps look
  // the same for everyone).
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GMT_TMPDIR=", 11) != 0 && std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
  env_text.push_back("GMT_TMPDIR=" + folder);
  env_text.push_back("HOME=" + folder);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // The signals that end the command are held from the spawn until the
  // child is known to the handler that ends it; the child starts with the
  // mask as it was.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &before);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) textio::watch_child(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (rc != 0) return -1;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  textio::watch_child(0);
  if (got != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The unit a map shows its values in: nT fields of 10^5 nT and more (at
// the core surface, say) in uT or mT, so that the colour bar reads in
// plain numbers; the factor from the grid's unit to it. The unit is
// written for GMT's text (mu from the Symbol font).
std::pair<std::string, double> display_unit(const std::string& units, double lo, double hi) {
  const double top = std::max(std::fabs(lo), std::fabs(hi));
  if (units.rfind("nT", 0) != 0 || !(top >= 1e5)) return {units, 1.0};
  if (top >= 1e8) return {"mT" + units.substr(2), 1e-6};
  return {"@~m@~T" + units.substr(2), 1e-3};
}

// A map of one element of a NetCDF grid as a PNG, drawn by GMT in the
// folder work: Robinson for a global grid, plate carree with a labelled
// graticule for a region, a colour bar with units, coastlines when GMT has
// them, isogonic lines on a declination map (the agonic line labelled) and
// isoclinic lines on an inclination map (the dip equator labelled), and a
// title. The colours span lo..hi (in the grid's unit). The picture's bytes.
std::string draw_map(const GridRequest& q, const std::string& grid, const std::string& title, double lo, double hi,
                     const std::string& work) {
  // Symmetric about 0 for a field element that changes sign (Z at the
  // core, declination, rates).
  if (lo < 0.0 && hi > 0.0) {
    hi = std::max(-lo, hi);
    lo = -hi;
  }
  // A little wider than the values, so that the extremes take the end
  // colours rather than the colours of values beyond the scale.
  const double margin = 1e-6 * (hi - lo) + 1e-12 * std::fabs(hi);
  const std::string range = textio::free_real(lo - margin) + "/" + textio::free_real(hi + margin);
  const bool global = q.e - q.w >= 360.0 && q.s <= -90.0 && q.n >= 90.0;
  const std::string projection = global ? "-JN0/18c" : "-JQ18c";
  const std::string r = "-R" + textio::free_real(q.w) + "/" + textio::free_real(q.e) + "/" + textio::free_real(q.s) +
                        "/" + textio::free_real(q.n);
  // Perceptually uniform scales: a diverging one centred on 0 for signed
  // components, viridis for intensities.
  const std::string cpt = lo < 0.0 ? "polar" : "viridis";
  const auto [units, factor] = display_unit(q.elements[q.plotted].units, lo, hi);
  auto gmt = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "gmt");
    return run_tool(args, work);
  };
  const std::string source = grid + "?" + q.elements[q.plotted].name;
  // A margin about the cropped picture, and a title that fits its width.
  bool ok = gmt({"begin", "map", "png", "A+m0.4c"}) == 0;
  ok = ok && gmt({"set", "FONT_TITLE", "13p", "MAP_TITLE_OFFSET", "10p"}) == 0;
  std::string image = source;
  if (q.radial) {  // B_r = -Z
    ok = ok && gmt({"grdmath", source, "NEG", "=", "radial.nc"}) == 0;
    image = "radial.nc";
  }
  // A continuous scale over the range; values beyond it (rounding at its
  // ends, a clipped scale) take the end colours (-D).
  ok = ok && gmt({"makecpt", "-C" + cpt, "-T" + range, "-D"}) == 0;
  std::vector<std::string> frame = {"-B+t" + title};
  if (global) {
    frame.insert(frame.end(), {"-Bxa60g30", "-Bya30g30"});
  } else {
    frame.push_back("-Bafg");  // a graticule with labelled ticks at GMT's intervals
  }
  std::vector<std::string> args = {"grdimage", image, r, projection, "-C"};
  args.insert(args.end(), frame.begin(), frame.end());
  ok = ok && gmt(args) == 0;
  // Coastlines need GMT's shoreline data (gmt-gshhg-low); without it the
  // map stands without them. Their resolution follows the region: crude
  // for the globe, low for a continent, intermediate (islands of 100 km^2,
  // Denmark's among them) for a smaller region.
  const double extent = std::max(q.e - q.w, q.n - q.s);
  const std::vector<std::string> shore = global ? std::vector<std::string>{"-Dc", "-A10000"}
                                         : extent > 60.0 ? std::vector<std::string>{"-Dl", "-A1000"}
                                                         : std::vector<std::string>{"-Di", "-A100"};
  gmt({"coast", r, projection, "-W0.3p,black", shore[0], shore[1]});
  if (ok && q.element == "D") {
    // Lines of equal declination L every 10 degrees, each labelled with its
    // value: the zero of Y cos L - X sin L (smooth where D itself jumps at
    // +-180 degrees) on the half where X cos L + Y sin L > 0, which is the
    // line of L and not of L - 180. The agonic line stands out.
    for (int level = -170; level <= 180; level += 10) {
      // Built by appends: GCC 12 warns falsely (-Wrestrict) of "d" + a temporary.
      const std::string l = std::to_string(level);
      std::string file = "d";
      file += std::to_string(level + 180);
      file += ".nc";
      ok = ok && gmt({"grdmath", grid + "?Y", l, "COSD", "MUL", grid + "?X", l, "SIND", "MUL", "SUB", grid + "?X", l,
                      "COSD", "MUL", grid + "?Y", l, "SIND", "MUL", "ADD", "0", "GT", "0", "NAN", "MUL", "=", file}) ==
                0;
      const bool agonic = level == 0;
      // A label every 5 cm along the line, so that a line across a regional map carries one too.
      ok = ok && gmt({"grdcontour", file, "-C+0", agonic ? "-W1p,black" : "-W0.25p,gray20", "-Gd5c",
                      "-A+0+l" + (agonic ? std::string("agonic") : l) + (agonic ? "+f8p" : "+f6p")}) == 0;
    }
  } else if (ok && q.element == "I") {
    ok = ok && gmt({"grdcontour", source, "-C10", "-A10+f6p", "-W0.25p,gray20"}) == 0;
    ok = ok && gmt({"grdcontour", source, "-C+0", "-W1p,black", "-A+0+ldip equator+f8p"}) == 0;
  }
  if (ok && q.qd_graticule) {
    // Lines of quasi-dipole latitude every 10 degrees (the QD equator
    // bold): QD latitudes traced on a 2-degree grid over the region at the
    // map's surface, contoured by GMT.
    std::vector<zavik::Place> places;
    std::vector<double> times;
    std::string xyz;
    for (double la = std::max(q.s, -88.0); la <= std::min(q.n, 88.0) + 1e-9; la += 2.0)
      for (double lo = q.w; lo <= q.e + 1e-9; lo += 2.0) {
        zavik::Place p;
        p.lat_deg = la;
        p.lon_deg = lo;
        p.geocentric = !q.surface.geodetic;
        p.height_km = q.surface.geodetic ? q.surface.height_km : q.surface.radius_km;
        places.push_back(p);
        times.push_back(q.mjd);
      }
    zavik::CoordsRequest cr;
    cr.apex = true;
    const zavik::CoordsResult res = zavik::magnetic_coordinates(q.model, times, places, cr);
    for (std::size_t i = 0; i < places.size(); ++i)
      if (!std::isnan(res.qd_lat[i]))
        xyz += textio::free_real(places[i].lon_deg) + " " + textio::free_real(places[i].lat_deg) + " " +
               textio::free_real(res.qd_lat[i]) + "\n";
    std::string werr;
    const std::string xyz_path = work + "/qd.xyz";
    {
      textio::FileReplacement f(xyz_path);
      ok = ok && f.ok() && f.write(xyz) && f.commit();
    }
    const std::string box = "-R" + textio::free_real(q.w) + "/" + textio::free_real(q.e) + "/" +
                            textio::free_real(std::max(q.s, -88.0)) + "/" + textio::free_real(std::min(q.n, 88.0));
    ok = ok && gmt({"xyz2grd", "qd.xyz", box, "-I2", "-Gqd.nc"}) == 0;
    ok = ok && gmt({"grdcontour", "qd.nc", "-C10", "-A10+f6p", "-W0.4p,blue"}) == 0;
    ok = ok && gmt({"grdcontour", "qd.nc", "-C+0", "-W1p,blue", "-A+0+lQD equator+f8p"}) == 0;
  }
  const bool lines = (q.element == "D" || q.element == "I");
  std::vector<std::string> bar = {"colorbar", "-DJBC+o0/0.8c+w12c/0.4c+h", "-C",
                                  "-Bxaf+l" + q.element + " (" + units + ")" +
                                      (lines ? ", lines every 10 degrees" : "") +
                                      (q.qd_graticule ? "; blue: QD latitude every 10 degrees" : "")};
  if (factor != 1.0) bar.push_back("-W" + textio::free_real(factor));
  ok = ok && gmt(bar) == 0;
  ok = ok && gmt({"end"}) == 0;
  if (!ok) fail("--plot: GMT failed (the gmt package draws the map)", textio::kInputStatus);
  std::string content;
  int err = 0;
  if (!textio::try_read_file(work + "/map.png", content, err)) fail("--plot: GMT wrote no picture", textio::kInputStatus);
  return content;
}

}  // namespace cli
