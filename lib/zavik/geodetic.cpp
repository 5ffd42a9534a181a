#include "zavik/geodetic.h"

#include <cmath>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Math.hpp>

namespace zavik {

Geocentric geodetic_to_geocentric(double lat_deg, double lon_deg, double height_km) {
  double X, Y, Z;
  GeographicLib::Geocentric::WGS84().Forward(lat_deg, lon_deg, height_km * 1000.0, X, Y, Z);
  Geocentric g;
  const double p = std::hypot(X, Y);
  g.radius_km = std::hypot(p, Z) / 1000.0;
  const double lat_c = GeographicLib::Math::atan2d(Z, p);
  g.colat_deg = 90.0 - lat_c;
  g.lon_deg = lon_deg;
  GeographicLib::Math::sincosd(lat_deg - lat_c, g.sin_delta, g.cos_delta);
  return g;
}

}  // namespace zavik
