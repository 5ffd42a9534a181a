// The dipole coordinates of a model at an epoch: the centred dipole of its
// degree-1 coefficients (its poles, geomagnetic latitude and longitude, the
// rotation between the frames), the eccentric dipole's centre from degree
// 2, and the dip poles, where the field is vertical at the surface.
#pragma once

#include <array>

#include "zavik/model/spline_model.h"

namespace zavik {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // rows

struct CentredDipole {
  double g10 = 0, g11 = 0, h11 = 0;  // nT at the model's reference radius
  double b0 = 0;                     // sqrt(g10^2 + g11^2 + h11^2), nT
  // The geomagnetic north pole, where the dipole axis meets the sphere in
  // the northern hemisphere (for today's field, g10 < 0), geocentric
  // co-latitude and longitude (degrees); the south pole is its antipode.
  double pole_colat_deg = 0, pole_lon_deg = 0;
  // Geocentric Cartesian (x to 0 E, z to the north pole) to geomagnetic
  // Cartesian (z' to the geomagnetic north pole; x' in the meridian of the
  // geographic south pole, where geomagnetic longitude is 0): v' = R v.
  Mat3 rotation{};
};

// The centred dipole of a model at an MJD2000 day (Error for a time outside
// its span, or a model without degree 1).
CentredDipole centred_dipole(const Model& model, double mjd, Extrapolation extrapolate = Extrapolation::kOff);

// Geomagnetic latitude and longitude (degrees) of a geocentric direction
// given by its co-latitude and longitude (degrees).
void geomagnetic_coordinates(const CentredDipole& d, double colat_deg, double lon_deg, double& mlat_deg,
                             double& mlon_deg);

// The geographic co-latitude and longitude of a geomagnetic latitude and
// longitude: the inverse of geomagnetic_coordinates.
void geographic_of_geomagnetic(const CentredDipole& d, double mlat_deg, double mlon_deg, double& colat_deg,
                               double& lon_deg);

// The eccentric (offset) dipole: the centre that makes the degree-2 field
// that of the degree-1 dipole moved (Fraser-Smith 1987), as a geocentric
// Cartesian offset (km), and its distance.
struct EccentricDipole {
  Vec3 centre_km{};
  double distance_km = 0;
};
EccentricDipole eccentric_dipole(const Model& model, double mjd);

// The dip poles: where I = +90 (north) and -90 degrees at the surface of
// the WGS84 ellipsoid (height 0), found by Newton's iteration on the
// horizontal field to 1e-6 degrees from the centred dipole's poles.
struct DipPoles {
  double north_lat_deg = 0, north_lon_deg = 0, south_lat_deg = 0, south_lon_deg = 0;
};
DipPoles dip_poles(const Model& model, double mjd);

}  // namespace zavik
