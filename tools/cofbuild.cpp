// cofbuild: turns a table of Gauss coefficients in the IGRF layout into a
// coefficient file of the model.
//
// Each Gauss coefficient, scaled from the table's reference radius to the
// core radius 3485 km by (a/3485)^(n+2), becomes a function of model time
// that is linear between the epochs used and continues linearly beyond the
// first and the last (along the end segments, or along the secular-variation
// column after the last epoch of the table). Its B-spline coefficients are
// the Greville-abscissa values when that function is linear over the whole
// model span (exact to rounding), and the least-squares fit over the span
// otherwise.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "calendar.h"
#include "dbspvn.h"
#include "dintrv.h"
#include "ipow.h"
#include "model.h"
#include "reader.h"
#include "replace.h"
#include "stop.h"
#include "writer.h"

namespace {

constexpr int kMaxDegree = 18;
constexpr double kCoreRadius = 3485.0;
constexpr int kUsageStatus = 2;

const char* kUsage =
    "usage: cofbuild [--radius KM] [--epochs E1,E2,...] TABLE OUTPUT\n"
    "\n"
    "Builds a coefficient file of the model (for instance ./zavik_30.cof) from a\n"
    "table of Schmidt semi-normalised Gauss coefficients in the IGRF layout: a\n"
    "header 'g/h n m' followed by one column per epoch in decimal years and,\n"
    "optionally, a last secular-variation column (per year) such as '2020-25';\n"
    "then one row 'g|h n m value...' per coefficient. Lines starting with # are\n"
    "comments.\n"
    "\n"
    "  --radius KM        reference radius of the table (default 6371.2)\n"
    "  --epochs E1,E2,..  the epoch columns to use, increasing (default: all)\n"
    "  --help             this text\n"
    "\n"
    "Degrees above the table's highest get zero coefficients. The output is\n"
    "written to a temporary file beside OUTPUT and renamed when complete; a\n"
    "symbolic link is followed, and an OUTPUT that is read-only or not a\n"
    "regular file (a FIFO, a device, a folder) is refused.\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cofbuild: %s\n", what.c_str());
  std::exit(kUsageStatus);
}

[[noreturn]] void fail_at(const std::string& file, int line, const std::string& what) {
  fail(file + ", line " + std::to_string(line) + ": " + what);
}

std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) out.push_back(tok);
  return out;
}

bool is_sv_label(const std::string& s) {
  // "2020-25" or "2020-2025"
  std::size_t dash = s.find('-');
  if (dash != 4 || s.size() < 7) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != dash && !(s[i] >= '0' && s[i] <= '9')) return false;
  return true;
}

std::string coef_name(char kind, int n, int m) {
  return std::string(1, kind) + "(" + std::to_string(n) + "," + std::to_string(m) + ")";
}

struct Table {
  std::vector<double> epochs;  // epoch columns, decimal years
  bool has_sv = false;
  int highest = 0;
  // values[key] = one value per column (epochs, then sv); key from index()
  std::map<int, std::vector<double>> values;
  static int index(char kind, int n, int m) { return (n * 100 + m) * 2 + (kind == 'h'); }
};

Table read_table(const std::string& path) {
  std::string content = textio::read_whole_file(path);
  // A UTF-8 byte-order mark, which some editors put first, is no part of the table.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

  Table t;
  bool header = false;
  std::map<int, int> first_line;
  std::istringstream in(content);
  std::string line;
  int line_no = 0;
  std::size_t ncols = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::vector<std::string> tok = split_blanks(line);
    if (tok.empty() || tok[0][0] == '#') continue;
    if (!header) {
      if (tok.size() < 4 || tok[0] != "g/h" || tok[1] != "n" || tok[2] != "m")
        fail_at(path, line_no, "expected the header 'g/h n m' followed by the epoch columns");
      for (std::size_t c = 3; c < tok.size(); ++c) {
        double e;
        if (textio::parse_real(tok[c], e) && std::isfinite(e)) {
          if (t.has_sv) fail_at(path, line_no, "epoch column '" + tok[c] + "' after the secular-variation column");
          if (!t.epochs.empty() && !(e > t.epochs.back()))
            fail_at(path, line_no, "epoch columns must increase ('" + tok[c] + "')");
          t.epochs.push_back(e);
        } else if (is_sv_label(tok[c]) && !t.has_sv) {
          t.has_sv = true;
        } else {
          fail_at(path, line_no, "unknown column '" + tok[c] + "'");
        }
      }
      if (t.epochs.empty()) fail_at(path, line_no, "the header names no epoch column");
      ncols = tok.size() - 3;
      header = true;
      continue;
    }
    if (tok[0] != "g" && tok[0] != "h")
      fail_at(path, line_no, "unknown coefficient kind '" + tok[0] + "' (expected g or h)");
    const char kind = tok[0][0];
    int n = 0, m = 0;
    if (tok.size() < 2 || !textio::parse_integer(tok[1], n)) fail_at(path, line_no, "missing or malformed degree");
    if (tok.size() < 3 || !textio::parse_integer(tok[2], m)) fail_at(path, line_no, "missing or malformed order");
    if (n < 1 || n > kMaxDegree)
      fail_at(path, line_no, "degree " + std::to_string(n) + " out of range 1 to " + std::to_string(kMaxDegree));
    if (m < (kind == 'h' ? 1 : 0) || m > n)
      fail_at(path, line_no, "order " + std::to_string(m) + " out of range for " + std::string(1, kind) +
                                 " of degree " + std::to_string(n));
    if (tok.size() - 3 < ncols)
      fail_at(path, line_no, "missing value: expected " + std::to_string(ncols) + " values, found " +
                                 std::to_string(tok.size() - 3));
    if (tok.size() - 3 > ncols) fail_at(path, line_no, "extra value '" + tok[3 + ncols] + "'");
    std::vector<double> v(ncols);
    for (std::size_t c = 0; c < ncols; ++c)
      if (!textio::parse_real(tok[3 + c], v[c]) || !std::isfinite(v[c]))
        fail_at(path, line_no, "'" + tok[3 + c] + "' is not a number");
    const int key = Table::index(kind, n, m);
    auto seen = first_line.find(key);
    if (seen != first_line.end())
      fail_at(path, line_no, "repeated coefficient " + coef_name(kind, n, m) + " (first on line " +
                                 std::to_string(seen->second) + ")");
    first_line[key] = line_no;
    t.values[key] = std::move(v);
    t.highest = std::max(t.highest, n);
  }
  if (!header) fail_at(path, line_no, "no header 'g/h n m' found");
  for (int n = 1; n <= t.highest; ++n)
    for (int m = 0; m <= n; ++m)
      for (char kind : {'g', 'h'}) {
        if (kind == 'h' && m == 0) continue;
        if (!t.values.count(Table::index(kind, n, m)))
          fail_at(path, line_no, "missing coefficient " + coef_name(kind, n, m));
      }
  return t;
}

double model_time(double decimal_year) {
  double day = 0.0;
  zavik_30::dy2mjd(decimal_year, day);
  return (day - zavik_30::ryg) / 365.25;
}

// A function of model time, linear between breakpoints and beyond the ends.
struct Broken {
  std::vector<double> t, v;  // breakpoints and values
  double slope_before = 0.0, slope_after = 0.0;
  double operator()(double x) const {
    if (x <= t.front()) return v.front() + slope_before * (x - t.front());
    if (x >= t.back()) return v.back() + slope_after * (x - t.back());
    std::size_t i = std::upper_bound(t.begin(), t.end(), x) - t.begin() - 1;
    const double w = (x - t[i]) / (t[i + 1] - t[i]);
    return v[i] + (v[i + 1] - v[i]) * w;
  }
  // Breakpoints where the slope changes.
  std::vector<double> kinks() const {
    std::vector<double> k;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double left = i == 0 ? slope_before : (v[i] - v[i - 1]) / (t[i] - t[i - 1]);
      const double right = i + 1 == t.size() ? slope_after : (v[i + 1] - v[i]) / (t[i + 1] - t[i]);
      if (left != right) k.push_back(t[i]);
    }
    return k;
  }
};

// Values of the order-k B-splines active at x (numbers ileft-k+1..ileft).
int basis_at(double x, double* b) {
  using namespace zavik_30;
  static int hint = 1;
  int ileft = 0, ipos = 0;
  extract_slatec::dintrv(tkg, nkg - isog + 1, x, hint, ileft, ipos);
  ileft = std::clamp(ileft, isog, nkg - isog);
  double work[2 * 6];
  int jcur = 0;
  extract_slatec::dbspvn(tkg, isog, isog, 1, x, ileft, b, work, jcur);
  return ileft;
}

// Least-squares spline coefficients of f over the model span: the Gram
// system of the B-splines, integrated exactly by Gauss-Legendre rules on
// every piece between knots and kinks, solved by Cholesky.
std::vector<double> least_squares(const Broken& f) {
  using namespace zavik_30;
  const int nb = itg, k = isog;
  static const double xg[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                               -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                               0.7966664774136267,  0.9602898564975363};
  static const double wg[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                               0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                               0.2223810344533745, 0.1012285362903763};
  std::vector<double> cuts(tkg, tkg + nkg);
  for (double x : f.kinks())
    if (x > tkg[0] && x < tkg[nkg - 1]) cuts.push_back(x);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<double> g(static_cast<std::size_t>(nb * nb), 0.0), rhs(nb, 0.0);
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const double a = cuts[c], b = cuts[c + 1], half = 0.5 * (b - a), mid = 0.5 * (a + b);
    for (int q = 0; q < 8; ++q) {
      const double x = mid + half * xg[q], w = half * wg[q];
      double bv[6];
      const int ileft = basis_at(x, bv);
      const double fx = f(x);
      for (int r = 0; r < k; ++r) {
        const int i = ileft - k + r;  // 0-based basis number
        rhs[i] += w * bv[r] * fx;
        for (int s = 0; s < k; ++s) g[i * nb + (ileft - k + s)] += w * bv[r] * bv[s];
      }
    }
  }
  // Cholesky factorisation G = L L^T in place (lower triangle), then solve.
  for (int j = 0; j < nb; ++j) {
    double d = g[j * nb + j];
    for (int p = 0; p < j; ++p) d -= g[j * nb + p] * g[j * nb + p];
    g[j * nb + j] = std::sqrt(d);
    for (int i = j + 1; i < nb; ++i) {
      double s = g[i * nb + j];
      for (int p = 0; p < j; ++p) s -= g[i * nb + p] * g[j * nb + p];
      g[i * nb + j] = s / g[j * nb + j];
    }
  }
  std::vector<double> y(nb);
  for (int i = 0; i < nb; ++i) {
    double s = rhs[i];
    for (int p = 0; p < i; ++p) s -= g[i * nb + p] * y[p];
    y[i] = s / g[i * nb + i];
  }
  for (int i = nb - 1; i >= 0; --i) {
    double s = y[i];
    for (int p = i + 1; p < nb; ++p) s -= g[p * nb + i] * y[p];
    y[i] = s / g[i * nb + i];
  }
  return y;
}

// Spline coefficients of f: exact Greville values for a function that is
// linear over the span, least squares otherwise.
std::vector<double> fit(const Broken& f) {
  using namespace zavik_30;
  bool linear = true;
  for (double x : f.kinks())
    if (x > tkg[0] && x < tkg[nkg - 1]) linear = false;
  if (!linear) return least_squares(f);
  std::vector<double> c(itg);
  for (int i = 1; i <= itg; ++i) {
    double sum = 0.0;
    for (int r = 1; r <= isog - 1; ++r) sum += tkg[i + r - 1];
    c[i - 1] = f(sum / (isog - 1));
  }
  return c;
}

std::vector<double> parse_epoch_list(const std::string& arg) {
  std::vector<double> out;
  std::size_t start = 0;
  while (start <= arg.size()) {
    std::size_t end = arg.find(',', start);
    if (end == std::string::npos) end = arg.size();
    std::string item = arg.substr(start, end - start);
    double e;
    if (!textio::parse_real(item, e) || !std::isfinite(e)) fail("--epochs: '" + item + "' is not a decimal year");
    if (!out.empty() && !(e > out.back())) fail("--epochs: epochs must increase ('" + item + "')");
    out.push_back(e);
    start = end + 1;
  }
  return out;
}

}  // namespace

int run(int argc, char** argv);

int main(int argc, char** argv) {
  textio::start_program("cofbuild");
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  }
}

int run(int argc, char** argv) {
  using namespace zavik_30;
  double radius = 6371.2;
  std::vector<double> wanted;
  std::string wanted_text;
  std::vector<std::string> files;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--radius" || arg == "--epochs") {
      if (a + 1 >= argc) fail(arg + " needs a value\n" + kUsage);
      std::string val = argv[++a];
      if (arg == "--radius") {
        if (!textio::parse_real(val, radius) || !(radius > 0.0 && std::isfinite(radius)))
          fail("--radius: '" + val + "' is not a radius in km above 0");
      } else {
        wanted = parse_epoch_list(val);
        wanted_text = val;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + arg + "'\n" + kUsage);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) fail(std::string("expected TABLE and OUTPUT\n") + kUsage);
  const std::string& table_path = files[0];
  const std::string& out_path = files[1];

  int nk = 0;
  std::vector<double> bc(kCoefCapacity);
  init_zavik_30(nk, bc.data());

  const Table table = read_table(table_path);
  std::vector<int> cols;  // epoch columns used
  if (wanted.empty()) {
    for (std::size_t c = 0; c < table.epochs.size(); ++c) cols.push_back(static_cast<int>(c));
  } else {
    for (double e : wanted) {
      auto it = std::find(table.epochs.begin(), table.epochs.end(), e);
      if (it == table.epochs.end())
        fail(table_path + ": unknown column '" + textio::free_real(e) + "' asked for by --epochs");
      cols.push_back(static_cast<int>(it - table.epochs.begin()));
    }
  }
  const bool use_sv = table.has_sv && cols.back() + 1 == static_cast<int>(table.epochs.size());
  const double last_epoch = table.epochs[cols.back()];
  const double sv_step = model_time(last_epoch + 1.0) - model_time(last_epoch);

  std::string used;
  for (int c : cols) {
    if (!used.empty()) used += ',';
    used += textio::free_real(table.epochs[c]);
  }
  const std::string source = table_path.substr(table_path.find_last_of('/') + 1);
  std::string text;
  text += "# zavik_30 coefficient file from " + source + " (epochs " + used +
          (use_sv ? " and secular variation" : "") + "; table radius " + textio::free_real(radius) +
          " km, scaled to 3485 km) made by cofbuild\n";
  text += "# records: kind degree order value, " + std::to_string(itg) +
          " B-spline coefficients per Gauss coefficient in model time\n";

  int q = 0;
  for (int n = 1; n <= ilg; ++n) {
    for (int m = 0; m <= n; ++m) {
      for (char kind : {'g', 'h'}) {
        if (kind == 'h' && m == 0) continue;
        ++q;
        std::vector<double> c(itg, 0.0);
        auto row = table.values.find(Table::index(kind, n, m));
        if (row != table.values.end()) {
          const double scale = ipow(radius / kCoreRadius, n + 2);
          Broken f;
          for (int col : cols) {
            f.t.push_back(model_time(table.epochs[col]));
            f.v.push_back(row->second[col] * scale);
            // A value lost to underflow would leave a model of zeros.
            if (row->second[col] != 0.0 && !(std::fabs(f.v.back()) >= DBL_MIN))
              fail(table_path + ": " + coef_name(kind, n, m) +
                   " underflows once scaled to 3485 km (table radius " + textio::free_real(radius) + " km)");
          }
          if (f.t.size() >= 2) {
            f.slope_before = (f.v[1] - f.v[0]) / (f.t[1] - f.t[0]);
            const std::size_t e = f.t.size() - 1;
            f.slope_after = (f.v[e] - f.v[e - 1]) / (f.t[e] - f.t[e - 1]);
          }
          if (use_sv) {
            f.slope_after = row->second.back() * scale / sv_step;
            if (f.t.size() == 1) f.slope_before = f.slope_after;
          }
          c = fit(f);
          for (double v : c)
            if (!std::isfinite(v))
              fail(table_path + ": " + coef_name(kind, n, m) +
                   " is not a finite number once scaled to 3485 km (table radius " +
                   textio::free_real(radius) + " km)");
        }
        for (int i = 0; i < itg; ++i)
          text += textio::FreeLine().text(std::string(1, kind)).integer(n).integer(m).real(c[i]).str() + "\n";
      }
    }
  }

  // Written beside the output and renamed, so that no half-written file is
  // left and a failure keeps the old one.
  textio::replace_file_or_stop(out_path, text);
  return 0;
}
