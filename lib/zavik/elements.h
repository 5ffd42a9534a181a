// The elements of the field vector and their rates of change.
#pragma once

#include <cmath>

namespace zavik {

// H, F (nT), declination D = atan2(Y, X) (east positive) and inclination
// I = atan2(Z, H) (down positive), in degrees.
struct Elements {
  double h, f, d, i;
};

// (sqrt of the sums of squares rather than hypot: field values are far from
// overflow, and hypot costs several times more.)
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

}  // namespace zavik
