#include "satellite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "records.h"
#include "textio/stop.h"
#include "zavik/core/error.h"
#include "zavik/observatory/observatory.h"
#include "zavik/workflows/satellite_records.h"

namespace cli {

namespace {

const char* const kComponents[4] = {"B_N", "B_E", "B_C", "F"};

void append_value(std::string& line, char sep, double v, int precision) {
  line += sep;
  if (std::isnan(v)) line += "nan";
  else append_fixed(line, v, precision);
}

// What reading a product left out, and a time past the leap seconds.
void report(const zavik::SatelliteRecords& r) {
  if (r.flagged > 0)
    std::fprintf(stderr, "zavik: %s: %ld records flagged not valid left out (--keep-flagged keeps them)\n",
                 r.path.c_str(), r.flagged);
  if (r.values_flagged > 0)
    std::fprintf(stderr, "zavik: %s: %ld records with their vector or intensity flagged not valid: those values left out\n",
                 r.path.c_str(), r.values_flagged);
  if (r.beyond_leap_seconds)
    std::fprintf(stderr, "zavik: %s: TT2000 times after the leap seconds are known: converted with the last offset\n",
                 r.path.c_str());
}

zavik::Evaluation evaluation(const Common& common) {
  zavik::Evaluation e;
  e.nmax = common.nmax;
  return e;
}

// The models of a satellite run: --model's sum, its magnetospheric CDF
// files apart from the rest.
struct SatelliteModels {
  zavik::Model internal;
  bool has_internal = false;
  std::vector<zavik::MagnetosphericModel> magnetosphere;
  const zavik::Model* model() const { return has_internal ? &internal : nullptr; }
};

SatelliteModels load_models(const Common& common) {
  SatelliteModels out;
  out.internal = load_with_magnetosphere(common, out.magnetosphere, &out.has_internal);
  return out;
}

}  // namespace

bool satellite_inputs(const std::vector<std::string>& files) {
  std::size_t products = 0;
  for (const auto& f : files) products += zavik::is_satellite_product(f) ? 1 : 0;
  if (products > 0 && products < files.size())
    fail("satellite products (CDF) and other files cannot be given together", textio::kInputStatus);
  return products > 0;
}

int run_satellite_residuals(const Common& common, const ResidualsCommand& o) {
  if (!o.mean.empty() || o.sv)
    fail("satellite products: residuals record by record (--mean and --sv are for observatory data)", textio::kInputStatus);
  distinct_outputs({{"-o", o.output}, {"--summary", o.summary}});
  const SatelliteModels models = load_models(common);
  const int threads = worker_threads(common);
  const char sep = o.csv ? ',' : ' ';
  std::map<std::string, std::array<zavik::Summary, 4>> summaries;
  try {
    Output out(o.output);
    if (o.header) {
      std::string line = o.csv ? "spacecraft,time,lat,lon,radius_km" : "# spacecraft time lat lon radius_km";
      for (const char* c : kComponents)
        for (const char* suffix : {"", "_model", "_res"}) line += sep + std::string(c) + suffix;
      out.write(line + "\n");
    }
    for (const auto& path : o.files) {
      const zavik::SatelliteRecords r = zavik::read_satellite_records(path, o.keep_flagged);
      report(r);
      const zavik::SatelliteField m =
          zavik::satellite_field(models.model(), evaluation(common), models.magnetosphere, r, threads);
      std::string text;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const std::string craft = r.spacecraft.empty() || r.spacecraft[i].empty() ? "-" : r.spacecraft[i];
        auto& s = summaries[craft];
        text += craft;
        text += sep;
        text += zavik::satellite_time_text(r.mjd[i]);
        append_value(text, sep, r.lat_deg[i], 6);
        append_value(text, sep, r.lon_deg[i], 6);
        append_value(text, sep, r.radius_km[i], 4);
        const double obs[4] = {r.n[i], r.e[i], r.c[i], r.f[i]}, mod[4] = {m.n[i], m.e[i], m.c[i], m.f[i]};
        for (int c = 0; c < 4; ++c) {
          append_value(text, sep, obs[c], o.precision);
          append_value(text, sep, mod[c], o.precision);
          append_value(text, sep, obs[c] - mod[c], o.precision);
          s[static_cast<std::size_t>(c)].add(obs[c] - mod[c]);
        }
        text += '\n';
      }
      out.write(text);
    }
    out.commit();
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  std::string table = "# station component count mean std median min max\n";
  for (const auto& [craft, s] : summaries)
    for (int c = 0; c < 4; ++c) {
      const zavik::Summary& one = s[static_cast<std::size_t>(c)];
      if (one.count() == 0) continue;
      table += craft + ' ' + kComponents[c] + ' ' + std::to_string(one.count());
      for (double v : {one.mean(), one.stddev(), one.median(), one.min(), one.max()}) append_value(table, ' ', v, 3);
      table += '\n';
    }
  if (o.summary.empty()) {
    if (std::fputs(table.c_str(), stderr) == EOF || std::fflush(stderr) != 0)
      fail(std::string("standard error: write failed: ") + std::strerror(errno ? errno : EIO), textio::kInputStatus);
  } else {
    Output s(o.summary);
    s.write(table);
    s.commit();
  }
  return textio::finish_program();
}

int run_satellite_point(const Common& common, const PointOptions& o) {
  const Columns& c = o.columns;
  if (c.deriv > 0 || c.rates || c.zones || c.grid_variation || c.msl)
    fail("--records gives the model's B_NEC and F at a satellite product's records: --deriv, --rates, --zones, "
         "--grid-variation and --msl do not apply", textio::kInputStatus);
  if (!o.files.empty()) fail("--records FILE.cdf takes the records from the product: give no other input files",
                             textio::kInputStatus);
  const SatelliteModels models = load_models(common);
  const int threads = worker_threads(common);
  const char sep = c.csv ? ',' : ' ';
  try {
    const zavik::SatelliteRecords r = zavik::read_satellite_records(o.records, o.keep_flagged);
    report(r);
    const zavik::SatelliteField m =
        zavik::satellite_field(models.model(), evaluation(common), models.magnetosphere, r, threads);
    Output out(c.output);
    std::string text;
    if (c.header) {
      text = c.csv ? "time,lat,lon,radius_km" : "# time lat lon radius_km";
      for (const char* suffix : {"", "_model"})
        for (const char* name : kComponents) text += sep + std::string(name) + suffix;
      text += '\n';
    }
    for (std::size_t i = 0; i < r.size(); ++i) {
      text += zavik::satellite_time_text(r.mjd[i]);
      append_value(text, sep, r.lat_deg[i], 6);
      append_value(text, sep, r.lon_deg[i], 6);
      append_value(text, sep, r.radius_km[i], 4);
      for (double v : {r.n[i], r.e[i], r.c[i], r.f[i], m.n[i], m.e[i], m.c[i], m.f[i]})
        append_value(text, sep, v, c.precision);
      text += '\n';
    }
    out.write(text);
    out.commit();
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  return textio::finish_program();
}

}  // namespace cli
