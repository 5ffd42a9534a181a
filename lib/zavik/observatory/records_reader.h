// What every observatory file's reader gives: the header (station, place,
// components, interval) and the records in time order, a block at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "zavik/observatory/header.h"

namespace zavik {

class ObservatoryReader {
 public:
  virtual ~ObservatoryReader() = default;
  virtual const IagaHeader& header() const = 0;
  // The station's place replaced by the user's (when given).
  virtual void override_station(const StationCoords& coords) = 0;
  // Up to max records appended: MJD2000 time, the value columns (NaN
  // missing; D in degrees) and each record's number in its file (an
  // IAGA-2002 file's line). False when there were none left. Throws Error
  // (kInput) naming the file for a bad record.
  virtual bool read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values,
                    std::vector<long>& lines) = 0;
  // The file continues a station's records whose last time is mjd: its
  // records must follow it.
  virtual void follow(double mjd) = 0;
  virtual double last_time() const = 0;
};

}  // namespace zavik
