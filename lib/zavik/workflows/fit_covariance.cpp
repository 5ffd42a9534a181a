#include "zavik/workflows/fit_covariance.h"

#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zavik/core/bspline.h"
#include "zavik/core/error.h"
#include "zavik/synthesis/design.h"

namespace zavik {

namespace {

constexpr const char* kComponents[4] = {"X", "Y", "Z", "F"};

void nc(int status, const std::string& path, Error::Kind kind = Error::kInput) {
  if (status != NC_NOERR) throw Error(kind, path + ": " + nc_strerror(status), path);
}

void text_attribute(int id, int var, const char* name, const std::string& value, const std::string& path) {
  nc(nc_put_att_text(id, var, name, value.size(), value.c_str()), path, Error::kResource);
}

}  // namespace

double fit_error_scale(const FitResult& r) {
  double data = 0, misfit = 0;
  for (const FitComponent& c : r.components) {
    data += static_cast<double>(c.count);
    misfit += static_cast<double>(c.count) * c.weighted_rms * c.weighted_rms;
  }
  const double parameters = static_cast<double>(r.biases.size()) + static_cast<double>(r.model.ncoef() * r.model.nbasis());
  if (!(data > parameters))
    throw Error(Error::kInput, std::to_string(static_cast<long>(data)) + " data for " +
                                   std::to_string(static_cast<long>(parameters)) +
                                   " parameters leave no degree of freedom to scale the errors by");
  return misfit / (data - parameters);
}

CoefficientCovariance fit_covariance(const FitResult& r, const std::vector<std::string>& stations, double scale) {
  if (r.covariance_band.empty()) throw Error(Error::kInternal, "internal: a fit without its covariance band");
  CoefficientCovariance c;
  c.band = r.covariance_band;
  for (double& v : c.band) v *= scale;
  c.kd = r.covariance_kd;
  c.nbasis = r.model.nbasis();
  c.ncoef = r.model.ncoef();
  c.nmin = r.model.nmin;
  c.nmax = r.model.nmax;
  c.order = r.model.order;
  c.knots = r.model.knots;
  c.origin_mjd = r.model.origin_mjd;
  c.radius_km = r.model.radius_km;
  c.error_scale = scale;
  for (const FitBias& b : r.biases) {
    const std::string station =
        b.station >= 0 && static_cast<std::size_t>(b.station) < stations.size() ? stations[static_cast<std::size_t>(b.station)]
                                                                                 : std::to_string(b.station);
    c.bias_names.push_back(station + " " + kComponents[b.component & 3]);
    c.bias_values.push_back(b.value);
  }
  c.bias_covariance = r.bias_covariance;
  for (double& v : c.bias_covariance) v *= scale;
  return c;
}

void write_covariance_file(const std::string& path, const CoefficientCovariance& c) {
  const std::string temp = path + ".part" + std::to_string(::getpid());
  int id = -1;
  try {
    nc(nc_create(temp.c_str(), NC_CLOBBER | NC_NETCDF4, &id), path, Error::kResource);
    const std::size_t n = static_cast<std::size_t>(c.nbasis) * static_cast<std::size_t>(c.ncoef);
    int d_band, d_par, d_knot, d_bias = -1, d_bias2 = -1, d_name = -1;
    nc(nc_def_dim(id, "band", static_cast<std::size_t>(c.kd) + 1, &d_band), path);
    nc(nc_def_dim(id, "parameter", n, &d_par), path);
    nc(nc_def_dim(id, "knot", c.knots.size(), &d_knot), path);
    int v_band, v_deg, v_ord, v_kind, v_spline, v_knots, v_bias = -1, v_bcov = -1, v_bname = -1;
    nc(nc_def_var(id, "covariance_band", NC_DOUBLE, 2, std::array<int, 2>{d_band, d_par}.data(), &v_band), path);
    nc(nc_def_var_deflate(id, v_band, 1, 1, 4), path);
    for (auto [name, var] : {std::pair<const char*, int*>{"degree", &v_deg}, {"order", &v_ord}, {"coefficient", &v_kind},
                             {"spline", &v_spline}})
      nc(nc_def_var(id, name, NC_INT, 1, &d_par, var), path);
    nc(nc_def_var(id, "knots", NC_DOUBLE, 1, &d_knot, &v_knots), path);
    if (!c.bias_names.empty()) {
      std::size_t longest = 1;
      for (const auto& s : c.bias_names) longest = std::max(longest, s.size());
      nc(nc_def_dim(id, "bias", c.bias_names.size(), &d_bias), path);
      nc(nc_def_dim(id, "bias2", c.bias_names.size(), &d_bias2), path);
      nc(nc_def_dim(id, "name_length", longest, &d_name), path);
      nc(nc_def_var(id, "bias", NC_DOUBLE, 1, &d_bias, &v_bias), path);
      nc(nc_def_var(id, "bias_covariance", NC_DOUBLE, 2, std::array<int, 2>{d_bias, d_bias2}.data(), &v_bcov), path);
      nc(nc_def_var(id, "bias_name", NC_CHAR, 2, std::array<int, 2>{d_bias, d_name}.data(), &v_bname), path);
      text_attribute(id, v_bias, "units", "nT", path);
      text_attribute(id, v_bias, "long_name", "station bias", path);
      text_attribute(id, v_bcov, "units", "nT2", path);
      text_attribute(id, v_bcov, "long_name", "posterior covariance of the station biases", path);
      text_attribute(id, v_bname, "long_name", "station and component of each bias", path);
    }
    text_attribute(id, v_band, "units", "nT2", path);
    text_attribute(id, v_band, "long_name",
                   "posterior covariance of the Gauss coefficients' B-spline coefficients within the band, lower band "
                   "storage: C[j + d, j] = covariance_band[d, j]", path);
    text_attribute(id, v_deg, "long_name", "spherical harmonic degree n of each parameter", path);
    text_attribute(id, v_ord, "long_name", "spherical harmonic order m of each parameter", path);
    text_attribute(id, v_kind, "long_name", "the parameter's Gauss coefficient: 0 g (cosine), 1 h (sine)", path);
    const int flags[2] = {0, 1};
    nc(nc_put_att_int(id, v_kind, "flag_values", NC_INT, 2, flags), path);
    text_attribute(id, v_kind, "flag_meanings", "g h", path);
    text_attribute(id, v_spline, "long_name", "the parameter's B-spline (0-based)", path);
    text_attribute(id, v_knots, "units", "years of 365.25 days from origin_mjd2000", path);
    text_attribute(id, v_knots, "long_name", "knots of the B-splines in time", path);
    text_attribute(id, NC_GLOBAL, "Conventions", "CF-1.8", path);
    text_attribute(id, NC_GLOBAL, "title", "posterior covariance of a fitted geomagnetic field model", path);
    text_attribute(id, NC_GLOBAL, "source", "zavik fit", path);
    text_attribute(id, NC_GLOBAL, "comment",
                   "C = s^2 A^-1, A the normal matrix at the solution (final robust weights over sigma^2, "
                   "regularisation included): with regularisation the posterior of the regularised estimate when the "
                   "regularisation is read as a Gaussian prior, not including the bias it introduces",
                   path);
    for (auto [name, value] : {std::pair<const char*, int>{"nmin", c.nmin}, {"nmax", c.nmax}, {"spline_order", c.order},
                               {"nbasis", c.nbasis}, {"ncoef", c.ncoef}})
      nc(nc_put_att_int(id, NC_GLOBAL, name, NC_INT, 1, &value), path);
    for (auto [name, value] : {std::pair<const char*, double>{"origin_mjd2000", c.origin_mjd}, {"radius_km", c.radius_km},
                               {"error_scale", c.error_scale}})
      nc(nc_put_att_double(id, NC_GLOBAL, name, NC_DOUBLE, 1, &value), path);
    nc(nc_enddef(id), path);
    // As the variable's (band, parameter) rows: C[j + d, j] at [d][j].
    const std::size_t w = static_cast<std::size_t>(c.kd) + 1;
    std::vector<double> rows(c.band.size());
    for (std::size_t d = 0; d < w; ++d)
      for (std::size_t j = 0; j < n; ++j) rows[d * n + j] = c.band[j * w + d];
    nc(nc_put_var_double(id, v_band, rows.data()), path, Error::kResource);
    std::vector<int> degree(n), order(n), kind(n), spline(n);
    for (std::size_t p = 0; p < n; ++p) {
      const int q = static_cast<int>(p % static_cast<std::size_t>(c.ncoef));
      // The layout g(n,0), g(n,1), h(n,1), ... degree after degree from nmin.
      int at = q + Model::gauss_count(c.nmin - 1), deg = 1;
      while (at >= 2 * deg + 1) {
        at -= 2 * deg + 1;
        ++deg;
      }
      degree[p] = deg;
      order[p] = (at + 1) / 2;
      kind[p] = at > 0 && at % 2 == 0 ? 1 : 0;
      spline[p] = static_cast<int>(p / static_cast<std::size_t>(c.ncoef));
    }
    nc(nc_put_var_int(id, v_deg, degree.data()), path);
    nc(nc_put_var_int(id, v_ord, order.data()), path);
    nc(nc_put_var_int(id, v_kind, kind.data()), path);
    nc(nc_put_var_int(id, v_spline, spline.data()), path);
    nc(nc_put_var_double(id, v_knots, c.knots.data()), path);
    if (!c.bias_names.empty()) {
      nc(nc_put_var_double(id, v_bias, c.bias_values.data()), path);
      nc(nc_put_var_double(id, v_bcov, c.bias_covariance.data()), path);
      std::size_t longest = 1;
      for (const auto& s : c.bias_names) longest = std::max(longest, s.size());
      std::vector<char> names(c.bias_names.size() * longest, '\0');
      for (std::size_t b = 0; b < c.bias_names.size(); ++b) std::memcpy(&names[b * longest], c.bias_names[b].data(), c.bias_names[b].size());
      nc(nc_put_var_text(id, v_bname, names.data()), path);
    }
    nc(nc_close(id), path, Error::kResource);
    id = -1;
    if (std::rename(temp.c_str(), path.c_str()) != 0)
      throw Error(Error::kResource, path + ": cannot be written: " + std::strerror(errno), path);
  } catch (...) {
    if (id >= 0) nc_close(id);
    std::remove(temp.c_str());
    throw;
  }
}

CoefficientCovariance read_covariance_file(const std::string& path) {
  int id = -1;
  nc(nc_open(path.c_str(), NC_NOWRITE, &id), path);
  CoefficientCovariance c;
  try {
    auto int_att = [&](const char* name) {
      int v = 0;
      nc(nc_get_att_int(id, NC_GLOBAL, name, &v), path + " (" + name + ")");
      return v;
    };
    auto double_att = [&](const char* name) {
      double v = 0;
      nc(nc_get_att_double(id, NC_GLOBAL, name, &v), path + " (" + name + ")");
      return v;
    };
    c.nmin = int_att("nmin");
    c.nmax = int_att("nmax");
    c.order = int_att("spline_order");
    c.nbasis = int_att("nbasis");
    c.ncoef = int_att("ncoef");
    c.origin_mjd = double_att("origin_mjd2000");
    c.radius_km = double_att("radius_km");
    c.error_scale = double_att("error_scale");
    auto dim = [&](const char* name) {
      int d = 0;
      std::size_t len = 0;
      nc(nc_inq_dimid(id, name, &d), path + " (" + name + ")");
      nc(nc_inq_dimlen(id, d, &len), path);
      return len;
    };
    const std::size_t bands = dim("band"), n = dim("parameter"), knots = dim("knot");
    if (!(c.nmin >= 1 && c.nmax >= c.nmin && c.nmax <= 999 && c.order >= 1 && c.order <= 20) ||
        c.ncoef != Model::gauss_count(c.nmax) - Model::gauss_count(c.nmin - 1) ||
        n != static_cast<std::size_t>(c.nbasis) * static_cast<std::size_t>(c.ncoef) ||
        knots != static_cast<std::size_t>(c.nbasis + c.order) || bands == 0 || bands > n)
      throw Error(Error::kInput, path + ": not a covariance file of a model (its sizes disagree)", path);
    c.kd = static_cast<int>(bands) - 1;
    c.band.resize(bands * n);
    c.knots.resize(knots);
    int v = 0;
    nc(nc_inq_varid(id, "covariance_band", &v), path);
    std::vector<double> rows(c.band.size());
    nc(nc_get_var_double(id, v, rows.data()), path);
    for (std::size_t d = 0; d < bands; ++d)
      for (std::size_t j = 0; j < n; ++j) c.band[j * bands + d] = rows[d * n + j];
    nc(nc_inq_varid(id, "knots", &v), path);
    nc(nc_get_var_double(id, v, c.knots.data()), path);
  } catch (...) {
    nc_close(id);
    throw;
  }
  nc_close(id);
  return c;
}

void check_covariance_of(const CoefficientCovariance& c, const Model& m, const std::string& path) {
  // Knots as the model's file gives them back: decimal years to some 1e-12.
  bool same_knots = c.knots.size() == m.knots.size();
  for (std::size_t i = 0; same_knots && i < c.knots.size(); ++i)
    same_knots = std::fabs(c.knots[i] - m.knots[i]) <= 1e-9;
  if (c.nmin != m.nmin || c.nmax != m.nmax || c.order != m.order || !same_knots ||
      std::fabs(c.origin_mjd - m.origin_mjd) > 1e-6 || std::fabs(c.radius_km - m.radius_km) > 1e-9)
    throw Error(Error::kInput,
                path + ": the covariance of another model (degrees " + std::to_string(c.nmin) + "-" + std::to_string(c.nmax) +
                    ", order " + std::to_string(c.order) + ", " + std::to_string(c.knots.size()) + " knots; the model: " +
                    std::to_string(m.nmin) + "-" + std::to_string(m.nmax) + ", order " + std::to_string(m.order) + ", " +
                    std::to_string(m.knots.size()) + " knots)", path);
}

TimeCovariance covariance_at(const CoefficientCovariance& c, double mjd, int deriv) {
  const int k = c.order, nc = c.ncoef;
  const double t = (mjd - c.origin_mjd) / 365.25;
  const int left = find_interval(c.knots, k, t);
  std::vector<double> basis(static_cast<std::size_t>(k));
  basis_values(c.knots, k, left, t, deriv, basis.data());
  const int first = left - k + 1;
  TimeCovariance out;
  out.nmin = c.nmin;
  out.nmax = c.nmax;
  out.ncoef = nc;
  out.radius_km = c.radius_km;
  out.c.assign(static_cast<std::size_t>(nc) * static_cast<std::size_t>(nc), 0.0);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      const double w = basis[static_cast<std::size_t>(a)] * basis[static_cast<std::size_t>(b)];
      if (w == 0.0) continue;
      for (int q1 = 0; q1 < nc; ++q1)
        for (int q2 = 0; q2 < nc; ++q2) {
          long p1 = static_cast<long>(first + a) * nc + q1, p2 = static_cast<long>(first + b) * nc + q2;
          if (p1 < p2) std::swap(p1, p2);
          if (p1 - p2 > c.kd) continue;
          out.c[static_cast<std::size_t>(q1) * nc + q2] += w * c.band[static_cast<std::size_t>(p1 - p2 + p2 * (c.kd + 1))];
        }
    }
  return out;
}

void element_errors(const TimeCovariance& c, double radius_km, double colat_deg, double lon_deg, double cos_delta,
                    double sin_delta, double x, double y, double z, double out[7]) {
  const int nc = c.ncoef;
  std::vector<double> dx(static_cast<std::size_t>(nc)), dy(dx.size()), dz(dx.size());
  design_gauss(c.nmin, c.nmax, c.radius_km, radius_km, colat_deg, lon_deg, dx.data(), dy.data(), dz.data());
  // The rows in the place's frame.
  for (std::size_t q = 0; q < dx.size(); ++q) {
    const double xg = dx[q] * cos_delta + dz[q] * sin_delta;
    dz[q] = dz[q] * cos_delta - dx[q] * sin_delta;
    dx[q] = xg;
  }
  // The 3 x 3 covariance of X, Y, Z: G C G^T.
  const double* rows[3] = {dx.data(), dy.data(), dz.data()};
  double cov[3][3] = {};
  std::vector<double> tmp(static_cast<std::size_t>(nc));
  for (int r = 0; r < 3; ++r) {
    for (int q2 = 0; q2 < nc; ++q2) {
      double s = 0;
      for (int q1 = 0; q1 < nc; ++q1) s += rows[r][q1] * c.c[static_cast<std::size_t>(q1) * nc + q2];
      tmp[static_cast<std::size_t>(q2)] = s;
    }
    for (int r2 = 0; r2 < 3; ++r2) {
      double s = 0;
      for (int q2 = 0; q2 < nc; ++q2) s += tmp[static_cast<std::size_t>(q2)] * rows[r2][q2];
      cov[r][r2] = s;
    }
  }
  // Each element's gradient in X, Y, Z (first order).
  const double h = std::hypot(x, y), f = std::sqrt(x * x + y * y + z * z);
  const double deg = 180.0 / M_PI;
  const double grads[7][3] = {{1, 0, 0},
                              {0, 1, 0},
                              {0, 0, 1},
                              {x / h, y / h, 0},
                              {x / f, y / f, z / f},
                              {-y / (h * h) * deg, x / (h * h) * deg, 0},
                              {-z * x / (h * f * f) * deg, -z * y / (h * f * f) * deg, h / (f * f) * deg}};
  for (int e = 0; e < 7; ++e) {
    double v = 0;
    for (int r = 0; r < 3; ++r)
      for (int s2 = 0; s2 < 3; ++s2) v += grads[e][r] * cov[r][s2] * grads[e][s2];
    out[e] = std::sqrt(std::max(v, 0.0));
  }
}

void element_errors(const CoefficientCovariance& c, double mjd, double radius_km, double colat_deg, double lon_deg,
                    double cos_delta, double sin_delta, double x, double y, double z, double out[7]) {
  element_errors(covariance_at(c, mjd), radius_km, colat_deg, lon_deg, cos_delta, sin_delta, x, y, z, out);
}

std::vector<double> coefficient_variances(const CoefficientCovariance& c, double mjd, int deriv) {
  const int k = c.order;
  const double t = (mjd - c.origin_mjd) / 365.25;
  const int left = find_interval(c.knots, k, t);
  std::vector<double> basis(static_cast<std::size_t>(k));
  basis_values(c.knots, k, left, t, deriv, basis.data());
  const int first = left - k + 1;
  std::vector<double> out(static_cast<std::size_t>(c.ncoef), 0.0);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b)
      for (int q = 0; q < c.ncoef; ++q) {
        long p1 = static_cast<long>(first + a) * c.ncoef + q, p2 = static_cast<long>(first + b) * c.ncoef + q;
        if (p1 < p2) std::swap(p1, p2);
        if (p1 - p2 > c.kd) continue;
        out[static_cast<std::size_t>(q)] += basis[static_cast<std::size_t>(a)] * basis[static_cast<std::size_t>(b)] *
                                            c.band[static_cast<std::size_t>(p1 - p2 + p2 * (c.kd + 1))];
      }
  return out;
}

void wmm2025_errors(double h, double s[7]) {
  const double fixed[6] = {137.0, 89.0, 141.0, 133.0, 138.0, 0.0};
  for (int k = 0; k < 5; ++k) s[k] = fixed[k];
  s[5] = std::sqrt(0.26 * 0.26 + (5417.0 / h) * (5417.0 / h));
  s[6] = 0.20;
}

bool has_wmm2025_error_model(const Model& model) {
  return model.format == ModelFormat::kWmm && std::fabs(model.start_mjd() - 9132.0) < 1.0;  // 2025-01-01
}

}  // namespace zavik
