// Satellite magnetic data in CDF, as ESA's Swarm products (MAGx_LR,
// MAGx_HR) and VirES extracts give them: Timestamp, Latitude and
// Longitude (geocentric degrees), Radius (m), B_NEC (nT, north, east and
// centre: the geocentric X, Y and Z) and F (nT), with Flags_B and Flags_F
// where the product has them; for fits, residuals and a model's values at
// the product's places and times.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zavik/formats/cdf/cdf.h"
#include "zavik/model/magnetospheric.h"
#include "zavik/model/spline_model.h"

namespace zavik {

// A file is a satellite magnetic product: Timestamp (a CDF time),
// Latitude, Longitude, Radius, and B_NEC (3 per record) or F.
bool is_satellite_product(const cdf::File& file);
// The same of a path (false for a file that is not a CDF).
bool is_satellite_product(const std::string& path);

// The flag value the products give to data that are not valid: a record
// whose Flags_B is 255 has no vector, whose Flags_F is 255 no intensity.
inline constexpr int kSatelliteInvalidFlag = 255;

struct SatelliteRecords {
  std::string path;
  std::vector<double> mjd;                      // MJD2000, UTC
  std::vector<double> lat_deg, lon_deg, radius_km;  // geocentric
  std::vector<double> n, e, c, f;               // nT; NaN where not given or flagged
  std::vector<long> record;                     // the record's number in the file (0-based)
  std::vector<std::string> spacecraft;          // per record where the product names it, else empty
  long flagged = 0;   // records left out for their flags (all their data not valid)
  long values_flagged = 0;  // of the records kept, vectors or intensities set to NaN by their flags
  bool has_vector = false, has_intensity = false;
  bool beyond_leap_seconds = false;  // TT2000 times past the table of leap seconds
  std::size_t size() const { return mjd.size(); }
};

// The records of a product. keep_flagged: data flagged not valid are kept
// as they are. Throws Error (kInput) naming the file for one that is not
// such a product or whose variables do not agree in their records, and for
// a place that is impossible (a radius not above 0, a latitude outside
// -90..90), naming its record.
SatelliteRecords read_satellite_records(const std::string& path, bool keep_flagged);

// A model's field at the records' places and times: north, east, centre
// (geocentric X, Y, Z) in nT, and F: the internal model's (when given)
// plus each magnetospheric model's, internal and external parts. threads:
// as run_on_workers. Throws Error for a record outside a model's span,
// naming it.
struct SatelliteField {
  std::vector<double> n, e, c, f;
};
SatelliteField satellite_field(const Model* model, const Evaluation& evaluation,
                               const std::vector<MagnetosphericModel>& magnetosphere, const SatelliteRecords& records,
                               int threads);

// "YYYY-MM-DDThh:mm:ss.sssZ" of an MJD2000 time, to the millisecond.
std::string satellite_time_text(double mjd);

}  // namespace zavik
