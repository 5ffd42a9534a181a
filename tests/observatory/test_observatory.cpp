// Observatory data: the IAGA-2002 reader against the real files (header,
// missing and not-recorded values, D in minutes of arc, the reported sets
// in the geodetic frame by their closed forms, the refusals with file and
// line), and zavik residuals against an independent evaluation at Boulder,
// hand-computed means and a synthetic series of known secular variation.
#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/core/error.h"
#include "zavik/observatory/iaga2002.h"
#include "zavik/model/model_file.h"
#include "zavik/observatory/observatory.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/model/spline_model.h"
#include "zavik/synthesis/station_engine.h"
#include "zavik/core/time_text.h"
#include "zavik/workflows/fit_inputs.h"
#include "zavik/workflows/observatory_files.h"

namespace {

using namespace testsupport;

const std::string kData = std::string(ZAVIK_DATA_DIR) + "/iaga2002/";
const std::string kIgrf = std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc";

struct Series {
  std::vector<double> mjd, values;
  std::vector<long> lines;
};

Series read_all(zavik::IagaReader& r) {
  Series s;
  while (r.read(1000, s.mjd, s.values, s.lines)) {
  }
  return s;
}

TEST(Iaga2002, HeaderAndRecordsOfTheBoulderMinuteFile) {
  zavik::IagaReader r(kData + "bou20141101vmin.min");
  const zavik::IagaHeader& h = r.header();
  EXPECT_EQ(h.format, "IAGA-2002");
  EXPECT_EQ(h.source, "United States Geological Survey (USGS)");
  EXPECT_EQ(h.station_name, "Boulder");
  EXPECT_EQ(h.iaga_code, "BOU");
  EXPECT_EQ(h.lat_deg, 40.137);
  EXPECT_EQ(h.lon_deg, 254.764);
  EXPECT_EQ(h.elevation_m, 1682.0);
  EXPECT_EQ(h.reported, "HDZF");
  EXPECT_EQ(h.orientation, "HDZF");
  EXPECT_EQ(h.sampling, "0.01 second");
  EXPECT_EQ(h.interval_type, "filtered 1-minute (00:15-01:45)");
  EXPECT_EQ(h.data_type, "variation");
  EXPECT_EQ(h.interval_s, 60.0);
  ASSERT_EQ(h.comments.size(), 12u);
  EXPECT_EQ(h.comments[0], "DECBAS               5527    (Baseline declination value in");
  EXPECT_EQ(h.components, (std::vector<std::string>{"H", "D", "Z", "F"}));
  EXPECT_EQ(h.column_line, 25);
  const Series s = read_all(r);
  ASSERT_EQ(s.mjd.size(), 1440u);
  EXPECT_EQ(s.lines.front(), 26);
  EXPECT_EQ(s.mjd.front(), zavik::date_mjd(2014, 11, 1));
  EXPECT_NEAR(s.mjd[61], zavik::date_mjd(2014, 11, 1) + 61.0 / 1440.0, 1e-12);
  // "2014-11-01 00:00:00.000 305 20873.75 -9.99 47477.30 52397.33": D in
  // minutes of arc becomes degrees.
  EXPECT_EQ(s.values[0], 20873.75);
  EXPECT_EQ(s.values[1], -9.99 / 60.0);
  EXPECT_EQ(s.values[2], 47477.30);
  EXPECT_EQ(s.values[3], 52397.33);
}

// The reported sets in the geodetic frame: HDZ by X = H cos D, Y = H sin D;
// HEZ by D = atan2(E, H), X = H, Y = E; XYZ as they are; G = F(vector) -
// F(scalar); missing values stay missing.
TEST(Iaga2002, ReportedSetsInTheGeodeticFrame) {
  const double deg = M_PI / 180.0;
  const double hdzf[4] = {20873.75, -9.99 / 60.0, 47477.30, 52397.33};
  zavik::IagaValues v = zavik::iaga_values(zavik::iaga_layout({"H", "D", "Z", "F"}), hdzf);
  EXPECT_EQ(v.x, 20873.75 * std::cos(-9.99 / 60.0 * deg));
  EXPECT_EQ(v.y, 20873.75 * std::sin(-9.99 / 60.0 * deg));
  EXPECT_EQ(v.z, 47477.30);
  EXPECT_EQ(v.f, 52397.33);
  EXPECT_EQ(v.h, 20873.75);
  // HE: E at right angles to a baseline direction D0. Without D0, X, Y and
  // D are undefined, H, Z, F stay; with it, D = D0 + atan2(E, H).
  const double hezf[4] = {20778.61, -99.10, 46814.71, 51737.42};
  zavik::IagaLayout he = zavik::iaga_frame({"H", "E", "Z", "F"}, "adjusted", {}, std::nan(""));
  v = zavik::iaga_values(he, hezf);
  EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.d));
  EXPECT_EQ(v.h, std::hypot(20778.61, -99.10));
  EXPECT_EQ(v.z, 46814.71);
  he = zavik::iaga_frame({"H", "E", "Z", "F"}, "adjusted", {}, 9.21);
  v = zavik::iaga_values(he, hezf);
  const double dhe = 9.21 + std::atan2(-99.10, 20778.61) / deg;
  EXPECT_EQ(v.d, dhe);
  EXPECT_EQ(v.x, std::hypot(20778.61, -99.10) * std::cos(dhe * deg));
  EXPECT_EQ(v.y, std::hypot(20778.61, -99.10) * std::sin(dhe * deg));
  // A variation file's HD: D relative to the DECBAS comment's baseline (in
  // tenths of minutes), which a given baseline does not override; a
  // definitive file's D is absolute.
  const zavik::IagaLayout hd = zavik::iaga_frame({"H", "D", "Z", "F"}, "variation",
                                                 {"DECBAS               5527    (Baseline declination value in"}, 1.0);
  EXPECT_EQ(hd.d_base_deg, 5527.0 / 600.0);
  v = zavik::iaga_values(hd, hdzf);
  EXPECT_EQ(v.d, 5527.0 / 600.0 + -9.99 / 60.0);
  EXPECT_FALSE(zavik::iaga_frame({"H", "D", "Z", "F"}, "definitive", {}, std::nan("")).relative_d);
  EXPECT_FALSE(zavik::iaga_frame({"H", "D", "Z", "F"}, "variation", {}, std::nan("")).has_xy());
  // DHI: a geographic set, Z = H tan I (I in degrees as read).
  const double dhif[4] = {2.0, 20000.0, 60.0, 40000.0};
  v = zavik::iaga_values(zavik::iaga_layout({"D", "H", "I", "F"}), dhif);
  EXPECT_TRUE(zavik::iaga_layout({"D", "H", "I", "F"}).geographic);
  EXPECT_EQ(v.z, 20000.0 * std::tan(60.0 * deg));
  EXPECT_EQ(v.x, 20000.0 * std::cos(2.0 * deg));
  const double xyzg[4] = {3.0, 4.0, 12.0, 0.5};
  v = zavik::iaga_values(zavik::iaga_layout({"X", "Y", "Z", "G"}), xyzg);
  EXPECT_EQ(v.f, 12.5);
  EXPECT_EQ(v.h, 5.0);
  EXPECT_EQ(v.d, std::atan2(4.0, 3.0) / deg);
  const double dhzf[4] = {2.0, 100.0, std::nan(""), std::nan("")};
  v = zavik::iaga_values(zavik::iaga_layout({"D", "H", "Z", "F"}), dhzf);
  EXPECT_EQ(v.x, 100.0 * std::cos(2.0 * deg));
  EXPECT_TRUE(std::isnan(v.z) && std::isnan(v.f));
  const zavik::IagaLayout sensor = zavik::iaga_layout({"U", "V", "W", "NUL"});
  EXPECT_FALSE(sensor.geographic);
}

// 99999.00 (missing) and 88888.00 (not recorded) are read as missing, never
// as values: the adjusted file reports H and E only, and a line edited to
// hold 88888.00.
TEST(Iaga2002, MissingAndNotRecordedValues) {
  zavik::IagaReader r(kData + "BOU202005adj.min");
  EXPECT_EQ(r.header().components, (std::vector<std::string>{"H", "E", "NUL", "NUL"}));
  EXPECT_EQ(r.header().data_type, "adjusted");
  const Series s = read_all(r);
  long present = 0;
  for (std::size_t i = 0; i < s.mjd.size(); ++i) {
    EXPECT_TRUE(std::isnan(s.values[4 * i + 2]) && std::isnan(s.values[4 * i + 3]));
    present += !std::isnan(s.values[4 * i]);
  }
  EXPECT_EQ(s.mjd.size(), 61u);
  EXPECT_EQ(present, 60);  // 17:15 is missing in every column
  TempDir dir;
  std::string text = read_file(kData + "bou20141101vmin.min");
  const std::size_t at = text.find("20873.82");
  text.replace(at, 8, "88888.00");
  write_file(dir.file("edited.min"), text);
  zavik::IagaReader e(dir.file("edited.min"));
  const Series t = read_all(e);
  EXPECT_TRUE(zavik::is_not_recorded(t.values[4]));  // 88888: not recorded, and missing to arithmetic
  EXPECT_TRUE(std::isnan(t.values[4] + 1.0));
  EXPECT_EQ(t.values[5], -10.00 / 60.0);
  EXPECT_TRUE(std::isnan(s.values[2]) && !zavik::is_not_recorded(s.values[2]));  // 99999: missing
}

// What the reader refuses, with the file and the line.
TEST(Iaga2002, RefusalsNameTheFileAndLine) {
  TempDir dir;
  const std::string good = read_file(kData + "bou20141101vmin.min");
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string name, text, message;
  };
  const Case cases[] = {
      {"fields.min", edited("2014-11-01 00:01:00.000 305     20873.82    -10.00", "2014-11-01 00:01:00.000 305 20873.82"),
       "fields.min, line 27: the record has 56 characters where DATE TIME DOY and 4 values of 10 columns take 70"},
      // A record cut inside its last number.
      {"cut.min", edited("47477.21  52397.34", "47477.21  523"),
       "cut.min, line 28: the record has 65 characters where DATE TIME DOY and 4 values of 10 columns take 70"},
      {"time.min", edited("2014-11-01 00:02:00.000", "2014-11-31 00:02:00.000"),
       "time.min, line 28: '2014-11-31 00:02:00.000' is not a time YYYY-MM-DD HH:MM:SS.sss"},
      {"hour.min", edited("2014-11-01 00:02:00.000", "2014-11-01 24:02:00.000"),
       "hour.min, line 28: '2014-11-01 24:02:00.000' is not a time"},
      {"number.min", edited("20873.94", "20873,94"),
       "number.min, line 28: '20873,94' is not a fixed-point number in columns 31-40 (H)"},
      // Values are fixed-point numbers of the format: no exponent, no NaN.
      {"fortran.min", edited("  -10.01", "  -73.D6"), "fortran.min, line 28: '-73.D6' is not a fixed-point number in columns 41-50 (D)"},
      {"exponent.min", edited("  -10.01", "   1e300"), "exponent.min, line 28: '1e300' is not a fixed-point number"},
      {"nan.min", edited("  -10.01", "     nan"), "nan.min, line 28: 'nan' is not a fixed-point number"},
      {"doy.min", edited("2014-11-01 00:03:00.000 305", "2014-11-01 00:03:00.000 306"),
       "doy.min, line 29: day of year '306' where the date 2014-11-01 gives 305"},
      // Times increase strictly: a record given twice, or out of order.
      {"twice.min", edited("2014-11-01 00:02:00.000", "2014-11-01 00:01:00.000"),
       "twice.min, line 28: the time 2014-11-01T00:01:00 is not after the record before it (line 27)"},
      {"order.min", edited("2014-11-01 00:02:00.000", "2014-11-01 00:00:30.000"),
       "order.min, line 28: the time 2014-11-01T00:00:30 is not after the record before it (line 27)"},
      {"latitude.min", edited("40.137", "north"), "latitude.min, line 5: 'north' is not a number (geodetic latitude)"},
      {"huge.min", edited("40.137", "1e308 "), "huge.min, line 5: the geodetic latitude '1e308' is not in -90 to 90 degrees"},
      {"longitude.min", edited("254.764", "-3600  "),
       "longitude.min, line 6: the geodetic longitude '-3600' is not in -360 to 360 degrees"},
      {"elevation.min", edited("1682", "1e12"), "elevation.min, line 7: the elevation '1e12' is not in -11000 to 9000 m"},
      {"header.min", good.substr(0, good.find("DATE")), "header.min, line 25: end of file where the column line"},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.text);
    try {
      zavik::IagaReader r(dir.file(c.name));
      read_all(r);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const zavik::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Read as the format allows: 24:00:00 is the end of the day it names
  // (the next day's midnight, with its own date's day of the year); an
  // interval type of 400 digits states no interval; a header without
  // coordinates reads (NaN), refused only where a place is needed; a
  // missing IAGA CODE line is the column names' code; gzip is read.
  {
    std::string t = good.substr(0, good.find("2014-11-01 00:00:00.000"));
    t += "2014-10-31 24:00:00.000 304     20873.75     -9.99  47477.30  52397.33\n";
    t.replace(t.find("filtered 1-minute (00:15-01:45)"), 31, "1-" + std::string(400, '9') + "minute");
    t.erase(t.find(" IAGA CODE"), t.find(" Geodetic Latitude") - t.find(" IAGA CODE"));
    t.erase(t.find(" Elevation"), t.find(" Reported") - t.find(" Elevation"));
    write_file(dir.file("midnight.min"), t);
    zavik::IagaReader r(dir.file("midnight.min"));
    EXPECT_EQ(r.header().iaga_code, "BOU");
    EXPECT_EQ(r.header().interval_s, 0.0);
    EXPECT_TRUE(std::isnan(r.header().elevation_m));
    EXPECT_NE(zavik::iaga_position_problem(r.header()).find("midnight.min, line 23: the header gives no Elevation"),
              std::string::npos)
        << zavik::iaga_position_problem(r.header());
    const Series s = read_all(r);
    ASSERT_EQ(s.mjd.size(), 1u);
    EXPECT_EQ(s.mjd[0], zavik::date_mjd(2014, 11, 1));
  }
  {
    const std::string gz = dir.file("bou.min.gz");
    ASSERT_EQ(std::system(("gzip -c " + kData + "bou20141101vmin.min > " + gz).c_str()), 0);
    zavik::IagaReader plain(kData + "bou20141101vmin.min"), packed(gz);
    const Series a = read_all(plain), b = read_all(packed);
    EXPECT_EQ(a.mjd, b.mjd);
    EXPECT_EQ(a.values, b.values);
    const std::string whole = read_file(gz);
    write_file(dir.file("cut.min.gz"), whole.substr(0, whole.size() / 2));
    try {
      zavik::IagaReader r(dir.file("cut.min.gz"));
      read_all(r);
      ADD_FAILURE() << "a cut gzip file accepted";
    } catch (const zavik::Error& e) {
      EXPECT_NE(std::string(e.what()).find("cut.min.gz"), std::string::npos) << e.what();
    }
  }
  // The formats are told by what a file holds, gzip undone: a compressed
  // IAGA-2002 file is one, a compressed table of records is none (and a
  // fit refuses it as such rather than reading it as either).
  {
    const std::string gz = dir.file("bou.min.gz"), table = dir.file("records.txt"), packed = table + ".gz";
    write_file(table, "time lat lon height X Y Z\n2020.0 10 20 0 27000 -1000 20000\n");
    ASSERT_EQ(std::system(("gzip -c " + table + " > " + packed).c_str()), 0);
    const zavik::ObservatoryFormat* f = zavik::observatory_format_of(gz);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "IAGA-2002");
    EXPECT_EQ(zavik::observatory_format_of(table), nullptr);
    EXPECT_EQ(zavik::observatory_format_of(packed), nullptr);
    EXPECT_EQ(zavik::fit_file_kind(gz), zavik::FitFileKind::kObservatory);
    EXPECT_EQ(zavik::fit_file_kind(table), zavik::FitFileKind::kRecords);
    try {
      zavik::fit_file_kind(packed);
      ADD_FAILURE() << "a compressed table taken for an observatory file";
    } catch (const zavik::Error& e) {
      EXPECT_EQ(e.kind(), zavik::Error::kInput);
      EXPECT_NE(std::string(e.what()).find("holds no observatory file of a known format (IAGA-2002)"),
                std::string::npos)
          << e.what();
    }
  }
  // No coordinates: read, and refused by residuals naming what is missing.
  {
    zavik::IagaReader r(kData + "LLO20200106vmin.min");
    EXPECT_TRUE(std::isnan(r.header().lat_deg));
    EXPECT_NE(zavik::iaga_position_problem(r.header())
                  .find("LLO20200106vmin.min, line 4: the header gives no Geodetic Latitude, Geodetic Longitude, "
                        "Elevation of the station"),
              std::string::npos)
        << zavik::iaga_position_problem(r.header());
  }
  // A sensor frame with coordinates is read as it is, and refused where
  // geographic components are needed, naming the orientation.
  std::string llo = read_file(kData + "LLO20200106vmin.min");
  llo.insert(llo.find(" Reported"), " Geodetic Latitude      30.5                                         |\n"
                                    " Geodetic Longitude     269.2                                        |\n");
  write_file(dir.file("llo.min"), llo);
  zavik::IagaReader r(dir.file("llo.min"));
  EXPECT_EQ(r.header().components, (std::vector<std::string>{"U", "V", "W", "NUL"}));
  EXPECT_EQ(read_all(r).mjd.size(), 241u);
  EXPECT_NE(zavik::iaga_geographic_problem(r.header()).find("the components UVW (reported 'UVWNUL') are not geographic"),
            std::string::npos)
      << zavik::iaga_geographic_problem(r.header());
  auto o = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "llo.min"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("are not geographic"), std::string::npos) << o.err;
}

// A closed-form WGS84 conversion (not GeographicLib's) and the plain
// evaluation of the model: the command's residuals at Boulder.
void independent_field(const zavik::Model& m, double mjd, double lat, double lon, double height_km, double& x,
                       double& y, double& z) {
  const double a = 6378.137, f = 1.0 / 298.257223563, e2 = f * (2.0 - f), deg = M_PI / 180.0;
  const double s = std::sin(lat * deg), c = std::cos(lat * deg);
  const double n = a / std::sqrt(1.0 - e2 * s * s);
  const double p = (n + height_km) * c, zc = (n * (1.0 - e2) + height_km) * s;
  const double r = std::hypot(p, zc), psi = std::atan2(zc, p), delta = lat * deg - psi;
  std::vector<double> g(static_cast<std::size_t>(m.nmax * (m.nmax + 2)));
  zavik::gauss_coefficients(m, mjd, zavik::Evaluation{}, g.data());
  double gx, gy, gz;
  zavik::synthesize_point(g.data(), m.nmax, m.radius_km, r, 90.0 - psi / deg, lon, gx, gy, gz);
  x = gx * std::cos(delta) + gz * std::sin(delta);
  y = gy;
  z = gz * std::cos(delta) - gx * std::sin(delta);
}

std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : split_lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    rows.push_back(f);
  }
  return rows;
}

TEST(Residuals, AgainstAnIndependentEvaluationAtBoulder) {
  TempDir dir;
  const zavik::Model igrf = zavik::load_model(kIgrf);
  auto o = run_program("zavik", "", dir.path(),
                       {"residuals", "--model", kIgrf, "--precision", "9", "--summary", "table.txt",
                        kData + "bou20141101vmin.min"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Variation data: the caveat heads the output too, then the columns.
  EXPECT_EQ(split_lines(o.out)[0],
            "# note: variation data: H, D and Z are relative to the instruments' baselines, not absolute values, and "
            "so are their residuals");
  EXPECT_EQ(split_lines(o.out)[1],
            "# station time X X_model X_res Y Y_model Y_res Z Z_model Z_res F F_model F_res H H_model H_res D "
            "D_model D_res");
  const auto rows = rows_of(o.out);
  ASSERT_EQ(rows.size(), 1440u);
  zavik::IagaReader r(kData + "bou20141101vmin.min");
  const Series s = read_all(r);
  double worst = 0.0;
  for (std::size_t i = 0; i < rows.size(); i += 97) {
    double x, y, z;
    independent_field(igrf, s.mjd[i], 40.137, 254.764, 1.682, x, y, z);
    // D of this variation file is relative to its DECBAS baseline, 5527
    // tenths of minutes east.
    const double h = s.values[4 * i], d = (5527.0 / 600.0 + s.values[4 * i + 1]) * M_PI / 180.0;
    EXPECT_EQ(rows[i][0], "BOU");
    const double want[] = {h * std::cos(d), x, h * std::cos(d) - x, h * std::sin(d), y, h * std::sin(d) - y,
                           s.values[4 * i + 2], z, s.values[4 * i + 2] - z};
    for (int k = 0; k < 9; ++k) worst = std::max(worst, std::fabs(std::stod(rows[i][2 + k]) - want[k]));
    const double f = std::sqrt(x * x + y * y + z * z);
    worst = std::max(worst, std::fabs(std::stod(rows[i][12]) - f));
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(rows[0][1], "2014-11-01T00:00:00.000");
  EXPECT_EQ(rows[1439][1], "2014-11-01T23:59:00.000");
  const std::string table = read_file(dir.file("table.txt"));
  EXPECT_EQ(table.substr(0, table.find('\n')), "# station component count mean std median min max");
  EXPECT_NE(table.find("\nBOU X 1440 "), std::string::npos);
  // The table's median and mean of Z against the residuals written.
  std::vector<double> z_res;
  for (const auto& row : rows) z_res.push_back(std::stod(row[10]));
  std::sort(z_res.begin(), z_res.end());
  const double median = 0.5 * (z_res[719] + z_res[720]);
  double mean = 0.0;
  for (double v : z_res) mean += v / 1440.0;
  const auto table_rows = rows_of(table);
  bool found = false;
  for (const auto& r : table_rows)
    if (r[0] == "BOU" && r[1] == "Z") {
      EXPECT_NEAR(std::stod(r[5]), median, 1e-3);
      EXPECT_NEAR(std::stod(r[3]), mean, 1e-3);
      found = true;
    }
  EXPECT_TRUE(found) << table;
  // A time outside the model's span: status 1, the record named.
  std::string late = read_file(kData + "bou20141101vmin.min");
  late.replace(late.find("2014-11-01 23:59:00.000"), 10, "2031-11-01");
  write_file(dir.file("late.min"), late);
  o = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "late.min"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("late.min, line 1465: "), std::string::npos) << o.err;
}

// Hourly means of the minute file against the means of its records, the
// hours split over two files of the station giving the same lines; an hour
// with fewer than 90% of its values is left out and counted.
TEST(Residuals, HourlyMeansAcrossFiles) {
  TempDir dir;
  const std::string text = read_file(kData + "bou20141101vmin.min");
  const std::size_t split = text.find("2014-11-01 12:30:00.000");
  const std::size_t body = text.find("2014-11-01 00:00:00.000");
  write_file(dir.file("a.min"), text.substr(0, split));
  write_file(dir.file("b.min"), text.substr(0, body) + text.substr(split));
  // Hour 05 loses 7 of its 60 values (88% left).
  std::string gaps = text;
  for (int m = 10; m < 17; ++m) {
    const std::string at = "2014-11-01 05:" + std::to_string(m) + ":00.000";
    const std::size_t p = gaps.find(at);
    gaps.erase(p, gaps.find('\n', p) + 1 - p);
  }
  write_file(dir.file("gaps.min"), gaps);
  const std::vector<std::string> base = {"residuals", "--model", kIgrf, "--mean", "hour", "--precision", "6"};
  auto args = [&](std::vector<std::string> files) {
    std::vector<std::string> a = base;
    a.insert(a.end(), files.begin(), files.end());
    return a;
  };
  const auto whole = run_program("zavik", "", dir.path(), args({kData + "bou20141101vmin.min"}));
  const auto parts = run_program("zavik", "", dir.path(), args({"a.min", "b.min"}));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, parts.out);
  const auto rows = rows_of(whole.out);
  ASSERT_EQ(rows.size(), 24u);
  zavik::IagaReader r(kData + "bou20141101vmin.min");
  const Series s = read_all(r);
  for (int hour : {0, 13, 23}) {
    double z = 0.0;
    for (int m = 0; m < 60; ++m) z += s.values[4 * (hour * 60 + m) + 2];
    // station time X X_model X_res X_n Y ... : Z is column 10.
    EXPECT_NEAR(std::stod(rows[static_cast<std::size_t>(hour)][10]), z / 60.0, 1e-6);
    EXPECT_EQ(rows[static_cast<std::size_t>(hour)][5], "60");
    // Stamped at the centroid of the hour's minutes, as published hourly
    // means are.
    char t[40];
    std::snprintf(t, sizeof t, "2014-11-01T%02d:29:30.000", hour);
    EXPECT_EQ(rows[static_cast<std::size_t>(hour)][1], t);
  }
  // Hourly values under a header that keeps the minute filter's interval
  // type (as the hourly means of the real files do): a day of 24 of them
  // makes a daily mean.
  std::string hourly = text.substr(0, body);
  for (int h = 0; h < 24; ++h) {
    char at[40];
    std::snprintf(at, sizeof at, "2014-11-01 %02d:30:00.000", h);
    const std::size_t p = text.find(at);
    hourly += text.substr(p, text.find('\n', p) + 1 - p);
  }
  write_file(dir.file("hourly.hor"), hourly);
  std::vector<std::string> daily = base;
  daily[4] = "day";
  daily.push_back("hourly.hor");
  const auto day = run_program("zavik", "", dir.path(), daily);
  ASSERT_EQ(day.status, 0) << day.err;
  ASSERT_EQ(rows_of(day.out).size(), 1u) << day.err;
  EXPECT_EQ(rows_of(day.out)[0][1], "2014-11-01T12:00:00.000");  // the centroid of 00:30 ... 23:30
  EXPECT_EQ(rows_of(day.out)[0][5], "24");
  const auto gap = run_program("zavik", "", dir.path(), args({"gaps.min"}));
  ASSERT_EQ(gap.status, 0) << gap.err;
  EXPECT_EQ(rows_of(gap.out).size(), 23u);
  EXPECT_NE(gap.err.find("BOU: 6 hourly means of one component left out"), std::string::npos) << gap.err;
  // The summary counts the means left out, per component.
  EXPECT_NE(gap.err.find("# station component count mean std median min max left_out\nBOU X 23 "), std::string::npos)
      << gap.err;
  for (const auto& r : rows_of(gap.err.substr(gap.err.find("# station component"))))
    if (r.size() == 9) {
      EXPECT_EQ(r[8], "1") << r[1];
    }
}

// A synthetic station of daily values at noon with X rising 20 nT/yr, Y
// falling 5 nT/yr and Z constant: --sv gives those rates from the annual
// differences of monthly means, centred between them, beside the model's.
TEST(Residuals, SecularVariationOfASyntheticSeries) {
  TempDir dir;
  std::string text =
      " Format                 IAGA-2002                                    |\n"
      " Station Name           Synthetic                                    |\n"
      " IAGA CODE              SYN                                          |\n"
      " Geodetic Latitude      45.000                                       |\n"
      " Geodetic Longitude     10.000                                       |\n"
      " Elevation              100                                          |\n"
      " Reported               XYZF                                         |\n"
      " Data Interval Type     1-day                                        |\n"
      " Data Type              definitive                                   |\n"
      "DATE       TIME         DOY     SYNX      SYNY      SYNZ      SYNF   |\n";
  const double t0 = zavik::date_mjd(2015, 1, 1);
  for (int d = 0; d < 3 * 365 + 1; ++d) {
    int y, mo, dd;
    double sec;
    zavik::calendar_date(t0 + d, y, mo, dd, sec);
    const double t = t0 + d + 0.5, years = (t - t0) / 365.25;
    char line[160];
    const int doy = static_cast<int>(t0 + d - zavik::date_mjd(y, 1, 1)) + 1;
    std::snprintf(line, sizeof line, "%04d-%02d-%02d 12:00:00.000 %03d   %10.2f%10.2f%10.2f  99999.00\n", y, mo, dd, doy,
                  21000.0 + 20.0 * years, 1500.0 - 5.0 * years, 43000.0);
    text += line;
  }
  write_file(dir.file("syn.day"), text);
  const auto o = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "--sv", "--precision", "6", "syn.day"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(split_lines(o.out)[0],
            "# station time dX dX_model dX_res dY dY_model dY_res dZ dZ_model dZ_res");
  const auto rows = rows_of(o.out);
  ASSERT_EQ(rows.size(), 24u);  // months of 2015 and 2016 with a month 12 later
  const zavik::Model igrf = zavik::load_model(kIgrf);
  zavik::Evaluation rate;
  rate.deriv = 1;
  const zavik::PointEngine sv(igrf, rate);
  // The file's values are rounded to its 0.01 nT: a monthly mean's
  // rounding error is some 5e-4 nT, their annual difference's 7e-4 nT/yr.
  for (const auto& r : rows) {
    EXPECT_NEAR(std::stod(r[2]), 20.0, 4e-3) << r[1];
    EXPECT_NEAR(std::stod(r[5]), -5.0, 4e-3) << r[1];
    EXPECT_NEAR(std::stod(r[8]), 0.0, 1e-9) << r[1];
  }
  // The first: January 2015 to January 2016, centred between 2015-01-16T12
  // and 2016-01-16T12; the model's rate there (geodetic frame).
  EXPECT_EQ(rows[0][1], "2015-07-18T00:00:00.000");
  const double mjd = zavik::date_mjd(2015, 7, 18);
  std::vector<double> t{mjd}, r{0}, th{0}, ph{10.0}, dx(1), dy(1), dz(1);
  const double a = 6378.137, f = 1.0 / 298.257223563, e2 = f * (2.0 - f), deg = M_PI / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * 0.5), p = (n + 0.1) * std::sqrt(0.5), zc = (n * (1.0 - e2) + 0.1) * std::sqrt(0.5);
  r[0] = std::hypot(p, zc);
  const double psi = std::atan2(zc, p), delta = 45.0 * deg - psi;
  th[0] = 90.0 - psi / deg;
  sv.evaluate({{t.data(), 1}, {r.data(), 1}, {th.data(), 1}, {ph.data(), 1}},
              {{dx.data(), 1}, {dy.data(), 1}, {dz.data(), 1}});
  EXPECT_NEAR(std::stod(rows[0][3]), dx[0] * std::cos(delta) + dz[0] * std::sin(delta), 1e-6);
  EXPECT_NEAR(std::stod(rows[0][9]), dz[0] * std::cos(delta) - dx[0] * std::sin(delta), 1e-6);
}

// The summary's median from bins of the resolution, and merged summaries.
TEST(Observatory, SummaryStatistics) {
  // Of no values, every statistic is NaN (none is a number of them).
  const zavik::Summary none;
  EXPECT_EQ(none.count(), 0);
  for (double v : {none.mean(), none.stddev(), none.median(), none.min(), none.max()}) EXPECT_TRUE(std::isnan(v));
  zavik::Summary a, b, all;
  const double v[] = {3.25, -1.5, 7.0, 0.001, 2.5, 2.5, -9.75, 4.0};
  for (int i = 0; i < 8; ++i) {
    (i < 3 ? a : b).add(v[i]);
    all.add(v[i]);
  }
  a.merge(b);
  for (const zavik::Summary* s : {&a, &all}) {
    EXPECT_EQ(s->count(), 8);
    EXPECT_NEAR(s->mean(), 8.001 / 8.0, 1e-12);
    EXPECT_NEAR(s->median(), 2.5, 1e-12);
    EXPECT_EQ(s->min(), -9.75);
    EXPECT_EQ(s->max(), 7.0);
  }
  double m = 8.001 / 8.0, ss = 0.0;
  for (double x : v) ss += (x - m) * (x - m);
  EXPECT_NEAR(a.stddev(), std::sqrt(ss / 7.0), 1e-12);
  // Values far outside the array of bins around the first one (a spread of
  // 50 and outliers of thousands), in three summaries merged, against the
  // sorted values.
  std::mt19937 gen(3);
  std::normal_distribution<double> spread(120.0, 50.0);
  std::vector<double> sorted;
  zavik::Summary parts[3];
  for (int i = 0; i < 200001; ++i) {
    const double x = i % 1000 == 0 ? (i % 2000 == 0 ? -4000.0 : 7000.0) + i * 1e-3 : spread(gen);
    sorted.push_back(x);
    parts[i % 3].add(x);
  }
  parts[0].merge(parts[1]);
  parts[0].merge(parts[2]);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(parts[0].count(), 200001);
  EXPECT_NEAR(parts[0].median(), sorted[100000], 0.5e-3 + 1e-9);
  EXPECT_EQ(parts[0].min(), sorted.front());
  EXPECT_EQ(parts[0].max(), sorted.back());
  double sum = 0.0;
  for (double x : sorted) sum += x;
  EXPECT_NEAR(parts[0].mean(), sum / sorted.size(), 1e-9);
}

// The station engine against the point engine at one place: the field and
// its rate, a truncated sum, and a time outside the span named as the
// point engine names it.
TEST(StationEngine, EqualsThePointEngine) {
  const std::string chaos = std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc";
  for (const std::string& path : {kIgrf, chaos}) {
    const zavik::Model m = zavik::load_model(path);
    for (int deriv : {0, 1})
      for (int nmax : {-1, 8}) {
        zavik::Evaluation e;
        e.deriv = deriv;
        e.nmax = nmax;
        const double r = 6371.2 + 1.682, th = 49.9, ph = 254.764;
        const zavik::StationEngine station(m, e, r, th, ph);
        const zavik::PointEngine points(m, e);
        const std::size_t n = 5000;
        std::vector<double> t(n), rr(n, r), tt(n, th), pp(n, ph), x(n), y(n), z(n), px(n), py(n), pz(n);
        for (std::size_t i = 0; i < n; ++i) t[i] = m.start_mjd() + (m.end_mjd() - m.start_mjd()) * i / (n - 1.0);
        station.evaluate(n, t.data(), x.data(), y.data(), z.data());
        points.evaluate({{t.data(), n}, {rr.data(), n}, {tt.data(), n}, {pp.data(), n}},
                        {{px.data(), n}, {py.data(), n}, {pz.data(), n}});
        double worst = 0.0, scale = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          worst = std::max({worst, std::fabs(x[i] - px[i]), std::fabs(y[i] - py[i]), std::fabs(z[i] - pz[i])});
          scale = std::max(scale, std::sqrt(px[i] * px[i] + py[i] * py[i] + pz[i] * pz[i]));
        }
        // Rates are sums of the field's coefficients times the B-splines'
        // derivatives: rounding there is relative to the field, some
        // 50000 nT, not to the rate.
        if (deriv == 1) scale = 5e4;
        EXPECT_LT(worst, 1e-12 * scale) << path << " deriv " << deriv << " nmax " << nmax;
      }
    const zavik::StationEngine station(m, zavik::Evaluation{}, 6400.0, 10.0, 20.0);
    const double late[2] = {m.start_mjd(), m.end_mjd() + 1.0};
    double x[2], y[2], z[2];
    try {
      station.evaluate(2, late, x, y, z, 7);
      ADD_FAILURE() << "accepted";
    } catch (const zavik::PointError& e) {
      EXPECT_EQ(e.point(), 8u);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

}  // namespace

namespace {

using namespace testsupport;

// What zavik residuals refuses across a run's files (status 2, one line,
// nothing written): a file given twice, one code at two places, times that
// go back from one file of a station to the next, a station without its
// elevation; and a gzip file read as the plain one.
TEST(Residuals, FilesOfAStationAreCheckedTogether) {
  TempDir dir;
  const std::string day = read_file(kData + "bou20141101vmin.min");
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = day;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  write_file(dir.file("a.min"), day);
  write_file(dir.file("moved.min"), edited("40.137", "40.200"));
  std::string noelev = day;
  noelev.erase(noelev.find(" Elevation"), noelev.find(" Reported") - noelev.find(" Elevation"));
  write_file(dir.file("noelev.min"), noelev);
  struct Case { std::vector<std::string> files; std::string err; };
  const Case cases[] = {
      {{"a.min", "./a.min"}, "zavik: ./a.min: the same file as a.min, given twice"},
      {{"a.min", "moved.min"}, "zavik: moved.min: the station 'BOU' is at latitude 40.2"},
      {{"noelev.min"}, "zavik: noelev.min, line 24: the header gives no Elevation of the station"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"residuals", "--model", kIgrf, "-o", "out.txt"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const auto o = run_program("zavik", "", dir.path(), args);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good()) << c.err;
  }
  // A copy of the day under another name: its times do not follow the first's.
  write_file(dir.file("b.min"), day);
  auto o = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "--mean", "hour", "a.min", "b.min"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("b.min, line 26: the time 2014-11-01 is not after the last record of the station's "
                       "file before this one"),
            std::string::npos)
      << o.err;
  ASSERT_EQ(std::system(("gzip -c " + kData + "bou20141101vmin.min > " + dir.file("a.min.gz")).c_str()), 0);
  const auto plain = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "a.min"});
  const auto packed = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, "a.min.gz"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(plain.out, packed.out);
}

}  // namespace

namespace {

using namespace testsupport;

// Declination baselines in the command: the adjusted HE file gives no
// baseline, so only H is compared, with a note saying why; the variation
// HDZ file's DECBAS baseline puts Y within the crustal and baseline
// offsets of a model (its mean residual some +141 nT, not -3201 nT).
TEST(Residuals, RelativeDeclinationsNeedTheirBaseline) {
  TempDir dir;
  auto o = run_program("zavik", "", dir.path(), {"residuals", "--model", kIgrf, kData + "BOU202005adj.min"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(split_lines(o.out)[0], "# station time H H_model H_res");
  EXPECT_NE(o.err.find("BOU202005adj.min: its E is relative to a declination baseline that the file does not give"),
            std::string::npos)
      << o.err;
  o = run_program("zavik", "", dir.path(),
                  {"residuals", "--model", kIgrf, "--summary", "table.txt", kData + "bou20141101vmin.min"});
  ASSERT_EQ(o.status, 0) << o.err;
  int seen = 0;
  for (const auto& r : rows_of(read_file(dir.file("table.txt"))))
    if (r[1] == "Y" || r[1] == "D") {
      ++seen;
      const double mean = std::stod(r[3]);
      EXPECT_TRUE(r[1] == "Y" ? mean > 100.0 && mean < 200.0 : std::fabs(mean) < 1.0) << r[1] << " " << mean;
    }
  EXPECT_EQ(seen, 2);
  o = run_program("zavik", "", dir.path(),
                  {"residuals", "--model", kIgrf, "--declination-base", "x", kData + "bou20141101vmin.min"});
  EXPECT_EQ(o.status, 2);
}

}  // namespace

namespace {

using namespace testsupport;

// In a small address space (ulimit -v) the command either does its work
// or says "out of memory" (status 2), promptly, leaving no partial output
// or temporary file; it never crashes, aborts or hangs. The sanitizers'
// shadow memory needs more address space than any of these limits.
TEST(SmallAddressSpace, OutOfMemoryIsOneLineAndStatusTwo) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "address-space limits and AddressSanitizer do not mix";
#endif
  TempDir dir;
  write_file(dir.file("good.txt"), "time lat lon radius X Y Z\n0 10 20 6371.2 1 2 3\n400 10 20 6371.2 1 2 3\n");
  const std::string day = kData + "bou20141101vmin.min";
  struct Case { std::vector<std::string> args; };
  const Case cases[] = {
      {{"residuals", "--model", kIgrf, "-o", "out.txt", day}},
      {{"residuals", "--model", kIgrf, "--mean", "hour", "-o", "out.txt", day}},
      {{"fit", "--nmax", "1", "--lambda-t", "1", "--lambda-s", "1", "--mjd2000", "--geocentric", "--knot-step", "1", "-o",
        "out.txt", "good.txt"}},
  };
  int worked = 0, refused = 0;
  for (const char* limit : {"400000000", "250000000", "150000000"})
    for (const auto& c : cases) {
      std::remove(dir.file("out.txt").c_str());
      const auto o = run_program("zavik", "", dir.path(), c.args, "> .stdout",
                                 std::string("timeout 120 prlimit --as=") + limit + " ");
      const std::string what = std::string(limit) + " " + c.args[0] + " " + c.args[3];
      if (o.status == 0) {
        ++worked;
        EXPECT_TRUE(std::ifstream(dir.file("out.txt")).good()) << what;
      } else {
        ++refused;
        EXPECT_EQ(o.status, 2) << what << ": " << o.err;
        EXPECT_EQ(o.err.substr(o.err.find("zavik: out of memory") == std::string::npos ? 0 : o.err.find("zavik: out of memory")),
                  "zavik: out of memory\n")
            << what;
        EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good()) << what;
      }
      EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path() + "' | grep 'out.txt.')\"").c_str()), 0) << what;
    }
  EXPECT_GT(worked, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

#include "zavik/observatory/products.h"

namespace {

zavik::ObservatorySeriesData read_all(const std::string& path, zavik::IagaHeader* header = nullptr) {
  zavik::IagaReader r(path);
  zavik::ObservatorySeriesData d;
  d.columns = r.header().components.size();
  std::vector<long> lines;
  while (r.read(65536, d.mjd, d.values, lines)) {
  }
  if (header != nullptr) *header = r.header();
  return d;
}

std::string fixed2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The weights from their definition equal the published set
// (data/filters, with its provenance), and the filter's response to a
// sinusoid is the Gaussian's, exp(-(2 pi f sigma)^2 / 2) (to the window's
// truncation at 45 s).
TEST(Products, GaussianWeightsAndResponse) {
  const std::string json = read_file(std::string(ZAVIK_DATA_DIR) + "/filters/intermagnet-second-to-minute.json");
  const std::string list = json.substr(json.find('[', json.find("\"weights\"")) + 1);
  std::istringstream in(list.substr(0, list.find(']')));
  std::vector<double> published;
  for (std::string item; std::getline(in, item, ',');) published.push_back(std::stod(item));
  const std::vector<double> w = zavik::gaussian_minute_weights();
  ASSERT_EQ(published.size(), w.size());
  for (std::size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(w[k], published[k], 1e-12) << k;
  // A constant, a line and a sinusoid of a 5-minute period through the filter.
  const std::size_t n = 3 * 3600;
  std::vector<double> t(n), v(3 * n);
  const double f = 1.0 / 300.0;
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = 7000.0 + static_cast<double>(i) / 86400.0;
    v[3 * i] = 42.0;
    v[3 * i + 1] = 0.5 * static_cast<double>(i);
    v[3 * i + 2] = std::sin(2.0 * M_PI * f * static_cast<double>(i));
  }
  const zavik::ObservatorySeriesData m = zavik::seconds_to_minutes(t, v, 3, 0.0);
  const double gain = std::exp(-0.5 * std::pow(2.0 * M_PI * f * zavik::kGaussianSigmaSeconds, 2));
  for (std::size_t j = 1; j + 1 < m.mjd.size(); ++j) {
    const double s = std::round((m.mjd[j] - 7000.0) * 86400.0);
    EXPECT_NEAR(m.values[3 * j], 42.0, 1e-12);
    EXPECT_NEAR(m.values[3 * j + 1], 0.5 * s, 1e-9);
    EXPECT_NEAR(m.values[3 * j + 2], gain * std::sin(2.0 * M_PI * f * s), 2e-3);
  }
}

// USGS's published minute values of LLO (data/iaga2002) from the one-second
// file they were made from (a disturbed day: pulsations of 25 nT in a few
// seconds), to the published 0.01 nT at every minute whose window the file
// holds: within 0.01 nT, the bound of the two roundings (the published
// seconds' own, which moves a weighted mean by 0.005 at most, and the
// minute's), and to the published text itself at nearly every minute; the first
// minute (whose window reaches into the day before) and the last are
// missing by the 90% rule. Centred on their stamps (c = 0), the same
// seconds give minute values up to some 5 nT away on this day.
TEST(Products, SecondsToMinutesReproducesThePublishedProduct) {
  const zavik::ObservatorySeriesData sec = read_all(kData + "LLO20200106vsec.sec");
  const zavik::ObservatorySeriesData pub = read_all(kData + "LLO20200106vmin.min");
  const zavik::ObservatorySeriesData ours = zavik::seconds_to_minutes(sec.mjd, sec.values, sec.columns);
  ASSERT_EQ(ours.mjd.size(), 241u);  // 00:00 .. 04:00
  EXPECT_TRUE(std::isnan(ours.values[0]));
  EXPECT_TRUE(std::isnan(ours.values[240 * 4]));
  int compared = 0, exact = 0;
  for (std::size_t j = 1; j < 240; ++j) {
    std::size_t p = 0;
    while (p < pub.mjd.size() && std::fabs(pub.mjd[p] - ours.mjd[j]) > 1e-9) ++p;
    ASSERT_LT(p, pub.mjd.size()) << zavik::date_text(ours.mjd[j]);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(ours.values[j * 4 + c], pub.values[p * 4 + c], 0.01 + 1e-9) << zavik::date_text(ours.mjd[j]) << " " << c;
      exact += fixed2(ours.values[j * 4 + c]) == fixed2(pub.values[p * 4 + c]);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 239 * 3);
  EXPECT_GT(exact, compared * 9 / 10);  // most to the published text itself
  // Centred on their stamps, the seconds give another product.
  const zavik::ObservatorySeriesData centred = zavik::seconds_to_minutes(sec.mjd, sec.values, sec.columns, 0.0);
  double worst = 0.0;
  for (std::size_t j = 1; j < 240; ++j) worst = std::max(worst, std::fabs(centred.values[j * 4 + 2] - ours.values[j * 4 + 2]));
  EXPECT_GT(worst, 1.0);
}

// The 90% rule at the window's edge: 82 of 91 seconds give a value
// (renormalised: a constant stays itself), 81 do not; a gap anywhere in
// the window counts, a gap outside it does not.
TEST(Products, MissingSecondsFollowTheRule) {
  struct Case {
    int first_gap, gap_length;  // offsets from the minute, seconds
    bool value;
  };
  const Case cases[] = {{-45, 9, true},  {-45, 10, false}, {40, 9, true},  {37, 9, true},   {36, 10, false},
                        {-4, 9, true},   {-4, 10, false},  {46, 30, true}, {-90, 46, true}, {-90, 55, false}};
  for (const Case& c : cases) {
    std::vector<double> t, v;
    for (int s = -120; s <= 120; ++s) {
      if (s >= c.first_gap && s < c.first_gap + c.gap_length) continue;
      t.push_back(7000.0 + (600.0 + s) / 86400.0);
      v.push_back(7.25);
    }
    const zavik::ObservatorySeriesData m = zavik::seconds_to_minutes(t, v, 1);
    std::size_t at = 0;
    while (std::fabs(m.mjd[at] - (7000.0 + 600.0 / 86400.0)) > 1e-9) ++at;
    EXPECT_EQ(!std::isnan(m.values[at]), c.value) << c.first_gap << " " << c.gap_length;
    if (c.value) {
      EXPECT_NEAR(m.values[at], 7.25, 1e-12);
    }
  }
}

// A component the source did not record (88888) stays not recorded through
// the minute filter, the means and the written file, apart from one that
// is missing (99999).
TEST(Products, NotRecordedValuesStayNotRecorded) {
  zavik::IagaHeader h;
  zavik::ObservatorySeriesData sec = read_all(kData + "LLO20200106vsec.sec", &h);
  ASSERT_EQ(h.components.size(), 4u);
  // The fourth column not recorded all day, except the first 100 seconds, missing.
  for (std::size_t i = 0; i < sec.mjd.size(); ++i) sec.values[4 * i + 3] = i < 100 ? std::nan("") : zavik::not_recorded();
  const zavik::ObservatorySeriesData min = zavik::seconds_to_minutes(sec.mjd, sec.values, sec.columns);
  ASSERT_EQ(min.mjd.size(), 241u);  // 00:00 to 04:00; the first and last windows reach beyond the file
  for (std::size_t m = 1; m + 1 < min.mjd.size(); ++m) {
    // Minutes whose windows reach the first 100 seconds have too few not
    // recorded (82 of 91 needed) and are missing; the others not recorded.
    const bool reaches = (min.mjd[m] - sec.mjd.front()) * 86400.0 - 45.0 < 100.0;
    EXPECT_EQ(zavik::is_not_recorded(min.values[4 * m + 3]), !reaches) << m;
    EXPECT_TRUE(std::isnan(min.values[4 * m + 3]));
    EXPECT_FALSE(std::isnan(min.values[4 * m]));
  }
  const zavik::ObservatorySeriesData hours = zavik::minutes_to_means(min.mjd, min.values, min.columns, zavik::MeanPeriod::kHour);
  EXPECT_TRUE(zavik::is_not_recorded(hours.values[3]));  // hour 00: 3 minutes missing, 57 not recorded (90%: 54)
  EXPECT_TRUE(zavik::is_not_recorded(hours.values[4 + 3]));
  // An hour of one column not recorded but for one present minute: missing, not "not recorded".
  std::vector<double> hour_t, hour_v;
  for (int k = 0; k < 60; ++k) {
    hour_t.push_back(7000.0 + k / 1440.0);
    hour_v.push_back(1.0);
    hour_v.push_back(k == 30 ? 2.0 : zavik::not_recorded());
  }
  const zavik::ObservatorySeriesData one = zavik::minutes_to_means(hour_t, hour_v, 2, zavik::MeanPeriod::kHour);
  ASSERT_EQ(one.values.size(), 2u);
  EXPECT_EQ(one.values[0], 1.0);
  EXPECT_TRUE(std::isnan(one.values[1]) && !zavik::is_not_recorded(one.values[1]));
  EXPECT_FALSE(std::isnan(hours.values[4]));
  TempDir dir;
  write_file(dir.file("llo.min"), zavik::iaga2002_text(h, "filtered 1-minute (00:15-01:45)", {}, min));
  const std::string text = read_file(dir.file("llo.min"));
  EXPECT_NE(text.find("  99999.00\n2020-01-06 00:03:00.000"), std::string::npos);  // 00:02 reaches the missing seconds
  EXPECT_NE(text.find("  88888.00\n2020-01-06 00:04:00.000"), std::string::npos);  // 00:03 does not
  const zavik::ObservatorySeriesData back = read_all(dir.file("llo.min"));
  for (std::size_t i = 0; i < min.values.size(); ++i)
    EXPECT_EQ(zavik::is_not_recorded(back.values[i]), zavik::is_not_recorded(min.values[i])) << i;
}

// Written files read back to their values and header; hourly means of the
// minutes are stamped at HH:29:30.
TEST(Products, WrittenFilesReadBack) {
  zavik::IagaHeader h;
  const zavik::ObservatorySeriesData sec = read_all(kData + "LLO20200106vsec.sec", &h);
  const zavik::ObservatorySeriesData min = zavik::seconds_to_minutes(sec.mjd, sec.values, sec.columns);
  TempDir dir;
  const std::string path = dir.file("llo.min");
  write_file(path, zavik::iaga2002_text(h, "filtered 1-minute (00:15-01:45)", {"minute values by zavik"}, min));
  zavik::IagaHeader back_h;
  const zavik::ObservatorySeriesData back = read_all(path, &back_h);
  EXPECT_EQ(back_h.iaga_code, "LLO");
  EXPECT_EQ(back_h.components, h.components);
  EXPECT_EQ(back_h.interval_s, 60.0);
  EXPECT_EQ(back_h.comments.back(), "minute values by zavik");
  ASSERT_EQ(back.mjd, min.mjd);
  for (std::size_t i = 0; i < min.values.size(); ++i) {
    if (std::isnan(min.values[i])) {
      EXPECT_TRUE(std::isnan(back.values[i]));
    } else {
      EXPECT_EQ(fixed2(back.values[i]), fixed2(min.values[i]));
    }
  }
  // Every line 70 columns, as the format's are.
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line.size(), 70u) << line;
  const zavik::ObservatorySeriesData hours = zavik::minutes_to_means(min.mjd, min.values, min.columns, zavik::MeanPeriod::kHour);
  ASSERT_GE(hours.mjd.size(), 4u);
  EXPECT_EQ(zavik::date_text(hours.mjd[1]), "2020-01-06T01:29:30");
  // A file of D (minutes of arc in the file, degrees read): hourly means
  // written and read back to the means, D included.
  zavik::IagaHeader bh;
  const zavik::ObservatorySeriesData bou = read_all(kData + "bou20141101vmin.min", &bh);
  const zavik::ObservatorySeriesData bm = zavik::minutes_to_means(bou.mjd, bou.values, bou.columns, zavik::MeanPeriod::kHour);
  write_file(dir.file("bou.hor"), zavik::iaga2002_text(bh, "1-hour (00-59)", {}, bm));
  const zavik::ObservatorySeriesData bb = read_all(dir.file("bou.hor"));
  ASSERT_EQ(bb.mjd, bm.mjd);
  for (std::size_t i = 0; i < bm.values.size(); ++i) EXPECT_NEAR(bb.values[i], bm.values[i], 0.005 / 60.0 + 0.005);
  EXPECT_NEAR(bb.values[1], bm.values[1], 0.005 / 60.0 + 1e-12);  // D, to 0.01 minute of arc
}

// Periods short of 90% of their minutes are written as missing, and
// counted on standard error, not left out; the product carries the
// source's Data Type (from its header, else from the name the data
// centres give their files).
TEST(Products, ShortPeriodsAreWrittenMissingAndTheDataTypeCarried) {
  TempDir dir;
  auto records = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : split_lines(text))
      if (line.size() > 10 && line[4] == '-' && line[0] == '2') out.push_back(line);
    return out;
  };
  // Four hours and one second of one-second values: 00:00:00 to 04:00:00.
  auto o = run_program("zavik", "", dir.path(), {"observatory", "filter", "--to", "day", kData + "LLO20200106vsec.sec"});
  ASSERT_EQ(o.status, 0) << o.err;
  // What the product holds of each component, then the short periods.
  EXPECT_EQ(o.err, "zavik: U 0 present, 0 not recorded, 1 missing; V 0 present, 0 not recorded, 1 missing; "
                   "W 0 present, 0 not recorded, 1 missing\n"
                   "zavik: 1 day short of 90% of their minutes, written as 99999.00\n");
  ASSERT_EQ(records(o.out).size(), 1u) << o.out;
  EXPECT_EQ(records(o.out)[0], "2020-01-06 11:59:30.000 006     99999.00  99999.00  99999.00  99999.00");
  EXPECT_NE(o.out.find(" Data Type              variation"), std::string::npos) << o.out;
  o = run_program("zavik", "", dir.path(), {"observatory", "filter", "--to", "hour", kData + "LLO20200106vsec.sec"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "zavik: U 4 present, 0 not recorded, 1 missing; V 4 present, 0 not recorded, 1 missing; "
                   "W 4 present, 0 not recorded, 1 missing\n"
                   "zavik: 1 hour short of 90% of their minutes, written as 99999.00\n");
  const auto hours = records(o.out);
  ASSERT_EQ(hours.size(), 5u) << o.out;
  EXPECT_EQ(hours[4].substr(0, 23), "2020-01-06 04:29:30.000");
  EXPECT_NE(hours[4].find("99999.00  99999.00  99999.00  99999.00"), std::string::npos);
  EXPECT_EQ(hours[3].find("99999.00  99999.00  99999"), std::string::npos);
  // A header's own Data Type wins over the name.
  o = run_program("zavik", "", dir.path(), {"observatory", "filter", "--to", "hour", kData + "BOU202005adj.min", "-o", "bou.hor"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(read_file(dir.file("bou.hor")).find(" Data Type              adjusted"), std::string::npos);
}

}  // namespace
