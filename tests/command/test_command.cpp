// The zavik command run as a user runs it: the independent IGRF synthesis at
// the peer points, geodetic input against an independent conversion, the
// elements and rates against their definitions and finite differences, the
// time formats, the seed programs' own coefficients, and every error with
// the -o file left as it was.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "textio/writer.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/spline_model.h"
#include "zavik/core/time_text.h"

using namespace testsupport;

namespace {

// A working folder with the IGRF-13 file linear through 2005.0 and 2010.0.
class Zavik : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto b = run_program("cofbuild", "", dir_->path(),
                         {"--epochs", "2005.0,2010.0", source_path("data/igrf13-2000-2020.txt"), "igrf.cof"});
    ASSERT_EQ(b.status, 0) << b.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Outcome zavik(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = args;
    if (!args.empty() && args[0] != "--help") all.insert(all.begin() + 1, {"--model", "igrf.cof"});
    return run_program("zavik", input, dir_->path(), all);
  }
  static std::vector<std::vector<double>> numbers(const std::string& out) {
    std::vector<std::vector<double>> rows;
    for (const auto& line : split_lines(out)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::vector<double> v;
      std::string field;
      while (in >> field) v.push_back(std::strtod(field.c_str(), nullptr));
      rows.push_back(v);
    }
    return rows;
  }
  static TempDir* dir_;
};
TempDir* Zavik::dir_ = nullptr;

TEST_F(Zavik, ReproducesTheIndependentIgrfSynthesis) {
  std::ifstream peer(source_path("tests/data/igrf13-peer-points.tsv"));
  std::string line, input;
  std::vector<std::vector<double>> want;
  std::getline(peer, line);
  while (std::getline(peer, line)) {
    std::istringstream in(line);
    double colat, lon, r, x, y, z, f;
    std::string epoch_text;
    in >> colat >> lon >> r >> epoch_text >> x >> y >> z >> f;
    input += epoch_text + " " + textio::free_real(90.0 - colat) + " " + std::to_string(lon) + " " + std::to_string(r) + "\n";
    want.push_back({x, y, z, f});
  }
  auto o = zavik({"point", "--geocentric", "--precision", "6"}, input);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto rows = numbers(o.out);
  ASSERT_EQ(rows.size(), want.size());
  ASSERT_EQ(want.size(), 30u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i][4], want[i][0], 0.0015) << i;
    EXPECT_NEAR(rows[i][5], want[i][1], 0.0015) << i;
    EXPECT_NEAR(rows[i][6], want[i][2], 0.0015) << i;
    EXPECT_NEAR(rows[i][8], want[i][3], 0.0015) << i;
  }
}

// Geodetic input: the geocentric field at the converted position, turned
// into the geodetic frame, with the conversion of the IGRF synthesis
// program written here.
TEST_F(Zavik, GeodeticInputIsTheGeocentricFieldRotated) {
  struct P { double lat, lon, h; } points[] = {{52.07, 12.68, 0.078}, {-33.9, 18.4, 5.0}, {89.5, 0.0, 400.0},
                                              {0.0, 100.0, 0.0},     {-75.0, -60.0, 2.5}};
  for (const auto& p : points) {
    const double a2 = 6378.137 * 6378.137, f = 1.0 / 298.257223563, b = 6378.137 * (1 - f), b2 = b * b;
    const double th = (90.0 - p.lat) * M_PI / 180.0, ct = std::cos(th), st = std::sin(th);
    const double one = a2 * st * st, two = b2 * ct * ct, three = one + two, rho = std::sqrt(three);
    const double r = std::sqrt(p.h * (p.h + 2.0 * rho) + (a2 * one + b2 * two) / three);
    const double cd = (p.h + rho) / r, sd = (a2 - b2) / rho * ct * st / r;
    const double ct_c = ct * cd - st * sd, st_c = st * cd + ct * sd;
    const double colat_c = std::atan2(st_c, ct_c) * 180.0 / M_PI;
    std::ostringstream geo, gc;
    geo.precision(17);
    gc.precision(17);
    geo << "2007.25 " << p.lat << " " << p.lon << " " << p.h << "\n";
    gc << "2007.25 " << 90.0 - colat_c << " " << p.lon << " " << r << "\n";
    auto a = zavik({"point", "--precision", "17"}, geo.str());
    auto c = zavik({"point", "--geocentric", "--precision", "17"}, gc.str());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(c.status, 0) << c.err;
    const auto v = numbers(a.out)[0], w = numbers(c.out)[0];
    const double x = w[4] * cd + w[6] * sd, z = w[6] * cd - w[4] * sd;
    EXPECT_NEAR(v[4], x, 1e-6) << p.lat;
    EXPECT_NEAR(v[5], w[5], 1e-6) << p.lat;
    EXPECT_NEAR(v[6], z, 1e-6) << p.lat;
    EXPECT_NEAR(v[8], w[8], 1e-6) << p.lat;  // F is the same in both frames
  }
}

// H, F, D, I from their definitions; the rates against centred differences
// of the elements and of X, Y, Z over a day.
TEST_F(Zavik, ElementsAndRatesFollowTheirDefinitions) {
  const std::string place = " -20.5 310.0 0.5\n";
  auto o = zavik({"point", "--mjd2000", "--rates", "--precision", "17"}, "2800.0" + place);
  auto lo = zavik({"point", "--mjd2000", "--precision", "17"}, "2799.5" + place);
  auto hi = zavik({"point", "--mjd2000", "--precision", "17"}, "2800.5" + place);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto v = numbers(o.out)[0], a = numbers(lo.out)[0], b = numbers(hi.out)[0];
  ASSERT_EQ(v.size(), 18u);
  const double x = v[4], y = v[5], z = v[6];
  EXPECT_NEAR(v[7], std::hypot(x, y), 1e-9);
  EXPECT_NEAR(v[8], std::sqrt(x * x + y * y + z * z), 1e-9);
  EXPECT_NEAR(v[9], std::atan2(y, x) * 180.0 / M_PI, 1e-12);
  EXPECT_NEAR(v[10], std::atan2(z, std::hypot(x, y)) * 180.0 / M_PI, 1e-12);
  const double years = 1.0 / 365.25;
  for (int e = 0; e < 7; ++e) {
    const double fd = (b[4 + e] - a[4 + e]) / years;
    EXPECT_NEAR(v[11 + e], fd, 1e-6 * (std::fabs(fd) + 1.0)) << "element " << e;
  }
}

// The time formats: 2007-07-02T12:00:00Z and 2007.5 are MJD2000 2739.5;
// 2007-07-02 is 2739.0.
TEST_F(Zavik, TimeFormatsGiveTheStatedEpochs) {
  const std::string place = " 10 20 0\n";
  auto value = [&](const std::string& time, bool mjd) {
    std::vector<std::string> args = {"point", "--precision", "17", "--no-header"};
    if (mjd) args.push_back("--mjd2000");
    auto o = zavik(args, time + place);
    EXPECT_EQ(o.status, 0) << o.err;
    return numbers(o.out)[0][4];
  };
  const double a = value("2739.5", true);
  EXPECT_EQ(value("2007.5", false), a);
  EXPECT_EQ(value("2007-07-02T12:00:00Z", false), a);
  EXPECT_EQ(value("2007-07-02T12:00", false), a);
  EXPECT_EQ(value("2007-07-02T12:00:00.000", false), a);
  EXPECT_EQ(value("2007-07-02", false), value("2739", true));
  EXPECT_NE(value("2007-07-02", false), a);
}

// --version names the command and the project's version.
TEST_F(Zavik, VersionIsTheProjects) {
  const auto o = run_program("zavik", "", dir_->path(), {"--version"});
  EXPECT_EQ(o.status, 0);
  std::string version = read_file(source_path("VERSION"));
  version.erase(version.find_last_not_of(" \n\r") + 1);
  EXPECT_EQ(o.out, "zavik " + version + "\n");
}

// Records as users write them: a height left out is 0 km (the same line
// as with 0), degrees-minutes-seconds with hemisphere letters are the
// decimal degrees they denote, `now` is today's time written back as a
// date-time; a letter of the other coordinate, and three fields with
// --geocentric, are refused. The help states the units and forms, and
// shows no flag's internal default.
TEST_F(Zavik, RecordsAsUsersWriteThem) {
  const auto decimal = zavik({"point", "--mjd2000"}, "2700 52.07 12.68 0\n");
  ASSERT_EQ(decimal.status, 0) << decimal.err;
  const std::string values = decimal.out.substr(decimal.out.find(" 0 ") + 3);
  const struct { const char* record; const char* written; } same[] = {
      {"2700 52.07 12.68\n", "2700 52.07 12.68 0 "},
      {"2700 52:04:12N 12:40:48E 0\n", "2700 52:04:12N 12:40:48E 0 "},
      {"2700 52d04'12\"N 12d40.8'E 0\n", "2700 52d04'12\"N 12d40.8'E 0 "},
      {"2700 N52.07 E12.68 0\n", "2700 N52.07 E12.68 0 "},
  };
  for (const auto& c : same) {
    const auto o = zavik({"point", "--mjd2000"}, c.record);
    ASSERT_EQ(o.status, 0) << c.record << o.err;
    EXPECT_EQ(split_lines(o.out)[1], c.written + values.substr(0, values.find('\n'))) << c.record;
  }
  const auto south = zavik({"point", "--mjd2000"}, "2700 52.07S 12.68W\n");
  const auto minus = zavik({"point", "--mjd2000"}, "2700 -52.07 -12.68\n");
  EXPECT_EQ(south.out.substr(south.out.find(" 0 ")), minus.out.substr(minus.out.find(" 0 ")));
  const struct { std::vector<std::string> args; const char* record; const char* err; } refused[] = {
      {{"point", "--mjd2000"}, "2700 52.07E 12.68\n",
       "zavik: standard input, line 1: '52.07E' has a hemisphere letter of a longitude (latitude)\n"},
      {{"point", "--mjd2000"}, "2700 52.07 12.68N\n",
       "zavik: standard input, line 1: '12.68N' has a hemisphere letter of a latitude (longitude)\n"},
      {{"point", "--mjd2000", "--geocentric"}, "2700 52.07 12.68\n",
       "zavik: standard input, line 1: expected 4 fields (time, latitude, longitude, radius), found 3\n"},
  };
  for (const auto& c : refused) {
    const auto o = zavik(c.args, c.record);
    EXPECT_EQ(o.status, 2) << c.record;
    EXPECT_EQ(o.err, c.err);
  }
  // now: between the clock before and after the run, written as a date-time.
  const double before = zavik::now_mjd();
  const auto now = run_program("zavik", "now 45 10\n", dir_->path(),
                               {"point", "--model", source_path("data/IGRF14.shc")});
  const double after = zavik::now_mjd();
  ASSERT_EQ(now.status, 0) << now.err;
  const std::string stamp = split_lines(now.out)[1].substr(0, 19);
  double mjd = 0;
  std::string why;
  ASSERT_TRUE(zavik::parse_time(stamp, false, mjd, why)) << stamp;
  EXPECT_GE(mjd, std::floor(before * 86400.0 - 1.0) / 86400.0);
  EXPECT_LE(mjd, after + 1.0 / 86400.0);
  const auto help = run_program("zavik", "", dir_->path(), {"point", "--help"});
  EXPECT_NE(help.out.find("HEIGHT: above the WGS84 ellipsoid, in km (--height-unit) unless it ends in km, m or ft"),
            std::string::npos);
  EXPECT_NE(help.out.find("or now"), std::string::npos);
  EXPECT_EQ(help.out.find("{false}"), std::string::npos) << help.out;
  EXPECT_EQ(run_program("zavik", "", dir_->path(), {"info", "--help"}).out.find("--nmax"), std::string::npos);
  for (const char* sub : {"coeffs", "spectrum"})
    EXPECT_NE(run_program("zavik", "", dir_->path(), {sub, "--help"}).out.find("(default"), std::string::npos) << sub;
}

TEST_F(Zavik, OutputLayouts) {
  const std::string rec = "2006.0 45 7 0.2\n";
  auto o = zavik({"point", "--deriv", "2"}, rec);
  EXPECT_EQ(split_lines(o.out)[0], "# time lat lon height_km d2X d2Y d2Z");
  o = zavik({"point", "--geocentric", "--rates"}, "2006.0 45 7 6371.2\n");
  EXPECT_EQ(split_lines(o.out)[0], "# time lat lon radius_km X Y Z H F D I dX dY dZ dH dF dD dI");
  o = zavik({"point", "--csv", "--precision", "1"}, "2006.0,45,7,0.2\n");
  const auto lines = split_lines(o.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "time,lat,lon,height_km,X,Y,Z,H,F,D,I");
  EXPECT_EQ(lines[1].rfind("2006.0,45,7,0.2,", 0), 0u);
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 10);
  // One decimal for nT, three for degrees.
  const std::string d = lines[1].substr(lines[1].find_last_of(',') + 1);
  EXPECT_EQ(d.size() - d.find('.') - 1, 3u);
  o = zavik({"point", "--no-header"}, rec);
  EXPECT_EQ(split_lines(o.out).size(), 1u);
  // Comments, blank lines, tabs and commas; a last line without its end.
  o = zavik({"point", "--no-header"}, "# data\n\n2006.0\t45 ,7,0.2 # here\n  \n2006.0 45 7 0.2");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto two = split_lines(o.out);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], two[1]);
  // --precision 17 reads back to the same doubles as the engine's values:
  // the output of two runs at different precisions agree to the decimals.
  auto p3 = zavik({"point", "--no-header"}, rec), p17 = zavik({"point", "--no-header", "--precision", "17"}, rec);
  const auto v3 = numbers(p3.out)[0], v17 = numbers(p17.out)[0];
  for (int e = 4; e < 9; ++e) EXPECT_NEAR(v3[e], v17[e], 0.0005 + 1e-12);
}

// Many records from a file into a file, on several threads, equal to the
// same records one at a time.
TEST_F(Zavik, FilesInBlocksAndThreadsGiveTheSameLines) {
  std::string input;
  for (long long i = 0; i < 70000; ++i) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.6f %.4f %.4f %.3f\n", 2000.1 + 11.3 * ((i * 7919) % 10007) / 10007.0,
                  -89.0 + 178.0 * ((i * 104729) % 9973) / 9973.0, -180.0 + 360.0 * ((i * 31) % 997) / 997.0,
                  (i % 13) * 37.0);
    input += buf;
  }
  write_file(dir_->file("many.txt"), input);
  auto a = zavik({"point", "--threads", "1", "-o", "one.txt", "many.txt"});
  auto b = zavik({"point", "--threads", "7", "-o", "seven.txt", "many.txt"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string one = read_file(dir_->file("one.txt"));
  EXPECT_EQ(one, read_file(dir_->file("seven.txt")));
  const auto lines = split_lines(one);
  ASSERT_EQ(lines.size(), 70001u);
  for (std::size_t i : {1u, 4242u, 65536u, 65537u, 70000u}) {
    const std::string rec = split_lines(input)[i - 1] + "\n";
    auto single = zavik({"point", "--no-header"}, rec);
    EXPECT_EQ(single.out, lines[i] + "\n") << i;
  }
}

// The seed programs' coefficients: zavik coeffs at 2007.5 and 6371.2 km
// gives coefsnap's values; the spectrum is their sum of squares.
TEST_F(Zavik, CoefficientsAgreeWithCoefsnap) {
  TempDir work;
  write_file(work.file("zavik_30.cof"), read_file(dir_->file("igrf.cof")));
  auto snap = run_program("coefsnap", "2007.5\n6371.2\nF\n", work.path());
  ASSERT_EQ(snap.status, 0);
  auto o = zavik({"coeffs", "--epoch", "2007.5", "--radius", "6371.2"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto mine = split_lines(o.out), theirs = split_lines(read_file(work.file("coefsnap.out")));
  ASSERT_EQ(mine.size(), 360u);
  std::map<int, double> sums;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    std::istringstream a(mine[i]), b(theirs[4 + i]);
    int n, m, n2, m2;
    double v, w;
    std::string label;
    a >> n >> m >> v;
    b >> label >> n2 >> m2 >> w;
    EXPECT_EQ(n, n2);
    EXPECT_EQ(m, m2);
    EXPECT_NEAR(v, w, 1e-9 * (std::fabs(w) + 1.0)) << mine[i];
    sums[n] += v * v;
  }
  auto s = zavik({"spectrum", "--epoch", "2007.5"});
  ASSERT_EQ(s.status, 0) << s.err;
  const auto rows = numbers(s.out);
  ASSERT_EQ(rows.size(), 18u);
  for (const auto& r : rows) EXPECT_NEAR(r[1], (r[0] + 1) * sums[static_cast<int>(r[0])], 1e-9 * r[1] + 1e-12);
  // At the core radius: scaled by (6371.2/3485)^(2n+4).
  auto core = zavik({"spectrum", "--epoch", "2007.5", "--radius", "3485", "--nmax", "2"});
  const auto c = numbers(core.out);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0][1], rows[0][1] * std::pow(6371.2 / 3485.0, 6), 1e-9 * c[0][1]);
}

TEST_F(Zavik, SeriesIsPointAtEachTime) {
  auto s = zavik({"series", "--lat", "52", "--lon", "12", "--height", "0", "--from", "2005.0", "--to", "2006.0",
                  "--step", "0.25"});
  ASSERT_EQ(s.status, 0) << s.err;
  auto p = zavik({"point"}, "2005.0 52.0 12.0 0.0\n2005.25 52.0 12.0 0.0\n2005.5 52.0 12.0 0.0\n"
                            "2005.75 52.0 12.0 0.0\n2006.0 52.0 12.0 0.0\n");
  EXPECT_EQ(s.out, p.out);
  auto m = zavik({"series", "--lat", "52", "--lon", "12", "--height", "0", "--from", "2005-01-31", "--to",
                  "2005-04-30", "--step", "1m", "--no-header"});
  std::vector<std::string> dates;
  for (const auto& l : split_lines(m.out)) dates.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(dates, (std::vector<std::string>{"2005-01-31", "2005-02-28", "2005-03-31", "2005-04-30"}));
  auto d = zavik({"series", "--lat", "0", "--lon", "0", "--radius", "6371.2", "--geocentric", "--from", "2005-01-01",
                  "--to", "2005-01-02T12:00", "--step", "0.5d", "--no-header"});
  EXPECT_EQ(split_lines(d.out).size(), 4u);
  EXPECT_EQ(split_lines(d.out)[1].substr(0, 19), "2005-01-01T12:00:00");
}

TEST_F(Zavik, Info) {
  auto o = zavik({"info"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "model file: igrf.cof\n"
                   "format: cof (coefficient file of coefsnap, pointfield, fieldmap)\n"
                   "degrees: 1 to 18\n"
                   "spline order: 6\n"
                   "knots: 34\n"
                   "time span: 2000.0 to 2011.49589041 (calendar years; 2000-01-01 to 2011-07-01; MJD2000 0.0 to 4199.0)\n"
                   "reference radius: 3485.0 km\n");
  // An SHC file's span in its own years of 365.25 days, as written in it;
  // a byte-order mark before its first line is skipped.
  write_file(dir_->file("bom.shc"), "\xEF\xBB\xBF" + read_file(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc"));
  o = run_program("zavik", "", dir_->path(), {"info", "--model", "bom.shc"});
  ASSERT_EQ(o.status, 0) << o.err;
  // IGRF's whole-year times are calendar years: 2030.0 is 2030-01-01.
  EXPECT_NE(o.out.find("time span: 1900.0 to 2030.0 (calendar years; 1900-01-01 to 2030-01-01; "
                       "MJD2000 -36524.0 to 10958.0)\n"),
            std::string::npos)
      << o.out;
  // CHAOS's are years of 365.25 days, as ChaosMagPy reads them: named as
  // the file's own, the span printed in calendar years and dates (each
  // rounded inward) that read back inside it.
  const std::string chaos = std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc";
  o = run_program("zavik", "", dir_->path(), {"info", "--model", chaos});
  EXPECT_NE(o.out.find("time span: 1997.1 to 2025.09999999 (calendar years; 1997-02-06T12:00:00 to "
                       "2025-02-06T11:59:59; MJD2000 -1058.5000006650125 to 9168.499999334988; in the file's years "
                       "of 365.25 days 1997.10198494 to 2025.10198494)"),
            std::string::npos)
      << o.out;
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"1997.1", "2025.09999999"},
                                 {"1997-02-06T12:00:00", "2025-02-06T11:59:59"}}) {
    o = run_program("zavik", "", dir_->path(),
                    {"series", "--model", chaos, "--lat", "0", "--lon", "0", "--from", from, "--to", to, "--step", "28"});
    EXPECT_EQ(o.status, 0) << from << " " << to << ": " << o.err;
  }
}

// Any model: an SHC file by --model, ZAVIK_MODEL, and the bundled default
// found beside the executable whatever the working folder.
TEST_F(Zavik, ModelSelection) {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = 1;
  m.order = 2;
  m.knots = {0, 0, 10, 10};
  m.coeffs = {-30000, -29000, -1500, -1500, 5000, 5000};
  m.source = "dipole";
  write_file(dir_->file("dipole.shc"), zavik::shc_text(m, "a dipole"));
  auto o = run_program("zavik", "", dir_->path(), {"info", "--model", "dipole.shc"});
  EXPECT_NE(o.out.find("format: SHC\ndegrees: 1 to 1\nspline order: 2\n"), std::string::npos) << o.out;
  // At the pole on the reference sphere Z = -2 g10.
  o = run_program("zavik", "2000.0 90 0 6371.2\n", dir_->path(),
                  {"point", "--model", "dipole.shc", "--geocentric", "--no-header", "--precision", "6"});
  const double h = std::hypot(1500.0, 5000.0), f = std::hypot(h, 60000.0);
  char want[256];
  std::snprintf(want, sizeof want, "2000.0 90 0 6371.2 -1500.000000 -5000.000000 60000.000000 %.6f %.6f %.8f %.8f\n",
                h, f, std::atan2(-5000.0, -1500.0) * 180 / M_PI, std::atan2(60000.0, h) * 180 / M_PI);
  EXPECT_EQ(o.out, want);
  TempDir empty;
  o = run_program("zavik", "", empty.path(), {"info"}, "> .stdout", "ZAVIK_MODEL=" + dir_->file("dipole.shc") + " ");
  EXPECT_EQ(o.out.rfind("model file: " + dir_->file("dipole.shc") + "\n", 0), 0u) << o.out;
  // Without either: the toolkit's default, IGRF-14 by its catalogue name
  // (the catalogue's own tests are beside its code).
  o = run_program("zavik", "", empty.path(), {"info"}, "> .stdout",
                  "env -u ZAVIK_MODEL -u ZAVIK_MODEL_PATH XDG_DATA_HOME=" + empty.path() + " ");
  EXPECT_EQ(o.out.rfind("model: igrf14\nmodel file: " + std::string(ZAVIK_BIN_DIR) + "/models/IGRF14.shc\n", 0), 0u)
      << o.out;
}

// Every error: one line naming the input and the line, the status of the
// table in the README, and an -o file that keeps its old content with no
// temporary file left beside it.
TEST_F(Zavik, ErrorsStopAndLeaveTheOutputFileAsItWas) {
  struct Case { std::vector<std::string> args; std::string input; int status; std::string err; };
  const Case cases[] = {
      {{"point"}, "2006 45\n", 2,
       "zavik: standard input, line 1: expected 3 or 4 fields (time, latitude, longitude[, height]), found 2\n"},
      {{"point"}, "2006 45 7 0\n2006 45 x 0\n", 2,
       "zavik: standard input, line 2: 'x' is not an angle (longitude: decimal degrees, or degrees, minutes and "
       "seconds as 52d04'12\" or 52:04:12, with N S E W)\n"},
      {{"point"}, "2006-13-01 45 7 0\n", 2, "zavik: standard input, line 1: '2006-13-01' is not a date of the calendar\n"},
      {{"point"}, "soon 45 7 0\n", 2,
       "zavik: standard input, line 1: 'soon' is not a time (a decimal year, YYYY-MM-DD or YYYY-MM-DDThh:mm:ss)\n"},
      {{"point"}, "2006 95 7 0\n", 2, "zavik: standard input, line 1: latitude 95.0 out of range -90 to 90\n"},
      {{"point", "--geocentric"}, "2006 45 7 0\n", 2,
       "zavik: standard input, line 1: radius is not a finite number above 0 km\n"},
      {{"point", "--geocentric"}, "2006 45 7 1e-300\n", 2,
       "zavik: standard input, line 1: radius is too small: the field is not a finite number there\n"},
      {{"point"}, "2006,45,,0\n", 2, "zavik: standard input, line 1: empty field\n"},
      {{"point"}, "2006 45 7 0\n2012.5 45 7 0\n", 1,
       "zavik: standard input, line 2: time 2012-07-02 (MJD2000 4566.0) is outside the model span 2000-01-01 to "
       "2011-07-01\n"},
      {{"point", "many-missing.txt"}, "", 2, "zavik: many-missing.txt: cannot read the file: No such file or directory\n"},
      {{"point", "--deriv", "6"}, "2006 45 7 0\n", 2,
       "zavik: --deriv 6: the model's splines are of order 6 (derivatives 1 to 5)\n"},
      {{"point", "--bogus"}, "", 2, ""},
      {{"point", "--precision"}, "", 2, ""},
      {{"series", "--lat", "1", "--lon", "2", "--radius", "6371", "--from", "2005", "--to", "2006", "--step", "1"}, "",
       2, "zavik: series takes --height H (default 0), or --radius R with --geocentric\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "0", "--from", "2005", "--to", "2006", "--step", "1x"}, "",
       2, "zavik: --step: '1x' is not a step (years, or N followed by m or d)\n"},
      {{"coeffs", "--epoch", "2020"}, "", 1, ""},
      // positions past the centre, truncations that sum nothing, steps too fine to write
      {{"point"}, "2007.5 0 10 -7000\n", 2,
       "zavik: standard input, line 1: height -7000.0 km puts the point at or past the Earth's centre\n"},
      {{"point"}, "2007.5 90 10 -6357\n", 2,
       "zavik: standard input, line 1: height -6357.0 km puts the point at or past the Earth's centre\n"},
      {{"point"}, "2007.5 0 10 1e308\n", 2,
       "zavik: standard input, line 1: height 1e+308 km is too large: the position is not a finite number\n"},
      {{"point", "--nmax", "0"}, "2007.5 0 10 0\n", 2, "zavik: --nmax 0: below the model's lowest degree 1\n"},
      {{"point", "--deriv", "1", "--rates"}, "2007.5 0 10 0\n", 2,
       "zavik: --deriv excludes --rates\nRun 'zavik --help' (or 'zavik SUBCOMMAND --help') for the usage.\n"},
      {{"point", "--threads", "0"}, "", 2,
       "zavik: --threads: '0' is not a whole number from 1 up\n"
       "Run 'zavik --help' (or 'zavik SUBCOMMAND --help') for the usage.\n"},
      {{"point"}, "2007.5 0 " + std::string(100000, '1') + "x 0\n", 2,
       "zavik: standard input, line 1: '1111111111111111111111111111111111111111...' is not an angle (longitude: "
       "decimal degrees, or degrees, minutes and seconds as 52d04'12\" or 52:04:12, with N S E W)\n"},
      {{"point", "--mjd2000"}, "4199.000000011574 0 10 0\n", 1,
       "zavik: standard input, line 1: time 2011-07-01 (MJD2000 4199.000000011574) is outside the model span "
       "2000-01-01 to 2011-07-01 (MJD2000 0.0 to 4199.0)\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "0", "--from", "2005", "--to", "2006", "--step", "1e-9"}, "",
       2, "zavik: --step: too small: times 1 and 2 would both be 2005.0\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "0", "--from", "2005", "--to", "2006", "--step", "1e-20d"},
       "", 2, "zavik: --step: too small: times 1 and 2 would both be 2005.0\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "0", "--from", "2005-01-01", "--to", "2005-01-02", "--step",
        "0.00001d"},
       "", 2, "zavik: --step: too small: times 4 and 5 would both be 2005-01-01T00:00:03\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "0", "--mjd2000", "--from", "0", "--to", "4000", "--step",
        "0.0001d"},
       "", 2, "zavik: --step: more than 10000000 times\n"},
      {{"series", "--lat", "1", "--lon", "2", "--height", "-7000", "--from", "2005", "--to", "2006", "--step", "1"},
       "", 2, "zavik: height -7000.0 km puts the point at or past the Earth's centre\n"},
  };
  for (const auto& c : cases) {
    write_file(dir_->file("old.txt"), "kept\n");
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-o", "old.txt"});
    auto o = zavik(args, c.input);
    EXPECT_EQ(o.status, c.status) << c.input << " " << o.err;
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      EXPECT_EQ(o.err.rfind("zavik: ", 0), 0u) << o.err;
    }
    EXPECT_EQ(read_file(dir_->file("old.txt")), "kept\n") << c.input;
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_->path() + "' | grep 'old.txt.')\"").c_str()), 0);
  // A model whose values are finite but so large that the field is not:
  // refused with the record, never written as inf or NaN with status 0.
  std::vector<double> huge(10080, 0.0);
  for (int i = 0; i < 28; ++i) huge[static_cast<std::size_t>(i)] = 1e300;  // g(1,0)
  write_file(dir_->file("huge.cof"), coef_file_text(huge));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"point", "--model", "huge.cof", "-o", "old.txt"}, {"coeffs", "--model", "huge.cof", "--epoch", "2005",
                                                                "--radius", "1", "-o", "old.txt"},
           {"spectrum", "--model", "huge.cof", "--epoch", "2005", "-o", "old.txt"},
           {"grid", "--model", "huge.cof", "--epoch", "2005", "--step", "30", "--radius", "3000", "-o", "old.txt"}}) {
    write_file(dir_->file("old.txt"), "kept\n");
    auto o = run_program("zavik", "2005.0 45 7 0\n", dir_->path(), args);
    EXPECT_EQ(o.status, 2) << args[0] << " " << o.out;
    EXPECT_NE(o.err.find("finite"), std::string::npos) << o.err;
    EXPECT_EQ(read_file(dir_->file("old.txt")).substr(0, 5), "kept\n");
  }
  // A byte-order mark before the first record is no part of it; a thread
  // count that is not one is refused, not ignored.
  auto bom = zavik({"point", "--no-header"}, "\xEF\xBB\xBF" "2006 45 7 0\n");
  EXPECT_EQ(bom.status, 0) << bom.err;
  EXPECT_EQ(bom.out.rfind("2006 45 7 0 ", 0), 0u) << bom.out;
  auto env = run_program("zavik", "2006 45 7 0\n", dir_->path(), {"point", "--model", "igrf.cof"}, "> .stdout",
                         "ZAVIK_THREADS=abc ");
  EXPECT_EQ(env.status, 2);
  EXPECT_EQ(env.err, "zavik: ZAVIK_THREADS: 'abc' is not a whole number from 1 up\n");
  // Lost output is an error too.
  auto o = run_program("zavik", "2006 45 7 0\n", dir_->path(), {"point", "--model", "igrf.cof"}, "> /dev/full");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zavik: standard output: write failed: No space left on device\n");
  o = zavik({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("point"), std::string::npos);
}

}  // namespace
