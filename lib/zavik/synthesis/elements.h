// The elements of the field vector: their names, long names and units, in
// the one order every output uses (point records, grid files, Python), and
// their values and rates of change from X, Y, Z.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zavik {

// One element as the outputs name it.
struct ElementInfo {
  const char* name;       // "X"
  const char* long_name;  // "north component"
  bool angle;             // in degrees (D, I) rather than nT
};

// X (north), Y (east), Z (down), H, F, D = atan2(Y, X) (east positive),
// I = atan2(Z, H) (down positive): the order of every output.
inline constexpr std::array<ElementInfo, 7> kFieldElements = {{
    {"X", "north component", false},
    {"Y", "east component", false},
    {"Z", "downward component", false},
    {"H", "horizontal intensity", false},
    {"F", "total intensity", false},
    {"D", "declination (east positive)", true},
    {"I", "inclination (down positive)", true},
}};

// The unit of an element (nT or degrees), of its rate (nT/yr, deg/yr; rate
// true) or of its deriv-th time derivative (nT/yr^deriv, deriv > 1).
std::string element_units(const ElementInfo& element, int deriv = 0);

// The columns a grid of the field holds: the seven elements (deriv 0), or
// for the deriv-th time derivative X Y Z and F, the norm of the derivative
// vector, in nT/yr^deriv.
struct ElementColumn {
  std::string name, long_name, units;
};
std::vector<ElementColumn> element_columns(int deriv);

// Where a compass is unreliable, as the World Magnetic Model's report
// draws it: the blackout zone, H below 2000 nT, where compasses fail, and
// the caution zone, H below 6000 nT, where they may.
enum class CompassZone { kNone, kCaution, kBlackout };
inline constexpr double kBlackoutNt = 2000.0, kCautionNt = 6000.0;
inline CompassZone compass_zone(double h_nt) {
  return h_nt < kBlackoutNt ? CompassZone::kBlackout : h_nt < kCautionNt ? CompassZone::kCaution : CompassZone::kNone;
}
inline const char* compass_zone_name(CompassZone z) {
  return z == CompassZone::kBlackout ? "blackout" : z == CompassZone::kCaution ? "caution" : "none";
}

// The grid variation of polar navigation (degrees, in -180..180): the
// angle from grid north, along the Greenwich meridian's grid, to magnetic
// north: GV = D - lon north of 55 N, D + lon south of 55 S (geodetic
// latitude, east longitude); NaN between them, where grids are not flown.
inline double grid_variation(double d_deg, double lat_deg, double lon_deg) {
  if (!(lat_deg > 55.0 || lat_deg < -55.0)) return std::nan("");
  return std::remainder(lat_deg > 0 ? d_deg - lon_deg : d_deg + lon_deg, 360.0);
}

// H, F (nT), D and I (degrees).
struct Elements {
  double h, f, d, i;
};

// H, F, D, I from X, Y, Z. (Square roots of the sums of squares rather than
// hypot: field values are far from overflow, and hypot costs several times
// more; the Python package takes the same formulas, to the bit.)
inline Elements elements(double x, double y, double z) {
  constexpr double kDeg = 180.0 / 3.14159265358979323846;
  const double h2 = x * x + y * y, h = std::sqrt(h2);
  return {h, std::sqrt(h2 + z * z), std::atan2(y, x) * kDeg, std::atan2(z, h) * kDeg};
}

// Rates of H, F (nT/yr), D and I (deg/yr) from X, Y, Z and their rates:
// dH = (X dX + Y dY)/H, dF = (X dX + Y dY + Z dZ)/F, dD = (X dY - Y dX)/H^2,
// dI = (H dZ - Z dH)/F^2 (radians turned into degrees).
inline Elements element_rates(double x, double y, double z, double dx, double dy, double dz) {
  constexpr double kDeg = 180.0 / 3.14159265358979323846;
  const double h = std::sqrt(x * x + y * y), f = std::sqrt(x * x + y * y + z * z);
  const double dh = (x * dx + y * dy) / h;
  const double df = (x * dx + y * dy + z * dz) / f;
  return {dh, df, (x * dy - y * dx) / (h * h) * kDeg, (h * dz - z * dh) / (f * f) * kDeg};
}

// The values of element_columns(deriv) from X, Y, Z (or their deriv-th
// derivatives) into out[0 .. columns-1].
inline void column_values(int deriv, double x, double y, double z, double* out) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  if (deriv == 0) {
    const Elements e = elements(x, y, z);
    out[3] = e.h;
    out[4] = e.f;
    out[5] = e.d;
    out[6] = e.i;
  } else {
    out[3] = std::sqrt(x * x + y * y + z * z);
  }
}

}  // namespace zavik
