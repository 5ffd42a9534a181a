#include "zavik_30/forward.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "zavik_30/calendar.h"
#include "extract_slatec/dbspvn.h"
#include "zavik_30/ipow.h"
#include "zavik_30/legendre.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "zavik_30/rows.h"
#include "textio/stop.h"
#include "workers/workers.h"
#include "textio/writer.h"

namespace zavik_30 {

namespace {

[[noreturn]] void row_error(const char* reason) {
  textio::write_line(stdout, "ERROR in sub_zavik_30");
  if (reason != nullptr) textio::write_line(stdout, reason);
  textio::error_stop();
}

bool static_part_runs() { return yonlg == 'y' && iltg > ilg && idrvg == 0; }

// Whether the radial factors (a/r)^(n+2) of the blocks in use are finite at
// the top degree: a radius above 0 can still be so small that they overflow.
bool radial_factors_finite(double radius) {
  const int core_top = std::min(ilg, iltg);
  if (yoncg == 'y' && core_top >= 1 && !std::isfinite(ipow(3485.0 / radius, core_top + 2))) return false;
  const int static_top = std::min(iltg, ilcg);
  if (static_part_runs() && static_top >= ilg + 1 && !std::isfinite(ipow(6371.2 / radius, static_top + 2)))
    return false;
  return true;
}

// Model time of the position record after the checks that every evaluation
// makes, in this order: the epoch inside the open span of the knots, then a
// finite position with a radius above 0 at which the field is finite.
double checked_model_time(const double* position) {
  const double t = (position[3] - ryg) / 365.25;
  if (!(t > tkg[0] && t < tkg[nkg - 1])) row_error("date outside model time span");
  if (!std::isfinite(position[0])) row_error("co-latitude is not a finite number");
  if (!std::isfinite(position[1])) row_error("longitude is not a finite number");
  if (!(position[2] > 0.0 && std::isfinite(position[2])))
    row_error("radius is not a finite number above 0 km");
  if (!radial_factors_finite(position[2]))
    row_error("radius is too small: the field is not a finite number there");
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

// What depends on the epoch and the radius only.
struct Plan {
  int k = 0, nb = 0, j = 0, nmax = 0, nq = 0;
  std::vector<double> v;       // d-th derivatives of the k active basis functions
  std::vector<double> radial;  // radial[n] = (3485 / r)^(n+2)
};

// Per-longitude factors for order m: cm = cos(m lon), sm = sin(m lon),
// msm = m * sm and mcm = -m * cm (the leading products of the east rows).
// Each order's row is padded to a whole number of lane groups by repeating
// the last longitude, so that a group of lanes reads consecutive entries.
struct LonTable {
  int nlon = 0, stride = 0;
  std::vector<double> cm, sm, msm, mcm;  // index m * stride + l
};

LonTable make_lon_table(int nmax, int nlon, const double* lon, int lanes) {
  LonTable t;
  t.nlon = nlon;
  t.stride = (nlon + lanes - 1) / lanes * lanes;
  const std::size_t size = static_cast<std::size_t>(nmax + 1) * t.stride;
  t.cm.assign(size, 1.0);
  t.sm.assign(size, 0.0);
  t.msm.assign(size, 0.0);
  t.mcm.assign(size, 0.0);
  for (int m = 1; m <= nmax; ++m) {
    for (int l = 0; l < t.stride; ++l) {
      const double phi = std::fmod(lon[std::min(l, nlon - 1)], 360.0);  // one turn, as the design rows take it
      const std::size_t e = static_cast<std::size_t>(m) * t.stride + l;
      t.cm[e] = dcosd_vl(m * phi);
      t.sm[e] = dsind_vl(m * phi);
      t.msm[e] = m * t.sm[e];
      t.mcm[e] = -m * t.cm[e];
    }
  }
  return t;
}

// Four lanes of doubles; every operation on it is the IEEE operation of
// each lane on its own.
typedef double Vec4 __attribute__((vector_size(32)));


constexpr int kGridLanes = 8;

// Sums of the three components of kGridLanes points over the active entries,
// in increasing entry order: x = x + (F(q) * V(i)) * bc(entry). fx, fy, fz
// hold the factors of each lane, kGridLanes values per Gauss coefficient.
__attribute__((target_clones("avx2", "default")))
void accumulate8(int nq, int k, int nb, int j, const double* v, const double* bc, const double* fx,
                 const double* fy, const double* fz, double* out_x, double* out_y, double* out_z) {
  Vec4 x0 = {}, x1 = {}, y0 = {}, y1 = {}, z0 = {}, z1 = {};
  for (int q = 0; q < nq; ++q) {
    const double* b = bc + q * nb + (j - k);
    Vec4 gx0, gx1, gy0, gy1, gz0, gz1;
    std::memcpy(&gx0, fx + q * 8, sizeof gx0);
    std::memcpy(&gx1, fx + q * 8 + 4, sizeof gx1);
    std::memcpy(&gy0, fy + q * 8, sizeof gy0);
    std::memcpy(&gy1, fy + q * 8 + 4, sizeof gy1);
    std::memcpy(&gz0, fz + q * 8, sizeof gz0);
    std::memcpy(&gz1, fz + q * 8 + 4, sizeof gz1);
    for (int i = 0; i < k; ++i) {
      const double vi = v[i], bi = b[i];
      x0 = x0 + (gx0 * vi) * bi;
      x1 = x1 + (gx1 * vi) * bi;
      y0 = y0 + (gy0 * vi) * bi;
      y1 = y1 + (gy1 * vi) * bi;
      z0 = z0 + (gz0 * vi) * bi;
      z1 = z1 + (gz1 * vi) * bi;
    }
  }
  std::memcpy(out_x, &x0, sizeof x0);
  std::memcpy(out_x + 4, &x1, sizeof x1);
  std::memcpy(out_y, &y0, sizeof y0);
  std::memcpy(out_y + 4, &y1, sizeof y1);
  std::memcpy(out_z, &z0, sizeof z0);
  std::memcpy(out_z + 4, &z1, sizeof z1);
}

// The same for one point.
void accumulate1(int nq, int k, int nb, int j, const double* v, const double* bc, const double* fx,
                 const double* fy, const double* fz, double* out_x, double* out_y, double* out_z) {
  double x = 0.0, y = 0.0, z = 0.0;
  for (int q = 0; q < nq; ++q) {
    const double* b = bc + q * nb + (j - k);
    for (int i = 0; i < k; ++i) {
      x = x + (fx[q] * v[i]) * b[i];
      y = y + (fy[q] * v[i]) * b[i];
      z = z + (fz[q] * v[i]) * b[i];
    }
  }
  *out_x = x;
  *out_y = y;
  *out_z = z;
}

// What the factors of one circle of co-latitude take from it.
struct Colatitude {
  int nmax;
  std::size_t stride;                 // entries per order m
  const double *rd, *zp, *py;         // R * dP/dtheta, -(n+1) R P, and P (or its pole limit)
  const double* radial;               // R(n)
  bool pole;                          // sin(theta) is exactly 0
  double s;                           // sin(theta)
};

// Factors F(q) of the X, Y and Z rows of Lanes consecutive longitudes from
// l0, formed as the row routines form them: X rd * cos, rd * sin; Y
// ((m sin) * R * P) / s and ((-m cos) * R * P) / s; Z zp * cos, zp * sin.
template <int Lanes>
[[gnu::always_inline]] inline void factors_body(const Colatitude& c, const LonTable& lons, int l0, double* fx,
                                                double* fy, double* fz) {
  using Pack = std::conditional_t<Lanes % 4 == 0, Vec4, double>;
  constexpr int W = sizeof(Pack) / sizeof(double);
  auto load = [](Pack& v, const double* p) { std::memcpy(&v, p, sizeof v); };
  auto store = [](double* p, const Pack& v) { std::memcpy(p, &v, sizeof v); };
  for (int n = 1; n <= c.nmax; ++n) {
    const int q0 = gauss_number(n, 0, 'g') - 1;
    for (int l = 0; l < Lanes; ++l) {
      fx[q0 * Lanes + l] = c.rd[n];
      fy[q0 * Lanes + l] = 0.0;
      fz[q0 * Lanes + l] = c.zp[n];
    }
    const double rn = c.radial[n];
    for (int m = 1; m <= n; ++m) {
      const std::size_t e = m * c.stride + (n - m);
      const int qg = gauss_number(n, m, 'g') - 1, qh = qg + 1;
      const double rdnm = c.rd[e], zpnm = c.zp[e], pnm = c.py[e];
      const std::size_t lon0 = static_cast<std::size_t>(m) * lons.stride + l0;
      for (int l = 0; l < Lanes; l += W) {
        Pack cm, sm, msm, mcm;
        load(cm, &lons.cm[lon0 + l]);
        load(sm, &lons.sm[lon0 + l]);
        load(msm, &lons.msm[lon0 + l]);
        load(mcm, &lons.mcm[lon0 + l]);
        store(&fx[qg * Lanes + l], rdnm * cm);
        store(&fx[qh * Lanes + l], rdnm * sm);
        store(&fz[qg * Lanes + l], zpnm * cm);
        store(&fz[qh * Lanes + l], zpnm * sm);
        if (c.pole) {
          store(&fy[qg * Lanes + l], msm * rn * pnm);
          store(&fy[qh * Lanes + l], mcm * rn * pnm);
        } else {
          store(&fy[qg * Lanes + l], msm * rn * pnm / c.s);
          store(&fy[qh * Lanes + l], mcm * rn * pnm / c.s);
        }
      }
    }
  }
}

__attribute__((target_clones("avx2", "default")))
void factors8(const Colatitude& c, const LonTable& lons, int l0, double* fx, double* fy, double* fz) {
  factors_body<kGridLanes>(c, lons, l0, fx, fy, fz);
}

Plan make_plan(double t, double radius) {
  Plan p;
  p.k = isog;
  p.nb = nkg - isog;
  p.j = knot_interval(t);
  p.nmax = std::max(0, std::min(ilg, iltg));  // iltg below 1: no degree, all sums 0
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

// Evaluates circles of co-latitude, Lanes points at a time (8 or 1).
template <int Lanes>
class CircleWorker {
 public:
  CircleWorker(const Plan& plan, const LonTable& lons, const double* bc)
      : plan_(plan), lons_(lons), bc_(bc), stride_(static_cast<std::size_t>(plan.nmax + 2)) {
    const std::size_t orders = static_cast<std::size_t>(plan.nmax + 1);
    p_.assign(orders * stride_, 0.0);
    d_.assign(orders * stride_, 0.0);
    rd_.assign(orders * stride_, 0.0);
    zp_.assign(orders * stride_, 0.0);
    py_.assign(orders * stride_, 0.0);
    const std::size_t nf = static_cast<std::size_t>(std::max(plan.nq, 1)) * Lanes;
    fx_.assign(nf, 0.0);
    fy_.assign(nf, 0.0);
    fz_.assign(nf, 0.0);
  }

  // All longitudes of the table at one co-latitude, into x..f[0..nlon-1].
  void run(double colat, double* x, double* y, double* z, double* f) {
    if (plan_.nq > 0) colatitude_terms(colat);
    double bx[Lanes], by[Lanes], bz[Lanes];
    for (int l0 = 0; l0 < lons_.nlon; l0 += Lanes) {
      if (plan_.nq > 0) {
        const Colatitude terms{plan_.nmax, stride_, rd_.data(), zp_.data(),
                               (pole_ ? py_ : p_).data(), plan_.radial.data(), pole_, s_};
        if constexpr (Lanes == 8)
          factors8(terms, lons_, l0, fx_.data(), fy_.data(), fz_.data());
        else
          factors_body<1>(terms, lons_, l0, fx_.data(), fy_.data(), fz_.data());
        if constexpr (Lanes == 8)
          accumulate8(plan_.nq, plan_.k, plan_.nb, plan_.j, plan_.v.data(), bc_, fx_.data(), fy_.data(),
                      fz_.data(), bx, by, bz);
        else
          accumulate1(plan_.nq, plan_.k, plan_.nb, plan_.j, plan_.v.data(), bc_, fx_.data(), fy_.data(),
                      fz_.data(), bx, by, bz);
      } else {
        std::fill(bx, bx + Lanes, 0.0);
        std::fill(by, by + Lanes, 0.0);
        std::fill(bz, bz + Lanes, 0.0);
      }
      for (int l = 0; l < Lanes && l0 + l < lons_.nlon; ++l) {
        x[l0 + l] = bx[l];
        y[l0 + l] = by[l];
        z[l0 + l] = bz[l];
        f[l0 + l] = intensity(bx[l], by[l], bz[l]);
      }
    }
  }

 private:
  // Legendre functions and the co-latitude parts of the factors:
  // rd = R(n) * dP(n,m)/dtheta and zp = -(n+1) * R(n) * P(n,m), the leading
  // products of the north and down rows.
  void colatitude_terms(double colat) {
    const int nmax = plan_.nmax;
    const double s = dsind_vl(colat), c = dcosd_vl(colat);
    pole_ = s == 0.0;
    s_ = s;
    for (int m = 0; m <= nmax; ++m) {
      double* p = &p_[m * stride_];
      double* d = &d_[m * stride_];
      mklf_f(m, nmax, s, c, p);
      mkdlf_f(m, nmax, s, c, d);
      for (int n = std::max(1, m); n <= nmax; ++n) {
        rd_[m * stride_ + (n - m)] = plan_.radial[n] * d[n - m];
        zp_[m * stride_ + (n - m)] = -(n + 1) * plan_.radial[n] * p[n - m];
      }
    }
    if (pole_ && nmax >= 1) {
      // The east rows take P(n,m)/sin(theta) at its limit: P(n,1)/s for
      // order 1, 0 above.
      std::fill(py_.begin(), py_.end(), 0.0);
      pole_p1_over_s(nmax, c, &py_[1 * stride_]);
    }
  }

  const Plan& plan_;
  const LonTable& lons_;
  const double* bc_;
  const std::size_t stride_;
  bool pole_ = false;
  double s_ = 1.0;
  std::vector<double> p_, d_, rd_, zp_, py_;  // per order m, entry n - m
  std::vector<double> fx_, fy_, fz_;          // per Gauss coefficient, Lanes values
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
  if (ncolat == 1 && nlon == 1) {
    // One point: one lane.
    const LonTable lons = make_lon_table(plan.nmax, nlon, lon, 1);
    CircleWorker<1> worker(plan, lons, bc);
    worker.run(colat[0], x, y, z, f);
    return;
  }
  const LonTable lons = make_lon_table(plan.nmax, nlon, lon, kGridLanes);
  auto work = [&](int first, int step) {
    CircleWorker<kGridLanes> worker(plan, lons, bc);
    for (int i = first; i < ncolat; i += step) {
      const std::size_t e = static_cast<std::size_t>(i) * nlon;
      worker.run(colat[i], x + e, y + e, z + e, f + e);
    }
  };
  const int n = std::clamp(threads > 0 ? threads : worker_count(), 1, ncolat);
  run_on_workers(n, work);
}

void forward_zavik_30(int nk, double* bc, double colat, double lon, double radius, double epoch,
                      double& x, double& y, double& z, double& f) {
  forward_grid_zavik_30(nk, bc, 1, &colat, 1, &lon, radius, epoch, &x, &y, &z, &f, 1);
}

}  // namespace zavik_30
