// The command's records and options as users write them: heights in km,
// m or ft (by option, by suffix or by a column's name) and the warning for
// a height that is likelier metres; CSV files with a line of column names,
// semicolons and quotes, refused before anything is written; series taking
// its place as point takes a record's.
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "textio/writer.h"

using namespace testsupport;

namespace {

class Inputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Outcome zavik(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin() + 1, {"--model", source_path("data/IGRF14.shc")});
    return run_program("zavik", input, dir_->path(), args);
  }
  // The values of a one-record output (the fields after the place).
  static std::string values(const std::string& out) {
    const auto lines = split_lines(out);
    std::string last = lines.empty() ? "" : lines.back();
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) at = last.find(' ', at) + 1;
    return last.substr(at);
  }
  static TempDir* dir_;
};
TempDir* Inputs::dir_ = nullptr;

// 1682 m is 1.682 km and 5518 ft is 1.6818864 km (the international foot,
// 0.3048 m): the same field, whichever way the unit is said.
TEST_F(Inputs, HeightsInAnyUnitAreTheKilometresTheyDenote) {
  const auto km = zavik({"point", "--precision", "9"}, "2027-01-01 40.137 -105.237 1.682\n");
  ASSERT_EQ(km.status, 0) << km.err;
  EXPECT_EQ(km.err, "");
  const auto ft_km = zavik({"point", "--precision", "9"}, "2027-01-01 40.137 -105.237 1.6818864\n");
  const struct { std::vector<std::string> args; const char* record; const std::string* same; const char* column; } cases[] = {
      {{"point"}, "2027-01-01 40.137 -105.237 1682m\n", &km.out, "height_km"},
      {{"point"}, "2027-01-01 40.137 -105.237 1.682km\n", &km.out, "height_km"},
      {{"point", "--height-unit", "m"}, "2027-01-01 40.137 -105.237 1682\n", &km.out, "height_m"},
      {{"point", "--height-unit", "ft"}, "2027-01-01 40.137 -105.237 5518\n", &ft_km.out, "height_ft"},
      {{"point"}, "2027-01-01 40.137 -105.237 5518ft\n", &ft_km.out, "height_km"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--precision", "9"});
    const auto o = zavik(args, c.record);
    ASSERT_EQ(o.status, 0) << c.record << o.err;
    EXPECT_EQ(o.err, "") << c.record;
    EXPECT_EQ(values(o.out), values(*c.same)) << c.record;
    EXPECT_EQ(split_lines(o.out)[0], std::string("# time lat lon ") + c.column + " X Y Z H F D I") << c.record;
  }
  // series and grid read --height the same way; coords names the unit too.
  const auto series = zavik({"series", "--lat", "40.137", "--lon", "-105.237", "--height", "1682m", "--from",
                             "2027-01-01", "--to", "2027-01-01", "--step", "1", "--precision", "9"});
  ASSERT_EQ(series.status, 0) << series.err;
  EXPECT_EQ(values(series.out), values(km.out));
  const auto coords = zavik({"coords", "--height-unit", "m"}, "2027-01-01 40.137 -105.237 1682\n");
  ASSERT_EQ(coords.status, 0) << coords.err;
  EXPECT_EQ(split_lines(coords.out)[0], "# time lat lon height_m qdlat qdlon mlt");
  const auto refused = zavik({"point"}, "2027-01-01 40.137 -105.237 1682 m\n");
  EXPECT_EQ(refused.status, 2);
  const auto word = zavik({"point"}, "2027-01-01 40.137 -105.237 highm\n");
  EXPECT_EQ(word.status, 2);
  EXPECT_EQ(word.err, "zavik: standard input, line 1: 'highm' is not a height (a number, in km unless it ends in km, "
                      "m or ft)\n");
}

// A height above 1000 km with no unit stated is taken as km and warned
// of, once, on standard error; a stated unit (option, suffix or column
// name) or a satellite's height below it draws no warning.
TEST_F(Inputs, LargeHeightsWithoutAUnitAreWarnedOfOnce) {
  const auto o = zavik({"point"}, "2027-01-01 40.137 -105.237 1682\n2027-01-01 40 -105 3000\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "zavik: heights are km: 1682 km given; --height-unit m if metres were meant\n");
  const struct { std::vector<std::string> args; const char* input; } quiet[] = {
      {{"point", "--height-unit", "km"}, "2027-01-01 40.137 -105.237 1682\n"},
      {{"point"}, "2027-01-01 40.137 -105.237 1682km\n"},
      {{"point"}, "time lat lon height_km\n2027-01-01 40.137 -105.237 1682\n"},
      {{"point"}, "2027-01-01 40.137 -105.237 450\n"},
      {{"point", "--geocentric"}, "2027-01-01 40 -105 6371.2\n"},
  };
  for (const auto& c : quiet) {
    const auto q = zavik(c.args, c.input);
    EXPECT_EQ(q.status, 0) << c.input << q.err;
    EXPECT_EQ(q.err, "") << c.input;
  }
  const auto grid = zavik({"grid", "--epoch", "2025", "--height", "1682", "--step", "30", "-o", "-"});
  EXPECT_EQ(grid.status, 0) << grid.err;
  EXPECT_EQ(grid.err, "zavik: heights are km: 1682 km given; --height-unit m if metres were meant\n");
}

// CSV as spreadsheets write it: a first line of column names (which also
// places the columns and may give the height's unit), semicolons, quoted
// fields, other columns beside them. Bad input is refused before anything
// is written.
TEST_F(Inputs, CsvFilesWithNamesSemicolonsAndQuotes) {
  const auto plain = zavik({"point", "--csv"}, "2027-01-01,40.137,-105.237,1.682\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string want = split_lines(plain.out)[1];
  const struct { const char* input; const char* line; } same[] = {
      {"time,lat,lon,height\n2027-01-01,40.137,-105.237,1.682\n", nullptr},
      {"Date;Latitude;Longitude;Height\n2027-01-01;40.137;-105.237;1.682\n", nullptr},
      {"\"date\",\"lat\",\"lon\",\"height\"\n\"2027-01-01\",\"40.137\",\"-105.237\",\"1.682\"\n", nullptr},
      {"site,lon,lat,height,date\n\"Boulder, CO\",-105.237,40.137,1.682,2027-01-01\n", nullptr},
      {"time,lat,lon,height_m\n2027-01-01,40.137,-105.237,1682\n", "2027-01-01,40.137,-105.237,1682m"},
  };
  for (const auto& c : same) {
    const auto o = zavik({"point", "--csv"}, c.input);
    ASSERT_EQ(o.status, 0) << c.input << o.err;
    const auto lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 2u) << c.input << o.out;
    EXPECT_EQ(lines[0], "time,lat,lon,height_km,X,Y,Z,H,F,D,I");
    std::string line = want;
    if (c.line != nullptr) line = std::string(c.line) + want.substr(want.find(",", want.find("1.682")));
    EXPECT_EQ(lines[1], line) << c.input;
  }
  const struct { const char* input; const char* err; } refused[] = {
      {"date,lat,lon\nsoon,40,20\n", "zavik: standard input, line 2: 'soon' is not a time"},
      {"time,lat,place\n2027,40,20\n", "zavik: standard input, line 1: the line of column names names no lon column"},
      {"time,lat,lat,lon\n2027,40,41,20\n", "zavik: standard input, line 1: the line of column names names 'lat' and"},
      {"time,lat,lon,name\n2027,40,20\n", "zavik: standard input, line 2: expected 4 fields as the line of column names"},
      {"2027,\"40,20\n", "zavik: standard input, line 1: a quote opened and not closed"},
      {"soon north east\n2027 40 20\n", "zavik: standard input, line 1: the line of column names names no time column"},
  };
  for (const auto& c : refused) {
    const auto o = zavik({"point", "-o", "out.csv"}, c.input);
    EXPECT_EQ(o.status, 2) << c.input;
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    const auto to_stdout = zavik({"point"}, c.input);
    EXPECT_EQ(to_stdout.out, "") << c.input;  // not even the header
  }
}

// series takes its place as point takes a record's: DMS angles, a height
// that defaults to 0 and may carry its unit.
TEST_F(Inputs, SeriesTakesThePlaceAsPointDoes) {
  const auto point = zavik({"point", "--precision", "6"}, "2026.5 40:08:13N 105:14:13W\n");
  ASSERT_EQ(point.status, 0) << point.err;
  const auto series = zavik({"series", "--lat", "40:08:13N", "--lon", "105:14:13W", "--from", "2026.5", "--to",
                             "2026.5", "--step", "1", "--precision", "6"});
  ASSERT_EQ(series.status, 0) << series.err;
  EXPECT_EQ(values(series.out), values(point.out));
  const auto bad = zavik({"series", "--lat", "40:08:13E", "--lon", "0", "--from", "2026", "--to", "2026", "--step", "1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "zavik: --lat: '40:08:13E' has a hemisphere letter of a longitude (latitude)\n");
}

// A temporary left by a killed writer (its process gone) is removed by the
// next write of the same target; a live writer's is not touched.
TEST_F(Inputs, StaleTemporariesOfKilledWritersAreRemoved) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // a pid whose process is gone
  const std::string dead = dir_->file(".out.txt.zavik-" + std::to_string(child) + "-Ab12Cd");
  const std::string live = dir_->file(".out.txt.zavik-" + std::to_string(getpid()) + "-Ab12Cd");
  const std::string other = dir_->file(".out.txt.backup-" + std::to_string(child) + "-Ab12Cd");
  for (const auto& f : {dead, live, other}) write_file(f, "half a grid\n");
  const auto o = zavik({"point", "-o", "out.txt"}, "2020 10 20\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(read_file(dir_->file("out.txt")).find("2020 10 20 0 "), std::string::npos);
  EXPECT_FALSE(std::ifstream(dead).good());
  EXPECT_TRUE(std::ifstream(live).good());
  EXPECT_TRUE(std::ifstream(other).good());
  for (const auto& f : {live, other}) std::remove(f.c_str());
}

// Two outputs of one run given one file are refused before anything is
// written; the residual summary lost on a failing standard error is a
// failure, not a success.
TEST_F(Inputs, OutputsAreNeverLostSilently) {
  const std::string bou = source_path("data/iaga2002/BOU202005adj.min");
  write_file(dir_->file("kept.txt"), "kept\n");
  const struct { std::vector<std::string> args; const char* err; } same[] = {
      {{"residuals", bou, "-o", "kept.txt", "--summary", "./kept.txt"}, "zavik: -o and --summary name one file"},
      {{"fit", "--nmax", "1", "--knot-step", "1", "-o", "kept.txt", "--residuals", dir_->file("kept.txt"), bou},
       "zavik: -o and --residuals name one file"},
  };
  for (const auto& c : same) {
    std::vector<std::string> args = c.args;
    const auto o = args[0] == "fit" ? run_program("zavik", "", dir_->path(), args) : zavik(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_EQ(read_file(dir_->file("kept.txt")), "kept\n");
  }
  const std::string cmd = "cd '" + dir_->path() + "' && '" + std::string(ZAVIK_BIN_DIR) + "/zavik' residuals --model '" +
                          source_path("data/IGRF14.shc") + "' '" + bou + "' -o res.txt 2>/dev/full";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// --extrapolate continues the model linearly from the nearer end of its
// span (the value there plus its rate times the years beyond), says so
// once on standard error with how far the run went, and is refused
// without it; series, grid and coords take it too.
TEST_F(Inputs, ExtrapolationIsLinearFromTheEndAndSaid) {
  const auto end = zavik({"point", "--rates", "--precision", "9", "--no-header"}, "2030-01-01 40 -105 0\n");
  ASSERT_EQ(end.status, 0) << end.err;
  std::istringstream e(end.out);
  std::string field;
  for (int k = 0; k < 4; ++k) e >> field;
  double at_end[7], rate[7];
  for (double& v : at_end) e >> v;
  for (double& v : rate) e >> v;
  const double years = (365 + 31 + 28 + 31 + 30 + 31) / 365.25;  // to 2031-06-01, in the rates' years of 365.25 days
  const auto o = zavik({"point", "--extrapolate", "--precision", "9", "--no-header"}, "2031-06-01 40 -105 0\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "zavik: 1 time outside the span of the model (1900-01-01 to 2030-01-01) extrapolated linearly "
                   "from the nearer end, up to 1.4 years after its end: not the model's values\n");
  std::istringstream g(o.out);
  for (int k = 0; k < 4; ++k) g >> field;
  for (int k = 0; k < 3; ++k) {  // X, Y, Z are linear in time there
    double v = 0;
    g >> v;
    EXPECT_NEAR(v, at_end[k] + years * rate[k], 1e-6) << k;
  }
  EXPECT_EQ(zavik({"point"}, "2031-06-01 40 -105 0\n").status, 1);
  const struct { std::vector<std::string> args; const char* input; } others[] = {
      {{"series", "--lat", "40", "--lon", "-105", "--from", "2029", "--to", "2032", "--step", "1", "--extrapolate"}, ""},
      {{"grid", "--epoch", "2031", "--step", "30", "-o", "-", "--extrapolate"}, ""},
      {{"coords", "--extrapolate"}, "2031 40 -105\n"},
  };
  for (const auto& c : others) {
    const auto r = zavik(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("extrapolated linearly from the nearer end"), std::string::npos) << c.args[0] << r.err;
    auto without = c.args;
    without.pop_back();
    if (c.args[0] == "coords") without = {"coords"};
    EXPECT_EQ(zavik(without, c.input).status, 1) << c.args[0];
  }
}

// The EGM96 geoid's undulation read independently of PROJ: the .gtx grid's
// big-endian header (south-west corner, steps in degrees, rows, columns)
// and float values from the south row up, bilinear between the four nodes
// around the place (longitudes wrapping round).
double gtx_undulation(const std::string& path, double lat, double lon) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be = [&](std::size_t at, int n) {
    unsigned long long v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | bytes[at + static_cast<std::size_t>(k)];
    return v;
  };
  auto f64 = [&](std::size_t at) {
    const unsigned long long v = be(at, 8);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  };
  const double lat0 = f64(0), lon0 = f64(8), dlat = f64(16), dlon = f64(24);
  const long rows = static_cast<long>(be(32, 4)), cols = static_cast<long>(be(36, 4));
  auto node = [&](long r, long c) {
    c = ((c % cols) + cols) % cols;
    const unsigned int v = static_cast<unsigned int>(be(40 + 4 * static_cast<std::size_t>(r * cols + c), 4));
    float f;
    std::memcpy(&f, &v, 4);
    return static_cast<double>(f);
  };
  const double y = (lat - lat0) / dlat, x = (lon - lon0) / dlon;
  const long r = std::min(static_cast<long>(std::floor(y)), rows - 2), c = static_cast<long>(std::floor(x));
  const double fy = y - r, fx = x - c;
  return (1 - fy) * ((1 - fx) * node(r, c) + fx * node(r, c + 1)) + fy * ((1 - fx) * node(r + 1, c) + fx * node(r + 1, c + 1));
}

// Heights above mean sea level are the ellipsoid's heights H + N: the field
// at H above the geoid equals the field at H + N above the ellipsoid to
// 1e-3 nT, N read from the grid without PROJ (Niemegk's some +41.8 m).
TEST_F(Inputs, HeightsAboveMeanSeaLevelAddTheGeoid) {
  const std::string grid = "/usr/share/proj/egm96_15.gtx";
  if (!std::ifstream(grid).good()) GTEST_SKIP() << "no EGM96 grid (Debian's proj-data)";
  EXPECT_NEAR(gtx_undulation(grid, 52.07, 12.675), 41.8, 0.1);
  const struct { double lat, lon, h_m; } places[] = {
      {52.07, 12.675, 78}, {40.137, -105.237, 1682}, {-33.9, 18.4, 0}, {27.99, 86.93, 8849}, {-77.85, 166.67, 24},
      {0.3, 179.9, 0}, {10.1, -179.95, 3}};
  std::string msl, ellipsoid;
  for (const auto& p : places) {
    char line[128];
    std::snprintf(line, sizeof line, "2026-06-01 %.17g %.17g %.17gm\n", p.lat, p.lon, p.h_m);
    msl += line;
    const double n = gtx_undulation(grid, p.lat, p.lon);
    std::snprintf(line, sizeof line, "2026-06-01 %.17g %.17g %.17gm\n", p.lat, p.lon, p.h_m + n);
    ellipsoid += line;
  }
  const auto a = zavik({"point", "--height-reference", "msl", "--precision", "6", "--no-header"}, msl);
  const auto b = zavik({"point", "--precision", "6", "--no-header"}, ellipsoid);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const auto la = split_lines(a.out), lb = split_lines(b.out);
  ASSERT_EQ(la.size(), std::size(places));
  for (std::size_t i = 0; i < la.size(); ++i) {
    std::istringstream x(la[i]), y(lb[i]);
    std::string skip;
    for (int k = 0; k < 4; ++k) x >> skip, y >> skip;
    for (int k = 0; k < 5; ++k) {  // X Y Z H F
      double u = 0, v = 0;
      x >> u;
      y >> v;
      EXPECT_NEAR(u, v, 1e-3) << i << " " << k;
    }
  }
  EXPECT_EQ(zavik({"point", "--height-reference", "msl"}, "2026 1 1\n").out.rfind("# time lat lon height_msl_km", 0), 0u);
  EXPECT_EQ(zavik({"point", "--height-reference", "msl", "--geocentric"}, "2026 1 1 6371\n").status, 2);
  const auto missing = run_program("zavik", "2026 1 1\n", dir_->path(),
                                   {"point", "--model", source_path("data/IGRF14.shc"), "--height-reference", "msl"},
                                   "> .stdout", "PROJ_DATA=/nonexistent PROJ_LIB=/nonexistent ");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("need the EGM96 geoid grid egm96_15.gtx"), std::string::npos) << missing.err;
}

// The WMM's compass zones by H (blackout below 2000 nT, caution below
// 6000) and the grid variation GV = D - lon north of 55 N, D + lon south
// of 55 S, from the record's own H, D and longitude; a warning counts the
// records in the zones.
TEST_F(Inputs, CompassZonesAndGridVariation) {
  const std::string records = "2027 86 150\n2027 80 -72\n2027 52 13\n2027 -70 140\n2027 -56 -60\n2027 83 -95\n";
  const auto o = run_program("zavik", records, dir_->path(),
                             {"point", "--model", "wmm2025", "--zones", "--grid-variation", "--precision", "6"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = split_lines(o.out);
  ASSERT_EQ(lines[0], "# time lat lon height_km X Y Z H F D I zone GV");
  int caution = 0, blackout = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string t, zone, gv_text;
    double lat, lon, h, x, y, z, hh, f, d, inc;
    in >> t >> lat >> lon >> h >> x >> y >> z >> hh >> f >> d >> inc >> zone >> gv_text;
    const char* want = hh < 2000 ? "blackout" : hh < 6000 ? "caution" : "none";
    EXPECT_EQ(zone, want) << lines[i];
    caution += zone == "caution";
    blackout += zone == "blackout";
    if (std::fabs(lat) > 55) {
      double want_gv = lat > 0 ? d - lon : d + lon;
      while (want_gv > 180) want_gv -= 360;
      while (want_gv < -180) want_gv += 360;
      EXPECT_NEAR(std::stod(gv_text), want_gv, 1e-6) << lines[i];
    } else {
      EXPECT_EQ(gv_text, "nan") << lines[i];
    }
  }
  EXPECT_GT(caution + blackout, 0);
  std::string warning = "zavik: ";
  if (blackout) warning += std::to_string(blackout) + " record" + (blackout == 1 ? "" : "s") + " in the blackout zone (H below 2000 nT)";
  if (caution) warning += std::string(blackout ? " and " : "") + std::to_string(caution) + " record" + (caution == 1 ? "" : "s") +
                          " in the caution zone (H below 6000 nT)";
  EXPECT_EQ(o.err, warning + ", where a compass is unreliable: D is no heading there\n");
}

// coeffs as a time series: each line the coefficients coeffs --epoch gives
// at that time, named in the header with their unit and radius; spectrum
// says what its numbers are.
TEST_F(Inputs, CoefficientSeriesAndSpectrumHeader) {
  const auto o = zavik({"coeffs", "--start", "2020", "--end", "2022-01-01", "--step", "6m", "--coeffs", "g10,h11,g13_2",
                        "--radius", "3485"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = split_lines(o.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "# time g10 h11 g13_2  (nT at r = 3485.0 km)");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string t;
    double g10, h11, g132;
    in >> t >> g10 >> h11 >> g132;
    const auto at = zavik({"coeffs", "--epoch", t, "--radius", "3485"});
    ASSERT_EQ(at.status, 0) << at.err;
    std::map<std::string, double> by;
    for (const auto& l : split_lines(at.out)) {
      std::istringstream f(l);
      int n, m;
      double v;
      f >> n >> m >> v;
      by[std::to_string(n) + " " + std::to_string(m)] = v;
    }
    // The series' times and the same times read back from their text differ by rounding at most.
    EXPECT_NEAR(g10, by["1 0"], 1e-9 * std::fabs(by["1 0"])) << t;
    EXPECT_NEAR(h11, by["1 -1"], 1e-9 * std::fabs(by["1 -1"])) << t;
    EXPECT_NEAR(g132, by["13 2"], 1e-9 * std::fabs(by["13 2"]) + 1e-12) << t;
  }
  const auto bad = zavik({"coeffs", "--start", "2020", "--end", "2021", "--step", "1", "--coeffs", "g14_15"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("'g14_15' is no coefficient of the model"), std::string::npos) << bad.err;
  const auto spectrum = zavik({"spectrum", "--epoch", "2025", "--deriv", "1"});
  ASSERT_EQ(spectrum.status, 0) << spectrum.err;
  EXPECT_EQ(split_lines(spectrum.out)[0],
            "# n R_n ((nT/yr)^2): the Lowes-Mauersberger spectrum at r = 6371.2 km, 2025-01-01");
}

}  // namespace
