// zavik observatory filter: observatory products as IAGA-2002 files.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace cli {

struct ObservatoryFilterCommand {
  std::string to, from;  // second, minute, hour, day; tenth, second or minute (default: the files')
  double sample_centre = -0.5;
  std::string station_coords;  // LAT/LON/ELEV replacing the files'; empty: theirs
  std::string filter;          // a custom filter's JSON file
  bool rates = false;          // first differences (dB/dt)
  std::string channels, data_type;  // miniSEED: channels' components; the data type
  std::string format;          // iaga2002 or mseed (default: by the output's name)
  std::vector<std::string> files;
  std::string output;
};

struct ObservatoryConvertCommand {
  std::string input, output, format, station_coords, channels, data_type;
};

int run_observatory_filter(const ObservatoryFilterCommand& options);
int run_observatory_convert(const ObservatoryConvertCommand& options);

}  // namespace cli
