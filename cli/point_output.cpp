#include "point_output.h"

#include <algorithm>
#include <cmath>

#include "textio/stop.h"
#include "workers/workers.h"
#include "zavik/synthesis/elements.h"

namespace cli {

std::string place_column(const Columns& c) {
  return std::string(c.geocentric ? "radius_" : c.msl ? "height_msl_" : "height_") + zavik::height_unit_name(c.height_unit);
}

std::string header_line(const Columns& c) {
  std::vector<std::string> names = {"time", "lat", "lon", place_column(c)};
  if (c.deriv > 0) {
    const std::string d = c.deriv == 1 ? std::string("d") : std::string("d").append(std::to_string(c.deriv));
    for (int e = 0; e < 3; ++e) names.push_back(d + zavik::kFieldElements[e].name);
  } else {
    for (const auto& e : zavik::kFieldElements) names.push_back(e.name);
    if (c.rates)
      for (const auto& e : zavik::kFieldElements) names.push_back(std::string("d") + e.name);
    if (!c.covariance.empty() || c.errors)
      for (const auto& e : zavik::kFieldElements) names.push_back(std::string("s") + e.name);
    if (!c.covariance.empty() && c.rates)
      for (const auto& e : zavik::kFieldElements) names.push_back(std::string("sd") + e.name);
    if (c.zones) names.push_back("zone");
    if (c.grid_variation) names.push_back("GV");
  }
  std::string line = c.csv ? "" : "#";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (c.csv)
      line += (i ? "," : "") + names[i];
    else
      line += " " + names[i];
  }
  return line + "\n";
}

ColumnEngines column_engines(const zavik::Model& model, const Columns& c, int nmax, zavik::Extrapolation extrapolate,
                             std::vector<zavik::MagnetosphericModel> magnetosphere) {
  try {
    return zavik::PointEngines(model, c.deriv, c.rates, nmax, extrapolate, std::move(magnetosphere));
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
}

Evaluator::Evaluator(const Common& common, const zavik::Model& model, const Columns& c,
                     std::vector<zavik::MagnetosphericModel> magnetosphere)
    : Evaluator(column_engines(model, c, common.nmax,
                              c.extrapolate ? zavik::Extrapolation::kLinear : zavik::Extrapolation::kOff,
                              std::move(magnetosphere)),
                c, worker_threads(common)) {
  if (!c.covariance.empty()) {
    if (common.nmax >= 0 && common.nmax < model.nmax)
      fail("--covariance: the covariance is of every degree of the model: give no --nmax with it", textio::kInputStatus);
    try {
      auto cov = std::make_shared<zavik::CoefficientCovariance>(zavik::read_covariance_file(c.covariance));
      zavik::check_covariance_of(*cov, model, c.covariance);
      covariance_ = std::move(cov);
    } catch (const zavik::Error& e) {
      fail("--covariance: " + std::string(e.what()), e.status());
    }
  }
  if (c.errors && !zavik::has_wmm2025_error_model(model))
    fail("--errors: the published error model is the WMM2025's (--model wmm2025); for a fitted model give its "
         "--covariance FILE.nc", textio::kInputStatus);
}

int Evaluator::errors(const Block& b, std::size_t r, const double* v, double* s) const {
  if (!covariance_) {
    zavik::wmm2025_errors(v[3], s);
    return 7;
  }
  const bool geocentric = columns_.geocentric;
  const double c = geocentric ? 1.0 : b.cos_delta[r], sn = geocentric ? 0.0 : b.sin_delta[r];
  zavik::element_errors(*covariance_, b.mjd[r], b.radius[r], b.colat[r], b.lon[r], c, sn, v[0], v[1], v[2], s);
  if (!columns_.rates) return 7;
  zavik::element_errors(zavik::covariance_at(*covariance_, b.mjd[r], 1), b.radius[r], b.colat[r], b.lon[r], c, sn, v[0],
                        v[1], v[2], s + 7);
  return 14;
}

Evaluator::Evaluator(ColumnEngines engines, const Columns& c, int threads)
    : columns_(c), threads_(threads), values_(std::move(engines), c.geocentric, c.deriv, threads) {}

void Evaluator::evaluate(const Block& b, const std::function<std::string(std::size_t)>& where) {
  try {
    values_.evaluate(b);
  } catch (const zavik::PointError& e) {
    fail(where(e.point()) + ": " + e.reason(), e.status());
  }
}

std::string Evaluator::run(const Block& b, const std::function<std::string(std::size_t)>& where) {
  const std::size_t n = b.size();
  evaluate(b, where);
  const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads_), (n + 1023) / 1024));
  std::vector<std::string> text(static_cast<std::size_t>(std::max(parts, 1)));
  std::vector<std::size_t> bad(text.size(), n);  // each part's first record with a value not finite
  zavik_30::run_on_workers(std::max(parts, 1), [&](int w, int nw) {
    const std::size_t from = n * w / nw, to = n * (w + 1) / nw;
    std::string& out = text[static_cast<std::size_t>(w)];
    out.reserve((to - from) * 128);
    for (std::size_t r = from; r < to; ++r)
      if (!format(b, r, out)) {
        bad[static_cast<std::size_t>(w)] = r;
        return;
      }
  });
  for (std::size_t r : bad)
    if (r < n)
      fail(where(r) + ": an element is not a finite number there (the field is too large, or a rate is "
                      "undefined where H = 0)",
           textio::kInputStatus);
  std::string all;
  for (auto& t : text) all += t;
  return all;
}

bool Evaluator::format(const Block& b, std::size_t r, std::string& out) const {
  const char sep = columns_.csv ? ',' : ' ';
  const int p = columns_.precision, pd = p >= 17 ? p : p + 2;
  out += b.fields[r];
  double v[14];
  const int count = values(b, r, v);
  bool finite = true;
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(v[k])) finite = false;
    out += sep;
    append_fixed(out, v[k], count > 3 && zavik::kFieldElements[k % 7].angle ? pd : p);
  }
  if (count >= 7 && (covariance_ || columns_.errors)) {
    double sd[14];
    const int n = errors(b, r, v, sd);
    for (int k = 0; k < n; ++k) {
      out += sep;
      append_fixed(out, sd[k], zavik::kFieldElements[k % 7].angle ? pd : p);
    }
  }
  if (count >= 7) {  // the elements: H is v[3], D v[5]
    const zavik::CompassZone zone = zavik::compass_zone(v[3]);
    if (zone == zavik::CompassZone::kCaution) ++zones_->caution;
    if (zone == zavik::CompassZone::kBlackout) ++zones_->blackout;
    if (columns_.zones) {
      out += sep;
      out += zavik::compass_zone_name(zone);
    }
    if (columns_.grid_variation) {
      out += sep;
      const double gv = zavik::grid_variation(v[5], b.lat[r], b.lon[r]);
      if (std::isnan(gv)) out += "nan";  // no grid is flown there
      else append_fixed(out, gv, pd);
    }
  }
  out += '\n';
  return finite;
}

void Evaluator::warn_zones() const {
  const long caution = zones_->caution, blackout = zones_->blackout;
  if (caution == 0 && blackout == 0) return;
  std::string parts;
  if (blackout > 0)
    parts += std::to_string(blackout) + " record" + (blackout == 1 ? "" : "s") + " in the blackout zone (H below 2000 nT)";
  if (caution > 0)
    parts += std::string(parts.empty() ? "" : " and ") + std::to_string(caution) + " record" + (caution == 1 ? "" : "s") +
             " in the caution zone (H below 6000 nT)";
  std::fprintf(stderr, "zavik: %s, where a compass is unreliable: D is no heading there\n", parts.c_str());
}

}  // namespace cli
