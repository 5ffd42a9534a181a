#include "zavik/model/shc_file.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/bspline.h"
#include "zavik/core/error.h"
#include "zavik/core/least_squares.h"
#include "zavik/core/line_reader.h"

namespace zavik {

namespace {

constexpr int kHighestDegree = 2800;  // the engines are exact to 1e-10 of the field up to here

// The SHC reader's lines, with the parameter line's number kept for a check
// made after reading on.
class Lines : public LineReader {
 public:
  using LineReader::LineReader;
  void mark_header() { header_ = number(); }
  [[noreturn]] void fail_header(const std::string& what) const { fail_at(header_, what); }

 private:
  int header_ = 0;
};

// The comment lines by which this writer's files state their years.
constexpr const char* kShc365Comment = "times in decimal years of 365.25 days";
constexpr const char* kShcCalendarComment = "times in calendar decimal years";

double to_years(double year, Years years) {
  return years == Years::k365_25 ? year - 2000.0 : mjd_from_calendar_year(year) / kDaysPerYear;
}

// The coefficient lines "n m value ..." of degrees nmin..nmax in the
// file's order, each checked for its n, m and count of values: the values
// into samples (coefficient-major), each coefficient's line into lines.
void read_coefficient_lines(Lines& in, int nmin, int nmax, int ntimes, std::vector<double>& samples,
                            std::vector<int>& lines) {
  const int ncoef = static_cast<int>(lines.size());
  std::vector<std::string_view> f;
  int q = 0;
  for (int n = nmin; n <= nmax; ++n) {
    for (int j = 0; j < 2 * n + 1; ++j, ++q) {
      const int want_m = layout::signed_order(j);
      if (!in.next(f))
        in.fail_at_end("the line of n " + std::to_string(n) + ", m " + std::to_string(want_m) + " was expected (" +
                       std::to_string(ncoef - q) + " coefficient lines missing)");
      if (f.size() < 2) in.fail("expected 'n m' and " + std::to_string(ntimes) + " values");
      lines[static_cast<std::size_t>(q)] = in.number();
      const int got_n = in.integer(f[0], "n"), got_m = in.integer(f[1], "m");
      if (got_n != n || got_m != want_m)
        in.fail("expected n " + std::to_string(n) + ", m " + std::to_string(want_m) + ", found n " +
                std::to_string(got_n) + ", m " + std::to_string(got_m));
      if (static_cast<int>(f.size()) - 2 != ntimes)
        in.fail(std::string(static_cast<int>(f.size()) - 2 < ntimes ? "missing value" : "extra value") +
                ": expected " + std::to_string(ntimes) + " values, found " + std::to_string(f.size() - 2));
      for (int s = 0; s < ntimes; ++s)
        samples[static_cast<std::size_t>(q) * ntimes + s] = in.real(f[2 + s], "coefficient value");
    }
  }
}

}  // namespace

Model parse_shc(const std::string& name, const std::string& text, Years years) {
  Lines in(name, text);
  std::vector<std::string_view> f;
  if (!in.next(f)) in.fail_at_end("the parameter line 'N_min N_max N_times spline_order N_step' was expected");
  in.mark_header();
  if (f.size() != 5 && f.size() != 7)
    in.fail("expected the parameter line 'N_min N_max N_times spline_order N_step [start end]', found " +
            std::to_string(f.size()) + " fields");
  const int nmin = in.integer(f[0], "N_min"), nmax = in.integer(f[1], "N_max");
  const int ntimes = in.integer(f[2], "N_times"), order = in.integer(f[3], "spline order");
  int step = in.integer(f[4], "N_step");
  double valid_from = 0.0, valid_to = 0.0;
  const bool validity = f.size() == 7;
  if (validity) {
    valid_from = in.real(f[5], "validity start");
    valid_to = in.real(f[6], "validity end");
    if (!(valid_from <= valid_to))
      in.fail("validity start " + textio::free_real(valid_from) + " is after its end " + textio::free_real(valid_to));
  }
  if (!(nmin >= 1 && nmin <= nmax && nmax <= kHighestDegree))
    in.fail("degrees " + std::to_string(nmin) + " to " + std::to_string(nmax) + " out of range 1 to " +
            std::to_string(kHighestDegree));
  if (ntimes < 1) in.fail("N_times " + std::to_string(ntimes) + " below 1");
  if (order < 1) in.fail("spline order " + std::to_string(order) + " below 1");
  if (step < 0) in.fail("N_step " + std::to_string(step) + " below 0");
  if (step == 0) step = 1;
  if (order > 1 && (ntimes - 1) / step + 1 < 2)
    in.fail("one break only: a spline of order " + std::to_string(order) + " needs two");
  if (order > 1) {
    // The samples up to the last break must determine the B-splines on the
    // breaks: refused here, before anything of the order's size is made.
    const long long breaks = (ntimes - 1) / step + 1, used = (breaks - 1) * step + 1;
    const long long basis = breaks + order - 2;
    if (used < basis)
      in.fail("spline order " + std::to_string(order) + " on " + std::to_string(breaks) + " breaks needs at least " +
              std::to_string(basis) + " samples (the file has " + std::to_string(used) + ")");
  }

  if (!in.next(f)) in.fail_at_end(std::to_string(ntimes) + " times were expected");
  if (static_cast<int>(f.size()) != ntimes)
    in.fail("expected " + std::to_string(ntimes) + " times, found " + std::to_string(f.size()));
  std::vector<double> times;
  for (auto field : f) {
    times.push_back(in.real(field, "time"));
    if (times.size() > 1 && !(times.back() > times[times.size() - 2]))
      in.fail("times must increase (" + textio::quoted(field) + ")");
  }

  if (years == Years::kFromFile) {
    // This writer's own files say so; else whole years are calendar years.
    bool whole = true;
    for (double y : times) whole = whole && y == std::floor(y);
    if (validity) whole = whole && valid_from == std::floor(valid_from) && valid_to == std::floor(valid_to);
    years = text.find(kShc365Comment) != std::string::npos        ? Years::k365_25
            : text.find(kShcCalendarComment) != std::string::npos ? Years::kCalendar
            : whole                                              ? Years::kCalendar
                                                                 : Years::k365_25;
  }

  Model m;
  m.calendar_years = years == Years::kCalendar;
  m.nmin = nmin;
  m.nmax = nmax;
  m.order = order;
  m.radius_km = kEarthRadiusKm;
  m.source = name;
  m.format = ModelFormat::kShc;
  m.origin_mjd = 0.0;
  const int ncoef = m.ncoef();
  std::vector<double> samples(static_cast<std::size_t>(ncoef) * ntimes);  // coefficient-major
  std::vector<int> lines(static_cast<std::size_t>(ncoef));  // of the coefficients, for diagnostics
  read_coefficient_lines(in, nmin, nmax, ntimes, samples, lines);
  if (in.next(f)) in.fail("extra line after the last coefficient");
  // Order 1: the last time starts the last piece, which runs to the
  // validity's end where that is given (the end a writer states), else as
  // long as the piece before it; a lone time with no validity past it is
  // a model constant in time.
  const double last_end = order == 1 && (ntimes > 1 || validity) ? HUGE_VAL : times.back();
  const bool one_piece = order == 1 && ntimes == 1 && validity && valid_to > times.back();
  if (validity) {
    // The validity lies within the times (the pieces, for order 1), up to
    // the rounding of decimal years.
    const double slack = 1e-6 * std::max(1.0, std::fabs(times.back()));
    if (valid_from < times.front() - slack || valid_to > last_end + slack)
      in.fail_header("validity " + textio::free_real(valid_from) + " to " + textio::free_real(valid_to) +
                     " reaches beyond the times " + textio::free_real(times.front()) + " to " +
                     textio::free_real(times.back()));
  }

  std::vector<double> t;
  for (double y : times) t.push_back(to_years(y, years));
  if (order == 1) {
    // One piece per time.
    m.knots = t;
    if (ntimes == 1 && !one_piece) {
      m.timeless = true;
      m.knots.push_back(t[0] + 1.0);  // a nominal piece; the model holds at every time
    } else {
      // The end in the file's own years, as a writer states it.
      m.knots.push_back(to_years(validity && valid_to > times.back()
                                     ? valid_to
                                     : times.back() + (times.back() - times[times.size() - 2]),
                                 years));
    }
    m.coeffs = samples;
    return m;
  }
  // Breaks every N_step times; the samples up to the last break are fitted.
  std::vector<double> breaks;
  for (int s = 0; s < ntimes; s += step) breaks.push_back(t[static_cast<std::size_t>(s)]);
  const int used = static_cast<int>((breaks.size() - 1) * step) + 1;
  for (int r = 0; r < order; ++r) m.knots.push_back(breaks.front());
  for (std::size_t b = 1; b + 1 < breaks.size(); ++b) m.knots.push_back(breaks[b]);
  for (int r = 0; r < order; ++r) m.knots.push_back(breaks.back());
  const int nb = m.nbasis();
  std::vector<double> a(static_cast<std::size_t>(used) * nb, 0.0), v(static_cast<std::size_t>(order));
  for (int s = 0; s < used; ++s) {
    const int left = find_interval(m.knots, order, t[static_cast<std::size_t>(s)]);
    basis_values(m.knots, order, left, t[static_cast<std::size_t>(s)], 0, v.data());
    for (int i = 0; i < order; ++i) a[static_cast<std::size_t>(s) * nb + (left - order + 1 + i)] = v[i];
  }
  std::vector<double> b(static_cast<std::size_t>(used) * ncoef);
  for (int s = 0; s < used; ++s)
    for (int c = 0; c < ncoef; ++c)
      b[static_cast<std::size_t>(s) * ncoef + c] = samples[static_cast<std::size_t>(c) * ntimes + s];
  std::vector<double> x;
  if (!least_squares(used, nb, std::move(a), ncoef, b, x))
    throw Error(Error::kInput, textio::printable(name) + ": the least-squares fit of order " + std::to_string(order) +
                                   " is singular (" + std::to_string(used) + " samples for " + std::to_string(nb) +
                                   " B-splines)");
  m.coeffs.assign(static_cast<std::size_t>(ncoef) * nb, 0.0);
  for (int i = 0; i < nb; ++i)
    for (int c = 0; c < ncoef; ++c) {
      const double v = x[static_cast<std::size_t>(i) * ncoef + c];
      // Finite samples can still give an infinite spline (1e308 beside -1e308).
      if (!std::isfinite(v))
        in.fail_at(lines[static_cast<std::size_t>(c)], "the spline through these values is not a finite number");
      m.coeffs[static_cast<std::size_t>(c) * nb + i] = v;
    }
  return m;
}

std::string shc_text(const Model& model, const std::string& comment) {
  const int k = model.order, nb = model.nbasis();
  // Sample times in model years.
  std::vector<double> t;
  int step = 1;
  if (k == 1) {
    t.assign(model.knots.begin(), model.knots.begin() + (model.timeless ? 1 : nb));
  } else {
    std::vector<double> breaks;
    for (std::size_t i = static_cast<std::size_t>(k) - 1; i <= static_cast<std::size_t>(nb); ++i)
      if (breaks.empty() || model.knots[i] > breaks.back()) breaks.push_back(model.knots[i]);
    step = k - 1;
    for (std::size_t b = 0; b + 1 < breaks.size(); ++b)
      for (int i = 0; i < step; ++i) t.push_back(breaks[b] + (breaks[b + 1] - breaks[b]) * i / step);
    t.push_back(breaks.back());
  }
  // Times in the model's own convention, which the file states: 365.25-day
  // years (a model counted from 2000-01-01, as read from such a file, gets
  // its knots back exactly: year - 2000), or calendar years for a model
  // read from calendar years (whole years stay whole).
  auto year_of = [&](double y) {
    if (model.calendar_years) return calendar_year_from_mjd(model.origin_mjd + y * kDaysPerYear);
    return model.origin_mjd == 0.0 ? 2000.0 + y : year_from_mjd(model.origin_mjd + y * kDaysPerYear);
  };
  std::vector<double> years;
  for (double y : t) years.push_back(year_of(y));
  // The validity ends where the model does: for order 1 at the end of its
  // last piece, which the last time only starts.
  const double span_end = k == 1 && !model.timeless ? year_of(model.knots[static_cast<std::size_t>(nb)]) : years.back();
  std::string s = "# " + comment + "\n";
  s += model.calendar_years ? std::string("# ") + kShcCalendarComment + ": a year's fraction of its own 365 or 366 days\n"
                            : std::string("# ") + kShc365Comment + ": MJD2000 = (year - 2000) * 365.25\n";
  s += "# Gauss coefficients in nT at the reference radius " + textio::free_real(kEarthRadiusKm) + " km\n";
  s += textio::FreeLine()
           .integer(model.nmin)
           .integer(model.nmax)
           .integer(static_cast<int>(years.size()))
           .integer(k)
           .integer(step)
           .real(years.front())
           .real(span_end)
           .str() +
       "\n";
  textio::FreeLine times;
  for (double y : years) times.real(y);
  s += times.str() + "\n";
  std::vector<double> basis(static_cast<std::size_t>(k));
  int q = 0;
  for (int n = model.nmin; n <= model.nmax; ++n) {
    const double scale = std::pow(model.radius_km / kEarthRadiusKm, n + 2);
    for (int j = 0; j < 2 * n + 1; ++j, ++q) {
      const int m = layout::signed_order(j);
      textio::FreeLine line;
      line.integer(n).integer(m);
      const double* c = model.coeffs.data() + static_cast<std::size_t>(q) * nb;
      for (double ti : t) {
        const int left = find_interval(model.knots, k, ti);
        basis_values(model.knots, k, left, ti, 0, basis.data());
        double v = 0.0;
        for (int i = 0; i < k; ++i) v += basis[i] * c[left - k + 1 + i];
        line.real(v * scale);
      }
      s += line.str() + "\n";
    }
  }
  return s;
}

bool shc_reads_back(const Model& model, const std::string& text) {
  const Model back = parse_shc(model.source, text);
  double top = 0.0, gap = 0.0;
  for (double v : model.coeffs) top = std::max(top, std::fabs(v));
  bool same = back.coeffs.size() == model.coeffs.size() && back.knots.size() == model.knots.size();
  for (std::size_t i = 0; same && i < back.coeffs.size(); ++i)
    gap = std::max(gap, std::fabs(back.coeffs[i] - model.coeffs[i]));
  for (std::size_t i = 0; same && i < back.knots.size(); ++i)
    same = std::fabs(back.knots[i] - model.knots[i]) <= 1e-9 * std::max(1.0, std::fabs(model.knots[i]));
  return same && gap <= 1e-9 * top;
}

}  // namespace zavik
