// Field lines of a model at an epoch, and the coordinates defined by them:
// apex height, modified-apex and quasi-dipole (QD) latitude and longitude
// (Richmond 1995, J. Geomag. Geoelectr. 47; VanZandt et al. 1972), the
// conjugate point of a place, the footpoint of a satellite's line, and QD
// coordinates back to a geodetic place.
//
// A line is traced along the unit field direction by the Dormand-Prince
// 5(4) pair with error control (relative 1e-10, absolute 1e-7 km per step),
// in geocentric Cartesian coordinates (km). Its apex is the point of
// greatest height above the WGS84 ellipsoid, where the rate of the line's
// geodetic height changes sign, found within a step by bisection (so that
// a point on the magnetic equator is its own apex, QD latitude 0). With
// R_E = 6371.009 km, h_A the apex's geodetic height and h the point's:
//   cos^2 lambda_q = (R_E + h) / (R_E + h_A),  QD latitude, of the sign of
//                   the point's magnetic hemisphere (north where the field
//                   points down, B_r < 0);
//   cos^2 lambda_m = (R_E + h_R) / (R_E + h_A),  modified-apex latitude at
//                   the reference height h_R (NaN for an apex below it);
//   apex longitude = QD longitude = the centred-dipole longitude of the apex.
// The tolerance gives QD latitudes to 1e-5 degrees (the tests assert it
// against the closed forms of a dipole).
#pragma once

#include <functional>
#include <vector>

#include "zavik/coords/dipole.h"
#include "zavik/model/spline_model.h"

namespace zavik {

inline constexpr double kApexEarthRadiusKm = 6371.009;  // R_E of the apex definitions

struct LineOptions {
  int nmax = -1;               // degree of the field traced (-1: the model's)
  double height_ref_km = 110;  // h_R of modified-apex latitudes
  // A line that reaches beyond this is open (the default: QD latitudes to
  // 89.4 degrees, whose apexes lie 10^4 Earth radii out).
  double max_radius_km = 1e4 * kApexEarthRadiusKm;
  int max_steps = 200000;
  // At a time outside the model's span: refused (kOff), or the model
  // continued as Extrapolation says.
  Extrapolation extrapolate = Extrapolation::kOff;
  // Called every 8 steps of a trace, when set: it may throw to stop the
  // work (a caller's deadline), and the throw goes out of the trace as it is.
  std::function<void()> checkpoint;
};

// The field of a model at one epoch, anywhere: its Gauss coefficients
// formed once.
class EpochField {
 public:
  EpochField(const Model& model, double mjd, const LineOptions& options = {});
  // B (nT) in geocentric Cartesian components at a geocentric point (km).
  Vec3 at(const Vec3& p) const;
  const CentredDipole& dipole() const { return dipole_; }
  double mjd() const { return mjd_; }

 private:
  std::vector<double> gauss_;
  int nmax_ = 0;
  double radius_km_ = 0, mjd_ = 0;
  CentredDipole dipole_;
};

struct ApexPoint {
  bool ok = false;          // false: the line is open or leaves the domain
  double apex_height_km = 0;  // h_A, above the ellipsoid
  double qd_lat_deg = 0, qd_lon_deg = 0;
  double ma_lat_deg = 0;    // modified apex at h_R (NaN below it)
  Vec3 apex{};              // the apex, geocentric Cartesian (km)
};

// A point given as geodetic latitude, longitude (degrees) and height above
// the ellipsoid (km), or (geocentric) as geocentric latitude, longitude
// and radius (km).
struct Place {
  double lat_deg = 0, lon_deg = 0, height_km = 0;
  bool geocentric = false;  // height_km is then the radius
};

// The point's geocentric Cartesian position (km), and its geodetic height
// (km), the h of the QD formula.
Vec3 place_position(const Place& place, double* height_for_qd = nullptr);

// The geodetic latitude, longitude (degrees) and height (km) of a
// geocentric Cartesian point (km).
void geodetic_of_point(const Vec3& p, double& lat_deg, double& lon_deg, double& height_km);

ApexPoint apex_of(const EpochField& field, const Place& place, const LineOptions& options = {});

// The field line through a place, from footpoint to footpoint at the given
// geodetic height (km; the place's own height by default), as geocentric
// Cartesian points; ok false for an open line.
struct FieldLine {
  bool ok = false;
  std::vector<Vec3> points;  // geocentric Cartesian (km), in the direction of B
};
FieldLine trace_field_line(const EpochField& field, const Place& place, double end_height_km,
                           const LineOptions& options = {});

// The conjugate point: where the place's field line comes back to a
// geodetic height (km) in the other hemisphere; geodetic latitude and
// longitude. ok false for an open line (never a wrong footpoint).
struct Footpoint {
  bool ok = false;
  double lat_deg = 0, lon_deg = 0, height_km = 0;
};
Footpoint conjugate_point(const EpochField& field, const Place& place, double height_km,
                          const LineOptions& options = {});

// The footpoint at a geodetic height (km; 110 for a satellite's ionospheric
// footpoint) of the line through a place, following the field down from
// it: to the hemisphere the field points into (north: along B where B
// points down there, as the line from a northern satellite descends).
Footpoint footpoint(const EpochField& field, const Place& place, double height_km, bool along_field,
                    const LineOptions& options = {});

// Field lines, and the coordinates traced along them, are defined from
// this geodetic height (km) up: the deepest ocean floor, some 11 km down;
// below it lie the crust and mantle, where the internal field's sources
// are and its field lines mean nothing.
inline constexpr double kLowestLineHeightKm = -11.0;

// The geodetic latitude and longitude at a geodetic height (km) whose QD
// latitude and longitude are the given ones: Newton's iteration on the
// forward mapping to 1e-7 degrees (a centimetre; a metre is 1e-5).
Footpoint geodetic_of_qd(const EpochField& field, double qd_lat_deg, double qd_lon_deg, double height_km,
                         const LineOptions& options = {});

// Magnetic local time (hours, 0 .. 24) of a magnetic (QD or apex)
// longitude at an MJD2000 day (UT), as the apex codes define it: 12 +
// (mlon - the centred-dipole longitude of the subsolar point) / 15.
double magnetic_local_time(const CentredDipole& dipole, double mjd, double mlon_deg);

}  // namespace zavik
