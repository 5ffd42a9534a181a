// Heights as users write them: kilometres by default, metres or feet when
// asked for or when the value carries its unit ("1682m", "5518ft",
// "1.682km"). The toolkit computes in km throughout; this is where a
// height of another unit becomes km.
#pragma once

#include <string>
#include <string_view>

namespace zavik {

enum class HeightUnit { kKm, kM, kFt };

// "km", "m" or "ft".
const char* height_unit_name(HeightUnit unit);

// The unit of a name ("km", "m", "ft"; lower case); false for any other.
bool parse_height_unit(std::string_view text, HeightUnit& unit);

// A length of one unit in another, by one correctly rounded operation
// (1 ft = 0.3048 m exactly, the international foot): 1682 m is 1.682 km
// and 1.682 km 1682 m, to the last bit.
double convert_height(double value, HeightUnit from, HeightUnit to);

// A length of the unit in km.
inline double height_to_km(double value, HeightUnit unit) { return convert_height(value, unit, HeightUnit::kKm); }

// A height or radius field: a real number, in unit unless it ends in a
// unit of its own (km, m or ft, lower case, no blank between): the number
// and the unit it is in. stated is set when the text named its unit. False
// for text of neither form (value and unit left alone).
bool parse_height(std::string_view text, double& value, HeightUnit& unit, bool* stated = nullptr);

// The same in km.
bool parse_height_km(std::string_view text, HeightUnit unit, double& km, bool* stated = nullptr);

// Why text is no height or radius (what: "height", "radius"): "'TEXT' is
// not a height (a number, in km unless it ends in km, m or ft)".
std::string height_refusal(std::string_view text, HeightUnit unit, const char* what);

// Whether a column's name names the heights (base "height") or radii
// ("radius"): the base itself, in fallback, or the base and a unit
// ("height_m"), in that unit (named set).
bool height_column(std::string_view name, std::string_view base, HeightUnit fallback, HeightUnit& unit, bool& named);

// Heights above this (km) are likelier metres than kilometres, when
// nothing said which they are.
inline constexpr double kHeightUnitDoubtKm = 1000.0;

// The one-line warning for such a height: "heights are km: 1682 km
// given; --height-unit m if metres were meant".
std::string height_unit_warning(double km);

}  // namespace zavik
