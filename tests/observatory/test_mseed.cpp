// miniSEED observatory data and the filters of every rate, against USGS's
// published products: LLO's 10 Hz samples to its published seconds and, by
// way of them, minutes; Boulder's minutes to its published hourly means;
// products written as miniSEED read back; custom filters; and what a
// reader must refuse.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/observatory/filters.h"
#include "zavik/observatory/mseed.h"
#include "zavik/workflows/observatory_products.h"

namespace {

const std::string kData = ZAVIK_DATA_DIR;

std::string bytes_of(const std::string& path) { return testsupport::read_file(path); }

// A published IAGA-2002 file's values by time stamp (99999 and 88888 left
// out).
std::map<std::string, std::vector<double>> published(const std::string& path, int columns) {
  std::map<std::string, std::vector<double>> out;
  std::istringstream in(bytes_of(path));
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 30 || line.compare(0, 2, "20") != 0) continue;
    std::istringstream f(line);
    std::string date, time, doy;
    f >> date >> time >> doy;
    std::vector<double> v(static_cast<std::size_t>(columns));
    for (double& x : v) f >> x;
    out[date + " " + time.substr(0, 8)] = v;
  }
  return out;
}

std::string stamp(double mjd) {
  std::string t = zavik::date_text(std::round(mjd * 86400.0) / 86400.0);  // YYYY-MM-DDThh:mm:ss
  if (t.size() == 10) t += "T00:00:00";
  t[10] = ' ';
  return t.substr(0, 19);
}

// Every value of a product that the published file has equals it after
// rounding to 0.01 nT; the number compared.
long agrees_with(const zavik::ObservatorySeriesData& d, const std::string& path, int columns) {
  const auto pub = published(path, 4);
  long compared = 0;
  for (std::size_t i = 0; i < d.mjd.size(); ++i) {
    const auto it = pub.find(stamp(d.mjd[i]));
    if (it == pub.end()) continue;
    for (int c = 0; c < columns; ++c) {
      const double mine = d.values[i * d.columns + static_cast<std::size_t>(c)], theirs = it->second[static_cast<std::size_t>(c)];
      if (std::isnan(mine) || theirs > 88887.0) continue;
      EXPECT_NEAR(std::round(mine * 100.0) / 100.0, theirs, 1e-9) << it->first << " column " << c;
      ++compared;
    }
  }
  return compared;
}

zavik::Product product(const std::string& file, zavik::ProductInterval to, bool custom = false,
                       const zavik::FilterWindow& w = {}) {
  zavik::ProductRequest r;
  r.to = to;
  r.custom = custom;
  r.filter = w;
  return zavik::make_product({kData + "/" + file}, r);
}

TEST(Mseed, TenHertzGivesThePublishedSecondsAndMinutes) {
  const zavik::Product sec = product("miniseed/LLO20200106-10hz.mseed", zavik::ProductInterval::kSecond);
  EXPECT_EQ(sec.header.components, (std::vector<std::string>{"U", "V", "W"}));
  EXPECT_EQ(agrees_with(sec.data, kData + "/iaga2002/LLO20200106vsec.sec", 3), 14401 * 3);
  // The two-step route: the published minutes, where their windows hold.
  const zavik::Product min = product("miniseed/LLO20200106-10hz.mseed", zavik::ProductInterval::kMinute);
  EXPECT_EQ(agrees_with(min.data, kData + "/iaga2002/LLO20200106vmin.min", 3), 239 * 3);
  EXPECT_EQ(min.interval_type, "filtered 1-minute (00:15-01:45)");
}

TEST(Mseed, MinutesGiveThePublishedHoursAndReadBackWhenWritten) {
  const zavik::Product hor = product("miniseed/BOU20200831-min.mseed", zavik::ProductInterval::kHour);
  EXPECT_EQ(agrees_with(hor.data, kData + "/iaga2002/BOU20200831vhor.hor", 4), 4 * 4);
  // Written as miniSEED: libmseed reads the product back, rate and start
  // and every value to the bit.
  const std::string bytes = zavik::mseed_bytes("NT", "BOU", "R0", hor.header.components, 3600.0, hor.data);
  const zavik::MseedSeries back = zavik::parse_mseed(bytes, "written");
  EXPECT_EQ(back.station, "BOU");
  EXPECT_EQ(back.components, hor.header.components);
  EXPECT_EQ(back.period_s, 3600.0);
  ASSERT_EQ(back.data.mjd.size(), hor.data.mjd.size());
  EXPECT_NEAR(back.data.mjd.front(), hor.data.mjd.front(), 1e-9);
  for (std::size_t i = 0; i < hor.data.values.size(); ++i) EXPECT_EQ(back.data.values[i], hor.data.values[i]) << i;
}

TEST(Mseed, CustomFiltersGiveTheBuiltInProducts) {
  // The published taps as a custom filter, and the built-in window from
  // its definition: the same taps, the same product.
  const zavik::FilterWindow file = zavik::read_filter_file(kData + "/filters/usgs-10hz-to-second.json");
  const zavik::FilterWindow built = zavik::usgs_second_window();
  ASSERT_EQ(file.taps.size(), built.taps.size());
  for (std::size_t k = 0; k < built.taps.size(); ++k)  // to a few units of the last place of their sum, 1
    EXPECT_NEAR(file.taps[k], built.taps[k], 1e-16) << k;
  const zavik::Product a = product("miniseed/LLO20200106-10hz.mseed", zavik::ProductInterval::kSecond);
  const zavik::Product b = product("miniseed/LLO20200106-10hz.mseed", zavik::ProductInterval::kSecond, true, file);
  EXPECT_EQ(b.interval_type, "filtered custom interval");
  ASSERT_EQ(a.data.values.size(), b.data.values.size());
  for (std::size_t i = 0; i < a.data.values.size(); ++i) {
    if (!std::isnan(a.data.values[i])) {
      EXPECT_NEAR(a.data.values[i], b.data.values[i], 1e-9) << i;
    }
  }
  // USGS's own custom-filter files carry "window" and "type" only.
  const zavik::FilterWindow usgs = zavik::parse_filter_text(R"({"type": "firfilter", "window": [0.25, 0.5, 0.25]})", "f");
  EXPECT_EQ(usgs.taps.size(), 3u);
  EXPECT_EQ(usgs.sample_period_s, 0.0);
}

TEST(Mseed, RefusesWhatTheFormatAndTheFiltersDoNotAllow) {
  const std::string bou = bytes_of(kData + "/miniseed/BOU20200831-min.mseed");
  std::string overlap = bou + bou.substr(0, 4096);  // the H record again: agrees
  EXPECT_NO_THROW(zavik::parse_mseed(overlap, "same"));
  std::string disagree = bou + bou.substr(0, 4096);
  // A sample of the repeated record changed (64-bit floats after the
  // header's 64 bytes: the first sample's last byte).
  disagree[bou.size() + 64 + 7] ^= 0x01;
  const struct {
    const char* what;
    std::string bytes, message;
    std::map<std::string, std::string> channels;
  } refused[] = {
      {"a record cut short", bou.substr(0, 4096 + 1000), "is cut short", {}},
      {"overlapping records that disagree", disagree, "records of the channel H overlap at 2020-08-31T00:0", {}},
      {"not miniSEED", std::string(4096, 'x'), "no miniSEED data record at byte 0", {}},
      {"a mapping of a channel it has not", bou, "names 'Q', which the file has not", {{"Q", "X"}}},
  };
  for (const auto& c : refused) {
    try {
      zavik::parse_mseed(c.bytes, "f", c.channels);
      ADD_FAILURE() << c.what << ": read";
    } catch (const zavik::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // A gap (the Z record left out of its place and the H record cut to its
  // first minutes): missing samples, not an error.
  const zavik::MseedSeries gap = zavik::parse_mseed(bou.substr(0, 3 * 4096), "gap");
  EXPECT_EQ(gap.components, (std::vector<std::string>{"H", "E", "Z"}));
  const struct {
    const char* text;
    const char* message;
  } filters[] = {
      {R"({"window": [0.5, 0.5]})", "an odd number is needed"},
      {R"({"window": [0.3, 0.3, 0.3]})", "not 1 (within 1e-9)"},
      {R"({"window": [1, "x", 0]})", "is not a number"},
      {R"({"window": [1], "sample_period_s": -1})", "not a period above 0 s"},
      {R"({"window": [0.25, 0.5, 0.25], "sample_period_s": 0.3, "output_period_s": 1})", "not a whole multiple"},
      {R"([1, 2, 3])", "not a JSON filter file"},
  };
  for (const auto& f : filters) {
    try {
      zavik::parse_filter_text(f.text, "f");
      ADD_FAILURE() << f.text << ": read";
    } catch (const zavik::Error& e) {
      EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << f.text << ": " << e.what();
    }
  }
}

// The window's rules on a small series: weights renormalised over the
// samples present, 90% of them needed, the not-recorded mark kept.
TEST(Mseed, FilterRenormalisesAndNeedsNinetyPercent) {
  zavik::FilterWindow w;
  w.taps.assign(11, 1.0 / 11.0);
  w.sample_period_s = 1.0;
  w.output_period_s = 10.0;
  std::vector<double> mjd, v;
  for (int s = 0; s <= 40; ++s) {
    mjd.push_back(s / 86400.0);
    v.push_back(s == 9 ? std::nan("") : s >= 25 ? zavik::not_recorded() : static_cast<double>(s));
  }
  const zavik::ObservatorySeriesData d = zavik::apply_filter(w, mjd, v, 1);
  ASSERT_EQ(d.mjd.size(), 5u);  // 0, 10, 20, 30, 40 s
  EXPECT_TRUE(std::isnan(d.values[0]));                      // 6 of 11 samples inside the records
  EXPECT_DOUBLE_EQ(d.values[1], (5 + 6 + 7 + 8 + 10 + 11 + 12 + 13 + 14 + 15) / 10.0);  // 10 of 11: renormalised
  EXPECT_DOUBLE_EQ(d.values[2], 19.5);                      // 15..25: 25 not recorded, 10 of 11 present
  EXPECT_TRUE(zavik::is_not_recorded(d.values[3]));          // 25..35: none present, all not recorded
  EXPECT_TRUE(std::isnan(d.values[4]) && !zavik::is_not_recorded(d.values[4]));  // 35..45: 6 not recorded, 5 beyond
}

}  // namespace

// The filter a block at a time gives the outputs of the whole at once, to
// the bit, whatever the blocks (here of 7 and of 1,000 samples, gaps
// within them).
TEST(Mseed, FilterStreamedEqualsTheWhole) {
  std::vector<double> mjd, v;
  for (int s = 0; s < 5000; ++s) {
    if (s % 977 == 5) continue;  // a gap
    mjd.push_back(7000.0 + s * 0.1 / 86400.0);
    v.push_back(std::sin(s * 0.01));
    v.push_back(s % 1301 == 3 ? std::nan("") : std::cos(s * 0.013));
  }
  const zavik::FilterWindow w = zavik::usgs_second_window();
  const zavik::ObservatorySeriesData whole = zavik::apply_filter(w, mjd, v, 2);
  for (std::size_t block : {std::size_t{7}, std::size_t{1000}}) {
    zavik::FilterStream stream(w, 2);
    zavik::ObservatorySeriesData out;
    for (std::size_t i = 0; i < mjd.size(); i += block) {
      const std::size_t m = std::min(block, mjd.size() - i);
      stream.push({&mjd[i], m}, {&v[2 * i], 2 * m}, out);
    }
    stream.finish(out);
    ASSERT_EQ(out.mjd, whole.mjd) << block;
    for (std::size_t k = 0; k < whole.values.size(); ++k) {
      if (std::isnan(whole.values[k])) {
        EXPECT_TRUE(std::isnan(out.values[k])) << block << " " << k;
      } else {
        EXPECT_EQ(out.values[k], whole.values[k]) << block << " " << k;
      }
    }
  }
}
