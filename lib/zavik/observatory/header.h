// The header of an observatory file, whatever its format: the station
// (name, code, geodetic place), the components and the interval; and a
// station's place as a user gives it.
#pragma once

#include <string>
#include <vector>

namespace zavik {

// A station's position given by the user for files that give none, or
// give it wrong: geodetic latitude, east longitude (degrees) and
// elevation (m).
struct StationCoords {
  bool given = false;
  double lat_deg = 0, lon_deg = 0, elevation_m = 0;
};

// "LAT/LON/ELEV" (degrees, degrees, metres) as a position; false, with why,
// for text of no such form or values out of range.
bool parse_station_coords(const std::string& text, StationCoords& out, std::string& why);

struct IagaHeader {
  std::string path;  // as diagnostics name it
  std::string format, source, station_name, iaga_code;
  // Geodetic; longitude east (0..360 in the format, -360..360 read); NaN
  // where the header does not give them (iaga_position_problem).
  double lat_deg = 0, lon_deg = 0, elevation_m = 0;
  bool code_from_columns = false;  // no IAGA CODE line: the code is the column names'

  std::string reported, orientation, sampling, interval_type, data_type;
  std::vector<std::string> comments;    // the comment lines' text, without '#' and the closing '|'
  std::vector<std::string> components;  // of the value columns, from the column line ("H", "D", ..., "NUL")
  double interval_s = 0;                // from the interval type (1-second .. 1-month); 0: not stated
  long column_line = 0;                 // the column line's number
  std::string network, location;        // miniSEED's (empty for other formats)
};

// The header's place replaced by the user's, where one is given.
inline void place_station(IagaHeader& header, const StationCoords& coords) {
  if (!coords.given) return;
  header.lat_deg = coords.lat_deg;
  header.lon_deg = coords.lon_deg;
  header.elevation_m = coords.elevation_m;
}

// The "Data Interval Type" of records a period apart: "1-second",
// "1-minute", "1-hour", "1-day", else the period ("0.1-second").
std::string interval_type_text(double period_s);

}  // namespace zavik
