// cofbuild: exact for a function linear in model time, within a measured
// bound of the table's linear interpolation otherwise, clear errors for bad
// tables, and files that load back value for value.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zavik_30/calendar.h"
#include "extract_slatec/dbvalu.h"
#include "zavik_30/forward.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "support.h"

using namespace testsupport;

namespace {

// Runs the cofbuild program in a temporary folder and checks the files, exit status and messages
// it leaves. The igrf13 table takes two paths: build() has the program turn it into a coefficient
// file and loads that as spline coefficients, while published() parses the same text directly for
// the expected numbers. at_surface() joins the two by evaluating one coefficient's spline and
// scaling it to the table's radius. This rests on a shared numbering: coefficients run by degree,
// then order, g before h, with no h of order 0. Tests with their own tables or unusual outputs
// call run_program themselves.
std::string table_path() { return source_path("data/igrf13-2000-2020.txt"); }

// The published values: key "g n m" -> one value per column.
std::map<std::string, std::vector<double>> published() {
  // Reading a row stops at the first token that is not a number. A repeated key would keep its
  // last row, and a coefficient absent from the table has no key, which callers use to recognise
  // degrees above the table's highest.
  std::map<std::string, std::vector<double>> t;
  std::ifstream in(table_path());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("g/h", 0) == 0) continue;
    std::istringstream s(line);
    std::string kind;
    int n, m;
    s >> kind >> n >> m;
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    t[kind + " " + std::to_string(n) + " " + std::to_string(m)] = v;
  }
  return t;
}

// GoogleTest makes a new fixture object for each test, so each has its own dir_ and names such as
// lin.cof can be used again without meeting another test's file.
class Cofbuild : public ::testing::Test {
 protected:
  // Runs cofbuild with the options first, then the table, then the output name relative to dir_,
  // and returns the loaded coefficients. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value; after a failed run the load is still attempted.
  std::vector<double> build(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> all = args;
    all.push_back(table_path());
    all.push_back(name);
    auto o = run_program("cofbuild", "", dir_.path(), all);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    int nk = 0;
    std::vector<double> bc(zavik_30::kCoefCapacity);
    zavik_30::init_zavik_30(nk, bc.data());
    zavik_30::load_coef_file(dir_.file(name), nk, bc.data());
    return bc;
  }
  // Gauss coefficient q of the file at an epoch, scaled back to the surface.
  static double at_surface(const std::vector<double>& bc, int q, int n, double epoch) {
    // dbvalu needs 3 * order values of work space, so 18 for order 6, and its search hint must be
    // 1 on the first call.
    double work[18];
    int hint = 1;
    // Each Gauss coefficient owns 28 consecutive spline coefficients and q counts from 1, so q = 3
    // starts at index 56.
    const double v = extract_slatec::dbvalu(zavik_30::tkg, bc.data() + (q - 1) * 28, 28, 6, 0, model_time(epoch),
                                            hint, work);
    // A coefficient of degree n falls off as radius to the power -(n + 2). For n = 1 the factor
    // from 3485 km to 6371.2 km is about 0.1637.
    return v * std::pow(3485.0 / 6371.2, n + 2);
  }
  TempDir dir_;
};

TEST_F(Cofbuild, TwoEpochsAreExact) {
  const auto bc = build({"--epochs", "2005.0,2010.0"}, "lin.cof");
  const auto table = published();
  int q = 0;
  for (int n = 1; n <= 18; ++n)
    for (int m = 0; m <= n; ++m)
      for (const char* kind : {"g", "h"}) {
        // There is no h of order 0. It must be skipped before q is counted, or every later q would
        // read its neighbour's spline.
        if (m == 0 && kind[0] == 'h') continue;
        ++q;
        const auto row = table.find(std::string(kind) + " " + std::to_string(n) + " " + std::to_string(m));
        for (double epoch : {2005.0, 2007.5, 2010.0}) {
          const double got = at_surface(bc, q, n, epoch);
          if (row == table.end()) {
            // Compared exactly: these coefficients must be true zeros, not small remainders of a
            // fit.
            EXPECT_EQ(got, 0.0);  // degrees above the table's highest
            continue;
          }
          // The weight comes from model time, in which the function is linear, and not from the
          // decimal years. It is 0 at 2005.0 and 1 at 2010.0, which are columns 1 and 2 of the
          // row.
          const double w = (model_time(epoch) - model_time(2005.0)) / (model_time(2010.0) - model_time(2005.0));
          const double want = row->second[1] + (row->second[2] - row->second[1]) * w;
          // The added 1.0 keeps an absolute tolerance of 1e-11 for coefficients close to zero.
          EXPECT_NEAR(got, want, 1e-11 * (std::fabs(want) + 1.0)) << kind << n << m << " " << epoch;
        }
      }
}

// Several epochs: the fit stays close to the table's own linear
// interpolation, measured here on the field at the surface against the
// exact two-epoch files of each segment.
TEST_F(Cofbuild, SeveralEpochsStayCloseToTheTable) {
  auto fitted = build({"--epochs", "2000.0,2005.0,2010.0,2015.0"}, "fit.cof");
  auto seg1 = build({"--epochs", "2000.0,2005.0"}, "s1.cof");
  auto seg2 = build({"--epochs", "2005.0,2010.0"}, "s2.cof");
  auto seg3 = build({"--epochs", "2010.0,2015.0"}, "s3.cof");
  // build() keeps its knot count to itself, so a second initialisation supplies nk for the forward
  // calls; the scratch coefficients are not used.
  int nk = 0;
  std::vector<double> scratch(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, scratch.data());
  zavik_30::yong = 'y';
  zavik_30::yonlg = 'n';
  double worst = 0.0;
  // Starting at 2000.05 puts the samples halfway between tenths of a year, as 2004.95 and 2005.05.
  // None falls on a table epoch, so rounding in the repeated additions cannot pick the wrong
  // segment.
  for (double epoch = 2000.05; epoch < 2011.45; epoch += 0.1) {
    auto& exact = epoch < 2005.0 ? seg1 : epoch < 2010.0 ? seg2 : seg3;
    // Nine colatitudes from 5 to 165 degrees by nine longitudes, which keeps clear of both poles.
    for (double colat = 5.0; colat < 180.0; colat += 20.0)
      for (double lon = 0.0; lon < 360.0; lon += 40.0) {
        double a[4], b[4];
        zavik_30::forward_zavik_30(nk, fitted.data(), colat, lon, 6371.2, epoch, a[0], a[1], a[2], a[3]);
        zavik_30::forward_zavik_30(nk, exact.data(), colat, lon, 6371.2, epoch, b[0], b[1], b[2], b[3]);
        // Only the first three outputs, X, Y and Z, are compared; the fourth is left out.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(a[c] - b[c]));
      }
  }
  std::printf("largest difference of X, Y, Z at the surface: %.3f nT\n", worst);
  EXPECT_LT(worst, 1.5);
  // The Gauss coefficients at the table's own epochs inside the span.
  const auto table = published();
  double worst_coef = 0.0;
  int q = 0;
  for (int n = 1; n <= 13; ++n)
    for (int m = 0; m <= n; ++m)
      for (const char* kind : {"g", "h"}) {
        if (m == 0 && kind[0] == 'h') continue;
        ++q;
        // at() throws when a row is absent, so the table must hold every coefficient up to degree
        // 13.
        const auto& row = table.at(std::string(kind) + " " + std::to_string(n) + " " + std::to_string(m));
        // Columns 0, 1 and 2 are 2000.0, 2005.0 and 2010.0. The fit also uses 2015.0, but that
        // epoch is not evaluated here.
        for (int c = 0; c < 3; ++c)
          worst_coef = std::max(worst_coef, std::fabs(at_surface(fitted, q, n, 2000.0 + 5 * c) - row[c]));
      }
  std::printf("largest difference of a Gauss coefficient at 2000.0, 2005.0, 2010.0: %.3f nT\n", worst_coef);
  EXPECT_LT(worst_coef, 0.5);
}

TEST_F(Cofbuild, FileLoadsBackValueForValue) {
  const auto bc = build({}, "all.cof");
  const auto lines = split_lines(read_file(dir_.file("all.cof")));
  // Two comment lines and one record for each spline coefficient: degrees 1 to 18 have 18 * 20 =
  // 360 Gauss coefficients, times 28 makes 10080. ASSERT stops the test before a short file is
  // indexed past its end.
  ASSERT_EQ(lines.size(), 10082u);
  EXPECT_EQ(lines[0].rfind("# zavik_30 coefficient file from igrf13-2000-2020.txt (epochs "
                           "2000.0,2005.0,2010.0,2015.0,2020.0 and secular variation;", 0), 0u);
  EXPECT_EQ(lines[1][0], '#');
  for (int k = 0; k < 10080; ++k) {
    std::istringstream rec(lines[2 + k]);
    std::string kind, value;
    int n, m;
    rec >> kind >> n >> m >> value;
    // Exact equality: the decimal text must have enough digits to give the same double when read
    // again. Record k must also be element k of the loaded array, so the order is checked too.
    ASSERT_EQ(std::strtod(value.c_str(), nullptr), bc[k]) << lines[2 + k];
  }
  EXPECT_EQ(lines[2].substr(0, 6), "g 1 0 ");
  // The last record belongs to degree 18, above the table's highest, so its value starts with 0.
  EXPECT_EQ(lines[10081].substr(0, 9), "h 18 18 0");
  // --radius: a table declared at the core radius is not scaled.
  const auto core = build({"--radius", "3485", "--epochs", "2005.0,2010.0"}, "core.cof");
  const auto lin = build({"--epochs", "2005.0,2010.0"}, "lin.cof");
  // Element 0 belongs to g(1,0), where the scaling to the core is (6371.2 / 3485)^3, about 6.11.
  // Undoing it by hand must give the unscaled build's value times that factor.
  EXPECT_NEAR(core[0] * std::pow(6371.2 / 3485.0, 3), lin[0], 1e-9 * std::fabs(lin[0]));
}

TEST_F(Cofbuild, BadInputIsRefusedAndWritesNothing) {
  const std::string header = "g/h n m 2005.0 2010.0\n";
  std::string good = header;
  for (int n = 1; n <= 2; ++n)
    for (int m = 0; m <= n; ++m) {
      good += "g " + std::to_string(n) + " " + std::to_string(m) + " 1.0 2.0\n";
      if (m > 0) good += "h " + std::to_string(n) + " " + std::to_string(m) + " 1.0 2.0\n";
    }
  // The message is the whole of the error output after the program's name, so any change of
  // wording in cofbuild must be made here too.
  struct Case { std::string text; std::vector<std::string> options; std::string message; };
  const Case cases[] = {
      {header + "g 1 0 1.0\n", {}, "t.txt, line 2: missing value: expected 2 values, found 1"},
      {header + "g 1 0 1.0 2.0 3.0\n", {}, "t.txt, line 2: extra value '3.0'"},
      {header + "g 19 0 1.0 2.0\n", {}, "t.txt, line 2: degree 19 out of range 1 to 18"},
      {header + "g 0 0 1.0 2.0\n", {}, "t.txt, line 2: degree 0 out of range 1 to 18"},
      {header + "g 1 2 1.0 2.0\n", {}, "t.txt, line 2: order 2 out of range for g of degree 1"},
      {header + "h 1 0 1.0 2.0\n", {}, "t.txt, line 2: order 0 out of range for h of degree 1"},
      {header + "q 1 0 1.0 2.0\n", {}, "t.txt, line 2: unknown coefficient kind 'q' (expected g or h)"},
      {header + "g 1 0 1.0 x\n", {}, "t.txt, line 2: 'x' is not a number"},
      {good + "g 2 1 5.0 6.0\n", {}, "t.txt, line 10: repeated coefficient g(2,1) (first on line 6)"},
      {header + "g 1 0 1.0 2.0\ng 1 1 1.0 2.0\n", {}, "t.txt, line 3: missing coefficient h(1,1)"},
      {"g/h n m 2005.0 later\n", {}, "t.txt, line 1: unknown column 'later'"},
      {"g n m 2005.0\n", {}, "t.txt, line 1: expected the header 'g/h n m' followed by the epoch columns"},
      {good, {"--epochs", "2007.0"}, "t.txt: unknown column '2007.0' asked for by --epochs"},
      {good, {"--epochs", "2010.0,2005.0"}, "--epochs: epochs must increase ('2005.0')"},
      {good, {"--radius", "-1"}, "--radius: '-1' is not a radius in km above 0"},
      // Results that are not finite numbers are refused, not written.
      {good, {"--radius", "1e308"},
       "t.txt: g(1,0) is not a finite number once scaled to 3485 km (table radius 1e+308 km)"},
      {header + "g 1 0 1e308 2.0\ng 1 1 1.0 2.0\nh 1 1 1.0 2.0\n", {},
       "t.txt: g(1,0) is not a finite number once scaled to 3485 km (table radius 6371.2 km)"},
      // and so are values lost to underflow, which would leave a model of zeros
      {good, {"--radius", "1e-300"}, "t.txt: g(1,0) underflows once scaled to 3485 km (table radius 1e-300 km)"},
  };
  // Each case runs twice, first onto an existing file, which must keep its contents, then onto a
  // new name, which must not appear.
  for (const auto& c : cases) {
    write_file(dir_.file("t.txt"), c.text);
    write_file(dir_.file("old.cof"), "kept\n");
    std::vector<std::string> args = c.options;
    args.push_back("t.txt");
    args.push_back("old.cof");
    auto o = run_program("cofbuild", "", dir_.path(), args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.err, "cofbuild: " + c.message + "\n");
    EXPECT_EQ(read_file(dir_.file("old.cof")), "kept\n");
    args.back() = "new.cof";
    run_program("cofbuild", "", dir_.path(), args);
    EXPECT_FALSE(std::ifstream(dir_.file("new.cof")).good()) << c.message;
  }
  // The good table builds, and no temporary file is left in the folder.
  write_file(dir_.file("t.txt"), good);
  auto o = run_program("cofbuild", "", dir_.path(), {"t.txt", "ok.cof"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Despite its name, listing holds the help text; the folder is listed by the shell command
  // below.
  auto listing = run_program("cofbuild", "", dir_.path(), {"--help"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out.rfind("usage: cofbuild [--radius KM] [--epochs E1,E2,...] TABLE OUTPUT\n", 0), 0u);
  // ls -A also shows hidden names. The pattern matches names with more text after .cof, so ok.cof
  // passes, and test -z succeeds only when grep prints nothing.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "' | grep '\\.cof\\.')\"").c_str()), 0);
}

TEST_F(Cofbuild, UnreadableTablesAreNamed) {
  // The two messages end in the system's own texts for EISDIR and ENOENT, so they depend on the
  // platform's wording.
  mkdir(dir_.file("folder").c_str(), 0755);
  auto o = run_program("cofbuild", "", dir_.path(), {"folder", "x.cof"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "cofbuild: folder: cannot read the file: Is a directory\n");
  o = run_program("cofbuild", "", dir_.path(), {"none.txt", "x.cof"});
  EXPECT_EQ(o.err, "cofbuild: none.txt: cannot read the file: No such file or directory\n");
  EXPECT_FALSE(std::ifstream(dir_.file("x.cof")).good());
}

// What OUTPUT may be: a new or regular writable file is replaced whole; a
// symbolic link is followed (its target replaced, the link kept); a FIFO, a
// folder or a read-only file is refused and left as it was.
TEST_F(Cofbuild, SpecialOutputsAreRefusedAndLinksFollowed) {
  auto build_into = [&](const std::string& out) {
    return run_program("cofbuild", "", dir_.path(), {"--epochs", "2005.0,2010.0", table_path(), out});
  };
  ASSERT_EQ(build_into("plain.cof").status, 0);
  const std::string built = read_file(dir_.file("plain.cof"));

  write_file(dir_.file("target.cof"), "old\n");
  // The link's target is a relative name, which is resolved from the link's own folder.
  ASSERT_EQ(symlink("target.cof", dir_.file("link.cof").c_str()), 0);
  auto o = build_into("link.cof");
  EXPECT_EQ(o.status, 0) << o.err;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
  // regular file put in its place.
  ASSERT_EQ(lstat(dir_.file("link.cof").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir_.file("target.cof")), built);

  // Opening a FIFO for writing normally blocks until a reader appears, and there is none here, so
  // a cofbuild that opened it that way would hang this test.
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  o = build_into("fifo");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "cofbuild: fifo: is not a regular file; refused\n");
  ASSERT_EQ(lstat(dir_.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  mkdir(dir_.file("folder").c_str(), 0755);
  o = build_into("folder");
  EXPECT_EQ(o.err, "cofbuild: folder: is a folder, not a file\n");

  write_file(dir_.file("ro.cof"), "read-only\n");
  chmod(dir_.file("ro.cof").c_str(), 0444);
  o = build_into("ro.cof");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "cofbuild: ro.cof: the file is read-only; refused\n");
  // Replacing a file by rename needs write permission on the folder only, so the contents are
  // compared as well as the message.
  EXPECT_EQ(read_file(dir_.file("ro.cof")), "read-only\n");
  // The FIFO itself must remain and does not match, since the pattern wants a dot after its name.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.path() + "' | grep 'XXX\\|\\.cof\\.\\|fifo\\.')\"").c_str()), 0);
}

// A table whose last epoch column lies inside the model span continues
// along its secular-variation column: with one epoch the function is linear
// over the whole span and is reproduced exactly.
TEST_F(Cofbuild, SecularVariationAfterAnEpochInsideTheSpan) {
  write_file(dir_.file("sv.txt"),
             "g/h n m 2006.0 2006-11\ng 1 0 -29000.0 12.5\ng 1 1 -1500.0 -8.0\nh 1 1 4800.0 -20.0\n");
  // Run directly because build() always passes the igrf13 table.
  auto o = run_program("cofbuild", "", dir_.path(), {"sv.txt", "sv.cof"});
  ASSERT_EQ(o.status, 0) << o.err;
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  zavik_30::load_coef_file(dir_.file("sv.cof"), nk, bc.data());
  // The secular variation is a change per year, and the year is measured as 2006.0 to 2007.0 in
  // model time.
  const double t0 = model_time(2006.0), step = model_time(2007.0) - t0;
  struct { int q; double g, sv; } coefs[] = {{1, -29000.0, 12.5}, {2, -1500.0, -8.0}, {3, 4800.0, -20.0}};
  for (double epoch : {2000.5, 2003.0, 2006.0, 2009.25, 2011.4}) {
    for (const auto& c : coefs) {
      // Epochs before 2006.0 follow the same line backwards: at 2003.0 g(1,0) is about -29000 - 3
      // * 12.5 = -29037.5.
      const double want = c.g + c.sv * (model_time(epoch) - t0) / step;
      EXPECT_NEAR(at_surface(bc, c.q, 1, epoch), want, 1e-11 * std::fabs(want)) << epoch << " q " << c.q;
    }
  }
}

}  // namespace
