// CDF files: the Swarm extract against its CSV twin, files written and
// read back in every layout the writer makes (types, dimensions, byte
// orders, majorities, compression), the three time types against
// published instants and leap seconds, and the refusals of corrupt files
// (each naming the byte at fault).
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_bytes.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/formats/cdf/cdf_writer.h"

namespace {

namespace cdf = zavik::cdf;
const std::string kData = ZAVIK_DATA_DIR;

// Half a unit in the last digit a decimal text gives.
double half_unit(const std::string& text) {
  const auto dot = text.find('.');
  if (dot == std::string::npos) return 0.5;
  return 0.5 * std::pow(10.0, -static_cast<double>(text.size() - dot - 1));
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string f;
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

TEST(CdfSwarm, EveryValueAndTimeEqualsTheCsvTwin) {
  const cdf::File f(kData + "/cdf/swarm-test_data_01.cdf");
  EXPECT_EQ(f.version(), 2);
  EXPECT_EQ(f.release(), 7);
  EXPECT_EQ(f.global_text("TITLE"), "SW_OPER_MAGA_LR_1B_20160101T000000_20160101T010000_Filtered.cdf");
  EXPECT_EQ(f.global("DATA_FILTERS").size(), 3u);
  const cdf::Variable& t = f.variable("Timestamp");
  EXPECT_EQ(t.type, cdf::DataType::kEpoch);
  ASSERT_NE(t.attribute("DESCRIPTION"), nullptr);
  EXPECT_EQ(t.attribute("DESCRIPTION")->text(), "Time stamp");
  std::vector<double> mjd;
  ASSERT_TRUE(cdf::mjd2000_of(f.read(t), mjd));
  const std::vector<double> lat = f.read_doubles(f.variable("Latitude")), lon = f.read_doubles(f.variable("Longitude")),
                            radius = f.read_doubles(f.variable("Radius")), F = f.read_doubles(f.variable("F")),
                            b = f.read_doubles(f.variable("B_NEC"));
  const cdf::Values craft = f.read(f.variable("Spacecraft"));
  EXPECT_EQ(f.variable("B_NEC").dims, std::vector<std::size_t>{3});
  std::ifstream csv(kData + "/cdf/swarm-test_data_01.csv");
  std::string line;
  std::getline(csv, line);
  std::size_t r = 0;
  while (std::getline(csv, line)) {
    const auto fields = split(line, ',');
    ASSERT_EQ(fields.size(), 7u);
    ASSERT_LT(r, mjd.size());
    EXPECT_EQ(std::string(1, static_cast<char>(craft.bytes[r])), fields[0]);
    double when = 0;
    std::string why;
    ASSERT_TRUE(zavik::parse_time(fields[1], false, when, why)) << why;
    EXPECT_NEAR(mjd[r], when, 1e-11) << fields[1];
    const double columns[4] = {lat[r], lon[r], radius[r], F[r]};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(columns[c], std::stod(fields[2 + c]), half_unit(fields[2 + c])) << line;
    const auto nec = split(fields[6].substr(1, fields[6].size() - 2), ';');
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[3 * r + c], std::stod(nec[c]), half_unit(nec[c])) << line;
    ++r;
  }
  EXPECT_EQ(r, mjd.size());
  EXPECT_EQ(r, 192u);
}

// A file of every type, dimension and record layout.
cdf::NewFile sample_file(bool gzip) {
  cdf::NewFile f;
  f.globals.push_back({"Title", {cdf::text_values("a test file")}});
  f.globals.push_back({"Numbers", {cdf::double_values({1.5, -2.25}), cdf::int_values(cdf::DataType::kInt4, {7})}});
  const std::vector<cdf::DataType> types = {
      cdf::DataType::kInt1, cdf::DataType::kInt2, cdf::DataType::kInt4, cdf::DataType::kInt8,
      cdf::DataType::kUint1, cdf::DataType::kUint2, cdf::DataType::kUint4, cdf::DataType::kByte};
  for (cdf::DataType t : types) {
    cdf::NewVariable v;
    v.name = cdf::type_name(t);
    v.values = cdf::int_values(t, {1, -2, 3, 100, 0, 5});
    v.gzip = gzip;
    f.variables.push_back(v);
  }
  cdf::NewVariable grid;  // 2 records of 2 x 3
  grid.name = "grid";
  grid.dims = {2, 3};
  std::vector<double> g;
  for (int k = 0; k < 12; ++k) g.push_back(k + 0.25 * k * k);
  grid.values = cdf::double_values(g);
  grid.gzip = gzip;
  grid.attributes.push_back({"UNITS", cdf::text_values("nT")});
  grid.attributes.push_back({"FILLVAL", cdf::double_values({99999.0})});
  f.variables.push_back(grid);
  cdf::NewVariable fl;
  fl.name = "float";
  fl.values.type = cdf::DataType::kFloat;
  const float fv[3] = {1.5f, -3.25f, 1e-20f};
  fl.values.bytes.assign(reinterpret_cast<const unsigned char*>(fv), reinterpret_cast<const unsigned char*>(fv) + 12);
  f.variables.push_back(fl);
  cdf::NewVariable text;
  text.name = "text";
  text.values.type = cdf::DataType::kChar;
  text.values.elements = 4;
  const std::string s = "abcdefghijkl";
  text.values.bytes.assign(s.begin(), s.end());
  text.gzip = gzip;
  f.variables.push_back(text);
  cdf::NewVariable fixed;  // one record for all
  fixed.name = "fixed";
  fixed.dims = {3};
  fixed.record_varies = false;
  fixed.values = cdf::double_values({6371.2, 0, -1});
  f.variables.push_back(fixed);
  cdf::NewVariable tt;
  tt.name = "tt";
  tt.values = cdf::tt2000_values({0, 536500869184000000LL, INT64_MIN});
  tt.gzip = gzip;
  f.variables.push_back(tt);
  cdf::NewVariable ep;
  ep.name = "epoch";
  ep.values = cdf::epoch_values({63113904000000.0, 63113904000000.0 + 86400000.0 * 0.5});
  f.variables.push_back(ep);
  cdf::NewVariable none;  // no records
  none.name = "none";
  none.values = cdf::double_values({});
  f.variables.push_back(none);
  return f;
}

TEST(CdfWriter, EveryLayoutReadsBackToItsValues) {
  for (bool gzip : {false, true})
    for (bool big : {false, true})
      for (bool column : {false, true}) {
        SCOPED_TRACE(std::string(gzip ? "gzip " : "plain ") + (big ? "big-endian " : "little-endian ") +
                     (column ? "column-major" : "row-major"));
        cdf::NewFile written = sample_file(gzip);
        written.big_endian = big;
        written.column_major = column;
        const cdf::File f("sample", cdf::cdf_file_bytes(written));
        EXPECT_EQ(f.big_endian(), big);
        EXPECT_EQ(f.row_major(), !column);
        EXPECT_EQ(f.global_text("Title"), "a test file");
        const auto numbers = f.global("Numbers");
        ASSERT_EQ(numbers.size(), 2u);
        EXPECT_EQ(numbers[0]->numbers(), (std::vector<double>{1.5, -2.25}));
        EXPECT_EQ(numbers[1]->numbers(), (std::vector<double>{7}));
        ASSERT_EQ(f.variables().size(), written.variables.size());
        for (const cdf::NewVariable& w : written.variables) {
          const cdf::Variable& v = f.variable(w.name);
          EXPECT_EQ(v.type, w.values.type) << w.name;
          EXPECT_EQ(v.dims, w.dims) << w.name;
          EXPECT_EQ(v.record_varies, w.record_varies) << w.name;
          EXPECT_EQ(v.records, w.records()) << w.name;
          EXPECT_EQ(v.compression, w.gzip ? 5 : 0) << w.name;
          EXPECT_EQ(f.read(v).bytes, w.values.bytes) << w.name;
        }
        const cdf::Variable& grid = f.variable("grid");
        EXPECT_EQ(grid.attribute("UNITS")->text(), "nT");
        EXPECT_EQ(grid.attribute("FILLVAL")->numbers(), std::vector<double>{99999.0});
        // A range of records alone.
        const cdf::Values second = f.read(grid, 1, 1);
        EXPECT_EQ(second.numbers()[0], 6 + 0.25 * 36);
      }
}

TEST(CdfTimes, PublishedInstantsAndLeapSeconds) {
  // 2000-01-01T12:00 TT is 11:58:55.816 UTC.
  EXPECT_DOUBLE_EQ(cdf::mjd2000_of_tt2000(0), 0.5 - 64.184 / 86400.0);
  // 2017-01-01T00:00 UTC, the day the 37th second of TAI - UTC began.
  const std::int64_t y2017 = 536500869184000000LL;
  EXPECT_EQ(cdf::tt2000_of_mjd2000(zavik::date_mjd(2017, 1, 1)), y2017);
  EXPECT_EQ(cdf::mjd2000_of_tt2000(y2017), zavik::date_mjd(2017, 1, 1));
  // 2016-12-31T23:59:59 UTC is two seconds before it; the inserted second
  // 23:59:60 between them reads as the next day's start.
  EXPECT_EQ(cdf::tt2000_of_mjd2000(zavik::date_mjd(2017, 1, 1) - 1.0 / 86400.0), y2017 - 2000000000LL);
  EXPECT_EQ(cdf::mjd2000_of_tt2000(y2017 - 500000000LL), zavik::date_mjd(2017, 1, 1));
  EXPECT_EQ(cdf::unix_ns_of_tt2000(y2017 - 1500000000LL), 1483228799500000000LL);
  EXPECT_EQ(cdf::unix_ns_of_tt2000(y2017), 1483228800000000000LL);
  // TAI - UTC through the years, the 1960s' drifting offsets among them.
  EXPECT_EQ(cdf::tai_minus_utc(zavik::date_mjd(1999, 1, 1) - 1e-9), 31);
  EXPECT_EQ(cdf::tai_minus_utc(zavik::date_mjd(1999, 1, 1)), 32);
  EXPECT_NEAR(cdf::tai_minus_utc(zavik::date_mjd(1970, 1, 1)), 8.000082, 1e-9);
  EXPECT_EQ(cdf::tai_minus_utc(zavik::date_mjd(1950, 1, 1)), 0);
  // Round trips, before and after 1972.
  for (double mjd : {-14000.25, -10957.0, -8000.5, 0.0, 6210.0 + 1.0 / 86400.0, 9862.123456})
    EXPECT_NEAR(cdf::mjd2000_of_tt2000(cdf::tt2000_of_mjd2000(mjd)), mjd, 2e-11) << mjd;
  // CDF_EPOCH and CDF_EPOCH16 of 2000-01-01T00:00 and half a second on.
  EXPECT_EQ(cdf::mjd2000_of_epoch(63113904000000.0), 0.0);
  EXPECT_EQ(cdf::mjd2000_of_epoch16(63113904000.0, 5e11), 0.5 / 86400.0);
  EXPECT_EQ(cdf::unix_ns_of_epoch(62167219200000.0 + 1.5), 1500000);
  EXPECT_EQ(cdf::epoch_of_mjd2000(0.25), 63113904000000.0 + 21600000.0);
  // Fill values are no times; a time past the table is told.
  cdf::Values fill = cdf::tt2000_values({INT64_MIN});
  std::vector<double> mjd;
  ASSERT_TRUE(cdf::mjd2000_of(fill, mjd));
  EXPECT_TRUE(std::isnan(mjd[0]));
  EXPECT_FALSE(cdf::beyond_leap_seconds(cdf::tt2000_values({y2017})));
  EXPECT_TRUE(cdf::beyond_leap_seconds(cdf::tt2000_values({cdf::tt2000_of_mjd2000(cdf::leap_seconds_valid_until())})));
}

// The refusal of bytes, with the message it gives.
std::string refusal(std::vector<unsigned char> bytes, bool read_all = true) {
  try {
    const cdf::File f("bad.cdf", std::move(bytes));
    if (read_all)
      for (const cdf::Variable& v : f.variables()) (void)f.read(v);
  } catch (const zavik::Error& e) {
    return e.what();
  }
  return "";
}

std::uint64_t be64(const std::vector<unsigned char>& b, std::size_t at) { return cdf::get_be64(b.data() + at); }

TEST(CdfRefusals, CorruptFilesNameTheirByte) {
  const std::vector<unsigned char> good = cdf::cdf_file_bytes(sample_file(true));
  ASSERT_EQ(refusal(good), "");
  // Every truncation is refused, never read past its end.
  for (std::size_t n = 0; n < good.size(); n += 7) EXPECT_NE(refusal({good.begin(), good.begin() + n}), "") << n;
  EXPECT_NE(refusal({'C', 'D', 'F', '!'}).find("too short"), std::string::npos);
  // The GDR offset past the end.
  auto bad = good;
  cdf::set_be64(bad, 20, 1u << 30);
  EXPECT_NE(refusal(bad).find("byte 1073741824: the global descriptor (GDR) record lies outside the file"), std::string::npos);
  // A record whose size overflows the file.
  bad = good;
  cdf::set_be64(bad, 320, ~std::uint64_t(0) >> 1);
  EXPECT_NE(refusal(bad).find("byte 320: the global descriptor (GDR) record's size"), std::string::npos);
  const cdf::File f("sample", good);
  const cdf::Variable& grid = f.variable("grid");
  // The variable claims 2^31 - 1 records; one block holds its 2.
  bad = good;
  cdf::set_be32(bad, grid.vdr_offset + 24, 0x7FFFFFFE);
  EXPECT_NE(refusal(bad).find("byte " + std::to_string(grid.vdr_offset) + ": the variable 'grid' claims 2147483647 records"),
            std::string::npos)
      << refusal(bad);
  // Dimensions of 2^30 x 2^30.
  bad = good;
  const std::size_t dims_at = grid.vdr_offset + 84 + 256 + 4;
  cdf::set_be32(bad, dims_at, 1u << 30);
  cdf::set_be32(bad, dims_at + 4, 1u << 30);
  EXPECT_NE(refusal(bad).find("a record of more than"), std::string::npos) << refusal(bad);
  // A compressed block whose stated length lies, both ways.
  const std::size_t vxr = grid.vxr_head;
  const std::size_t cvvr = be64(good, vxr + 12 + 8 + 8 + 8);
  for (std::uint64_t claimed : {std::uint64_t(5), std::uint64_t(1) << 40}) {
    bad = good;
    cdf::set_be64(bad, cvvr + 16, claimed);
    EXPECT_NE(refusal(bad).find("byte " + std::to_string(cvvr)), std::string::npos) << claimed << ": " << refusal(bad);
  }
  // A compressed block's bytes spoilt.
  bad = good;
  for (std::size_t k = 0; k < 8; ++k) bad[cvvr + 24 + 10 + k] ^= 0x5A;
  EXPECT_NE(refusal(bad).find("records 0..1 of 'grid'"), std::string::npos) << refusal(bad);
  // Compression this reader does not undo.
  bad = good;
  const std::size_t cpr = be64(good, grid.vdr_offset + 72);
  cdf::set_be32(bad, cpr + 12, 1);
  EXPECT_NE(refusal(bad, false).find("compressed by RLE, which is not read"), std::string::npos) << refusal(bad, false);
  // An index that returns to itself.
  bad = good;
  cdf::set_be64(bad, vxr + 12, vxr);
  EXPECT_NE(refusal(bad).find("returns to this record"), std::string::npos) << refusal(bad);
  // Not a CDF, and a multi-file one.
  bad = good;
  bad[0] = 0;
  EXPECT_NE(refusal(bad).find("byte 0: not a CDF"), std::string::npos);
  cdf::set_be32(bad, 0, cdf::kUncompressed);
  EXPECT_NE(refusal(bad).find("older than version 2.6"), std::string::npos);
  bad = good;
  cdf::set_be32(bad, 8 + 12 + 8 + 12, 1);  // flags: not single-file
  EXPECT_NE(refusal(bad).find("multi-file"), std::string::npos) << refusal(bad);
}

TEST(CdfFiles, CompressedFilesAndPathsReadOrAreRefused) {
  const cdf::File chaos(kData + "/cdf/TEST_CHAOS_MMA.cdf");
  EXPECT_TRUE(chaos.compressed());
  EXPECT_EQ(chaos.version(), 3);
  const cdf::Variable& nm = chaos.variable("nm_qs_2");
  EXPECT_EQ(nm.dims, (std::vector<std::size_t>{7, 2}));
  EXPECT_EQ(chaos.read(nm).numbers(), (std::vector<double>{1, 1, 1, -1, 2, 0, 2, 1, 2, -1, 2, 2, 2, -2}));
  try {
    const cdf::File missing(kData + "/cdf/no-such.cdf");
    FAIL();
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos);
  }
  // A whole file compressed whose stream is cut short.
  std::string bytes = testsupport::read_file(kData + "/cdf/TEST_MMA_SHA_2C.cdf");
  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  const std::size_t ccr_size_at = 8;
  cdf::set_be64(cut, ccr_size_at, cut.size() - 8);
  EXPECT_NE(refusal(cut).find("bad.cdf: byte "), std::string::npos) << refusal(cut);
}

}  // namespace
