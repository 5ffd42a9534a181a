#include "zavik/fit/fit_data.h"

#include <cmath>
#include <string>

#include "workers/workers.h"
#include "zavik/core/bspline.h"
#include "zavik/core/error.h"
#include "zavik/synthesis/point_engine.h"

namespace zavik::fit_detail {

[[noreturn]] void refuse(const std::string& what) { throw Error(Error::kInput, what); }

Collected collect(const FitData& d, const Model& m) {
  const std::size_t nrec = d.size();
  for (const auto* v : {&d.radius_km, &d.colat_deg, &d.lon_deg, &d.x, &d.y, &d.z})
    if (v->size() != nrec) refuse("the records' columns differ in length");
  for (const auto* v : {&d.f, &d.sx, &d.sy, &d.sz, &d.sf})
    if (!v->empty() && v->size() != nrec) refuse("the records' columns differ in length");
  if ((!d.rate.empty() && d.rate.size() != nrec) || (!d.station.empty() && d.station.size() != nrec))
    refuse("the records' columns differ in length");
  if (d.cos_delta.size() != d.sin_delta.size() || (!d.cos_delta.empty() && d.cos_delta.size() != nrec))
    refuse("the records' columns differ in length");
  Collected c;
  c.interval.resize(nrec);
  const std::vector<double>* values[4] = {&d.x, &d.y, &d.z, &d.f};
  const std::vector<double>* sigmas[4] = {&d.sx, &d.sy, &d.sz, &d.sf};
  for (std::size_t r = 0; r < nrec; ++r) {
    const std::string where = "record " + std::to_string(r + 1) + ": ";
    const double t = d.mjd[r] / kDaysPerYear;
    if (!(t >= m.knots.front() && t <= m.knots.back())) refuse(where + "its time lies outside the knots");
    c.interval[r] = find_interval(m.knots, m.order, t);
    const bool rate = !d.rate.empty() && d.rate[r] != 0;
    const int station = d.station.empty() ? -1 : d.station[r];
    if (!(station >= -1 && station < d.stations())) refuse(where + "its station is not one of the stations");
    const bool vector = !std::isnan(d.x[r]) && !std::isnan(d.y[r]) && !std::isnan(d.z[r]);
    for (int k = 0; k < 4; ++k) {
      if (values[k]->empty() || (k == 3 && (rate || vector))) continue;
      const double v = (*values[k])[r];
      if (std::isnan(v)) continue;
      const double s = sigmas[k]->empty() ? 1.0 : (*sigmas[k])[r];
      if (!(s > 0.0 && std::isfinite(s) && std::isfinite(v)))
        refuse(where + "a value or standard deviation that is not a finite number (above 0)");
      c.datums.push_back({r, rate ? kFitDX + k : k, v, s});
      c.rates = c.rates || rate;
      c.scalars = c.scalars || k == 3;
    }
  }
  if (c.datums.empty()) refuse("no data to fit: the records hold no value of X, Y, Z or F (or of dX, dY, dZ)");
  return c;
}

Field state_field(const FitData& d, const FitState& s, bool rates, int threads) {
  const std::size_t n = d.size();
  Field f;
  f.x.resize(n);
  f.y.resize(n);
  f.z.resize(n);
  const PointEngine engine(s.model, Evaluation{});
  engine.evaluate({{d.mjd.data(), n}, {d.radius_km.data(), n}, {d.colat_deg.data(), n}, {d.lon_deg.data(), n}},
                  {{f.x.data(), n}, {f.y.data(), n}, {f.z.data(), n}}, {.threads = threads});
  if (rates) {
    f.dx.resize(n);
    f.dy.resize(n);
    f.dz.resize(n);
    Evaluation e;
    e.deriv = 1;
    const PointEngine sv(s.model, e);
    sv.evaluate({{d.mjd.data(), n}, {d.radius_km.data(), n}, {d.colat_deg.data(), n}, {d.lon_deg.data(), n}},
                {{f.dx.data(), n}, {f.dy.data(), n}, {f.dz.data(), n}}, {.threads = threads});
  }
  return f;
}

double bias_of(const FitData& d, const FitState& s, std::size_t r, int component) {
  if (component > kFitF || d.station.empty() || d.station[r] < 0 || s.bias.empty()) return 0.0;
  return s.bias[static_cast<std::size_t>(d.station[r]) * kBiasKinds + static_cast<std::size_t>(component)];
}

std::vector<double> model_values(const FitData& d, const Collected& c, const FitState& s, const Field& f) {
  std::vector<double> out(c.datums.size());
  for (std::size_t i = 0; i < c.datums.size(); ++i) {
    const std::size_t r = c.datums[i].record;
    const Frame fr = frame_of(d, r);
    double v = 0.0;
    switch (c.datums[i].component) {
      case kFitX: v = fr.c * f.x[r] + fr.s * f.z[r]; break;
      case kFitY: v = f.y[r]; break;
      case kFitZ: v = fr.c * f.z[r] - fr.s * f.x[r]; break;
      case kFitF: v = std::sqrt(f.x[r] * f.x[r] + f.y[r] * f.y[r] + f.z[r] * f.z[r]); break;
      case kFitDX: v = fr.c * f.dx[r] + fr.s * f.dz[r]; break;
      case kFitDY: v = f.dy[r]; break;
      default: v = fr.c * f.dz[r] - fr.s * f.dx[r]; break;
    }
    out[i] = v + bias_of(d, s, r, c.datums[i].component);
  }
  return out;
}

int thread_count(const FitOptions& o) { return o.threads > 0 ? o.threads : zavik_30::worker_count(); }

}  // namespace zavik::fit_detail
