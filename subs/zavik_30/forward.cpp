#include "forward.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "calendar.h"
#include "dbspvn.h"
#include "ipow.h"
#include "legendre.h"
#include "loader.h"
#include "model.h"
#include "rows.h"
#include "stop.h"
#include "writer.h"

namespace zavik_30 {

namespace {

[[noreturn]] void row_error(const char* reason) {
  textio::write_line(stdout, "ERROR in sub_zavik_30");
  if (reason != nullptr) textio::write_line(stdout, reason);
  textio::error_stop();
}

// Model time of the position record after the checks that every evaluation
// makes, in this order: the epoch inside the open span of the knots, then a
// finite position with a radius above 0.
double checked_model_time(const double* position) {
  const double t = (position[3] - ryg) / 365.25;
  if (!(t > tkg[0] && t < tkg[nkg - 1])) row_error("date outside model time span");
  if (!std::isfinite(position[0])) row_error("co-latitude is not a finite number");
  if (!std::isfinite(position[1])) row_error("longitude is not a finite number");
  if (!(position[2] > 0.0 && std::isfinite(position[2])))
    row_error("radius is not a finite number above 0 km");
  return t;
}

// Largest j from 2 to nkg-1 with tkg(j) <= t (1 when t < tkg(2)).
int knot_interval(double t) {
  if (t < tkg[1]) return 1;
  for (int i = 3; i <= nkg; ++i)
    if (t < tkg[i - 1]) return i - 1;
  return nkg - 1;
}

int static_first_entry() { return itg * ilg * (ilg + 2) + 1; }

bool static_part_runs() { return yonlg == 'y' && iltg > ilg && idrvg == 0; }

void load_once(int nk, double* bc) {
  if (yong == 'n') {
    load_coefs_zavik_30(nk, bc);
    yong = 'y';
  }
}

double dot(int nk, const double* row, const double* bc) {
  double sum = 0.0;
  for (int k = 0; k < nk; ++k) sum = sum + row[k] * bc[k];
  return sum;
}

double intensity(double x, double y, double z) { return std::sqrt((x * x + y * y) + z * z); }

}  // namespace

void sub_zavik_30(char mode, int component, int nk, const double* bc, const double* position,
                  double* row) {
  for (int k = 0; k < nk; ++k) row[k] = 0.0;
  const double t = checked_model_time(position);
  const int j = knot_interval(t);
  if (yoncg == 'y') {
    const int nmax = std::min(ilg, iltg);
    switch (component) {
      case 1: xsph_bcore_spl3(isog, nkg, tkg, j, idrvg, ryg, 1, nmax, position, row); break;
      case 2: ysph_bcore_spl3(isog, nkg, tkg, j, idrvg, ryg, 1, nmax, position, row); break;
      case 3: zsph_bcore_spl3(isog, nkg, tkg, j, idrvg, ryg, 1, nmax, position, row); break;
      default: row_error(nullptr);
    }
  }
  if (static_part_runs()) {
    const int nmin = ilg + 1, nmax = std::min(iltg, ilcg);
    double* slice = row + (static_first_entry() - 1);
    switch (component) {
      case 1: xsph_bi(ryg, nmin, nmax, 1, position, slice); break;
      case 2: ysph_bi(ryg, nmin, nmax, 1, position, slice); break;
      case 3: zsph_bi(ryg, nmin, nmax, 1, position, slice); break;
      default: row_error(nullptr);
    }
  }
  if (mode == 'f')
    for (int k = 0; k < nk; ++k) row[k] = row[k] * bc[k];
}

void forward_zavik_30_reference(int nk, double* bc, double colat, double lon, double radius,
                                double epoch, double& x, double& y, double& z, double& f) {
  std::vector<double> row(static_cast<std::size_t>(nk));
  load_once(nk, bc);
  double day = 0.0;
  dy2mjd(epoch, day);
  const double position[4] = {colat, lon, radius, day};
  sub_zavik_30('i', 1, nk, bc, position, row.data());
  x = dot(nk, row.data(), bc);
  sub_zavik_30('i', 2, nk, bc, position, row.data());
  y = dot(nk, row.data(), bc);
  sub_zavik_30('i', 3, nk, bc, position, row.data());
  z = dot(nk, row.data(), bc);
  f = intensity(x, y, z);
}

// ---------------------------------------------------------------------------
// Fast path.
//
// A design row of the time-dependent part has, for every Gauss coefficient q,
// the six entries F(q) * V(i) of the basis functions active at the epoch and
// zeros elsewhere, and each component is the sum of row * coefficient in
// increasing entry order from 0.0. The zero entries add +-0 to a sum that is
// never -0, which changes nothing, so the sum over the active entries alone,
// in the same order and with the same products (F(q) * V(i)) * bc, is the
// same double. F(q) is formed by the same operations, in the same order, as
// the row routines form it; what depends only on the epoch (V, the interval),
// the radius (the radial factors), the co-latitude (Legendre functions) or the
// longitude (cos and sin of m times it) is computed once and shared. Points
// are independent and are evaluated several at a time in vector lanes and on
// several threads; each lane performs its own point's sequence of operations.
// ---------------------------------------------------------------------------

namespace {

constexpr int kLanes = 8;

// What depends on the epoch and the radius only.
struct Plan {
  int k = 0, nb = 0, j = 0, nmax = 0, nq = 0;
  std::vector<double> v;       // d-th derivatives of the k active basis functions
  std::vector<double> radial;  // radial[n] = (3485 / r)^(n+2)
};

// Per-longitude factors: for order m, cm = cos(m lon), sm = sin(m lon),
// msm = m * sm and mcm = -m * cm (the leading products of the east rows).
struct LonTable {
  int nmax = 0, nlon = 0;
  std::vector<double> cm, sm, msm, mcm;  // index m * nlon + l
  double at(const std::vector<double>& t, int m, int l) const { return t[m * nlon + l]; }
};

// Accumulates the three components of kLanes points over the active entries,
// in increasing entry order. fx, fy, fz hold the factors F(q) of each lane,
// kLanes values per Gauss coefficient.
__attribute__((target_clones("avx2", "default")))
void accumulate(int nq, int k, int nb, int j, const double* v, const double* bc, const double* fx,
                const double* fy, const double* fz, double* out_x, double* out_y, double* out_z) {
  double x[kLanes] = {}, y[kLanes] = {}, z[kLanes] = {};
  for (int q = 0; q < nq; ++q) {
    const double* b = bc + q * nb + (j - k);
    const double* gx = fx + q * kLanes;
    const double* gy = fy + q * kLanes;
    const double* gz = fz + q * kLanes;
    for (int i = 0; i < k; ++i) {
      const double vi = v[i], bi = b[i];
      for (int l = 0; l < kLanes; ++l) {
        x[l] = x[l] + (gx[l] * vi) * bi;
        y[l] = y[l] + (gy[l] * vi) * bi;
        z[l] = z[l] + (gz[l] * vi) * bi;
      }
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    out_x[l] = x[l];
    out_y[l] = y[l];
    out_z[l] = z[l];
  }
}

Plan make_plan(double t, double radius) {
  Plan p;
  p.k = isog;
  p.nb = nkg - isog;
  p.j = knot_interval(t);
  p.nmax = std::min(ilg, iltg);
  p.nq = p.nmax >= 1 ? p.nmax * (p.nmax + 2) : 0;
  std::vector<double> table(static_cast<std::size_t>(p.k) * p.k);
  std::vector<double> work(static_cast<std::size_t>((p.k + 1) * (p.k + 2) / 2));
  const int columns = idrvg < p.k ? idrvg + 1 : p.k + 1;
  extract_slatec::dbspvd(tkg, p.k, columns, t, p.j, p.k, table.data(), work.data());
  if (idrvg < 0 || idrvg >= p.k) {
    // Reported by dbspvd; should the report return, the rows hold nothing.
    p.nq = 0;
    p.v.assign(static_cast<std::size_t>(p.k), 0.0);
  } else {
    p.v.assign(table.begin() + static_cast<std::ptrdiff_t>(idrvg) * p.k,
               table.begin() + static_cast<std::ptrdiff_t>(idrvg + 1) * p.k);
  }
  p.radial.assign(static_cast<std::size_t>(p.nmax + 1), 0.0);
  for (int n = 1; n <= p.nmax; ++n) p.radial[n] = ipow(3485.0 / radius, n + 2);
  return p;
}

LonTable make_lon_table(int nmax, int nlon, const double* lon) {
  LonTable t;
  t.nmax = nmax;
  t.nlon = nlon;
  const std::size_t size = static_cast<std::size_t>(nmax + 1) * nlon;
  t.cm.assign(size, 1.0);
  t.sm.assign(size, 0.0);
  t.msm.assign(size, 0.0);
  t.mcm.assign(size, 0.0);
  for (int m = 1; m <= nmax; ++m) {
    for (int l = 0; l < nlon; ++l) {
      const std::size_t e = static_cast<std::size_t>(m) * nlon + l;
      t.cm[e] = dcosd_vl(m * lon[l]);
      t.sm[e] = dsind_vl(m * lon[l]);
      t.msm[e] = m * t.sm[e];
      t.mcm[e] = -m * t.cm[e];
    }
  }
  return t;
}

// Evaluates one circle of co-latitude: every longitude of the table.
class CircleWorker {
 public:
  CircleWorker(const Plan& plan, const LonTable& lons, const double* bc)
      : plan_(plan), lons_(lons), bc_(bc) {
    const std::size_t stride = static_cast<std::size_t>(plan.nmax + 2);
    const std::size_t orders = static_cast<std::size_t>(plan.nmax + 1);
    p_.assign(orders * stride, 0.0);
    d_.assign(orders * stride, 0.0);
    rd_.assign(orders * stride, 0.0);
    zp_.assign(orders * stride, 0.0);
    const std::size_t nf = static_cast<std::size_t>(std::max(plan.nq, 1)) * kLanes;
    fx_.assign(nf, 0.0);
    fy_.assign(nf, 0.0);
    fz_.assign(nf, 0.0);
  }

  void run(double colat, double* x, double* y, double* z, double* f) {
    const int nmax = plan_.nmax;
    const std::size_t stride = static_cast<std::size_t>(nmax + 2);
    const double s = dsind_vl(colat), c = dcosd_vl(colat);
    pole_ = s == 0.0;
    s_ = s;
    for (int m = 0; m <= nmax; ++m) {
      double* p = &p_[m * stride];
      double* d = &d_[m * stride];
      mklf_f(m, nmax, s, c, p);
      mkdlf_f(m, nmax, s, c, d);
      for (int n = std::max(1, m); n <= nmax; ++n) {
        rd_[m * stride + (n - m)] = plan_.radial[n] * d[n - m];
        zp_[m * stride + (n - m)] = -(n + 1) * plan_.radial[n] * p[n - m];
      }
    }
    if (pole_ && nmax >= 1) {
      // The east rows take P(n,m)/sin(theta) at its limit; keep it apart.
      py_.assign(static_cast<std::size_t>(nmax + 1) * stride, 0.0);
      pole_p1_over_s(nmax, c, &py_[1 * stride]);
    }
    const int nlon = lons_.nlon;
    for (int l0 = 0; l0 < nlon; l0 += kLanes) {
      int lane_lon[kLanes];
      for (int l = 0; l < kLanes; ++l) lane_lon[l] = std::min(l0 + l, nlon - 1);
      factors(lane_lon);
      double bx[kLanes], by[kLanes], bz[kLanes];
      if (plan_.nq > 0) {
        accumulate(plan_.nq, plan_.k, plan_.nb, plan_.j, plan_.v.data(), bc_, fx_.data(), fy_.data(),
                   fz_.data(), bx, by, bz);
      } else {
        std::fill(bx, bx + kLanes, 0.0);
        std::fill(by, by + kLanes, 0.0);
        std::fill(bz, bz + kLanes, 0.0);
      }
      for (int l = 0; l < kLanes && l0 + l < nlon; ++l) {
        x[l0 + l] = bx[l];
        y[l0 + l] = by[l];
        z[l0 + l] = bz[l];
        f[l0 + l] = intensity(bx[l], by[l], bz[l]);
      }
    }
  }

 private:
  // Factors F(q) of the X, Y and Z rows for the lanes' longitudes, formed as
  // the row routines form them.
  void factors(const int* lane_lon) {
    const int nmax = plan_.nmax;
    const std::size_t stride = static_cast<std::size_t>(nmax + 2);
    for (int n = 1; n <= nmax; ++n) {
      const int q0 = gauss_number(n, 0, 'g') - 1;
      for (int l = 0; l < kLanes; ++l) {
        fx_[q0 * kLanes + l] = rd_[n];
        fy_[q0 * kLanes + l] = 0.0;
        fz_[q0 * kLanes + l] = zp_[n];
      }
      const double rn = plan_.radial[n];
      for (int m = 1; m <= n; ++m) {
        const std::size_t e = m * stride + (n - m);
        const int qg = gauss_number(n, m, 'g') - 1, qh = qg + 1;
        const double rdnm = rd_[e], zpnm = zp_[e];
        const double pnm = pole_ ? py_[e] : p_[e];
        double* xg = &fx_[qg * kLanes];
        double* xh = &fx_[qh * kLanes];
        double* yg = &fy_[qg * kLanes];
        double* yh = &fy_[qh * kLanes];
        double* zg = &fz_[qg * kLanes];
        double* zh = &fz_[qh * kLanes];
        for (int l = 0; l < kLanes; ++l) {
          const int li = lane_lon[l];
          const double cm = lons_.at(lons_.cm, m, li), sm = lons_.at(lons_.sm, m, li);
          xg[l] = rdnm * cm;
          xh[l] = rdnm * sm;
          zg[l] = zpnm * cm;
          zh[l] = zpnm * sm;
          if (pole_) {
            yg[l] = lons_.at(lons_.msm, m, li) * rn * pnm;
            yh[l] = lons_.at(lons_.mcm, m, li) * rn * pnm;
          } else {
            yg[l] = lons_.at(lons_.msm, m, li) * rn * pnm / s_;
            yh[l] = lons_.at(lons_.mcm, m, li) * rn * pnm / s_;
          }
        }
      }
    }
  }

  const Plan& plan_;
  const LonTable& lons_;
  const double* bc_;
  bool pole_ = false;
  double s_ = 1.0;
  std::vector<double> p_, d_, rd_, zp_, py_;  // per order m, entry n - m
  std::vector<double> fx_, fy_, fz_;
};

// Whether the fast path covers the configuration: the time-dependent part
// on and the static part writing nothing.
bool fast_path_applies() {
  const bool static_writes = static_part_runs() && std::min(iltg, ilcg) >= ilg + 1;
  return yoncg == 'y' && !static_writes;
}

}  // namespace

void forward_grid_zavik_30(int nk, double* bc, int ncolat, const double* colat, int nlon,
                           const double* lon, double radius, double epoch, double* x, double* y,
                           double* z, double* f, int threads) {
  if (ncolat <= 0 || nlon <= 0) return;
  load_once(nk, bc);
  double day = 0.0;
  dy2mjd(epoch, day);
  double t = 0.0;
  for (int i = 0; i < ncolat; ++i) {
    for (int l = 0; l < nlon; ++l) {
      const double position[4] = {colat[i], lon[l], radius, day};
      t = checked_model_time(position);
    }
  }
  if (!fast_path_applies()) {
    for (int i = 0; i < ncolat; ++i)
      for (int l = 0; l < nlon; ++l) {
        const std::size_t e = static_cast<std::size_t>(i) * nlon + l;
        forward_zavik_30_reference(nk, bc, colat[i], lon[l], radius, epoch, x[e], y[e], z[e], f[e]);
      }
    return;
  }
  const Plan plan = make_plan(t, radius);
  const LonTable lons = make_lon_table(plan.nmax, nlon, lon);

  auto work = [&](int first, int step) {
    CircleWorker worker(plan, lons, bc);
    for (int i = first; i < ncolat; i += step) {
      const std::size_t e = static_cast<std::size_t>(i) * nlon;
      worker.run(colat[i], x + e, y + e, z + e, f + e);
    }
  };
  int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  n = std::clamp(n, 1, ncolat);
  if (n == 1) {
    work(0, 1);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(n - 1));
  for (int w = 1; w < n; ++w) pool.emplace_back(work, w, n);
  work(0, n);
  for (auto& th : pool) th.join();
}

void forward_zavik_30(int nk, double* bc, double colat, double lon, double radius, double epoch,
                      double& x, double& y, double& z, double& f) {
  forward_grid_zavik_30(nk, bc, 1, &colat, 1, &lon, radius, epoch, &x, &y, &z, &f, 1);
}

}  // namespace zavik_30
