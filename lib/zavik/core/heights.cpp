#include "zavik/core/heights.h"

#include "textio/reader.h"
#include "textio/writer.h"

namespace zavik {

const char* height_unit_name(HeightUnit unit) {
  switch (unit) {
    case HeightUnit::kM: return "m";
    case HeightUnit::kFt: return "ft";
    default: return "km";
  }
}

bool parse_height_unit(std::string_view text, HeightUnit& unit) {
  if (text == "km") unit = HeightUnit::kKm;
  else if (text == "m") unit = HeightUnit::kM;
  else if (text == "ft") unit = HeightUnit::kFt;
  else return false;
  return true;
}

double convert_height(double value, HeightUnit from, HeightUnit to) {
  if (from == to) return value;
  // Metres in one unit: 1000 for km, 1 for m, 0.3048 for ft. A ratio of
  // whole numbers is applied as one multiplication or division by it.
  if (from == HeightUnit::kKm && to == HeightUnit::kM) return value * 1000.0;
  if (from == HeightUnit::kM && to == HeightUnit::kKm) return value / 1000.0;
  if (from == HeightUnit::kFt && to == HeightUnit::kM) return value * 0.3048;
  if (from == HeightUnit::kM && to == HeightUnit::kFt) return value / 0.3048;
  if (from == HeightUnit::kFt) return value * 0.0003048;  // to km
  return value / 0.0003048;                               // km to ft
}

bool parse_height(std::string_view text, double& value, HeightUnit& unit, bool* stated) {
  HeightUnit in = unit;
  bool named = false;
  for (const char* suffix : {"km", "ft", "m"}) {
    const std::string_view s(suffix);
    // A number before the suffix: "1e3m" is a height, "m" alone is not.
    if (text.size() > s.size() && text.substr(text.size() - s.size()) == s) {
      parse_height_unit(s, in);
      text.remove_suffix(s.size());
      named = true;
      break;
    }
  }
  double v = 0;
  if (!textio::parse_real(text, v)) return false;
  value = v;
  unit = in;
  if (stated != nullptr) *stated = named;
  return true;
}

bool parse_height_km(std::string_view text, HeightUnit unit, double& km, bool* stated) {
  double v = 0;
  if (!parse_height(text, v, unit, stated)) return false;
  km = height_to_km(v, unit);
  return true;
}

std::string height_refusal(std::string_view text, HeightUnit unit, const char* what) {
  return textio::quoted(text) + " is not a " + what + " (a number, in " + height_unit_name(unit) +
         " unless it ends in km, m or ft)";
}

bool height_column(std::string_view name, std::string_view base, HeightUnit fallback, HeightUnit& unit, bool& named) {
  named = false;
  if (name == base) {
    unit = fallback;
    return true;
  }
  if (name.size() > base.size() + 1 && name.substr(0, base.size()) == base && name[base.size()] == '_' &&
      parse_height_unit(name.substr(base.size() + 1), unit)) {
    named = true;
    return true;
  }
  return false;
}

std::string height_unit_warning(double km) {
  std::string shown = textio::free_real(km);
  if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
  return "heights are km: " + shown + " km given; --height-unit m if metres were meant";
}

}  // namespace zavik
