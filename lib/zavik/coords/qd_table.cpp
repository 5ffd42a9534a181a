#include "zavik/coords/qd_table.h"

#include <algorithm>
#include <cmath>

#include "workers/workers.h"
#include "zavik/coords/qd_cache.h"
#include "zavik/core/error.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;

void catmull_rom(double f, double w[4]) {
  const double f2 = f * f, f3 = f2 * f;
  w[0] = 0.5 * (-f3 + 2.0 * f2 - f);
  w[1] = 0.5 * (3.0 * f3 - 5.0 * f2 + 2.0);
  w[2] = 0.5 * (-3.0 * f3 + 4.0 * f2 + f);
  w[3] = 0.5 * (f3 - f2);
}

// Traces the nodes of several levels of one epoch at once, on the pool.
void trace_levels(const EpochField& field, std::vector<QdLevel*> levels, const LineOptions& lines, int threads) {
  if (levels.empty()) return;
  const std::size_t per = levels.front()->nodes(), total = per * levels.size();
  const int nlon = levels.front()->nlon;
  const int want = threads > 0 ? threads : zavik_30::worker_count();
  // Nodes dealt out in turn: the polar rows' long lines shared by all.
  zavik_30::run_on_workers(std::max(1, want), [&](int w, int count) {
    for (std::size_t k = static_cast<std::size_t>(w); k < total; k += static_cast<std::size_t>(count)) {
      QdLevel& level = *levels[k / per];
      const std::size_t cell = k % per;
      Place p;
      p.lat_deg = level.lat0_deg + kQdTableStepDeg * static_cast<double>(cell / nlon);
      p.lon_deg = -180.0 + kQdTableStepDeg * static_cast<double>(cell % nlon);
      p.height_km = level.height_km;
      ApexPoint a;
      try {
        a = apex_of(field, p, lines);
      } catch (const Error&) {
        a.ok = false;
      }
      const double cl = std::cos(a.qd_lat_deg * kDeg);
      level.x[cell] = a.ok ? cl * std::cos(a.qd_lon_deg * kDeg) : std::nan("");
      level.y[cell] = a.ok ? cl * std::sin(a.qd_lon_deg * kDeg) : std::nan("");
      level.z[cell] = a.ok ? std::sin(a.qd_lat_deg * kDeg) : std::nan("");
    }
  });
}

}  // namespace

QdLevel QdLevel::grid(double height_km, double lat_limit_deg) {
  QdLevel l;
  l.height_km = height_km;
  l.lat_limit_deg = lat_limit_deg;
  // Rows from below -limit to above +limit, with the stencil's row beyond;
  // or pole to pole, the stencil continued across a pole along the
  // opposite meridian.
  const int pole_rows = static_cast<int>(std::lround(90.0 / kQdTableStepDeg));
  const int rows_out = std::min(pole_rows, static_cast<int>(std::ceil(lat_limit_deg / kQdTableStepDeg)) + 2);
  l.lat0_deg = -kQdTableStepDeg * rows_out;
  l.nlat = 2 * rows_out + 1;
  l.nlon = static_cast<int>(std::lround(360.0 / kQdTableStepDeg));  // -180 .. 178: the longitudes wrap
  l.x.assign(l.nodes(), 0.0);
  l.y = l.z = l.x;
  return l;
}

QdLevel QdLevel::trace(const EpochField& field, double height_km, const LineOptions& lines, int threads,
                       double lat_limit_deg) {
  QdLevel l = grid(height_km, lat_limit_deg);
  trace_levels(field, {&l}, lines, threads);
  return l;
}

bool QdLevel::stencil(double lat, double lon, QdStencil& st) const {
  if (!(std::fabs(lat) <= lat_limit_deg)) return false;
  const double fi = (lat - lat0_deg) / kQdTableStepDeg;
  const int i = static_cast<int>(std::floor(fi));
  // Rows of the stencil inside the grid, or, on a grid from pole to pole,
  // across the pole (latitude -90 - d is -90 + d on the opposite meridian).
  const bool poles = lat0_deg == -90.0;
  if (!poles && (i < 1 || i + 2 > nlat - 1)) return false;
  if (i < 0 || i > nlat - 1) return false;
  double lonw = lon + 180.0;
  if (!(lonw >= 0.0 && lonw < 360.0)) {
    lonw = std::fmod(lonw, 360.0);
    if (lonw < 0.0) lonw += 360.0;
  }
  const double fj = lonw / kQdTableStepDeg;
  int j = static_cast<int>(std::floor(fj));
  if (j >= nlon) j = nlon - 1;  // lonw rounded up to 360 in its last bit
  double wi[4], wj[4];
  catmull_rom(fi - i, wi);
  catmull_rom(fj - j, wj);
  const double li[2] = {1.0 - (fi - i), fi - i}, lj[2] = {1.0 - (fj - j), fj - j};
  for (int p = -1; p < 3; ++p) {
    int r = i + p, shift = 0;
    if (r < 0) {
      r = -r;
      shift = nlon / 2;
    } else if (r > nlat - 1) {
      r = 2 * (nlat - 1) - r;
      shift = nlon / 2;
    }
    const std::size_t row = static_cast<std::size_t>(r) * static_cast<std::size_t>(nlon);
    for (int q = -1; q < 3; ++q) {
      const int k = 4 * (p + 1) + (q + 1);
      st.node[k] = row + static_cast<std::size_t>((j + q + shift + 2 * nlon) % nlon);
      st.cubic[k] = wi[p + 1] * wj[q + 1];
      st.linear[k] = p >= 0 && p <= 1 && q >= 0 && q <= 1 ? li[p] * lj[q] : 0.0;
    }
  }
  return true;
}

bool QdLevel::sum(const QdStencil& st, double v[3]) const {
  v[0] = v[1] = v[2] = 0.0;
  for (int k = 0; k < 16; ++k) {
    v[0] += st.cubic[k] * x[st.node[k]];
    v[1] += st.cubic[k] * y[st.node[k]];
    v[2] += st.cubic[k] * z[st.node[k]];
  }
  if (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) return true;
  // A stencil that reaches an open line (by a dip pole, QD latitude beyond
  // 89.4 degrees): the bilinear form of its inner cell, where that is closed.
  static constexpr int kInner[4] = {5, 6, 9, 10};
  v[0] = v[1] = v[2] = 0.0;
  for (int k : kInner) {
    v[0] += st.linear[k] * x[st.node[k]];
    v[1] += st.linear[k] * y[st.node[k]];
    v[2] += st.linear[k] * z[st.node[k]];
  }
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool qd_across(const QdLevel* const levels[3], double lat, double lon, double h, double& qd_lat, double& qd_lon) {
  const double h0 = levels[0]->height_km, step = levels[1]->height_km - h0;
  if (!(h >= h0 && h <= levels[1]->height_km)) return false;
  QdStencil st;
  if (!levels[0]->stencil(lat, lon, st)) return false;
  // Quadratic in height through the three levels (the place between the
  // first two): the error of the height's derivative, which the base
  // vectors take, goes as the level step squared.
  const double u = (h - h0) / step;
  const double w[3] = {0.5 * (u - 1.0) * (u - 2.0), -u * (u - 2.0), 0.5 * u * (u - 1.0)};
  double v[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) {
    double a[3];
    if (!levels[k]->sum(st, a)) return false;
    for (int c = 0; c < 3; ++c) v[c] += w[k] * a[c];
  }
  qd_lat = std::atan2(v[2], std::hypot(v[0], v[1])) / kDeg;
  // Beyond the QD latitude of the lines traced as closed (89.4 degrees):
  // no value.
  if (!(std::fabs(qd_lat) < 89.4)) return false;
  qd_lon = std::atan2(v[1], v[0]) / kDeg;
  return true;
}

QdTable::QdTable(const EpochField& field, double low_km, double high_km, const LineOptions& lines, int threads,
                 double lat_limit_deg) {
  const int first = QdTables::level_below(low_km), last = std::max(first, QdTables::level_below(high_km)) + 2;
  for (int k = first; k <= last; ++k) levels_.push_back(QdLevel::grid(k * kQdTableLevelKm, lat_limit_deg));
  std::vector<QdLevel*> all;
  for (auto& l : levels_) all.push_back(&l);
  trace_levels(field, all, lines, threads);
}

bool QdTable::lookup(double lat, double lon, double h, double& qd_lat, double& qd_lon) const {
  if (!(h >= levels_.front().height_km && h <= levels_[levels_.size() - 2].height_km)) return false;
  const std::size_t k = std::min(levels_.size() - 3,
                                 static_cast<std::size_t>((h - levels_.front().height_km) / kQdTableLevelKm));
  const QdLevel* const three[3] = {&levels_[k], &levels_[k + 1], &levels_[k + 2]};
  return qd_across(three, lat, lon, h, qd_lat, qd_lon);
}

QdTables::QdTables(const Model& model, const LineOptions& lines, int threads)
    : model_(model), lines_(lines), threads_(threads), key_(qd_tables_key(model, lines)) {}

long long QdTables::bucket_of(double mjd) {
  return static_cast<long long>(std::floor(mjd / (kQdTableBucketYears * kDaysPerYear)));
}

int QdTables::level_below(double height_km) {
  return static_cast<int>(std::floor(height_km / kQdTableLevelKm));
}

std::size_t QdTables::cost(long long bucket, int first, int last, std::size_t enough) const {
  std::size_t traces = 0;
  const std::size_t per = QdLevel::grid(0.0, kQdTableLatLimitDeg).nodes();
  for (int k = first; k <= last + 2 && traces <= enough; ++k)
    if (levels_.count({bucket, k}) == 0 && !qd_level_kept(key_, bucket, k)) traces += per;
  return traces;
}

void QdTables::prepare(long long bucket, int first, int last) {
  std::vector<int> missing;
  for (int k = first; k <= last + 2; ++k) {
    if (levels_.count({bucket, k}) != 0) continue;
    if (auto kept = kept_qd_level(key_, bucket, k)) levels_[{bucket, k}] = std::move(kept);
    else missing.push_back(k);
  }
  if (missing.empty()) return;
  // The bucket's middle; within the model's span unless the model is
  // continued beyond it.
  double at = (static_cast<double>(bucket) + 0.5) * kQdTableBucketYears * kDaysPerYear;
  if (!model_.timeless && lines_.extrapolate == Extrapolation::kOff)
    at = std::max(model_.start_mjd(), std::min(model_.end_mjd(), at));
  const EpochField field(model_, at, lines_);
  std::vector<QdLevel> built;
  built.reserve(missing.size());
  for (int k : missing) built.push_back(QdLevel::grid(k * kQdTableLevelKm, kQdTableLatLimitDeg));
  std::vector<QdLevel*> all;
  for (auto& l : built) all.push_back(&l);
  trace_levels(field, all, lines_, threads_);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    auto level = std::make_shared<const QdLevel>(std::move(built[i]));
    keep_qd_level(key_, bucket, missing[i], level);
    levels_[{bucket, missing[i]}] = std::move(level);
  }
}

const QdLevel* QdTables::level(long long bucket, int k) const {
  const auto it = levels_.find({bucket, k});
  return it == levels_.end() ? nullptr : it->second.get();
}

bool QdTables::lookup(long long bucket, double lat, double lon, double h, double& qd_lat, double& qd_lon) const {
  if (!(h >= kLowestLineHeightKm)) return false;
  const int k = level_below(h);
  const QdLevel* const three[3] = {level(bucket, k), level(bucket, k + 1), level(bucket, k + 2)};
  return three[0] != nullptr && three[1] != nullptr && three[2] != nullptr &&
         qd_across(three, lat, lon, h, qd_lat, qd_lon);
}

}  // namespace zavik
