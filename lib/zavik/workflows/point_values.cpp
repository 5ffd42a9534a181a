#include "zavik/workflows/point_values.h"

#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/synthesis/elements.h"

namespace zavik {

PointEngines::PointEngines(const Model& model, int deriv, bool with_rates, int nmax, Extrapolation extrapolate,
                           std::vector<MagnetosphericModel> parts) {
  if (!parts.empty() && (deriv > 0 || with_rates))
    throw Error(Error::kInput, "a magnetospheric model (" + parts.front().source +
                                   ") gives the field, not its time derivatives or rates");
  if (!parts.empty()) magnetosphere = std::make_shared<const std::vector<MagnetosphericModel>>(std::move(parts));
  Evaluation field;
  field.deriv = deriv;
  field.nmax = nmax;
  field.extrapolate = extrapolate;
  main = std::make_shared<const PointEngine>(model, field);
  if (with_rates) {
    Evaluation rate = field;
    rate.deriv = 1;
    rates = std::make_shared<const PointEngine>(model, rate);
  }
}

PointValues::PointValues(PointEngines engines, bool geocentric, int deriv, int threads)
    : engines_(std::move(engines)), geocentric_(geocentric), deriv_(deriv), threads_(threads) {}

void PointValues::evaluate(const RecordBlock& b) {
  const std::size_t n = b.size();
  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  const GeocentricPoints at{{b.mjd.data(), n}, {b.radius.data(), n}, {b.colat.data(), n}, {b.lon.data(), n}};
  engines_.main->evaluate(at, {{x_.data(), n}, {y_.data(), n}, {z_.data(), n}},
                          {.threads = threads_, .first_index = 0});
  if (engines_.magnetosphere) {
    std::vector<double> x(n), y(n), z(n);
    for (const MagnetosphericModel& m : *engines_.magnetosphere) {
      try {
        magnetospheric_field(m, FieldSource::kBoth, at.mjd, at.radius_km, at.colat_deg, at.lon_deg, x, y, z);
      } catch (const PointError& e) {
        throw PointError(e.kind(), e.point() - 1, e.reason());  // numbered from 0, as the engine's
      }
      for (std::size_t i = 0; i < n; ++i) {
        x_[i] += x[i];
        y_[i] += y[i];
        z_[i] += z[i];
      }
    }
  }
  if (engines_.rates) {
    dx_.resize(n);
    dy_.resize(n);
    dz_.resize(n);
    engines_.rates->evaluate(at, {{dx_.data(), n}, {dy_.data(), n}, {dz_.data(), n}},
                             {.threads = threads_, .first_index = 0});
  }
}

int PointValues::values(const RecordBlock& b, std::size_t r, double* v) const {
  Geocentric g;
  g.cos_delta = b.cos_delta[r];
  g.sin_delta = b.sin_delta[r];
  double x = x_[r], y = y_[r], z = z_[r];
  if (!geocentric_) rotate_to_geodetic(g, x, z);
  if (deriv_ > 0) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    return 3;
  }
  column_values(0, x, y, z, v);
  if (!engines_.rates) return 7;
  double dx = dx_[r], dy = dy_[r], dz = dz_[r];
  if (!geocentric_) rotate_to_geodetic(g, dx, dz);
  const Elements d = element_rates(x, y, z, dx, dy, dz);
  const double rates[7] = {dx, dy, dz, d.h, d.f, d.d, d.i};
  for (int k = 0; k < 7; ++k) v[7 + k] = rates[k];
  return 14;
}

}  // namespace zavik
