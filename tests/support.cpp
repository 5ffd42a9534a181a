#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "zavik_30/calendar.h"
#include "zavik_30/model.h"
#include "textio/writer.h"

namespace testsupport {


Outcome run_child(const std::function<void()>& fn) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(99);
    fn();
    std::fflush(stdout);
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

Outcome run_program(const std::string& name, const std::string& input, const std::string& dir,
                    const std::vector<std::string>& args, const std::string& stdout_redirect,
                    const std::string& prefix) {
  const std::string in = dir + "/.stdin", out = dir + "/.stdout", err = dir + "/.stderr";
  write_file(in, input);
  std::string cmd = "cd '" + dir + "' && " + prefix + "'" + std::string(ZAVIK_BIN_DIR) + "/" + name + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " < .stdin " + stdout_redirect + " 2> .stderr";
  int status = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file(out);
  o.err = read_file(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

Outcome run_tool(const std::vector<std::string>& argv, const std::string& dir) {
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  std::string cmd = "cd '" + dir + "' &&";
  for (const auto& a : argv) cmd += " '" + a + "'";
  cmd += " < /dev/null > .stdout 2> .stderr";
  const int status = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file(out);
  o.err = read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zavik-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  if (p == nullptr) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string coef_file_text(const std::vector<double>& bc) {
  std::string s = "# test coefficient file\n# kind degree order value\n";
  std::size_t k = 0;
  for (int n = 1; n <= 18; ++n)
    for (int m = 0; m <= n; ++m)
      for (int h = 0; h < (m == 0 ? 1 : 2); ++h)
        for (int i = 0; i < 28; ++i, ++k)
          s += std::string(h ? "h " : "g ") + std::to_string(n) + " " + std::to_string(m) + " " +
               textio::free_real(bc[k]) + "\n";
  return s;
}

std::vector<double> poly_spline(const std::vector<double>& a) {
  int nk = 0;
  std::vector<double> tmp(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, tmp.data());
  const double* t = zavik_30::tkg;
  std::vector<double> c(28);
  static const double binom5[6] = {1, 5, 10, 10, 5, 1};
  for (int i = 0; i < 28; ++i) {
    // Elementary symmetric functions of the knots t(i+2) .. t(i+6) (1-based).
    double e[6] = {1, 0, 0, 0, 0, 0};
    for (int r = 0; r < 5; ++r) {
      const double x = t[i + 1 + r];
      for (int d = r + 1; d >= 1; --d) e[d] += e[d - 1] * x;
    }
    double v = 0.0;
    for (std::size_t r = 0; r < a.size(); ++r) v += a[r] * e[r] / binom5[r];
    c[i] = v;
  }
  return c;
}

double poly_value(const std::vector<double>& a, int d, double t) {
  double v = 0.0;
  for (std::size_t r = static_cast<std::size_t>(d); r < a.size(); ++r) {
    double f = 1.0;
    for (int j = 0; j < d; ++j) f *= static_cast<double>(r - j);
    v += a[r] * f * std::pow(t, static_cast<double>(r - d));
  }
  return v;
}

std::vector<double> poly_model(std::vector<std::vector<double>>* polys) {
  std::vector<double> bc;
  int q = 0;
  for (int n = 1; n <= 18; ++n)
    for (int m = 0; m <= n; ++m)
      for (int h = 0; h < (m == 0 ? 1 : 2); ++h) {
        ++q;
        // Size falls with degree as a core field's does.
        const double size = 2.0e5 / std::pow(1.6, n - 1) * (1.0 + 0.1 * std::sin(q));
        std::vector<double> a = {size * std::cos(0.7 * q), size * 0.01 * std::sin(1.3 * q),
                                 size * 1e-3 * std::cos(2.1 * q), size * 1e-4 * std::sin(0.4 * q)};
        if (polys) polys->push_back(a);
        auto c = poly_spline(a);
        bc.insert(bc.end(), c.begin(), c.end());
      }
  return bc;
}

double model_time(double decimal_year) {
  double day = 0;
  zavik_30::dy2mjd(decimal_year, day);
  return (day - 1827.0) / 365.25;
}

std::string level1_report(const std::string& routine, const std::string& text) {
  std::string mes = text, r8 = routine;
  mes.resize(20, ' ');
  r8.resize(8, ' ');
  return " ***MESSAGE FROM ROUTINE " + routine +
         " IN LIBRARY SLATEC.\n ***POTENTIALLY RECOVERABLE ERROR, PROG ABORTED, TRACEBACK REQUESTED\n *  " + text +
         "\n *  ERROR NUMBER = 2\n *   \n ***END OF MESSAGE\n \n ***JOB ABORT DUE TO UNRECOVERED ERROR.\n"
         "0          ERROR MESSAGE SUMMARY\n"
         " LIBRARY    SUBROUTINE MESSAGE START             NERR     LEVEL     COUNT\n SLATEC     " +
         r8 + "   " + mes + "         2         1         1\n \n";
}

std::string source_path(const std::string& relative) { return std::string(ZAVIK_SOURCE_DIR) + "/" + relative; }

zavik::Model random_model(int nmin, int nmax, int order, double from, double to, int pieces, unsigned seed) {
  zavik::Model m;
  m.nmin = nmin;
  m.nmax = nmax;
  m.order = order;
  m.source = "random";
  for (int r = 0; r < order - 1; ++r) m.knots.push_back(from);
  for (int b = 0; b <= pieces; ++b) m.knots.push_back(from + (to - from) * b / pieces);
  for (int r = 0; r < order - 1; ++r) m.knots.push_back(to);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = nmin; n <= nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j)
      for (int i = 0; i < m.nbasis(); ++i) m.coeffs.push_back(3e4 / std::pow(2.0, n - 1) * u(gen));
  zavik::check_model(m);
  return m;
}

}  // namespace testsupport
