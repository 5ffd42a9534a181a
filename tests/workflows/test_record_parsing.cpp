// The request layer's records, called as the front ends call them: the
// forms users write (blanks, commas, semicolons, quotes, a line of column
// names, units), each record's place against GeographicLib's geocentric
// conversion, and the first failure by line with its kind.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <GeographicLib/Geocentric.hpp>

#include "support.h"
#include "zavik/core/time_text.h"
#include "zavik/model/model_file.h"
#include "zavik/workflows/records.h"

namespace {

struct Parsed {
  zavik::RecordBlock block;
  zavik::RecordFailure failure;
  bool header_ok = true;
  std::string why;
};

Parsed parse(const zavik::RecordColumns& c, const std::vector<std::string>& text) {
  static const zavik::Model igrf = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/IGRF14.shc");
  static const zavik::PointEngine engine(igrf, zavik::Evaluation{});
  std::vector<std::string_view> lines(text.begin(), text.end());
  std::vector<long> numbers;
  for (std::size_t i = 0; i < text.size(); ++i) numbers.push_back(static_cast<long>(i) + 1);
  Parsed p;
  zavik::RecordLayout layout;
  p.header_ok = zavik::take_header(c, "in", lines, numbers, layout, p.why);
  if (p.header_ok) zavik::parse_block(c, engine, "in", lines, numbers, 2, p.block, p.failure, layout);
  return p;
}

// The geocentric radius (km) and co-latitude (degrees) of a geodetic place.
void geocentric(double lat, double lon, double h_km, double& radius, double& colat) {
  double x, y, z;
  GeographicLib::Geocentric::WGS84().Forward(lat, lon, h_km * 1e3, x, y, z);
  radius = std::hypot(std::hypot(x, y), z) / 1e3;
  colat = 90.0 - std::atan2(z, std::hypot(x, y)) * 180.0 / M_PI;
}

TEST(Records, EveryFormPlacesTheSameRecord) {
  // 2020-06-01, 52.07 N, 12.68 E, 78 m above the ellipsoid, as users write it.
  const std::vector<std::vector<std::string>> forms = {
      {"2020-06-01 52.07 12.68 0.078"},
      {"2020-06-01,52.07,12.68,78m"},
      {"\"2020-06-01\"; 52.07 ; 12.68 ; 0.078km"},
      {"# a comment", "", "2020-06-01T00:00 52:04:12N 12.68E 255.9055118ft  # and another"},
      {"lon,height_m,date,lat", "12.68,78,2020-06-01,52.07"},
      {"time;latitude;longitude;alt", "2020-06-01;52.07;12.68;0.078"},
  };
  double radius, colat;
  geocentric(52.07, 12.68, 0.078, radius, colat);
  for (const auto& form : forms) {
    const Parsed p = parse({}, form);
    ASSERT_TRUE(p.header_ok) << p.why;
    ASSERT_LT(p.failure.line, 0) << form.back() << ": " << p.failure.what;
    ASSERT_EQ(p.block.size(), 1u) << form.back();
    EXPECT_EQ(p.block.mjd[0], zavik::date_mjd(2020, 6, 1)) << form.back();
    EXPECT_NEAR(p.block.radius[0], radius, 1e-9) << form.back();
    EXPECT_NEAR(p.block.colat[0], colat, 1e-9) << form.back();
    EXPECT_NEAR(p.block.lon[0], 12.68, 1e-12) << form.back();
  }
  // Geocentric records are taken as latitude and radius, not converted.
  zavik::RecordColumns c;
  c.geocentric = true;
  c.mjd2000 = true;
  const Parsed g = parse(c, {"7457 -33.9 18.4 6871.2"});
  ASSERT_LT(g.failure.line, 0) << g.failure.what;
  EXPECT_EQ(g.block.mjd[0], 7457.0);
  EXPECT_EQ(g.block.radius[0], 6871.2);
  EXPECT_EQ(g.block.colat[0], 90.0 + 33.9);
}

TEST(Records, TheFirstFailureIsNamedByItsLineAndKind) {
  struct Case {
    std::vector<std::string> lines;
    long line;
    zavik::Error::Kind kind;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{"2020 10 20 0", "2020 10 20 0", "2020 95 20 0", "2020 x 20 0"}, 3, zavik::Error::kInput, "in, line 3: "},
      {{"2020 10 20 0", "2040-01-01 10 20 0"}, 2, zavik::Error::kSpan, "in, line 2: "},
      {{"2020 10 20 0", "2020 10 \"20 0"}, 2, zavik::Error::kInput, "in, line 2: "},
      {{"2020 10 20 0 5"}, 1, zavik::Error::kInput, "in, line 1: expected"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse({}, c.lines);
    EXPECT_EQ(p.failure.line, c.line) << c.lines.back();
    EXPECT_EQ(p.failure.kind, c.kind) << p.failure.what;
    EXPECT_EQ(p.failure.what.rfind(c.what, 0), 0u) << p.failure.what;
  }
  // A line of names that names the time, latitude and longitude only in
  // part is refused as such.
  const Parsed p = parse({}, {"time,lat,height", "2020,10,0"});
  EXPECT_FALSE(p.header_ok);
  EXPECT_NE(p.why.find("line 1"), std::string::npos) << p.why;
}

}  // namespace
