#include "zavik/observatory/iaga2002.h"
#include "zavik/observatory/iaga2002_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"

namespace zavik {

using namespace iaga_text;

IagaLayout iaga_layout(const std::vector<std::string>& c) {
  IagaLayout l;
  for (int i = 0; i < static_cast<int>(c.size()); ++i) {
    const std::string& n = c[static_cast<std::size_t>(i)];
    int* slot = n == "X" ? &l.x : n == "Y" ? &l.y : n == "H" ? &l.h : n == "D" ? &l.d : n == "E" ? &l.e
              : n == "Z" ? &l.z : n == "F" ? &l.f : n == "G" ? &l.g : n == "I" ? &l.i : nullptr;
    if (slot != nullptr && *slot < 0) *slot = i;
  }
  l.horizontal = l.x >= 0 && l.y >= 0 ? IagaLayout::kXY
               : l.h >= 0 && l.d >= 0 ? IagaLayout::kHD
               : l.h >= 0 && l.e >= 0 ? IagaLayout::kHE
                                      : IagaLayout::kNone;
  l.relative_d = l.horizontal == IagaLayout::kHE;
  l.d_base_deg = l.relative_d ? std::nan("") : 0.0;
  l.geographic = l.horizontal != IagaLayout::kNone || l.has_z() || l.f >= 0 || l.h >= 0;
  // Any other component letters (U V W: a sensor frame) make the set not
  // geographic as a whole.
  for (const auto& n : c)
    if (n != "NUL" && n != "X" && n != "Y" && n != "H" && n != "D" && n != "E" && n != "Z" && n != "F" && n != "G" &&
        n != "I")
      l.geographic = false;
  return l;
}

IagaLayout iaga_frame(const std::vector<std::string>& components, const std::string& data_type,
                      const std::vector<std::string>& comments, double base_deg) {
  IagaLayout l = iaga_layout(components);
  const bool variation = starts_with_nocase(trim(data_type), "variation");
  l.relative_d = l.horizontal == IagaLayout::kHE || (l.horizontal == IagaLayout::kHD && variation);
  if (!l.relative_d) return l;
  l.d_base_deg = base_deg;
  for (const std::string& c : comments) {
    const std::string_view t = trim(c);
    if (!starts_with_nocase(t, "DECBAS")) continue;
    const std::vector<std::string_view> f = textio::split_fields(t.substr(6), false);
    double tenths = 0;
    if (!f.empty() && textio::parse_real(f[0], tenths) && std::isfinite(tenths) && std::fabs(tenths) <= 216000.0)
      l.d_base_deg = tenths / 600.0;  // tenths of minutes of arc east
    break;
  }
  return l;
}

IagaLayout iaga_frame(const IagaHeader& h, double base_deg) {
  return iaga_frame(h.components, h.data_type, h.comments, base_deg);
}

std::string iaga_baseline_problem(const IagaHeader& h, const IagaLayout& l) {
  if (!l.relative_d || !std::isnan(l.d_base_deg)) return "";
  return textio::printable(h.path) + ": its " + (l.horizontal == IagaLayout::kHE ? "E" : "D") +
         " is relative to a declination baseline that the file does not give (no DECBAS comment): X, Y and D "
         "need that baseline, H, Z and F do not";
}

std::string iaga_geographic_problem(const IagaHeader& h) {
  if (iaga_layout(h.components).geographic) return "";
  std::string set;
  for (const auto& c : h.components)
    if (c != "NUL") set += c;
  return textio::printable(h.path) + ": the components " + set + " (reported " + textio::quoted(h.reported) +
         (h.orientation.empty() ? "" : ", sensor orientation " + textio::quoted(h.orientation)) +
         ") are not geographic: X, Y, Z need XYZ, HDZ, HEZ or DHI";
}

bool parse_station_coords(const std::string& text, StationCoords& out, std::string& why) {
  const std::size_t a = text.find('/'), b = a == std::string::npos ? a : text.find('/', a + 1);
  double v[3];
  if (a == std::string::npos || b == std::string::npos || text.find('/', b + 1) != std::string::npos ||
      !textio::parse_real(text.substr(0, a), v[0]) || !textio::parse_real(text.substr(a + 1, b - a - 1), v[1]) ||
      !textio::parse_real(text.substr(b + 1), v[2])) {
    why = textio::quoted(text) + " is not LAT/LON/ELEV (degrees, degrees east, metres)";
    return false;
  }
  if (!(v[0] >= -90.0 && v[0] <= 90.0) || !(v[1] >= -360.0 && v[1] <= 360.0) || !(std::fabs(v[2]) <= 1e5)) {
    why = textio::quoted(text) + ": latitude in -90..90, longitude in -360..360 and elevation within 100 km needed";
    return false;
  }
  out.given = true;
  out.lat_deg = v[0];
  out.lon_deg = v[1];
  out.elevation_m = v[2];
  return true;
}


std::string iaga_position_problem(const IagaHeader& h) {
  std::string missing;
  for (const auto& [value, label] : {std::pair<double, const char*>{h.lat_deg, "Geodetic Latitude"},
                                     {h.lon_deg, "Geodetic Longitude"},
                                     {h.elevation_m, "Elevation"}})
    if (std::isnan(value)) missing += (missing.empty() ? "" : ", ") + std::string(label);
  if (missing.empty()) return "";
  return line_message(h.path, h.column_line,
                      "the header gives no " + missing + " of the station, which the model's field there needs "
                      "(the lines belong before this column line)");
}

IagaValues iaga_values(const IagaLayout& l, const double* v) {
  const double nan = std::nan("");
  IagaValues out{nan, nan, nan, nan, nan, nan};
  constexpr double kDeg = M_PI / 180.0;
  switch (l.horizontal) {
    case IagaLayout::kXY:
      out.x = v[l.x];
      out.y = v[l.y];
      out.h = std::hypot(out.x, out.y);
      out.d = std::atan2(out.y, out.x) / kDeg;
      break;
    case IagaLayout::kHD:
    case IagaLayout::kHE: {
      const bool he = l.horizontal == IagaLayout::kHE;
      out.h = he ? std::hypot(v[l.h], v[l.e]) : v[l.h];
      // D0 + D, or D0 + atan2(E, H) (D0 = 0 for an absolute D).
      const double d = he ? std::atan2(v[l.e], v[l.h]) / kDeg : v[l.d];
      const double base = l.relative_d ? l.d_base_deg : 0.0;
      if (!std::isnan(base)) {
        out.d = base + d;
        out.x = out.h * std::cos(out.d * kDeg);
        out.y = out.h * std::sin(out.d * kDeg);
      }
      break;
    }
    case IagaLayout::kNone:
      if (l.h >= 0) out.h = v[l.h];
      if (l.d >= 0) out.d = v[l.d];
      break;
  }
  if (l.z >= 0) out.z = v[l.z];
  else if (l.i >= 0 && l.h >= 0) out.z = out.h * std::tan(v[l.i] * kDeg);  // Z = H tan I
  if (l.f >= 0)
    out.f = v[l.f];
  else if (l.g >= 0)  // G = F(vector) - F(scalar)
    out.f = std::sqrt(out.x * out.x + out.y * out.y + out.z * out.z) - v[l.g];
  return out;
}

void IagaStations::add(const std::string& path, const IagaHeader& h) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    const std::pair<unsigned long, unsigned long> id{static_cast<unsigned long>(st.st_dev),
                                                     static_cast<unsigned long>(st.st_ino)};
    for (const auto& [seen, first] : files_)
      if (seen == id)
        refuse(textio::printable(path) + ": the same file as " + textio::printable(first) + ", given twice");
    files_.emplace_back(id, path);
  }
  // Coordinates compare as written (NaN where absent: equal to NaN here).
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (const auto& [code, seen] : stations_)
    if (code == h.iaga_code) {
      if (!same(seen.lat, h.lat_deg) || !same(seen.lon, h.lon_deg) || !same(seen.elevation, h.elevation_m))
        refuse(textio::printable(path) + ": the station " + textio::quoted(code) + " is at latitude " +
               textio::free_real(h.lat_deg) + ", longitude " + textio::free_real(h.lon_deg) + ", elevation " +
               textio::free_real(h.elevation_m) + " m here, but at " + textio::free_real(seen.lat) + ", " +
               textio::free_real(seen.lon) + ", " + textio::free_real(seen.elevation) + " m in " +
               textio::printable(seen.path) + ": one code, one place");
      return;
    }
  stations_.emplace_back(h.iaga_code, Seen{path, h.lat_deg, h.lon_deg, h.elevation_m});
}

}  // namespace zavik
