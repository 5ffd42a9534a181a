#include "coefficients.h"

#include <cmath>
#include <vector>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {

// The model and its Gauss coefficients at the epoch, scaled to radius r by
// (a/r)^(n+2); nmax: the highest degree summed (the lowest is model.nmin).
std::vector<double> scaled_coefficients(const Common& common, const CoeffsOptions& o, double default_radius,
                                        zavik::Model& model, int& nmax) {
  model = load_or_fail(common);
  double mjd = 0;
  std::string why;
  if (!zavik::parse_time(o.epoch, o.mjd2000, mjd, why)) fail("--epoch: " + why, textio::kInputStatus);
  const double r = o.have_radius ? o.radius : default_radius > 0 ? default_radius : model.radius_km;
  if (!(r > 0.0 && std::isfinite(r))) fail("--radius: not a radius in km above 0", textio::kInputStatus);
  check_deriv(model, o.deriv);
  zavik::Evaluation opt;
  opt.deriv = o.deriv;
  opt.nmax = common.nmax;
  nmax = zavik::summed_degree(model, opt);
  std::vector<double> g(static_cast<std::size_t>(zavik::Model::gauss_count(nmax)));
  try {
    zavik::gauss_coefficients(model, mjd, opt, g.data());
  } catch (const zavik::Error& e) {
    fail("--epoch: " + std::string(e.what()), e.status());
  }
  if (zavik::radius_too_small(model.radius_km, nmax, r))
    fail("--radius: too small, the coefficients overflow", textio::kInputStatus);
  for (int n = 1; n <= nmax; ++n) {
    const double scale = std::pow(model.radius_km / r, n + 2);
    for (int j = 0; j < 2 * n + 1; ++j) {
      double& v = g[static_cast<std::size_t>(zavik::layout::index(n, j))];
      v *= scale;
      if (!std::isfinite(v))
        fail("--radius: the coefficients at " + textio::free_real(r) + " km are not finite numbers (they overflow)",
             textio::kInputStatus);
    }
  }
  return g;
}

}  // namespace

int run_coeffs(const Common& common, const CoeffsOptions& o) {
  zavik::Model model;
  int nmax = 0;
  const std::vector<double> g = scaled_coefficients(common, o, 0.0, model, nmax);
  std::string text;
  for (int n = model.nmin; n <= nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j) {
      text += textio::FreeLine()
                  .integer(n)
                  .integer(zavik::layout::signed_order(j))
                  .real(g[static_cast<std::size_t>(zavik::layout::index(n, j))])
                  .str() +
              "\n";
    }
  Output out(o.output);
  out.write(text);
  out.commit();
  return textio::finish_program();
}

int run_spectrum(const Common& common, const CoeffsOptions& o) {
  zavik::Model model;
  int nmax = 0;
  // R_n = (n+1) sum_m (g^2 + h^2) of the coefficients at r: (a/r)^(2n+4) in them.
  const std::vector<double> g = scaled_coefficients(common, o, zavik::kEarthRadiusKm, model, nmax);
  std::string text;
  for (int n = model.nmin; n <= nmax; ++n) {
    double sum = 0.0;
    for (int j = 0; j < 2 * n + 1; ++j) {
      const double v = g[static_cast<std::size_t>(zavik::layout::index(n, j))];
      sum += v * v;
    }
    if (!std::isfinite((n + 1) * sum))
      fail("the spectrum is not a finite number at degree " + std::to_string(n) + " (the model's values are too large)",
           textio::kInputStatus);
    text += textio::FreeLine().integer(n).real((n + 1) * sum).str() + "\n";
  }
  Output out(o.output);
  out.write(text);
  out.commit();
  return textio::finish_program();
}

int run_info(const Common& common) {
  std::string path;
  const zavik::Model model = load_or_fail(common, &path);
  std::string text;
  if (path != model.source) text += "model: " + textio::printable(path) + "\n";
  text += "model file: " + textio::printable(model.source) + "\n";
  text += "format: " + std::string(model.format == zavik::ModelFormat::kCof   ? "cof (coefficient file of coefsnap, pointfield, fieldmap)"
                                   : model.format == zavik::ModelFormat::kWmm ? "WMM coefficient file (an epoch and its secular variation)"
                                                                              : "SHC") + "\n";
  text += "degrees: " + std::to_string(model.nmin) + " to " + std::to_string(model.nmax) + "\n";
  text += "spline order: " + std::to_string(model.order) + "\n";
  text += "knots: " + std::to_string(model.knots.size()) + "\n";
  if (model.timeless) {
    text += "time span: none (constant in time)\n";
  } else {
    const double a = model.start_mjd(), b = model.end_mjd();
    // Calendar decimal years and dates, each rounded inward so that it
    // reads back inside the span; an SHC file's own 365.25-day years
    // (CHAOS's) are named as such, as written in it.
    const bool file_years = model.format == zavik::ModelFormat::kShc && !model.calendar_years;
    text += "time span: " + textio::free_real(zavik::span_year(a, true)) + " to " +
            textio::free_real(zavik::span_year(b, false)) + " (calendar years; " + zavik::span_date_text(a, true) +
            " to " + zavik::span_date_text(b, false) + "; MJD2000 " + textio::free_real(a) + " to " +
            textio::free_real(b) +
            (file_years ? "; in the file's years of 365.25 days " + textio::free_real(zavik::year_from_mjd(a)) +
                              " to " + textio::free_real(zavik::year_from_mjd(b))
                        : std::string()) +
            ")\n";
  }
  text += "reference radius: " + textio::free_real(model.radius_km) + " km\n";
  Output out("");
  out.write(text);
  out.commit();
  return textio::finish_program();
}

}  // namespace cli
