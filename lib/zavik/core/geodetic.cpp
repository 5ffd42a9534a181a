#include "zavik/core/geodetic.h"

#include <cmath>
#include <exception>

#include <GeographicLib/DMS.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Math.hpp>

#include "textio/reader.h"
#include "textio/writer.h"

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

std::string geodetic_height_problem(double lat_deg, double height_km) {
  if (!std::isfinite(height_km)) return "height is not a finite number";
  // The common case: the prime vertical radius of curvature is at least the
  // equatorial radius, so above -6335 km (within a(1 - e^2) = 6335.44 km of
  // the surface) both conditions below hold, and a height below 1e100 km
  // gives a finite position.
  if (height_km > -6335.0 && height_km < 1e100) return "";
  const std::string shown = textio::free_real(height_km);
  const GeographicLib::Geocentric& wgs84 = GeographicLib::Geocentric::WGS84();
  const double a = wgs84.EquatorialRadius() / 1000.0, f = wgs84.Flattening(), e2 = f * (2.0 - f);
  double s, c;
  GeographicLib::Math::sincosd(lat_deg, s, c);
  const double n = a / std::sqrt(1.0 - e2 * s * s);  // prime vertical radius of curvature, km
  if ((s != 0.0 && !(n * (1.0 - e2) + height_km > 0.0)) || (c != 0.0 && !(n + height_km > 0.0)))
    return "height " + shown + " km puts the point at or past the Earth's centre";
  if (!std::isfinite(geodetic_to_geocentric(lat_deg, 0.0, height_km).radius_km))
    return "height " + shown + " km is too large: the position is not a finite number";
  return "";
}

bool parse_angle(std::string_view text, bool latitude, double& degrees, std::string& why) {
  const char* what = latitude ? "latitude" : "longitude";
  if (textio::parse_real(text, degrees)) return true;  // the common case, exactly as read
  try {
    GeographicLib::DMS::flag kind = GeographicLib::DMS::NONE;
    degrees = GeographicLib::DMS::Decode(std::string(text), kind);
    if ((latitude && kind == GeographicLib::DMS::LONGITUDE) || (!latitude && kind == GeographicLib::DMS::LATITUDE)) {
      why = textio::quoted(text) + " has a hemisphere letter of a " + (latitude ? "longitude" : "latitude") +
            " (" + what + ")";
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // GeographicLib's own message names its parser, not the field.
    why = textio::quoted(text) + " is not an angle (" + what +
          ": decimal degrees, or degrees, minutes and seconds as 52d04'12\" or 52:04:12, with N S E W)";
    return false;
  }
}

}  // namespace zavik
