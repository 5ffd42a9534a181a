// Observatory data in ImagCDF, INTERMAGNET's CDF format (its technical
// manual's ImagCDF appendix, version 1.2): global attributes for the
// station and the data (FormatDescription "INTERMAGNET CDF Format",
// IagaCode, ElementsRecorded, PublicationLevel, Latitude, Longitude,
// Elevation, ...), one variable GeomagneticField<E> a recorded element E
// (X Y Z H D E V I F S G; nT, D and I in degrees; FILLVAL 99999.0 for a
// missing value), each with its sample times (DEPEND_0: a CDF_TIME_TT2000
// variable, GeomagneticVectorTimes and GeomagneticScalarTimes).
//
// Read as IAGA-2002 is: the header (code, name, place, the elements as
// components, S, the independent scalar intensity, read as F), and the
// records at the vector times, each scalar value at its own time among
// them. 88888.0, IAGA-2002's "not recorded", is read and written as such.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "zavik/observatory/header.h"
#include "zavik/observatory/products.h"
#include "zavik/observatory/records_reader.h"

namespace zavik {

// The file is a CDF whose FormatDescription names INTERMAGNET's format or
// that holds GeomagneticField variables.
bool is_imagcdf(const std::string& path);

class ImagCdfReader : public ObservatoryReader {
 public:
  // Reads the file whole (an ImagCDF file is a day or a month of one
  // station). Throws Error (kInput) naming the file and what is wrong.
  explicit ImagCdfReader(const std::string& path);
  const IagaHeader& header() const override { return header_; }
  void override_station(const StationCoords& coords) override;
  bool read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) override;
  void follow(double mjd) override { last_mjd_ = mjd; }
  double last_time() const override { return last_mjd_; }

 private:
  IagaHeader header_;
  ObservatorySeriesData data_;
  std::size_t next_ = 0;
  double last_mjd_ = -HUGE_VAL;
};

// A file's records as ImagCDF bytes: the header's station, the components
// as elements (NUL columns left out, F written as F), times as TT2000 to
// the microsecond, missing values 99999.0; PublicationLevel from the data
// type (variation 1, adjusted or provisional 2, quasi-definitive 3,
// definitive 4; read back as variation, adjusted, quasi-definitive and
// definitive),
// PublicationDate now, the header's comment lines as the entries of a
// global attribute "Comments" (read back as comments). compress: each
// variable by GZIP.
std::vector<unsigned char> imagcdf_bytes(const IagaHeader& header, const ObservatorySeriesData& data, bool compress = true);

}  // namespace zavik
