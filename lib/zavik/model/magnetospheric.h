// The magnetospheric field of Swarm's MMA_SHA_2C product and of CHAOS's
// magnetospheric part, read from their CDF files: time series of Gauss
// coefficients of the external (q, s) and the induced internal (g, h)
// potentials, of degrees 1 to 3, in the centred-dipole frame whose north
// pole the product fixes at 80.08 N, 287.78 E (IGRF-11 at 2010.0).
//
// The potentials, at radius r (km) from the centre, a = 6371.2 km, theta
// and phi the dipole frame's co-latitude and longitude, P Schmidt's
// semi-normalised Legendre functions:
//   external  V = a sum_n (r/a)^n     sum_m (q cos m phi + s sin m phi) P_n^m(cos theta)
//   internal  V = a sum_n (a/r)^(n+1) sum_m (g cos m phi + h sin m phi) P_n^m(cos theta)
// and B = -grad V. A place is turned into the dipole frame (about the
// geographic axis by the pole's longitude, then about the new y axis by
// its co-latitude), the field synthesised there and turned back. Each
// coefficient is linear in time between its series' nodes; times outside
// the nodes of every series are refused as any model's are.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace zavik {

// One series of coefficients: node times and, for each node, the values
// of the terms (n, m); m < 0 names the sine term of order -m.
struct CoefficientSeries {
  std::vector<double> mjd;  // MJD2000, increasing
  std::vector<int> n, m;
  std::vector<double> values;  // mjd.size() x n.size()
};

struct MagnetosphericModel {
  std::string source;  // the file
  double pole_colat_deg = 9.92, pole_lon_deg = 287.78;  // of the dipole frame
  double radius_km = 6371.2;
  std::vector<CoefficientSeries> external, internal;
  double start_mjd() const;  // where every series has nodes
  double end_mjd() const;
};

// The file is a CDF of magnetospheric coefficients (t_qs, nm_qs and qs
// variables, with or without a series suffix "_1", "_2").
bool is_magnetospheric_file(const std::string& path);

// Reads one. Throws Error (kInput) naming the file for one that is not
// such a file, whose series disagree with their terms, or whose times do
// not increase; and for MMA_SHA_2F (its solar-magnetic part, which this
// does not evaluate, is half of the model).
MagnetosphericModel read_magnetospheric(const std::string& path);

enum class FieldSource { kInternal, kExternal, kBoth };

// The field at geocentric points (MJD2000; radius km; co-latitude and
// longitude degrees): X (north), Y (east), Z (down), nT. Throws Error
// (kSpan) for a time outside the model's span and Error (kInput) for a
// radius not above 0, naming the point (1-based).
void magnetospheric_field(const MagnetosphericModel& model, FieldSource source, std::span<const double> mjd,
                          std::span<const double> radius_km, std::span<const double> colat_deg,
                          std::span<const double> lon_deg, std::span<double> x, std::span<double> y, std::span<double> z);

}  // namespace zavik
