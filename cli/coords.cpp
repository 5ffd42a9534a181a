#include "coords.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "point_output.h"
#include "records.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "workers/workers.h"
#include "zavik/coords/base_vectors.h"
#include "zavik/coords/batch.h"
#include "zavik/coords/line_mapping.h"
#include "zavik/coords/qd_cache.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {


struct Wanted {
  bool qd = false, apex = false, mlt = false, dipole = false, conjugate = false, sun = false, base = false;
  bool map = false;  // the place mapped along its line (--map-height, --map-conjugate)
};

Wanted parse_wanted(const std::string& text) {
  Wanted w;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    if (item == "qd") w.qd = true;
    else if (item == "apex") w.apex = true;
    else if (item == "mlt") w.mlt = true;
    else if (item == "dipole") w.dipole = true;
    else if (item == "conjugate") w.conjugate = true;
    else if (item == "sun") w.sun = true;
    else if (item == "base") w.base = true;
    else fail("--to: " + textio::quoted(item) + " is not qd, apex, mlt, dipole, conjugate, sun or base",
              textio::kInputStatus);
    pos = comma + 1;
  }
  return w;
}

std::string header(const Columns& c, const Wanted& w) {
  std::vector<std::string> names = {"time", "lat", "lon", place_column(c)};
  if (w.qd) names.insert(names.end(), {"qdlat", "qdlon"});
  if (w.apex) names.insert(names.end(), {"malat", "alon", "apex_height"});
  if (w.mlt) names.push_back("mlt");
  if (w.dipole) names.insert(names.end(), {"mlat", "mlon"});
  if (w.conjugate) names.insert(names.end(), {"conj_lat", "conj_lon"});
  if (w.sun) names.insert(names.end(), {"sun_dec", "sun_ra", "sun_ha", "sun_az", "sun_zen"});
  if (w.map) names.insert(names.end(), {"map_lat", "map_lon"});
  if (w.base)
    names.insert(names.end(), {"f1e", "f1n", "f2e", "f2n", "F", "d1e", "d1n", "d1u", "d2e", "d2n", "d2u", "d3e",
                               "d3n", "d3u", "e1e", "e1n", "e1u", "e2e", "e2n", "e2u", "e3e", "e3n", "e3u", "D"});
  std::string line = c.csv ? "" : "# ";
  for (std::size_t i = 0; i < names.size(); ++i) line += (i ? (c.csv ? "," : " ") : "") + names[i];
  return line + "\n";
}

}  // namespace

int run_coords(const Common& common, const CoordsOptions& o) {
  if (o.clear_cache) {
    const std::string folder = zavik::qd_cache_folder();
    const std::size_t removed = zavik::clear_qd_cache();
    std::printf("%zu tables removed from %s\n", removed, folder.empty() ? "no cache folder" : folder.c_str());
    return 0;
  }
  const Columns& c = o.columns;
  Wanted w = parse_wanted(o.to);
  w.map = !std::isnan(o.map_height) || o.map_conjugate;
  if (!std::isnan(o.map_height) && !(o.map_height >= zavik::kLowestLineHeightKm && o.map_height <= 1e5))
    fail("--map-height: not a height from -11 to 100000 km", textio::kInputStatus);
  check_height_reference(c);
  if (!(o.height_ref >= 0.0 && o.height_ref < 1e5)) fail("--height-ref: not a height from 0 km up", textio::kInputStatus);
  const zavik::Model model = load_or_fail(common);
  const zavik::Extrapolation extrapolate = c.extrapolate ? zavik::Extrapolation::kLinear : zavik::Extrapolation::kOff;
  zavik::Evaluation checked;  // the records' checks: the span refused unless extrapolating
  checked.extrapolate = extrapolate;
  const zavik::PointEngine engine(model, checked);
  BeyondSpan beyond(model, c.extrapolate);
  zavik::LineOptions lines_options;
  lines_options.nmax = common.nmax;
  lines_options.extrapolate = extrapolate;
  lines_options.height_ref_km = o.height_ref;
  zavik::CoordsRequest request;
  request.apex = w.qd || w.apex || w.mlt;
  request.dipole = w.dipole;
  request.conjugate = w.conjugate;
  request.sun = w.sun;
  request.lines = lines_options;
  request.threads = worker_threads(common);
  Output out(c.output);
  bool header_due = c.header;  // written once the first block has been read whole
  bool warned = false;
  const int threads = request.threads;
  std::vector<std::string> inputs = o.files;
  if (inputs.empty()) inputs.push_back("-");
  const char sep = c.csv ? ',' : ' ';
  const int digits = c.precision + 2;  // degrees, as zavik point writes angles
  for (const auto& in : inputs) {
    RecordInput input(c, engine, threads, in, warned);
    const std::string& name = input.name();
    Block block;
    while (input.next(block)) {
      if (header_due) {
        out.write(header(c, w));
        header_due = false;
      }
      const std::size_t n = block.size();
      for (double t : block.mjd) beyond.add(t);
      std::vector<zavik::Place> places(n);
      for (std::size_t r = 0; r < n; ++r) {
        places[r].geocentric = true;
        places[r].lat_deg = 90.0 - block.colat[r];
        places[r].lon_deg = block.lon[r];
        places[r].height_km = block.radius[r];
      }
      // Tables of the mapping where they cost less than tracing.
      zavik::CoordsRequest q = request;
      q.tables = o.exact ? zavik::TableUse::kNever : zavik::TableUse::kWhereCheaper;
      zavik::CoordsResult res;
      try {
        res = zavik::magnetic_coordinates(model, block.mjd, places, q);
      } catch (const zavik::RecordError& e) {
        // The block's record N (counted from 1): its line.
        const std::size_t r = std::min(e.record() - 1, n - 1);
        fail(textio::printable(name) + ", line " + std::to_string(block.line[r]) + ": " + e.reason(), e.status());
      } catch (const zavik::Error& e) {
        fail(textio::printable(name) + ": " + e.what(), e.status());
      }
      // The base vectors, in the records' geodetic frames, by the same path.
      zavik::BaseVectorSet bv;
      if (w.base) {
        try {
          bv = zavik::base_vectors(model, block.mjd, places, q);
        } catch (const zavik::RecordError& e) {
          const std::size_t r = std::min(e.record() - 1, n - 1);
          fail(textio::printable(name) + ", line " + std::to_string(block.line[r]) + ": " + e.reason(), e.status());
        }
      }
      // The places mapped along their lines, by the same path.
      zavik::MappedPlaces mapped;
      if (w.map) {
        std::vector<double> to_km(n, o.map_height);
        for (std::size_t r = 0; r < n; ++r)
          if (std::isnan(o.map_height)) zavik::place_position(places[r], &to_km[r]);
        try {
          mapped = zavik::map_to_height(model, block.mjd, places, to_km, q, o.map_conjugate);
        } catch (const zavik::RecordError& e) {
          const std::size_t r = std::min(e.record() - 1, n - 1);
          fail(textio::printable(name) + ", line " + std::to_string(block.line[r]) + ": " + e.reason(), e.status());
        }
      }
      std::string all;
      for (std::size_t r = 0; r < n; ++r) {
        std::string line = block.fields[r];
        auto put = [&](double v, int d) {
          line += sep;
          if (std::isnan(v)) line += "nan";
          else append_fixed(line, v, d);
        };
        if (w.qd) {
          put(res.qd_lat[r], digits);
          put(res.qd_lon[r], digits);
        }
        if (w.apex) {
          put(res.ma_lat[r], digits);
          put(res.qd_lon[r], digits);
          put(res.apex_height[r], c.precision);
        }
        if (w.mlt) put(res.mlt[r], digits);
        if (w.dipole) {
          put(res.mlat[r], digits);
          put(res.mlon[r], digits);
        }
        if (w.conjugate) {
          put(res.conj_lat[r], digits);
          put(res.conj_lon[r], digits);
        }
        if (w.sun)
          for (const auto* v : {&res.sun_dec, &res.sun_ra, &res.sun_ha, &res.sun_az, &res.sun_zen}) put((*v)[r], digits);
        if (w.map) {
          put(mapped.lat[r], digits);
          put(mapped.lon[r], digits);
        }
        if (w.base) {  // dimensionless, of order 1: three decimals more than nT values
          const int bd = std::min(17, c.precision + 3);
          for (int k = 0; k < 2; ++k) put(bv.f1[2 * r + k], bd);
          for (int k = 0; k < 2; ++k) put(bv.f2[2 * r + k], bd);
          put(bv.F[r], bd);
          for (const auto* v : {&bv.d1, &bv.d2, &bv.d3, &bv.e1, &bv.e2, &bv.e3})
            for (int k = 0; k < 3; ++k) put((*v)[3 * r + k], bd);
          put(bv.D[r], bd);
        }
        all += line + "\n";
      }
      out.write(all);
    }
  }
  if (header_due) out.write(header(c, w));
  out.commit();
  beyond.warn();
  return textio::finish_program();
}

}  // namespace cli
