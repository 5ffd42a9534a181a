#include "points.h"
#include "satellite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "point_output.h"
#include "textio/reader.h"
#include "records.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {

double file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<double>(st.st_size);
  return 0.0;
}

}  // namespace

int run_point(const Common& common, const PointOptions& options) {
  if (!options.records.empty()) return run_satellite_point(common, options);
  const Columns& c = options.columns;
  check_height_reference(c);
  std::vector<zavik::MagnetosphericModel> magnetosphere;
  const zavik::Model model = load_with_magnetosphere(common, magnetosphere);
  check_deriv(model, c.deriv);
  Evaluator evaluator(common, model, c, magnetosphere);
  Output out(c.output);
  // The header goes out once the first block has been read whole, so that
  // input refused at its start leaves nothing written.
  bool header_due = c.header;
  std::vector<std::string> inputs = options.files;
  if (inputs.empty()) inputs.push_back("-");
  double total = 0;
  for (const auto& in : inputs) total += in == "-" ? 0.0 : file_size(in);
  if (std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) total = 0;  // size unknown
  Progress progress(total);
  const int threads = worker_threads(common);
  bool warned = false;  // of a doubtful height, once a run
  BeyondSpan beyond(model, c.extrapolate);
  double done = 0;
  for (const auto& in : inputs) {
    RecordInput input(c, evaluator.engine(), threads, in, warned);
    Block block;
    while (input.next(block)) {
      if (header_due) {
        out.write(header_line(c));
        header_due = false;
      }
      for (double t : block.mjd) beyond.add(t);
      const std::string& name = input.name();
      out.write(evaluator.run(block, [&](std::size_t r) {
        return textio::printable(name) + ", line " + std::to_string(block.line[r]);
      }));
      progress.update(done + input.bytes_read());
    }
    done += input.bytes_read();
  }
  progress.finish();
  if (header_due) out.write(header_line(c));
  out.commit();
  beyond.warn();
  evaluator.warn_zones();
  return textio::finish_program();
}

int run_series(const Common& common, const SeriesOptions& options) {
  // Most times a series may have: about a gigabyte of text.
  constexpr long kMostTimes = 10000000;
  const Columns& c = options.columns;
  check_height_reference(c);
  std::vector<zavik::MagnetosphericModel> magnetosphere;
  const zavik::Model model = load_with_magnetosphere(common, magnetosphere);
  check_deriv(model, c.deriv);
  double t1 = 0;
  std::string why;
  zavik::SeriesStep step;
  if (!zavik::parse_series_step(options.step, step))
    fail("--step: " + textio::quoted(options.step) + " is not a step (years, or N followed by m or d)",
         textio::kInputStatus);
  zavik::SeriesTimes times;
  if (!times.start(options.from, c.mjd2000, step, why)) fail("--from: " + why, textio::kInputStatus);
  if (!zavik::parse_time(options.to, c.mjd2000, t1, why)) fail("--to: " + why, textio::kInputStatus);
  if (!(t1 >= times.first())) fail("--to is before --from", textio::kInputStatus);
  // All the times are counted, and checked, before anything is written.
  long count = 0;
  if (!times.count(t1, kMostTimes, count, why)) fail("--step: " + why, textio::kInputStatus);
  // The place as point reads a record's: angles decimal or DMS, the height
  // (or radius) in --height-unit unless it names its own unit.
  double lat = 0, lon = 0, h = 0;
  if (!zavik::parse_angle(options.lat, true, lat, why)) fail("--lat: " + why, textio::kInputStatus);
  if (!zavik::parse_angle(options.lon, false, lon, why)) fail("--lon: " + why, textio::kInputStatus);
  const char* place_option = c.geocentric ? "--radius" : "--height";
  const std::string& place_given = c.geocentric ? options.radius : options.height;
  bool unit_named = false;
  double given = 0;
  zavik::HeightUnit given_unit = c.height_unit;
  if (!zavik::parse_height(place_given, given, given_unit, &unit_named))
    fail(std::string(place_option) + ": " + zavik::height_refusal(place_given, c.height_unit, c.geocentric ? "radius" : "height"),
         textio::kInputStatus);
  h = zavik::height_to_km(given, given_unit);
  if (!unit_named && !c.height_unit_stated && !c.geocentric && h > zavik::kHeightUnitDoubtKm) warn_doubtful_height(h);
  Evaluator evaluator(common, model, c, magnetosphere);
  BeyondSpan beyond(model, c.extrapolate);
  Block block;
  block.resize(1);
  if (!place(c, block, 0, lat, lon, h, why)) fail(why, textio::kInputStatus);
  Output out(c.output);
  if (c.header) out.write(header_line(c));
  const char sep = c.csv ? ',' : ' ';
  // The place in the output: degrees and the height in the header's unit.
  std::string place_text;
  for (double v : {lat, lon, zavik::convert_height(given, given_unit, c.height_unit)}) {
    place_text += sep;
    place_text += textio::free_real(v);
  }
  block = Block();
  auto at_time = [&](std::size_t r) {
    const std::string& f = block.fields[r];
    return "time " + f.substr(0, f.find(sep));
  };
  for (long k = 0; k < count; ++k) {
    double t = 0;
    std::string time_text;
    times.at(k, t, time_text);
    const std::size_t r = block.size();
    block.resize(r + 1);  // small blocks: a series is short next to a file of records
    block.mjd[r] = t;
    beyond.add(t);
    place(c, block, r, lat, lon, h, why);
    try {
      evaluator.engine().check_point(t, block.radius[r], block.colat[r], block.lon[r], 0);
    } catch (const zavik::PointError& e) {
      fail("time " + time_text + ": " + e.reason(), e.status());
    }
    block.fields[r] = time_text + place_text;
    if (block.size() >= kBlock) {
      out.write(evaluator.run(block, at_time));
      block = Block();
    }
  }
  if (block.size() > 0) out.write(evaluator.run(block, at_time));
  out.commit();
  beyond.warn();
  evaluator.warn_zones();
  return textio::finish_program();
}

}  // namespace cli
