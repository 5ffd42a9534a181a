#include "zavik/model/magnetospheric.h"

#include <algorithm>
#include <cmath>

#include "zavik/core/error.h"
#include "zavik/core/legendre.h"
#include "zavik/core/time_text.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_time.h"

namespace zavik {

namespace {

constexpr double kDeg = M_PI / 180.0;

// The series of one potential ("qs" or "gh"): t_<p>[_k], nm_<p>[_k], <p>[_k].
std::vector<CoefficientSeries> read_series(const cdf::File& f, const std::string& p) {
  std::vector<CoefficientSeries> out;
  for (const std::string suffix : {"", "_1", "_2", "_3"}) {
    const cdf::Variable* t = f.find("t_" + p + suffix);
    const cdf::Variable* nm = f.find("nm_" + p + suffix);
    const cdf::Variable* c = f.find(p + suffix);
    if (t == nullptr || nm == nullptr || c == nullptr) continue;
    CoefficientSeries s;
    if (!cdf::mjd2000_of(f.read(*t), s.mjd))
      throw Error(Error::kInput, f.name() + ": t_" + p + suffix + " is not a time variable", f.name());
    const std::vector<double> terms = f.read_doubles(*nm);
    if (terms.size() % 2 != 0 || terms.empty())
      throw Error(Error::kInput, f.name() + ": nm_" + p + suffix + " is not pairs of degree and order", f.name());
    for (std::size_t k = 0; k < terms.size(); k += 2) {
      const int n = static_cast<int>(terms[k]), m = static_cast<int>(terms[k + 1]);
      if (!(n >= 1 && n <= 10 && std::abs(m) <= n))
        throw Error(Error::kInput, f.name() + ": nm_" + p + suffix + " names degree " + std::to_string(n) + ", order " +
                                       std::to_string(m), f.name());
      s.n.push_back(n);
      s.m.push_back(m);
    }
    s.values = f.read_doubles(*c);
    if (s.values.size() != s.mjd.size() * s.n.size())
      throw Error(Error::kInput, f.name() + ": " + p + suffix + " holds " + std::to_string(s.values.size()) +
                                     " values, not a value of each of its " + std::to_string(s.n.size()) +
                                     " terms at each of its " + std::to_string(s.mjd.size()) + " times", f.name());
    for (std::size_t i = 1; i < s.mjd.size(); ++i)
      if (!(s.mjd[i] > s.mjd[i - 1]))
        throw Error(Error::kInput, f.name() + ": t_" + p + suffix + " does not increase at " + std::to_string(i + 1), f.name());
    if (s.mjd.empty() || std::isnan(s.mjd.front()))
      throw Error(Error::kInput, f.name() + ": t_" + p + suffix + " has no times", f.name());
    out.push_back(std::move(s));
  }
  return out;
}

// The coefficients of a series at a time, linear between its nodes, added
// into g (index n * (n + 1) + m: cosine terms at m >= 0, sine terms at -m).
bool add_at(const CoefficientSeries& s, double t, std::vector<double>& gh, int nmax) {
  if (!(t >= s.mjd.front() && t <= s.mjd.back())) return false;
  std::size_t i = static_cast<std::size_t>(std::upper_bound(s.mjd.begin(), s.mjd.end(), t) - s.mjd.begin());
  i = std::min(std::max<std::size_t>(i, 1), s.mjd.size() - 1);
  const std::size_t k = s.n.size();
  const double w = s.mjd.size() == 1 ? 0.0 : (t - s.mjd[i - 1]) / (s.mjd[i] - s.mjd[i - 1]);
  for (std::size_t j = 0; j < k; ++j) {
    const double a = s.values[(s.mjd.size() == 1 ? 0 : i - 1) * k + j], b = s.values[(s.mjd.size() == 1 ? 0 : i) * k + j];
    if (s.n[j] <= nmax) gh[static_cast<std::size_t>(s.n[j] * (s.n[j] + 1) + s.m[j])] += a + w * (b - a);
  }
  return true;
}

int max_degree(const std::vector<CoefficientSeries>& series) {
  int n = 0;
  for (const auto& s : series)
    for (int d : s.n) n = std::max(n, d);
  return n;
}

// B_r, B_theta, B_phi of a potential's coefficients to degree nmax at
// (r/a, phi) of its own frame, the Legendre functions of the place's
// co-latitude in that frame given (P/sin theta included, finite at the
// frame's poles), added into b.
void synthesise(const std::vector<double>& gh, int nmax, bool external, double rho, double phi, const Legendre& leg,
                double b[3]) {
  const double *p = leg.p(), *dp = leg.dp(), *ps = leg.ps();
  for (int n = 1; n <= nmax; ++n) {
    const double radial = external ? std::pow(rho, n - 1) : std::pow(1.0 / rho, n + 2);
    for (int m = 0; m <= n; ++m) {
      const double g = gh[static_cast<std::size_t>(n * (n + 1) + m)];
      const double h = m > 0 ? gh[static_cast<std::size_t>(n * (n + 1) - m)] : 0.0;
      const double cm = std::cos(m * phi), sm = std::sin(m * phi);
      const int k = legendre_index(n, m);
      const double term = g * cm + h * sm;
      b[0] += radial * (external ? -n : n + 1) * term * p[k];
      b[1] += -radial * term * dp[k];
      b[2] += radial * m * (g * sm - h * cm) * ps[k];
    }
  }
}

}  // namespace

double MagnetosphericModel::start_mjd() const {
  double t = -HUGE_VAL;
  for (const auto* list : {&external, &internal})
    for (const auto& s : *list) t = std::max(t, s.mjd.front());
  return t;
}

double MagnetosphericModel::end_mjd() const {
  double t = HUGE_VAL;
  for (const auto* list : {&external, &internal})
    for (const auto& s : *list) t = std::min(t, s.mjd.back());
  return t;
}

bool is_magnetospheric_file(const std::string& path) {
  try {
    const cdf::File f(path);
    return (f.find("t_qs") != nullptr || f.find("t_qs_1") != nullptr) &&
           (f.find("nm_qs") != nullptr || f.find("nm_qs_1") != nullptr);
  } catch (const Error&) {
    return false;
  }
}

MagnetosphericModel read_magnetospheric(const std::string& path) {
  const cdf::File f(path);
  MagnetosphericModel m;
  m.source = path;
  if (f.find("qs_sm") != nullptr || f.find("qs_geo") != nullptr)
    throw Error(Error::kInput,
                path + ": MMA_SHA_2F's field is its geographic and its solar-magnetic parts together; the "
                       "solar-magnetic part is not evaluated here, so the file is not read as a model", path);
  m.external = read_series(f, "qs");
  m.internal = read_series(f, "gh");
  if (m.external.empty()) throw Error(Error::kInput, path + ": no series of external coefficients (t_qs, nm_qs, qs)", path);
  if (!(m.start_mjd() <= m.end_mjd())) throw Error(Error::kInput, path + ": its series share no time", path);
  return m;
}

void magnetospheric_field(const MagnetosphericModel& model, FieldSource source, std::span<const double> mjd,
                          std::span<const double> radius_km, std::span<const double> colat_deg,
                          std::span<const double> lon_deg, std::span<double> x, std::span<double> y, std::span<double> z) {
  const std::size_t n = mjd.size();
  if (radius_km.size() != n || colat_deg.size() != n || lon_deg.size() != n || x.size() != n || y.size() != n || z.size() != n)
    throw Error(Error::kInternal, "internal: magnetospheric_field's spans differ in length");
  const int ne = max_degree(model.external), ni = max_degree(model.internal);
  // The dipole frame: R = Ry(-theta_b) Rz(-phi_b) takes geographic
  // Cartesian coordinates to the frame's.
  const double tb = model.pole_colat_deg * kDeg, pb = model.pole_lon_deg * kDeg;
  const double ct = std::cos(tb), st = std::sin(tb), cp = std::cos(pb), sp = std::sin(pb);
  const double R[3][3] = {{ct * cp, ct * sp, -st}, {-sp, cp, 0.0}, {st * cp, st * sp, ct}};
  Legendre leg(std::max(ne, ni));
  std::vector<double> qs, gh;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(radius_km[i] > 0.0 && std::isfinite(radius_km[i])) || !std::isfinite(colat_deg[i]) || !std::isfinite(lon_deg[i]))
      throw PointError(Error::kInput, i + 1, "no place (radius, co-latitude and longitude must be finite, the radius above 0)");
    qs.assign(static_cast<std::size_t>((ne + 1) * (ne + 1)), 0.0);
    gh.assign(static_cast<std::size_t>((ni + 1) * (ni + 1)), 0.0);
    bool inside = true;
    for (const auto& s : model.external) inside = add_at(s, mjd[i], qs, ne) && inside;
    for (const auto& s : model.internal) inside = add_at(s, mjd[i], gh, ni) && inside;
    if (!inside)
      throw PointError(Error::kSpan, i + 1, "the time " + date_text(mjd[i]) + " is outside the span of the model " +
                                                model.source + " (" + date_text(model.start_mjd()) + " to " +
                                                date_text(model.end_mjd()) + ")");
    const double th = colat_deg[i] * kDeg, ph = lon_deg[i] * kDeg;
    const double u[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
    double d[3];
    for (int r = 0; r < 3; ++r) d[r] = R[r][0] * u[0] + R[r][1] * u[1] + R[r][2] * u[2];
    const double thd = std::acos(std::clamp(d[2], -1.0, 1.0)), phd = std::atan2(d[1], d[0]);
    const double rho = radius_km[i] / model.radius_km;
    leg.compute(std::cos(thd), std::sin(thd));
    double b[3] = {0, 0, 0};  // B_r, B_theta, B_phi of the dipole frame
    if (source != FieldSource::kInternal) synthesise(qs, ne, true, rho, phd, leg, b);
    if (source != FieldSource::kExternal && ni > 0) synthesise(gh, ni, false, rho, phd, leg, b);
    // To Cartesian in the dipole frame, back to the geographic one, and
    // onto the place's geographic unit vectors.
    const double ctd = std::cos(thd), std_ = std::sin(thd), cpd = std::cos(phd), spd = std::sin(phd);
    const double bd[3] = {b[0] * std_ * cpd + b[1] * ctd * cpd - b[2] * spd, b[0] * std_ * spd + b[1] * ctd * spd + b[2] * cpd,
                          b[0] * ctd - b[1] * std_};
    double bg[3];
    for (int c = 0; c < 3; ++c) bg[c] = R[0][c] * bd[0] + R[1][c] * bd[1] + R[2][c] * bd[2];
    const double e_theta[3] = {std::cos(th) * std::cos(ph), std::cos(th) * std::sin(ph), -std::sin(th)};
    const double e_phi[3] = {-std::sin(ph), std::cos(ph), 0.0};
    const double br = bg[0] * u[0] + bg[1] * u[1] + bg[2] * u[2];
    const double bt = bg[0] * e_theta[0] + bg[1] * e_theta[1] + bg[2] * e_theta[2];
    const double bp = bg[0] * e_phi[0] + bg[1] * e_phi[1];
    x[i] = -bt;
    y[i] = bp;
    z[i] = -br;
  }
}

}  // namespace zavik
