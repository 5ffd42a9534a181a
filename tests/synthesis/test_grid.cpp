// Grids: the circle synthesis against the model's plain evaluation, and
// zavik grid run as a user runs it: NetCDF files read back and checked
// against zavik point, pixel registration, text columns, errors that touch
// no file, and the readers GMT and xarray where they are installed.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <netcdf.h>

#include "support.h"
#include "textio/writer.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/kernels.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/model/spline_model.h"

using namespace testsupport;
using zavik::Evaluation;
using zavik::Model;

namespace {

// A random model of degrees 1..nmax and the given order on 10 years.
Model random_model(int nmax, int order, unsigned seed) { return testsupport::random_model(1, nmax, order, 0.0, 10.0, 10, seed); }

// Circles through the poles and the equator, circles with and without
// their mirror image across the equator (which share their sums), uneven
// longitudes, degrees up to 60, derivative orders, spheres and the
// ellipsoid.
TEST(GridEngine, AgreesWithThePlainEvaluation) {
  const std::vector<double> lat = {-90.0, -63.3, -1.5, 0.0, 1.5, 17.25, 63.3, 89.0, 90.0};
  const std::vector<double> lon = {-180.0, -97.0, 0.0, 0.25, 33.3, 179.0, 180.0, 355.5};
  for (int nmax : {1, 13, 60}) {
    const Model m = random_model(nmax, 4, nmax);
    for (int d : {0, 1, 3}) for (auto kernels : {zavik::Kernels::kBest, zavik::Kernels::kGeneric}) {
      Evaluation opt;
      opt.deriv = d;
      opt.kernels = kernels;
      const double mjd = 1234.5;
      const zavik::GridEngine engine(m, opt, mjd);
      for (bool geodetic : {false, true}) {
        zavik::GridSurface surface;
        surface.geodetic = geodetic;
        surface.radius_km = 3485.0;
        surface.height_km = 350.0;
        const std::size_t n = lat.size() * lon.size();
        std::vector<double> x(n), y(n), z(n);
        engine.rows(lat, lon, surface, 0, static_cast<int>(lat.size()), x.data(), y.data(), z.data(), 3);
        double worst = 0.0;
        for (std::size_t i = 0; i < lat.size(); ++i)
          for (std::size_t j = 0; j < lon.size(); ++j) {
            double r = 3485.0, th = 90.0 - lat[i], ph = lon[j];
            zavik::Geocentric g;
            if (geodetic) {
              g = zavik::geodetic_to_geocentric(lat[i], lon[j], 350.0);
              r = g.radius_km;
              th = g.colat_deg;
            }
            double px, py, pz;
            zavik::field_at_points(m, 1, &mjd, &r, &th, &ph, opt, &px, &py, &pz);
            if (geodetic) zavik::rotate_to_geodetic(g, px, pz);
            const std::size_t e = i * lon.size() + j;
            const double f = std::sqrt(px * px + py * py + pz * pz);
            worst = std::max({worst, std::fabs(x[e] - px) / f, std::fabs(y[e] - py) / f, std::fabs(z[e] - pz) / f});
          }
        EXPECT_LT(worst, 1e-12) << "nmax " << nmax << " d=" << d << " geodetic " << geodetic;
      }
    }
  }
}

// The per-order sums and the order sums with fused multiply-adds (where the
// processor has them) against the plain ones: the same grid to 1e-14 of
// |B| at degrees 13 and 300, and not the same bits (the fused path is the
// one that ran).
TEST(GridEngine, FusedOrderSumsAgreeWithThePlainOnes) {
  std::vector<double> lat, lon;
  for (int i = 0; i <= 36; ++i) lat.push_back(-90.0 + 5.0 * i);
  for (int j = 0; j < 123; ++j) lon.push_back(-180.0 + 2.9 * j);  // 15 blocks of eight and three more
  for (int nmax : {13, 300}) {
    const Model m = random_model(nmax, 4, 500 + nmax);
    zavik::GridSurface surface;
    surface.radius_km = 6371.2;
    const std::size_t n = lat.size() * lon.size();
    std::vector<double> v[2][3];
    for (int k = 0; k < 2; ++k) {
      Evaluation opt;
      opt.kernels = k == 0 ? zavik::Kernels::kBest : zavik::Kernels::kGeneric;
      for (auto& c : v[k]) c.resize(n);
      zavik::GridEngine(m, opt, 1000.0).rows(lat, lon, surface, 0, static_cast<int>(lat.size()), v[k][0].data(),
                                              v[k][1].data(), v[k][2].data(), 2);
    }
    double worst = 0.0;
    long differ = 0;
    for (std::size_t e = 0; e < n; ++e) {
      const double f = std::sqrt(v[1][0][e] * v[1][0][e] + v[1][1][e] * v[1][1][e] + v[1][2][e] * v[1][2][e]);
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::fabs(v[0][c][e] - v[1][c][e]) / f);
        differ += v[0][c][e] != v[1][c][e];
      }
    }
    EXPECT_LT(worst, 1e-14) << nmax;
    if (zavik::fma_available()) {
      EXPECT_GT(differ, 0) << nmax;
    }
  }
}

// Equally spaced longitudes take the sums over the orders by FFT (where it
// pays): the plain evaluation at every node to 1e-12 of |B|, for a whole
// circle, a circle run backwards, a region of a circle, longitudes past a
// whole turn, and circles of fewer nodes than orders (the orders above
// L/2 fold onto their aliases), on a sphere and on the ellipsoid.
TEST(GridEngine, EquallySpacedLongitudesByFft) {
  struct Case {
    const char* name;
    double lon0, step;
    int count, period;
  };
  const Case cases[] = {
      {"whole circle", -180.0, 1.0, 361, 360},
      {"backwards", 170.0, -1.5, 240, -240},
      {"region", 10.25, 0.5, 201, 720},
      {"past a turn", 0.0, 3.0, 150, 120},
      {"fewer nodes than orders", -33.0, 7.5, 48, 48},
  };
  const std::vector<double> lat = {-90.0, -45.3, -33.0, 0.0, 33.0, 88.9, 90.0};
  const int nmax = 150;
  const Model m = random_model(nmax, 4, 77);
  const double mjd = 2000.0;
  const zavik::GridEngine engine(m, Evaluation{}, mjd);
  for (const Case& c : cases) {
    std::vector<double> lon;
    for (int j = 0; j < c.count; ++j) lon.push_back(c.lon0 + c.step * j);
    ASSERT_EQ(zavik::CircleFft::period(lon), c.period) << c.name;
    ASSERT_TRUE(zavik::CircleFft::pays(c.period, c.count, nmax)) << c.name;
    for (bool geodetic : {false, true}) {
      zavik::GridSurface surface;
      surface.geodetic = geodetic;
      surface.radius_km = 6500.0;
      surface.height_km = 120.0;
      const std::size_t n = lat.size() * lon.size();
      std::vector<double> x(n), y(n), z(n);
      engine.rows(lat, lon, surface, 0, static_cast<int>(lat.size()), x.data(), y.data(), z.data(), 2);
      double worst = 0.0;
      for (std::size_t i = 0; i < lat.size(); ++i)
        for (std::size_t j = 0; j < lon.size(); ++j) {
          double r = 6500.0, th = 90.0 - lat[i], ph = lon[j];
          zavik::Geocentric g;
          if (geodetic) {
            g = zavik::geodetic_to_geocentric(lat[i], lon[j], 120.0);
            r = g.radius_km;
            th = g.colat_deg;
          }
          double px, py, pz;
          zavik::field_at_points(m, 1, &mjd, &r, &th, &ph, Evaluation{}, &px, &py, &pz);
          if (geodetic) zavik::rotate_to_geodetic(g, px, pz);
          const std::size_t e = i * lon.size() + j;
          const double f = std::sqrt(px * px + py * py + pz * pz);
          worst = std::max({worst, std::fabs(x[e] - px) / f, std::fabs(y[e] - py) / f, std::fabs(z[e] - pz) / f});
        }
      EXPECT_LT(worst, 1e-12) << c.name << " geodetic " << geodetic;
    }
  }
  // Longitudes that are not equally spaced, or whose step does not divide
  // a turn, keep the sums node by node.
  EXPECT_EQ(zavik::CircleFft::period({0.0, 1.0, 2.0, 3.5}), 0);
  EXPECT_EQ(zavik::CircleFft::period({0.0, 0.7, 1.4}), 0);
  EXPECT_EQ(zavik::CircleFft::period({5.0}), 0);
  EXPECT_EQ(zavik::CircleFft::period({0.0, 1.0, 2.0 + 1e-9}), 0);
}

class Grid : public ::testing::Test {
 protected:
  Outcome zavik(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin() + 1, {"--model", ZAVIK_BIN_DIR "/default/zavik_30.cof"});
    return run_program("zavik", input, dir_.path(), args);
  }
  TempDir dir_;
};

struct NcGrid {
  std::vector<double> lat, lon;
  std::vector<std::vector<double>> values;  // per variable name asked for
  std::string text_attribute(const char* name) const { return attributes.count(name) ? attributes.at(name) : ""; }
  std::map<std::string, std::string> attributes;
  int node_offset = -1;
};

NcGrid read_nc(const std::string& path, const std::vector<std::string>& names) {
  NcGrid g;
  int nc = -1;
  EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
  int dlat, dlon, vlat, vlon;
  std::size_t nlat, nlon;
  nc_inq_dimid(nc, "lat", &dlat);
  nc_inq_dimid(nc, "lon", &dlon);
  nc_inq_dimlen(nc, dlat, &nlat);
  nc_inq_dimlen(nc, dlon, &nlon);
  g.lat.resize(nlat);
  g.lon.resize(nlon);
  nc_inq_varid(nc, "lat", &vlat);
  nc_inq_varid(nc, "lon", &vlon);
  nc_get_var_double(nc, vlat, g.lat.data());
  nc_get_var_double(nc, vlon, g.lon.data());
  for (const auto& name : names) {
    int v;
    EXPECT_EQ(nc_inq_varid(nc, name.c_str(), &v), NC_NOERR) << name;
    std::vector<double> data(nlat * nlon);
    nc_get_var_double(nc, v, data.data());
    g.values.push_back(data);
  }
  for (const char* name : {"Conventions", "epoch", "model", "title"}) {
    std::size_t len = 0;
    if (nc_inq_attlen(nc, NC_GLOBAL, name, &len) == NC_NOERR) {
      std::string s(len, ' ');
      nc_get_att_text(nc, NC_GLOBAL, name, s.data());
      g.attributes[name] = s;
    }
  }
  nc_get_att_int(nc, NC_GLOBAL, "node_offset", &g.node_offset);
  nc_close(nc);
  return g;
}

// A global 2-degree grid at the core radius and one on the ellipsoid: 50
// random nodes agree with zavik point at those positions.
TEST_F(Grid, NetcdfNodesAgreeWithPoint) {
  struct Case { std::vector<std::string> args; bool geodetic; int deriv; };
  const Case cases[] = {{{"--radius", "3485"}, false, 0}, {{"--height", "10"}, true, 0}, {{"--deriv", "1", "--radius", "3485"}, false, 1}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"grid", "--epoch", "2007-03-01", "--step", "2", "-o", "g.nc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = zavik(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> names =
        c.deriv == 0 ? std::vector<std::string>{"X", "Y", "Z", "H", "F", "D", "I"} : std::vector<std::string>{"X", "Y", "Z", "F"};
    const NcGrid g = read_nc(dir_.file("g.nc"), names);
    ASSERT_EQ(g.lat.size(), 91u);
    ASSERT_EQ(g.lon.size(), 181u);
    EXPECT_EQ(g.lat.front(), -90.0);
    EXPECT_EQ(g.lon.back(), 180.0);
    EXPECT_EQ(g.node_offset, 0);
    EXPECT_EQ(g.text_attribute("Conventions"), "CF-1.8");
    EXPECT_EQ(g.text_attribute("epoch"), "2007-03-01");
    std::mt19937 gen(50);
    std::string input;
    std::vector<std::size_t> nodes;
    for (int k = 0; k < 50; ++k) {
      const std::size_t i = gen() % g.lat.size(), j = gen() % g.lon.size();
      nodes.push_back(i * g.lon.size() + j);
      input += "2007-03-01 " + textio::free_real(g.lat[i]) + " " + textio::free_real(g.lon[j]) + " " +
               (c.geodetic ? "10" : "3485") + "\n";
    }
    std::vector<std::string> point = {"point", "--precision", "17", "--no-header"};
    if (!c.geodetic) point.push_back("--geocentric");
    if (c.deriv) point.insert(point.end(), {"--deriv", "1"});
    auto p = zavik(point, input);
    ASSERT_EQ(p.status, 0) << p.err;
    const auto lines = split_lines(p.out);
    ASSERT_EQ(lines.size(), 50u);
    for (std::size_t k = 0; k < 50; ++k) {
      std::istringstream in(lines[k]);
      std::string t;
      double lat, lon, h, v[7];
      in >> t >> lat >> lon >> h;
      for (std::size_t e = 0; e < (c.deriv ? 3u : 7u); ++e) in >> v[e];
      const double f = c.deriv ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : v[4];
      if (c.deriv) v[3] = f;
      for (std::size_t e = 0; e < names.size(); ++e) {
        const double want = v[e], got = g.values[e][nodes[k]];
        const double scale = names[e] == "D" || names[e] == "I" ? 180.0 : f;
        EXPECT_NEAR(got, want, 1e-9 * scale) << names[e] << " at " << lines[k];
      }
    }
  }
}

TEST_F(Grid, PixelRegistrationAndTextColumns) {
  auto o = zavik({"grid", "--epoch", "2005.0", "--step", "0.5", "--region", "10/12/40/41", "--registration", "pixel",
                  "-o", "p.nc"});
  ASSERT_EQ(o.status, 0) << o.err;
  const NcGrid g = read_nc(dir_.file("p.nc"), {"F"});
  EXPECT_EQ(g.lon, (std::vector<double>{10.25, 10.75, 11.25, 11.75}));
  EXPECT_EQ(g.lat, (std::vector<double>{40.25, 40.75}));
  EXPECT_EQ(g.node_offset, 1);
  o = zavik({"grid", "--epoch", "2005.0", "--step", "0.5", "--region", "10/12/40/41", "--registration", "pixel",
             "--precision", "17", "-o", "-"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = split_lines(o.out);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("10.25 40.25 ", 0), 0u);
  EXPECT_EQ(lines[7].rfind("11.75 40.75 ", 0), 0u);
  std::istringstream in(lines[5]);  // lon 10.75, lat 40.75
  double lon, lat, v[7];
  in >> lon >> lat;
  for (double& x : v) in >> x;
  EXPECT_EQ(v[4], g.values[0][5]);
  o = zavik({"grid", "--epoch", "2005.0", "--step", "1", "--region", "0/2/0/1", "-o", "g.txt"});
  EXPECT_EQ(split_lines(read_file(dir_.file("g.txt"))).size(), 6u);
}

// Bad arguments: one line, status 2 (1 for the span), and the old file as
// it was, with no temporary file beside it.
TEST_F(Grid, BadArgumentsTouchNoFile) {
  struct Case { std::vector<std::string> args; int status; std::string err; };
  const Case cases[] = {
      {{"--step", "0.7"}, 2, "zavik: --step: 0.7 degrees does not divide the region -180/180/-90/90\n"},
      {{"--region", "0/10/-95/0"}, 2,
       "zavik: --region: '0/10/-95/0' out of range (-90 <= S < N <= 90, W < E, at most 360 degrees of longitude)\n"},
      {{"--region", "0/10/5"}, 2, "zavik: --region: '0/10/5' is not W/E/S/N in degrees\n"},
      {{"--radius", "0"}, 2, "zavik: --radius: not a radius in km above 0\n"},
      {{"--radius", "1e-300"}, 2, "zavik: radius is too small: the field is not a finite number there\n"},
      {{"--registration", "corner"}, 2, "zavik: --registration: 'gridline' or 'pixel', not 'corner'\n"},
      {{"--epoch", "2013.0"}, 1, ""},
      {{"--deriv", "6"}, 2, "zavik: --deriv 6: the model's splines are of order 6 (derivatives 1 to 5)\n"},
      {{"--height", "1e308"}, 2, "zavik: height 1e+308 km is too large: the position is not a finite number\n"},
      {{"--height", "-1e308"}, 2, "zavik: height -1e+308 km puts the point at or past the Earth's centre\n"},
      {{"--height", "-7000"}, 2, "zavik: height -7000.0 km puts the point at or past the Earth's centre\n"},
      {{"--nmax", "0"}, 2, "zavik: --nmax 0: below the model's lowest degree 1\n"},
      // a grid too large for the classic format, refused before a byte is written
      {{"--step", "0.005"}, 2,
       "zavik: old.nc: the grid is too large for a classic NetCDF file (over 4 GiB a variable): take a coarser "
       "step, a smaller region or a NetCDF-4 file\n"},
  };
  for (const auto& c : cases) {
    write_file(dir_.file("old.nc"), "kept\n");
    std::vector<std::string> args = {"grid", "--epoch", "2005.0", "-o", "old.nc"};
    for (std::size_t k = 0; k < c.args.size(); k += 2) {
      auto it = std::find(args.begin(), args.end(), c.args[k]);
      if (it != args.end())
        *(it + 1) = c.args[k + 1];
      else
        args.insert(args.end(), {c.args[k], c.args[k + 1]});
    }
    auto o = zavik(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      EXPECT_NE(o.err.find("outside the model span"), std::string::npos) << o.err;
    }
    EXPECT_EQ(read_file(dir_.file("old.nc")), "kept\n");
  }
  auto o = zavik({"grid", "--epoch", "2005.0", "-o", "g.grd"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "' | grep 'old.nc.')\"").c_str()), 0);
}

// The readers users have: GMT and xarray open the file as it is, and its
// compressed form (NetCDF-4) holds the same values.
TEST_F(Grid, GmtAndXarrayReadTheFile) {
  auto o = zavik({"grid", "--epoch", "2007.5", "--step", "5", "-o", "g.nc"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = zavik({"grid", "--epoch", "2007.5", "--step", "5", "--compress", "-o", "c.nc"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> all = {"X", "Y", "Z", "H", "F", "D", "I"};
  const NcGrid plain = read_nc(dir_.file("g.nc"), all), packed = read_nc(dir_.file("c.nc"), all);
  EXPECT_EQ(plain.values, packed.values);
  EXPECT_EQ(plain.lat, packed.lat);
  int nc = -1, format = 0;
  ASSERT_EQ(nc_open(dir_.file("c.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  nc_inq_format(nc, &format);
  nc_close(nc);
  EXPECT_EQ(format, NC_FORMAT_NETCDF4);
  o = zavik({"grid", "--epoch", "2007.5", "--step", "5", "--compress", "-o", "c.txt"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zavik: --compress: an option of -o FILE.nc\n");
  if (std::system("command -v gmt > /dev/null") == 0) {
    auto packed_info = run_tool({"gmt", "grdinfo", "-C", "c.nc?F"}, dir_.path());
    EXPECT_EQ(packed_info.status, 0) << packed_info.err;
    auto info = run_tool({"gmt", "grdinfo", "-C", "g.nc?F"}, dir_.path());
    EXPECT_EQ(info.status, 0) << info.err;
    std::istringstream in(info.out);
    std::string name;
    double w, e, s, n, lo, hi;
    in >> name >> w >> e >> s >> n >> lo >> hi;
    EXPECT_EQ(w, -180.0);
    EXPECT_EQ(n, 90.0);
    EXPECT_GT(lo, 20000.0);
    EXPECT_LT(hi, 70000.0);
  }
  if (std::system("/usr/bin/python3 -c 'import xarray' 2> /dev/null") == 0) {
    write_file(dir_.file("read.py"),
               "import xarray as xr\nds = xr.open_dataset('g.nc')\n"
               "print(ds.F.shape, ds.lon.units, ds.lat.units, ds.F.units, ds.attrs['derivative_order'])\n");
    auto py = run_tool({"/usr/bin/python3", "read.py"}, dir_.path());
    EXPECT_EQ(py.out, "(37, 73) degrees_east degrees_north nT 0\n") << py.err;
  }
}

// The map's target is checked with the others, before -o is touched; a
// failed map leaves -o, the map and the temporary folder as they were.
TEST_F(Grid, FailedMapsTouchNoFileAndLeaveNoTemporary) {
  TempDir tmp;
  const std::string env = "env TMPDIR=" + tmp.path() + " ";
  write_file(dir_.file("old.nc"), "kept\n");
  write_file(dir_.file("p.png"), "old\n");
  chmod(dir_.file("p.png").c_str(), 0444);
  const std::string model = ZAVIK_BIN_DIR "/default/zavik_30.cof";
  auto o = run_program("zavik", "", dir_.path(),
                       {"grid", "--model", model, "--epoch", "2005", "--step", "5", "-o", "old.nc", "--plot", "p.png"},
                       "> .stdout", env);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zavik: p.png: the file is read-only; refused\n");
  EXPECT_EQ(read_file(dir_.file("old.nc")), "kept\n");
  // No GMT on the PATH: the map fails after the grid was made.
  for (const char* output : {"old.nc", "old.txt"}) {
    write_file(dir_.file(output), "kept\n");
    o = run_program("zavik", "", dir_.path(),
                    {"grid", "--model", model, "--epoch", "2005", "--step", "5", "-o", output, "--plot", "q.png"},
                    "> .stdout", env + "PATH=/nonexistent ");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "zavik: --plot: GMT failed (the gmt package draws the map)\n");
    EXPECT_EQ(read_file(dir_.file(output)), "kept\n");
  }
  EXPECT_FALSE(std::ifstream(dir_.file("q.png")).good());
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp.path() + "')\"").c_str()), 0);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "' | grep '\\.png\\.\\|\\.nc\\.\\|\\.txt\\.')\"").c_str()), 0);
}

// Stopped by a signal while it writes (the process group interrupted, as
// Ctrl-C does, or terminated, or hung up), a grid run leaves no temporary
// beside its targets or in the temporary folder.
TEST_F(Grid, SignalsLeaveNoTemporary) {
  TempDir tmp;
  const std::string zavik_bin = ZAVIK_BIN_DIR "/zavik", model = ZAVIK_BIN_DIR "/default/zavik_30.cof";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      signal(sig, SIG_DFL);  // as a terminal's foreground job has it
      if (chdir(dir_.path().c_str()) != 0) _exit(99);
      setenv("TMPDIR", tmp.path().c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(zavik_bin.c_str(), "zavik", "grid", "--model", model.c_str(), "--epoch", "2005", "--step", "0.05", "-o",
            "big.txt", "--plot", "big.png", static_cast<char*>(nullptr));
      _exit(98);
    }
    // Wait until the run's temporaries exist, then stop it.
    for (int i = 0; i < 500 && std::system(("test -n \"$(ls -A '" + tmp.path() + "')\"").c_str()) != 0; ++i)
      usleep(10000);
    usleep(100000);
    kill(-pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp.path() + "')\"").c_str()), 0) << sig;
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "' | grep 'big')\"").c_str()), 0) << sig;
  }
}

// Stopped by a signal of its own (not the process group's) while GMT draws
// its map, a grid run ends GMT too, and leaves neither GMT's session (in
// the HOME it gives GMT, its work folder) nor any file behind.
TEST_F(Grid, StoppedWhileGmtDrawsLeavesNoGmt) {
  if (std::system("command -v gmt > /dev/null && command -v gs > /dev/null") != 0)
    GTEST_SKIP() << "GMT and Ghostscript draw the maps";
  TempDir tmp, home;
  const std::string zavik_bin = ZAVIK_BIN_DIR "/zavik", model = ZAVIK_BIN_DIR "/default/zavik_30.cof";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.path().c_str()) != 0) _exit(99);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(zavik_bin.c_str(), "zavik", "grid", "--model", model.c_str(), "--epoch", "2005", "--step", "0.2", "-o",
          "gmt.nc", "--plot", "gmt.png", static_cast<char*>(nullptr));
    _exit(98);
  }
  // Wait for a gmt child of the run, then terminate the run alone.
  auto gmt_child = [&]() -> long {
    std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long child = 0;
    return kids >> child ? child : 0;
  };
  long child = 0;
  for (int i = 0; i < 3000 && (child = gmt_child()) == 0; ++i) usleep(2000);
  ASSERT_GT(child, 0) << "no gmt child seen";
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_NE(kill(static_cast<pid_t>(child), 0), 0) << "gmt still runs";
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp.path() + "')\"").c_str()), 0);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home.path() + "')\"").c_str()), 0);
  EXPECT_FALSE(std::ifstream(dir_.file("gmt.png")).good());
  EXPECT_FALSE(std::ifstream(dir_.file("gmt.nc")).good());
}

// What the map maker asks of GMT, recorded by a gmt on the PATH that logs
// its arguments and runs the real one: D's colour scale over the populated
// world (60 S to 60 N, to whole 10 degrees), lines of equal D every 10
// degrees each labelled with its value, shorelines of the region's
// resolution, a margin, and a title that says the sum was truncated.
TEST_F(Grid, MapsAskGmtForWhatTheyShow) {
  const char* real = std::getenv("PATH");
  if (std::system("command -v gmt > /dev/null && command -v gs > /dev/null") != 0)
    GTEST_SKIP() << "GMT and Ghostscript draw the maps";
  TempDir bin;
  const std::string log = bin.file("gmt.log");
  write_file(bin.file("gmt"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec " +
                                  "$(PATH='" + std::string(real) + "' command -v gmt) \"$@\"\n");
  chmod(bin.file("gmt").c_str(), 0755);
  const std::string path = "env PATH=" + bin.path() + ":" + real + " ";
  const std::string igrf = std::string(ZAVIK_SOURCE_DIR) + "/data/IGRF14.shc";
  struct Case { std::vector<std::string> args; std::vector<std::string> asked, not_asked; };
  const Case cases[] = {
      {{"grid", "--model", igrf, "--epoch", "2025.0", "--step", "2", "--element", "D", "--nmax", "10", "-o", "d.nc",
        "--plot", "d.png"},
       {"begin map png A+m0.4c", "-T-80.", "/80.", "coast -R-180.0/180.0/-90.0/90.0 -JN0/18c -W0.3p,black -Dc -A10000",
        "-A+0+l10+f6p", "-A+0+l-170+f6p", "-A+0+lagonic+f8p", "degrees 1-10 of 13", ", lines every 10 degrees"},
       {}},
      {{"grid", "--model", igrf, "--epoch", "2025.0", "--step", "0.5", "--region", "5/16/53/59", "--element", "D",
        "-o", "dk.nc", "--plot", "dk.png"},
       {"-Di -A100", "-T-10.", "/10."},
       {"degrees 1-"}},
      {{"grid", "--model", igrf, "--epoch", "2025.0", "--step", "1", "--region", "-40/60/20/75", "--element", "F",
        "-o", "eu.nc", "--plot", "eu.png"},
       {"-Dl -A1000"},
       {"lines every", "qd.nc"}},
      // Lines of QD latitude: traced on a 2-degree grid, contoured, the QD
      // equator labelled, the colour bar saying so.
      {{"grid", "--model", igrf, "--epoch", "2025.0", "--step", "2", "--region", "-90/30/-40/40", "--element", "Z",
        "-o", "qd.nc", "--plot", "qd.png", "--graticule", "qd"},
       {"xyz2grd qd.xyz -R-90.0/30.0/-40.0/40.0 -I2 -Gqd.nc", "grdcontour qd.nc -C10 -A10+f6p -W0.4p,blue",
        "-A+0+lQD equator+f8p", "blue: QD latitude every 10 degrees"},
       {}},
  };
  for (const auto& c : cases) {
    std::remove(log.c_str());
    const auto o = run_program("zavik", "", dir_.path(), c.args, "> .stdout", path);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string asked = read_file(log);
    for (const auto& a : c.asked) EXPECT_NE(asked.find(a), std::string::npos) << a << "\n" << asked;
    for (const auto& a : c.not_asked) EXPECT_EQ(asked.find(a), std::string::npos) << a << "\n" << asked;
  }
}

TEST_F(Grid, MapIsDrawn) {
  if (std::system("command -v gmt > /dev/null && command -v gs > /dev/null") != 0)
    GTEST_SKIP() << "GMT and Ghostscript draw the maps";
  auto o = zavik({"grid", "--epoch", "2007.5", "--step", "2", "--radius", "3485", "--element", "Z", "--plot", "z.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string png = read_file(dir_.file("z.png"));
  EXPECT_GT(png.size(), 50000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  o = zavik({"grid", "--epoch", "2007.5", "--element", "Q", "--plot", "q.png"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zavik: --element: 'Q' is not in the grid\n");
  // B_r at the core surface, declination and inclination with their lines,
  // a regional map with a clipped scale and one with a given range.
  const std::vector<std::vector<std::string>> maps = {
      {"--radius", "3485", "--element", "Br"},
      {"--element", "D"},
      {"--element", "I"},
      {"--region", "-30/60/20/75", "--clip", "98"},
      {"--region", "-30/60/20/75", "--range", "40000/55000"}};
  for (const auto& extra : maps) {
    std::vector<std::string> args = {"grid", "--epoch", "2007.5", "--step", "5", "--plot", "m.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    o = zavik(args);
    EXPECT_EQ(o.status, 0) << extra[1] << " " << o.err;
    EXPECT_EQ(read_file(dir_.file("m.png")).substr(1, 3), "PNG");
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--range", "5/1"}, "zavik: --range: '5/1' is not MIN/MAX with MIN < MAX\n"},
      {{"--clip", "100"}, "zavik: --clip: 100.0 is not a percentage below 100\n"},
      {{"--element", "Br", "-o", "x.nc"}, "zavik: --element, --range and --clip are options of --plot\n"}};
  for (const auto& [extra, err] : refused) {
    std::vector<std::string> args = {"grid", "--epoch", "2007.5", "--step", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (extra[0] != "--element") args.insert(args.end(), {"--plot", "n.png"});
    o = zavik(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, err);
  }
}

// A disk that fills while the grid is written (a file size limit stands in
// for it, the signal it raises ignored so that writes fail as on a full
// disk): status 2 and the reason, no crash (NetCDF-4 left HDF5 a file its
// exit handler crashed on), and neither the file nor a temporary left.
TEST(GridFile, AFullDiskIsAnErrorAndLeavesNothing) {
  TempDir dir;
  for (const bool compress : {false, true}) {
    std::vector<std::string> args = {"grid", "--model", source_path("data/IGRF14.shc"), "--epoch", "2025",
                                     "--step", "0.5", "-o", "g.nc"};
    if (compress) args.push_back("--compress");
    // The abandoned file's NetCDF structures stay allocated until the
    // process ends, on purpose: the leak checker of a sanitized build is told.
    const auto o = run_program("zavik", "", dir.path(), args, "> .stdout",
                               "ulimit -f 200; trap '' XFSZ; ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ");
    EXPECT_EQ(o.status, 2) << compress << " " << o.err;
    EXPECT_EQ(o.err, "zavik: g.nc: cannot write the file: File too large\n") << compress;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << compress << ": " << (left.empty() ? "" : left[0]);
  }
}

}  // namespace
