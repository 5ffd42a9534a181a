// The radii of the field models, in km, and the rule for a radius too
// small for the field to be a finite number there.
#pragma once

namespace zavik {

// The radius of the Earth's core: the reference radius of the seed
// programs' coefficient files, and the surface of core-field maps.
inline constexpr double kCoreRadiusKm = 3485.0;

// The mean radius of the Earth: the reference radius of SHC files (IGRF,
// CHAOS) and the default sphere of grids and spectra.
inline constexpr double kEarthRadiusKm = 6371.2;

// The internal field's radial factors (a/r)^(n+2) for n = 0, 1, 2, ...,
// formed by repeated products from (a/r)^2, so that every engine, scalar
// or in vector lanes (T a lane type with operator*), forms the same bits:
//   RadialPowers<double> rn(a / r);   // rn.value(): (a/r)^2, degree 0
//   rn.next();                         // (a/r)^3, degree 1; and so on
template <class T>
class RadialPowers {
 public:
  explicit RadialPowers(T ratio) : ratio_(ratio), value_(ratio * ratio) {}
  T value() const { return value_; }  // (a/r)^(n+2) at the current degree n
  void next() { value_ = value_ * ratio_; }

 private:
  T ratio_, value_;
};

// (a/r)^(n+2) for n = 0 .. nmax into out[0 .. nmax], ratio = a/r.
inline void radial_factors(double ratio, int nmax, double* out) {
  RadialPowers<double> rn(ratio);
  for (int n = 0; n <= nmax; ++n, rn.next()) out[n] = rn.value();
}

// True when the radial factor (a/r)^(nmax+2) of the top degree at radius
// r_km (reference radius a_km) is so large that a field of 10^6 nT times
// it is not a finite number: the field there is refused, not evaluated.
bool radius_too_small(double a_km, int nmax, double r_km);

// The smallest radius (km) that radius_too_small accepts, 0 for nmax < 1.
double smallest_radius_km(double a_km, int nmax);

}  // namespace zavik
