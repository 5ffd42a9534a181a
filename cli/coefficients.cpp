#include "coefficients.h"
#include "zavik/workflows/fit_covariance.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {

// The model's Gauss coefficients at a time, scaled to radius r by
// (a/r)^(n+2), with the settings checked once.
struct Scaled {
  zavik::Model model;
  zavik::Evaluation opt;
  double r = 0;
  int nmax = 0;

  Scaled(const Common& common, const CoeffsOptions& o, double default_radius) {
    model = load_or_fail(common);
    r = o.have_radius ? o.radius : default_radius > 0 ? default_radius : model.radius_km;
    if (!(r > 0.0 && std::isfinite(r))) fail("--radius: not a radius in km above 0", textio::kInputStatus);
    check_deriv(model, o.deriv);
    opt.deriv = o.deriv;
    opt.nmax = common.nmax;
    nmax = zavik::summed_degree(model, opt);
    if (zavik::radius_too_small(model.radius_km, nmax, r))
      fail("--radius: too small, the coefficients overflow", textio::kInputStatus);
  }

  std::vector<double> at(double mjd, const std::string& what) const {
    std::vector<double> g(static_cast<std::size_t>(zavik::Model::gauss_count(nmax)));
    try {
      zavik::gauss_coefficients(model, mjd, opt, g.data());
    } catch (const zavik::Error& e) {
      fail(what + ": " + std::string(e.what()), e.status());
    }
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
};

double epoch_of(const CoeffsOptions& o) {
  double mjd = 0;
  std::string why;
  if (!zavik::parse_time(o.epoch, o.mjd2000, mjd, why)) fail("--epoch: " + why, textio::kInputStatus);
  return mjd;
}

// The unit of the coefficients' deriv-th time derivative.
std::string coefficient_unit(int deriv) {
  return deriv == 0 ? "nT" : deriv == 1 ? "nT/yr" : "nT/yr^" + std::to_string(deriv);
}

// A coefficient's name, "g10", "h11", "g12_11" (degree and order apart by
// '_' where either has two digits).
std::string coefficient_name(int n, int m) {
  std::string name(1, m < 0 ? 'h' : 'g');
  name.append(std::to_string(n));
  if (n >= 10 || std::abs(m) >= 10) name.push_back('_');
  name.append(std::to_string(std::abs(m)));
  return name;
}

// The coefficients a series names ("g10,g11,h11"; default those of degree 1):
// their indices in the layout and their names.
void chosen_coefficients(const std::string& list, const Scaled& s, std::vector<std::size_t>& index,
                         std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  if (list.empty()) {
    wanted = {"g10", "g11", "h11"};
  } else {
    std::string item;
    for (char ch : list + ",") {
      if (ch == ',') {
        if (!item.empty()) wanted.push_back(item);
        item.clear();
      } else if (ch != ' ') {
        item += ch;
      }
    }
  }
  for (const auto& w : wanted) {
    bool found = false;
    for (int n = s.model.nmin; n <= s.nmax && !found; ++n)
      for (int j = 0; j < 2 * n + 1 && !found; ++j)
        if (coefficient_name(n, zavik::layout::signed_order(j)) == w) {
          index.push_back(static_cast<std::size_t>(zavik::layout::index(n, j)));
          names.push_back(w);
          found = true;
        }
    if (!found)
      fail("--coeffs: " + textio::quoted(w) + " is no coefficient of the model (g10, g11, h11, ..., g12_11; degrees " +
               std::to_string(s.model.nmin) + " to " + std::to_string(s.nmax) + ")",
           textio::kInputStatus);
  }
}

// coeffs --start T0 --end T1 --step S: a line per time, the time as
// zavik series writes it and the chosen coefficients.
int run_coeffs_series(const Common& common, const CoeffsOptions& o) {
  constexpr long kMostTimes = 10000000;
  const Scaled s(common, o, 0.0);
  std::vector<std::size_t> index;
  std::vector<std::string> names;
  chosen_coefficients(o.coeffs, s, index, names);
  zavik::SeriesStep step;
  if (!zavik::parse_series_step(o.step, step))
    fail("--step: " + textio::quoted(o.step) + " is not a step (years, or N followed by m or d)", textio::kInputStatus);
  zavik::SeriesTimes times;
  std::string why;
  if (!times.start(o.start, o.mjd2000, step, why)) fail("--start: " + why, textio::kInputStatus);
  double t1 = 0;
  if (!zavik::parse_time(o.end, o.mjd2000, t1, why)) fail("--end: " + why, textio::kInputStatus);
  if (!(t1 >= times.first())) fail("--end is before --start", textio::kInputStatus);
  long count = 0;
  if (!times.count(t1, kMostTimes, count, why)) fail("--step: " + why, textio::kInputStatus);
  std::string text = "# time";
  for (const auto& n : names) text += " " + n;
  text += "  (" + coefficient_unit(o.deriv) + " at r = " + textio::free_real(s.r) + " km)\n";
  for (long k = 0; k < count; ++k) {
    double t = 0;
    std::string time_text;
    times.at(k, t, time_text);
    const std::vector<double> g = s.at(t, "time " + time_text);
    textio::FreeLine line;
    for (std::size_t i : index) line.real(g[i]);
    text += time_text + " " + line.str() + "\n";
  }
  Output out(o.output);
  out.write(text);
  out.commit();
  return textio::finish_program();
}

}  // namespace

int run_coeffs(const Common& common, const CoeffsOptions& o) {
  if (!o.start.empty() || !o.end.empty()) {
    if (o.start.empty() || o.end.empty() || o.step.empty() || !o.epoch.empty())
      fail("coeffs takes --epoch T, or --start T0 --end T1 --step S for a time series", textio::kInputStatus);
    return run_coeffs_series(common, o);
  }
  if (o.epoch.empty()) fail("coeffs takes --epoch T, or --start T0 --end T1 --step S for a time series", textio::kInputStatus);
  if (!o.coeffs.empty()) fail("--coeffs chooses the columns of a time series (--start, --end, --step)", textio::kInputStatus);
  const Scaled s(common, o, 0.0);
  const std::vector<double> g = s.at(epoch_of(o), "--epoch");
  std::string text;
  for (int n = s.model.nmin; n <= s.nmax; ++n)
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
  if (o.epoch.empty()) fail("spectrum takes --epoch T", textio::kInputStatus);
  // R_n = (n+1) sum_m (g^2 + h^2) of the coefficients at r: (a/r)^(2n+4) in them.
  const Scaled s(common, o, zavik::kEarthRadiusKm);
  const double mjd = epoch_of(o);
  const std::vector<double> g = s.at(mjd, "--epoch");
  // The header: what the numbers are, their unit, the radius and the epoch.
  const std::string unit = o.deriv == 0 ? "nT^2" : o.deriv == 1 ? "(nT/yr)^2" : "(nT/yr^" + std::to_string(o.deriv) + ")^2";
  std::vector<double> variances;
  if (!o.covariance.empty()) {
    try {
      const zavik::CoefficientCovariance c = zavik::read_covariance_file(o.covariance);
      zavik::check_covariance_of(c, s.model, o.covariance);
      variances = zavik::coefficient_variances(c, mjd, o.deriv);
    } catch (const zavik::Error& e) {
      fail("--covariance: " + std::string(e.what()), e.status());
    }
  }
  std::string text = std::string("# n R_n") + (variances.empty() ? "" : " sR_n") + " (" + unit +
                     "): the Lowes-Mauersberger spectrum" +
                     (variances.empty() ? "" : ", and that of the coefficients' standard deviations,") + " at r = " +
                     textio::free_real(s.r) + " km, " + zavik::date_text(mjd) + "\n";
  for (int n = s.model.nmin; n <= s.nmax; ++n) {
    double sum = 0.0;
    for (int j = 0; j < 2 * n + 1; ++j) {
      const double v = g[static_cast<std::size_t>(zavik::layout::index(n, j))];
      sum += v * v;
    }
    if (!std::isfinite((n + 1) * sum))
      fail("the spectrum is not a finite number at degree " + std::to_string(n) + " (the model's values are too large)",
           textio::kInputStatus);
    textio::FreeLine line;
    line.integer(n).real((n + 1) * sum);
    if (!variances.empty()) {
      // The variances at the model's radius, moved to r as the squares of the coefficients are.
      const double k = std::pow(s.model.radius_km / s.r, 2.0 * n + 4.0);
      double var = 0.0;
      for (int j = 0; j < 2 * n + 1; ++j)
        var += variances[static_cast<std::size_t>(zavik::layout::index(n, j) - zavik::Model::gauss_count(s.model.nmin - 1))];
      line.real((n + 1) * k * var);
    }
    text += line.str() + "\n";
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
