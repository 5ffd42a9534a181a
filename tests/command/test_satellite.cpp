// Satellite products (CDF) in the command: residuals against a model
// whose model column equals the field the records path gives at the same
// geocentric places, the model's values beside the data, a fit, and the
// flags that leave data out.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/formats/cdf/cdf_writer.h"
#include "zavik/model/magnetospheric.h"

namespace {

using testsupport::run_program;
const std::string kData = ZAVIK_DATA_DIR;
const std::string kSwarm = kData + "/cdf/swarm-test_data_01.cdf";

std::vector<double> numbers(const std::string& line, std::vector<std::string>* words = nullptr) {
  std::istringstream in(line);
  std::string w;
  std::vector<double> out;
  while (in >> w) {
    if (words != nullptr) words->push_back(w);
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    out.push_back(*end == '\0' ? v : std::nan(""));
  }
  return out;
}

TEST(SatelliteCommand, ResidualsModelColumnIsTheFieldAtTheGeocentricPlaces) {
  testsupport::TempDir dir;
  const auto res = run_program("zavik", "", dir.path(), {"residuals", "--model", "igrf14", kSwarm});
  ASSERT_EQ(res.status, 0) << res.err;
  const auto lines = testsupport::split_lines(res.out);
  ASSERT_EQ(lines.size(), 193u);
  EXPECT_EQ(lines[0], "# spacecraft time lat lon radius_km B_N B_N_model B_N_res B_E B_E_model B_E_res B_C B_C_model "
                      "B_C_res F F_model F_res");
  EXPECT_NE(res.err.find("# station component count mean std median min max\nA B_N 192 "), std::string::npos) << res.err;
  // The same places as geocentric records through zavik point.
  std::string records = "# time lat lon radius\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> w;
    numbers(lines[i], &w);
    records += w[1].substr(0, w[1].size() - 1) + " " + w[2] + " " + w[3] + " " + w[4] + "\n";
  }
  testsupport::write_file(dir.file("places.txt"), records);
  const auto pt = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--geocentric", "--no-header", "places.txt"});
  ASSERT_EQ(pt.status, 0) << pt.err;
  const auto field = testsupport::split_lines(pt.out);
  ASSERT_EQ(field.size(), 192u);
  for (std::size_t i = 0; i < 192; ++i) {
    const auto r = numbers(lines[i + 1]), p = numbers(field[i]);
    // point: TIME LAT LON RADIUS X Y Z H F ...
    EXPECT_NEAR(r[6], p[4], 0.0015) << i;
    EXPECT_NEAR(r[9], p[5], 0.0015) << i;
    EXPECT_NEAR(r[12], p[6], 0.0015) << i;
    EXPECT_NEAR(r[15], p[8], 0.0015) << i;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(r[7 + 3 * c], r[5 + 3 * c] - r[6 + 3 * c], 0.0015);
  }
}

TEST(SatelliteCommand, PointRecordsWritesTheModelBesideTheData) {
  testsupport::TempDir dir;
  const auto out = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--csv", "--records", kSwarm});
  ASSERT_EQ(out.status, 0) << out.err;
  const auto lines = testsupport::split_lines(out.out);
  ASSERT_EQ(lines.size(), 193u);
  EXPECT_EQ(lines[0], "time,lat,lon,radius_km,B_N,B_E,B_C,F,B_N_model,B_E_model,B_C_model,F_model");
  EXPECT_EQ(lines[1].substr(0, 93),
            "2016-01-01T00:28:00.000Z,0.197610,-102.681841,6828.3906,23432.070,2929.120,7001.071,24630.630");
  const auto refused = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--rates", "--records", kSwarm});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--rates"), std::string::npos);
}

// A product of five records: the second flagged in both B and F, the
// third in B alone.
std::string flagged_product(const testsupport::TempDir& dir, double day = 5844.0) {
  zavik::cdf::NewFile f;
  auto add = [&](const std::string& name, zavik::cdf::Values v, std::vector<std::size_t> dims = {}) {
    zavik::cdf::NewVariable var;
    var.name = name;
    var.values = std::move(v);
    var.dims = std::move(dims);
    f.variables.push_back(std::move(var));
  };
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(63113904000000.0 + day * 86400000.0 + 1000.0 * i);
  add("Timestamp", zavik::cdf::epoch_values(t));
  add("Latitude", zavik::cdf::double_values({10, 11, 12, 13, 14}));
  add("Longitude", zavik::cdf::double_values({20, 20, 20, 20, 20}));
  add("Radius", zavik::cdf::double_values({6.8e6, 6.8e6, 6.8e6, 6.8e6, 6.8e6}));
  std::vector<double> b;
  for (int i = 0; i < 15; ++i) b.push_back(1000.0 * i);
  add("B_NEC", zavik::cdf::double_values(b), {3});
  add("F", zavik::cdf::double_values({30000, 30001, 30002, 30003, 30004}));
  add("Flags_B", zavik::cdf::int_values(zavik::cdf::DataType::kUint1, {0, 255, 255, 1, 0}));
  add("Flags_F", zavik::cdf::int_values(zavik::cdf::DataType::kUint1, {0, 255, 0, 1, 0}));
  const std::string path = dir.file("flagged" + std::to_string(static_cast<int>(day)) + ".cdf");
  zavik::cdf::write_cdf_file(path, f);
  return path;
}

TEST(SatelliteCommand, FlaggedDataAreLeftOutAndCounted) {
  testsupport::TempDir dir;
  const std::string path = flagged_product(dir);
  const auto out = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--no-header", "--records", path});
  ASSERT_EQ(out.status, 0) << out.err;
  const auto lines = testsupport::split_lines(out.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(out.err.find("1 records flagged not valid left out (--keep-flagged keeps them)"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("1 records with their vector or intensity flagged not valid"), std::string::npos) << out.err;
  const auto second = numbers(lines[1]);
  EXPECT_TRUE(std::isnan(second[4]) && std::isnan(second[6]));
  EXPECT_EQ(second[7], 30002.0);
  const auto kept = run_program("zavik", "", dir.path(),
                                {"point", "--model", "igrf14", "--no-header", "--keep-flagged", "--records", path});
  EXPECT_EQ(testsupport::split_lines(kept.out).size(), 5u);
  // The fit takes the same records and counts those it left out.
  const auto fit = run_program("zavik", "", dir.path(),
                               {"fit", "--nmax", "1", "--knot-step", "2", "--span", "2015/2017", "--order", "1", "-o", "out.shc", path});
  EXPECT_NE(fit.err.find("1 satellite records flagged not valid left out"), std::string::npos) << fit.err;
}

TEST(SatelliteCommand, MagnetosphericModelsAddToTheSum) {
  testsupport::TempDir dir;
  const std::string path = flagged_product(dir, 6194.5);  // 2016-12-16T12:00, inside the models' month
  const std::string mma = kData + "/cdf/TEST_CHAOS_MMA.cdf";
  const auto core = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--no-header", "--records", path});
  const auto sum = run_program("zavik", "", dir.path(),
                               {"point", "--model", "igrf14+" + mma, "--no-header", "--precision", "6", "--records", path});
  const auto alone = run_program("zavik", "", dir.path(),
                                 {"point", "--model", mma, "--no-header", "--precision", "6", "--records", path});
  ASSERT_EQ(sum.status, 0) << sum.err;
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto c = testsupport::split_lines(core.out), s = testsupport::split_lines(sum.out), a = testsupport::split_lines(alone.out);
  ASSERT_EQ(s.size(), 4u);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto cv = numbers(c[i]), sv = numbers(s[i]), av = numbers(a[i]);
    for (int k = 8; k < 11; ++k) {
      EXPECT_NEAR(sv[k], cv[k] + av[k], 0.0011) << i;
      EXPECT_GT(std::fabs(av[k]), 0.01);  // the magnetosphere's some nT
    }
  }
  // zavik point and series add it as well, geocentric records by the library's field; rates are refused.
  const auto model = zavik::read_magnetospheric(mma);
  testsupport::write_file(dir.file("at.txt"), "2016-12-16T12:00 30 40 8000\n");
  const auto with = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14+" + mma, "--geocentric", "--no-header",
                                                          "--precision", "7", "at.txt"});
  const auto without = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14", "--geocentric", "--no-header",
                                                             "--precision", "7", "at.txt"});
  ASSERT_EQ(with.status, 0) << with.err;
  double mjd = 6194.5, r = 8000, colat = 60, lon = 40, x, y, z;
  zavik::magnetospheric_field(model, zavik::FieldSource::kBoth, {&mjd, 1}, {&r, 1}, {&colat, 1}, {&lon, 1}, {&x, 1},
                              {&y, 1}, {&z, 1});
  const auto w = numbers(with.out), wo = numbers(without.out);
  EXPECT_NEAR(w[4] - wo[4], x, 2e-7);
  EXPECT_NEAR(w[5] - wo[5], y, 2e-7);
  EXPECT_NEAR(w[6] - wo[6], z, 2e-7);
  const auto rates = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14+" + mma, "--rates", "at.txt"});
  EXPECT_EQ(rates.status, 2);
  EXPECT_NE(rates.err.find("gives the field, not its time derivatives or rates"), std::string::npos) << rates.err;
  // zavik grid adds it as well: every node as zavik point gives it there.
  const auto grid = run_program("zavik", "", dir.path(), {"grid", "--model", "igrf14+" + mma, "--epoch",
                                                          "2016-12-16T12:00", "--step", "60", "--height", "0", "-o", "-"});
  ASSERT_EQ(grid.status, 0) << grid.err;
  std::string nodes;
  const auto grid_lines = testsupport::split_lines(grid.out);
  for (const auto& line : grid_lines) {
    const auto v = numbers(line);
    nodes += "2016-12-16T12:00 " + std::to_string(v[1]) + " " + std::to_string(v[0]) + " 0\n";
  }
  testsupport::write_file(dir.file("nodes.txt"), nodes);
  const auto at_nodes = run_program("zavik", "", dir.path(), {"point", "--model", "igrf14+" + mma, "--no-header", "nodes.txt"});
  const auto point_lines = testsupport::split_lines(at_nodes.out);
  ASSERT_EQ(point_lines.size(), grid_lines.size());
  for (std::size_t i = 0; i < grid_lines.size(); ++i) {
    const auto g = numbers(grid_lines[i]), pv = numbers(point_lines[i]);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(g[2 + k], pv[4 + k], 0.0011) << grid_lines[i];
  }
  const auto coeffs = run_program("zavik", "", dir.path(), {"coeffs", "--model", "igrf14+" + mma, "--epoch", "2016.95"});
  EXPECT_EQ(coeffs.status, 2);
  EXPECT_NE(coeffs.err.find("a magnetospheric model (CDF)"), std::string::npos) << coeffs.err;
  // Outside the models' month: refused, naming the record.
  const auto out = run_program("zavik", "", dir.path(), {"residuals", "--model", "igrf14+" + mma, kSwarm});
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("record 0 (2016-01-01T00:28:00.000Z): the time 2016-01-01T00:28:00 is outside the span of the model"),
            std::string::npos) << out.err;
}

// A magnetospheric file installed under a name is a model of the
// catalogue: listed with its degrees and span, summed by name (alone or
// inside a sum entry) exactly as by its path, and refused where only
// models of Gauss coefficients in time are taken.
TEST(SatelliteCommand, MagnetosphericModelsByName) {
  testsupport::TempDir dir, user;
  const std::string env = "env -u ZAVIK_MODEL -u ZAVIK_MODEL_PATH XDG_DATA_HOME='" + user.path() + "' ";
  const std::string mma = kData + "/cdf/TEST_CHAOS_MMA.cdf";
  auto zavik = [&](const std::vector<std::string>& args, const std::string& input = "") {
    return run_program("zavik", input, dir.path(), args, "> .stdout", env);
  };
  auto o = zavik({"models", "install", mma, "--name", "chaos-6-mma"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = zavik({"models", "show", "chaos-6-mma"});
  EXPECT_NE(o.out.find("kind: magnetosphere\ndegrees: 1 to 2\nspan: 2016-12-01 to 2016-12-31T23:30:00"),
            std::string::npos) << o.out;
  testsupport::write_file(user.path() + "/zavik/models/igrf-mma.model",
                          "name = igrf-mma\nkind = main field\nparts = igrf14 + chaos-6-mma\n");
  o = zavik({"models"});
  std::string listed;  // the columns' padding collapsed
  for (char ch : o.out)
    if (ch != ' ' || listed.empty() || listed.back() != ' ') listed += ch;
  EXPECT_NE(listed.find("\nchaos-6-mma magnetosphere 1-2 2016.91530055-2016.99994307 expired 2016 your models\n"),
            std::string::npos) << o.out;
  EXPECT_NE(listed.find("\nigrf-mma main field 1-13 2016.91530055-2016.99994307 expired 2016 your models\n"),
            std::string::npos) << o.out;
  const std::string at = "2016-12-16T12:00 30 40 8000\n2016-12-20 -45 170 6900\n";
  const auto by_path = zavik({"point", "--model", "igrf14+" + mma, "--geocentric", "--precision", "7"}, at);
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  for (const std::string name : {"igrf14+chaos-6-mma", "chaos-6-mma + igrf14", "IGRF-MMA"}) {
    const auto by_name = zavik({"point", "--model", name, "--geocentric", "--precision", "7"}, at);
    EXPECT_EQ(by_name.out, by_path.out) << name << by_name.err;
  }
  // Alone, the magnetospheric field: eoxmagmod's published internal plus
  // external N, E, C at MJD2000 6194.5, 30 N 40 E, 8000 km.
  const auto alone = zavik({"point", "--model", "chaos-6-mma", "--geocentric", "--no-header", "--precision", "7"},
                           "2016-12-16T12:00 30 40 8000\n");
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto v = numbers(alone.out);
  EXPECT_NEAR(v[4], 1.8492638 - 8.6674058, 2e-7);
  EXPECT_NEAR(v[5], 0.5125018 + 4.5389678, 2e-7);
  EXPECT_NEAR(v[6], 1.0821300 + 6.5762635, 2e-7);
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  for (const auto& r : std::vector<Refusal>{
           {{"coeffs", "--model", "chaos-6-mma", "--epoch", "2016.95"}, "a magnetospheric model (CDF)"},
           {{"serve", "--models", "igrf-mma"}, "igrf-mma: a magnetospheric model, or a sum with one, which the server"},
           {{"models", "install", kData + "/cdf/TEST_MMA_SHA_2F.cdf"}, "the solar-magnetic part is not evaluated"}}) {
    o = zavik(r.args, at);
    EXPECT_EQ(o.status, 2) << r.args[0];
    EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
  }
  EXPECT_EQ(std::fopen((user.path() + "/zavik/models/test_mma_sha_2f.model").c_str(), "r"), nullptr);
}

}  // namespace
