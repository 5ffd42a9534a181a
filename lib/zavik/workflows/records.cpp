#include "zavik/workflows/records.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "textio/reader.h"
#include "textio/writer.h"
#include "workers/workers.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/geoid.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"

namespace zavik {

bool place_record(const RecordColumns& c, RecordBlock& b, std::size_t r, double lat, double lon, double h, std::string& why) {
  if (!(lat >= -90.0 && lat <= 90.0)) {
    why = "latitude " + textio::free_real(lat) + " out of range -90 to 90";
    return false;
  }
  if (!std::isfinite(lon)) {
    why = "longitude is not a finite number";
    return false;
  }
  b.lat[r] = lat;
  if (c.geocentric) {
    b.radius[r] = h;
    b.colat[r] = 90.0 - lat;
    b.lon[r] = lon;
    return true;
  }
  if (c.msl) {
    // Above mean sea level: the geoid's undulation there added, h = H + N.
    const double n = geoid_undulation_m(lat, lon);
    if (!std::isfinite(n)) {
      why = "no geoid undulation at latitude " + textio::free_real(lat) + ", longitude " + textio::free_real(lon);
      return false;
    }
    h += n / 1000.0;
  }
  why = geodetic_height_problem(lat, h);
  if (!why.empty()) return false;
  const Geocentric g = geodetic_to_geocentric(lat, lon, h);
  b.radius[r] = g.radius_km;
  b.colat[r] = g.colat_deg;
  b.lon[r] = g.lon_deg;
  b.cos_delta[r] = g.cos_delta;
  b.sin_delta[r] = g.sin_delta;
  return true;
}

bool split_record(std::string_view line, std::vector<std::string_view>& fields, std::string& why) {
  fields.clear();
  const bool semicolons = line.find(';') != std::string_view::npos;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
  auto separator = [&](char ch) { return semicolons ? ch == ';' : ch == ','; };
  std::size_t p = 0;
  const std::size_t n = line.size();
  bool after_separator = false;
  for (;;) {
    while (p < n && blank(line[p])) ++p;
    if (p >= n) {
      if (after_separator) fields.emplace_back();
      return true;
    }
    if (separator(line[p])) {
      if (after_separator || fields.empty()) fields.emplace_back();
      after_separator = true;
      ++p;
      continue;
    }
    if (line[p] == '"') {
      const std::size_t close = line.find('"', p + 1);
      if (close == std::string_view::npos) {
        why = "a quote opened and not closed";
        return false;
      }
      fields.push_back(line.substr(p + 1, close - p - 1));
      p = close + 1;
    } else {
      const std::size_t start = p;
      // Blanks separate fields unless semicolons do ("40 08 13" is no field then, but it is trimmed).
      // A quote inside a field is its own (52d04'12"N), not the start of another.
      while (p < n && !separator(line[p]) && !(blank(line[p]) && !semicolons)) ++p;
      std::string_view f = line.substr(start, p - start);
      while (!f.empty() && blank(f.back())) f.remove_suffix(1);
      fields.push_back(f);
    }
    after_separator = false;
  }
}

namespace {

// The part of the record a column name names: 0 time, 1 lat, 2 lon, 3 the
// height (its unit in unit, named set when the name gives it); -1 none.
int column_role(std::string name, bool geocentric, HeightUnit& unit, bool& named) {
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (name == "time" || name == "date" || name == "datetime" || name == "epoch") return 0;
  if (name == "lat" || name == "latitude") return 1;
  if (name == "lon" || name == "long" || name == "longitude" || name == "lng") return 2;
  const std::vector<std::string> bases =
      geocentric ? std::vector<std::string>{"radius", "r"} : std::vector<std::string>{"height", "alt", "altitude", "h"};
  for (const auto& base : bases)
    if (height_column(name, base, unit, unit, named)) return 3;
  return -1;
}

bool is_name(std::string_view f) {
  if (f.empty() || !std::isalpha(static_cast<unsigned char>(f[0]))) return false;
  for (char ch : f)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.' || ch == '(' ||
          ch == ')' || ch == '[' || ch == ']' || ch == ' '))
      return false;
  return true;
}

}  // namespace

bool take_header(const RecordColumns& c, const std::string& name, std::vector<std::string_view>& lines,
                 std::vector<long>& numbers, RecordLayout& layout, std::string& why) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = lines[i];
    const std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) s = s.substr(0, hash);
    if (s.find_first_not_of(" \t\r,;") == std::string_view::npos) continue;
    std::vector<std::string_view> f;
    if (!split_record(s, f, why)) return true;  // the record's own check says so
    double t = 0;
    std::string not_time;
    if (f.empty() || f[0] == "now" || parse_time(f[0], c.mjd2000, t, not_time)) return true;
    for (auto name : f)
      if (!is_name(name)) return true;
    RecordLayout named;
    named.named = true;
    named.fields = f.size();
    named.place = -1;
    int found[4] = {-1, -1, -1, -1};
    for (std::size_t k = 0; k < f.size(); ++k) {
      HeightUnit unit = c.height_unit;
      bool unit_named = false;
      const int role = column_role(std::string(f[k]), c.geocentric, unit, unit_named);
      if (role < 0) continue;
      if (found[role] >= 0) {
        why = "the line of column names names " + textio::quoted(f[static_cast<std::size_t>(found[role])]) + " and " +
              textio::quoted(f[k]) + ", one column twice";
        why = line_message(name, numbers[i], why);
        return false;
      }
      found[role] = static_cast<int>(k);
      if (role == 3) {
        named.unit = unit;
        named.unit_named = unit_named;
      }
    }
    const long at = numbers[i];
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(i));
    if (found[0] < 0 || found[1] < 0 || found[2] < 0) {
      why = "the line of column names names no " + std::string(found[0] < 0 ? "time" : found[1] < 0 ? "lat" : "lon") +
            " column (time or date, lat or latitude, lon or longitude)";
      why = line_message(name, at, why);
      return false;
    }
    if (c.geocentric && found[3] < 0) {
      why = line_message(name, at, "the line of column names names no radius column (radius or radius_km)");
      return false;
    }
    named.time = found[0];
    named.lat = found[1];
    named.lon = found[2];
    named.place = found[3];
    layout = named;
    return true;
  }
  return true;
}

void parse_block(const RecordColumns& c, const PointEngine& engine, const std::string& name,
                 const std::vector<std::string_view>& lines, const std::vector<long>& numbers, int threads,
                 RecordBlock& b, RecordFailure& failure, const RecordLayout& layout) {
  // Records: the lines that hold fields.
  std::vector<std::size_t> which;
  which.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = lines[i];
    const std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) s = s.substr(0, hash);
    if (s.find_first_not_of(" \t\r,;") != std::string_view::npos) which.push_back(i);
  }
  b.reset(which.size());
  const char sep = c.csv ? ',' : ' ';
  const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), (which.size() + 1023) / 1024));
  std::vector<RecordFailure> failures(static_cast<std::size_t>(std::max(parts, 1)));
  zavik_30::run_on_workers(std::max(parts, 1), [&](int w, int nw) {
    RecordFailure& f = failures[static_cast<std::size_t>(w)];
    const std::size_t from = which.size() * w / nw, to = which.size() * (w + 1) / nw;
    std::vector<std::string_view> all, fields;  // a record's, kept from one to the next
    for (std::size_t r = from; r < to; ++r) {
      const std::size_t i = which[r];
      std::string_view s = lines[i];
      const std::size_t hash = s.find('#');
      if (hash != std::string_view::npos) s = s.substr(0, hash);
      const long at = numbers[i];
      b.line[r] = at;
      auto bad = [&](const std::string& why, Error::Kind kind = Error::kInput) {
        f.note(at, kind, line_message(name, at, why));
      };
      std::string why;
      if (!split_record(s, all, why)) {
        bad(why);
        continue;
      }
      // TIME LAT LON [HEIGHT] by position, or where the names put them.
      fields.clear();
      if (layout.named) {
        // A height in the last column may be left out (0), as by position.
        const bool no_height = layout.place == static_cast<int>(layout.fields) - 1 && all.size() + 1 == layout.fields;
        if (all.size() != layout.fields && !no_height) {
          bad("expected " + std::to_string(layout.fields) + " fields as the line of column names has, found " +
              std::to_string(all.size()));
          continue;
        }
        for (int k : {layout.time, layout.lat, layout.lon, layout.place})
          if (k >= 0 && k < static_cast<int>(all.size())) fields.push_back(all[static_cast<std::size_t>(k)]);
      } else {
        fields = all;
      }
      // A geodetic height left out is 0 km (the surface of the ellipsoid);
      // a geocentric radius is always given.
      if (fields.size() != 4 && (fields.size() != 3 || c.geocentric)) {
        bad(std::string("expected ") + (c.geocentric ? "4 fields (time, latitude, longitude, radius)"
                                                     : "3 or 4 fields (time, latitude, longitude[, height])") +
            ", found " + std::to_string(fields.size()));
        continue;
      }
      bool ok = true;
      for (auto field : fields)
        if (field.empty()) ok = false;
      if (!ok) {
        bad("empty field");
        continue;
      }
      if (!parse_time(fields[0], c.mjd2000, b.mjd[r], why)) {
        bad(why);
        continue;
      }
      double v[3] = {0.0, 0.0, 0.0};
      if (!parse_angle(fields[1], true, v[0], why) || !parse_angle(fields[2], false, v[1], why)) {
        bad(why);
        continue;
      }
      const HeightUnit unit = layout.named && layout.place >= 0 ? layout.unit : c.height_unit;
      bool unit_named = layout.named && layout.unit_named;
      bool own_unit = false;
      if (fields.size() == 4 && !parse_height_km(fields[3], unit, v[2], &own_unit)) {
        bad(height_refusal(fields[3], unit, c.geocentric ? "radius" : "height"));
        continue;
      }
      unit_named = unit_named || own_unit;
      if (!unit_named && v[2] > kHeightUnitDoubtKm) f.doubt(at, v[2]);
      if (!place_record(c, b, r, v[0], v[1], v[2], why)) {
        bad(why);
        continue;
      }
      try {
        engine.check_point(b.mjd[r], b.radius[r], b.colat[r], b.lon[r], 0);
      } catch (const PointError& e) {
        bad(e.reason(), e.kind());
        continue;
      }
      // The record's fields as given, but "now" as the time it was and a
      // height left out as 0.
      std::string& text = b.fields[r];
      text.clear();
      if (fields[0] == "now") text += c.mjd2000 ? textio::free_real(b.mjd[r]) : date_text(b.mjd[r]);
      else text.append(fields[0]);
      for (std::size_t k = 1; k < 4; ++k) {
        text += sep;
        if (k < fields.size()) text.append(fields[k]);
        else text += '0';
      }
      // A height in a unit its column's name gave, other than the output's: with its unit.
      if (fields.size() == 4 && !own_unit && unit != c.height_unit) text += height_unit_name(unit);
    }
  });
  for (const auto& f : failures) {
    if (f.line >= 0) failure.note(f.line, f.kind, f.what);
    if (f.doubt_line >= 0) failure.doubt(f.doubt_line, f.doubt_km);
  }
}

}  // namespace zavik
