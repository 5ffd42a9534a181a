// cofbuild: turns a table of Gauss coefficients in the IGRF layout into a
// coefficient file of the model.
//
// Each Gauss coefficient of the table becomes a function linear between the
// epochs used and beyond the first and the last (along the end segments, or
// along the secular-variation column after the last epoch of the table): an
// order-2 spline model through the epochs, at the table's radius. That model
// is carried onto the coefficient-file layout (order 6, the 34 knots, 3485
// km) by the toolkit's refit: exactly (at the Greville abscissae) where it is
// linear over the whole model span, by continuous least squares otherwise;
// and written by the coefficient-file writer.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zavik_30/calendar.h"
#include "zavik_30/ipow.h"
#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/model/cof_file.h"
#include "zavik/core/error.h"
#include "zavik/core/line_reader.h"
#include "zavik/model/refit.h"
#include "zavik/model/spline_model.h"

namespace {

constexpr int kMaxDegree = 18;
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

bool is_sv_label(std::string_view s) {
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
  zavik::LineReader in(path, content);
  Table t;
  bool header = false;
  std::map<int, int> first_line;
  std::size_t ncols = 0;
  std::vector<std::string_view> tok;
  auto text = [](std::string_view v) { return std::string(v); };
  while (in.next(tok)) {
    if (!header) {
      if (tok.size() < 4 || tok[0] != "g/h" || tok[1] != "n" || tok[2] != "m")
        in.fail("expected the header 'g/h n m' followed by the epoch columns");
      for (std::size_t c = 3; c < tok.size(); ++c) {
        double e;
        if (textio::parse_real(tok[c], e) && std::isfinite(e)) {
          if (t.has_sv) in.fail("epoch column '" + text(tok[c]) + "' after the secular-variation column");
          if (!t.epochs.empty() && !(e > t.epochs.back()))
            in.fail("epoch columns must increase ('" + text(tok[c]) + "')");
          t.epochs.push_back(e);
        } else if (is_sv_label(tok[c]) && !t.has_sv) {
          t.has_sv = true;
        } else {
          in.fail("unknown column '" + text(tok[c]) + "'");
        }
      }
      if (t.epochs.empty()) in.fail("the header names no epoch column");
      ncols = tok.size() - 3;
      header = true;
      continue;
    }
    if (tok[0] != "g" && tok[0] != "h") in.fail("unknown coefficient kind '" + text(tok[0]) + "' (expected g or h)");
    const char kind = tok[0][0];
    int n = 0, m = 0;
    if (tok.size() < 2 || !textio::parse_integer(tok[1], n)) in.fail("missing or malformed degree");
    if (tok.size() < 3 || !textio::parse_integer(tok[2], m)) in.fail("missing or malformed order");
    if (n < 1 || n > kMaxDegree)
      in.fail("degree " + std::to_string(n) + " out of range 1 to " + std::to_string(kMaxDegree));
    if (m < (kind == 'h' ? 1 : 0) || m > n)
      in.fail("order " + std::to_string(m) + " out of range for " + std::string(1, kind) + " of degree " +
              std::to_string(n));
    if (tok.size() - 3 < ncols)
      in.fail("missing value: expected " + std::to_string(ncols) + " values, found " + std::to_string(tok.size() - 3));
    if (tok.size() - 3 > ncols) in.fail("extra value '" + text(tok[3 + ncols]) + "'");
    std::vector<double> v(ncols);
    for (std::size_t c = 0; c < ncols; ++c)
      if (!textio::parse_real(tok[3 + c], v[c]) || !std::isfinite(v[c]))
        in.fail(std::string(1, '\'').append(text(tok[3 + c])).append("' is not a number"));
    const int key = Table::index(kind, n, m);
    auto seen = first_line.find(key);
    if (seen != first_line.end())
      in.fail("repeated coefficient " + coef_name(kind, n, m) + " (first on line " + std::to_string(seen->second) + ")");
    first_line[key] = in.number();
    t.values[key] = std::move(v);
    t.highest = std::max(t.highest, n);
  }
  if (!header) in.fail("no header 'g/h n m' found");
  for (int n = 1; n <= t.highest; ++n)
    for (int m = 0; m <= n; ++m)
      for (char kind : {'g', 'h'}) {
        if (kind == 'h' && m == 0) continue;
        if (!t.values.count(Table::index(kind, n, m))) in.fail("missing coefficient " + coef_name(kind, n, m));
      }
  return t;
}

// Model time (years of 365.25 days from the layout's origin) of a decimal
// year, read as the seed programs read epochs.
double model_time(const zavik::Model& layout, double decimal_year) {
  double day = 0.0;
  zavik_30::dy2mjd(decimal_year, day);
  return zavik::model_years(layout, day);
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
  } catch (const zavik::Error& e) {
    fail(e.what());
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  }
}

int run(int argc, char** argv) {
  double radius = zavik::kEarthRadiusKm;
  std::vector<double> wanted;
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
  const zavik::Model layout = zavik::cof_layout();

  // The order-2 model through the epochs, at the table's radius: breaks at
  // the epochs; with the secular variation (per year) one more break a
  // year after the last epoch; a single epoch without it holds its value.
  zavik::Model through;
  through.nmin = 1;
  through.nmax = std::max(table.highest, 1);
  through.order = 2;
  through.origin_mjd = layout.origin_mjd;
  through.radius_km = radius;
  through.source = table_path;
  std::vector<double> breaks;
  for (int c : cols) breaks.push_back(model_time(layout, table.epochs[c]));
  const bool extra = use_sv || breaks.size() == 1;
  if (extra) breaks.push_back(model_time(layout, last_epoch + 1.0));
  through.knots = breaks;
  through.knots.insert(through.knots.begin(), breaks.front());
  through.knots.push_back(breaks.back());
  const int nb = through.nbasis();
  through.coeffs.assign(static_cast<std::size_t>(through.ncoef()) * nb, 0.0);
  for (int n = 1; n <= table.highest; ++n)
    for (int j = 0; j < 2 * n + 1; ++j) {
      const int m = std::abs(zavik::layout::signed_order(j));
      const char kind = zavik::layout::signed_order(j) < 0 ? 'h' : 'g';
      const std::vector<double>& row = table.values.at(Table::index(kind, n, m));
      // Values that cannot be scaled to the core radius are refused, never written.
      const double scale = zavik_30::ipow(radius / zavik::kCoreRadiusKm, n + 2);
      for (int c : cols) {
        const double v = row[static_cast<std::size_t>(c)] * scale;
        if (!std::isfinite(v))
          fail(table_path + ": " + coef_name(kind, n, m) + " is not a finite number once scaled to 3485 km (table radius " +
               textio::free_real(radius) + " km)");
        if (row[static_cast<std::size_t>(c)] != 0.0 && !(std::fabs(v) >= DBL_MIN))
          fail(table_path + ": " + coef_name(kind, n, m) + " underflows once scaled to 3485 km (table radius " +
               textio::free_real(radius) + " km)");
      }
      double* b = &through.coeffs[static_cast<std::size_t>(zavik::layout::stored(n, j, 1)) * nb];
      for (std::size_t i = 0; i < cols.size(); ++i) b[i] = row[static_cast<std::size_t>(cols[i])];
      if (extra) b[cols.size()] = b[cols.size() - 1] + (use_sv ? row.back() : 0.0);
    }
  zavik::RefitReport report;
  const zavik::Model fitted = zavik::refit(through, layout, report, true);
  for (int n = 1; n <= table.highest; ++n)
    for (int j = 0; j < 2 * n + 1; ++j)
      for (int i = 0; i < fitted.nbasis(); ++i)
        if (!std::isfinite(fitted.coeffs[static_cast<std::size_t>(zavik::layout::stored(n, j, 1)) * fitted.nbasis() + i]))
          fail(table_path + ": " + coef_name(zavik::layout::signed_order(j) < 0 ? 'h' : 'g', n,
                                             std::abs(zavik::layout::signed_order(j))) +
               " is not a finite number once scaled to 3485 km (table radius " + textio::free_real(radius) + " km)");

  std::string used;
  for (int c : cols) {
    if (!used.empty()) used += ',';
    used += textio::free_real(table.epochs[c]);
  }
  const std::string source = table_path.substr(table_path.find_last_of('/') + 1);
  const std::string text = zavik::cof_text(
      fitted,
      "# zavik_30 coefficient file from " + source + " (epochs " + used + (use_sv ? " and secular variation" : "") +
          "; table radius " + textio::free_real(radius) + " km, scaled to 3485 km) made by cofbuild",
      "# records: kind degree order value, " + std::to_string(fitted.nbasis()) +
          " B-spline coefficients per Gauss coefficient in model time");
  // Written beside the output and renamed, so that no half-written file is
  // left and a failure keeps the old one.
  textio::replace_file_or_stop(out_path, text);
  return 0;
}
