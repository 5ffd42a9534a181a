// Heights above mean sea level, as navigators' and the agencies'
// calculators take them, turned into heights above the WGS84 ellipsoid:
// h = H + N, with N the undulation of the EGM96 geoid, bilinear on its
// 15-minute grid (egm96_15.gtx, Debian's proj-data), read through PROJ's
// vertical grid shift.
#pragma once

#include <string>

namespace zavik {

// Why heights above mean sea level cannot be had here (PROJ finds no EGM96
// grid); empty when they can.
std::string geoid_problem();

// The undulation N (m) of the EGM96 geoid above the WGS84 ellipsoid at a
// geodetic latitude and longitude (degrees): +41.8 m at Niemegk, -15.4 m at
// Boulder. NaN where it has none (a latitude outside -90..90). Throws
// Error (kInput) with geoid_problem() when the grid is missing. Safe on
// any number of threads at once (each its own PROJ context).
double geoid_undulation_m(double lat_deg, double lon_deg);

}  // namespace zavik
