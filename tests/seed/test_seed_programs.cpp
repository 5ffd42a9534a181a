// The programs run as a user runs them: answers on standard input in a
// temporary working folder, whole outputs compared where the layout is
// fixed, values checked against closed forms, the library and an independent
// IGRF synthesis.
#include <cmath>
#include <cstdio>
#include <fstream>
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
#include "textio/stop.h"
#include "support.h"
#include "textio/writer.h"

using namespace testsupport;

namespace {

const std::string kSnapIntro =
    "ZAVIK-2x start date : 2001.0 \n"
    "ZAVIK-2x end   date : 2009.5 \n";
const std::string kSnapPrompts =
    "Input date of interest  in decimal years : "
    "Input radius in km (e.g. 6371.2 km): "
    "Input field (F), first (S) or second (A) time derivative : ";
const std::string kPointPrompts =
    "Input radius in km (e.g. 6371.2 km): "
    "Input geocentric co-latitude in degrees : "
    "Input geocentric longitude east in degrees : "
    "Input date in decimal years : ";
const std::string kMapPrompts =
    "Input radius in km (e.g. 6371.2 km): "
    "Input date in decimal years : "
    "Input model time derivative : ";

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = poly_model(&polys_);
    write_file(dir_.file("zavik_30.cof"), coef_file_text(model_));
  }
  std::vector<double> model_;
  std::vector<std::vector<double>> polys_;
  TempDir dir_;
};

TEST_F(Programs, CoefsnapWritesEveryGaussCoefficient) {
  struct { const char* letter; int k; } letters[] = {{"F", 0}, {"f", 0}, {"x", 0}, {"S", 1},
                                                     {"Second", 1}, {"A", 2}, {"D", 3},
                                                     {"s", 0}, {"a", 0}, {"d", 0}};
  for (const auto& l : letters) {
    const double epoch = 2007.3, radius = 6000.0;
    auto o = run_program("coefsnap", "2007.3\n6000\n" + std::string(l.letter) + "\n", dir_.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kSnapIntro + kSnapPrompts);
    EXPECT_EQ(o.err, "");
    const auto lines = split_lines(read_file(dir_.file("coefsnap.out")));
    ASSERT_EQ(lines.size(), 364u);
    EXPECT_EQ(lines[0], "# ref date ");
    EXPECT_EQ(lines[1], "# i degree order glm 0.000 ");
    EXPECT_EQ(lines[2], "###########");
    EXPECT_EQ(lines[3], "2007.3");
    const double t = model_time(epoch);
    int q = 0;
    for (int n = 1; n <= 18; ++n)
      for (int m = 0; m <= n; ++m)
        for (int h = 0; h < (m == 0 ? 1 : 2); ++h) {
          std::istringstream rec(lines[4 + q]);
          std::string letter, zero;
          int deg, ord;
          double v;
          rec >> letter >> deg >> ord >> v >> zero;
          EXPECT_EQ(letter, "i");
          EXPECT_EQ(deg, n);
          EXPECT_EQ(ord, h ? -m : m);
          EXPECT_EQ(zero, "0.0");
          const double want = poly_value(polys_[q], l.k, t) * std::pow(3485.0 / radius, n + 2);
          EXPECT_NEAR(v, want, 1e-9 * std::fabs(polys_[q][0]) * std::pow(3485.0 / radius, n + 2))
              << l.letter << " g/h " << n << " " << m;
          ++q;
        }
  }
}

TEST_F(Programs, CoefsnapAtTheCoreRadiusAndAtTheEndsOfTheSpan) {
  // r = 3485: every factor is 1; the start of the span and the last decimal
  // year before its end (no double maps exactly onto day 4199) are valid.
  for (const char* epoch : {"2000.0", "2011.4958904109587"}) {
    auto o = run_program("coefsnap", std::string(epoch) + "\n3485\nF\n", dir_.path());
    ASSERT_EQ(o.status, 0) << o.out;
    const auto lines = split_lines(read_file(dir_.file("coefsnap.out")));
    ASSERT_EQ(lines.size(), 364u);
    double v;
    std::istringstream(lines[4].substr(6)) >> v;
    EXPECT_NEAR(v, poly_value(polys_[0], 0, model_time(std::stod(epoch))), 1e-7);
  }
  // r = 0: infinite factors, written as such.
  auto o = run_program("coefsnap", "2005\n0\nF\n", dir_.path());
  EXPECT_EQ(o.status, 0);
  const auto lines = split_lines(read_file(dir_.file("coefsnap.out")));
  ASSERT_EQ(lines.size(), 364u);
  EXPECT_EQ(lines[4], polys_[0][0] > 0 ? "i 1 0 Infinity 0.0" : "i 1 0 -Infinity 0.0");
}

TEST_F(Programs, CoefsnapFailures) {
  // Outside the span: the library's report, and the header and epoch lines only.
  auto o = run_program("coefsnap", "2011.6\n6371.2\nF\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out, kSnapIntro + kSnapPrompts + level1_report("DBVALU", "X IS NOT LESS THAN OR EQUAL TO T(N+1)"));
  EXPECT_EQ(read_file(dir_.file("coefsnap.out")), "# ref date \n# i degree order glm 0.000 \n###########\n2011.6\n");
  o = run_program("coefsnap", "1999.5\n6371.2\nS\n", dir_.path());
  EXPECT_NE(o.out.find(" *  X IS N0T GREATER THAN OR EQUAL TO T(K)\n"), std::string::npos);

  // Failures before the output is opened leave an existing file untouched.
  write_file(dir_.file("coefsnap.out"), "old content\n");
  o = run_program("coefsnap", "2007.5\nabc\nF\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.out, kSnapIntro + "Input date of interest  in decimal years : Input radius in km (e.g. 6371.2 km): ");
  EXPECT_EQ(o.err, "coefsnap: standard input, line 2: 'abc' is not a real number\n");
  o = run_program("coefsnap", "2007.5\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.err, "coefsnap: standard input, line 2: end of input where a real number was expected\n");
  EXPECT_EQ(read_file(dir_.file("coefsnap.out")), "old content\n");
  std::remove(dir_.file("zavik_30.cof").c_str());
  o = run_program("coefsnap", "2007.5\n6371.2\nF\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.out, "");  // nothing is written before the file is read
  EXPECT_EQ(o.err, "coefsnap: ./zavik_30.cof: cannot read the file: No such file or directory\n");
  EXPECT_EQ(read_file(dir_.file("coefsnap.out")), "old content\n");
}

// A dipole file: g(1,0) = -30000 and g(1,1) = 1000 at the core radius.
std::string dipole_file() {
  std::vector<double> bc(10080, 0.0);
  for (int i = 0; i < 28; ++i) {
    bc[i] = -30000.0;
    bc[28 + i] = 1000.0;
  }
  return coef_file_text(bc);
}

TEST_F(Programs, PointfieldPrintsTheFourLines) {
  TempDir dir;
  write_file(dir.file("zavik_30.cof"), dipole_file());
  auto o = run_program("pointfield", "3485\n90\n90\n2005.5\n", dir.path());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kPointPrompts + "\nX=  30000.000\nY=   1000.000\nZ=      0.000\nF=  30016.662\n\n");
  EXPECT_EQ(o.err, "");
  // Co-latitude 0 (the pole case) prints finite values.
  o = run_program("pointfield", "3485\n0\n0\n2005.5\n", dir.path());
  EXPECT_EQ(o.out, kPointPrompts + "\nX=   1000.000\nY=      0.000\nZ=  60000.000\nF=  60008.333\n\n");
}

TEST_F(Programs, PointfieldSumsTheTimeDependentPartToDegreeThirteen) {
  // The expected lines from the reference evaluation of the same file.
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  std::copy(model_.begin(), model_.end(), bc.begin());
  zavik_30::yong = 'y';
  zavik_30::yonlg = 'n';
  zavik_30::iltg = 13;
  double x, y, z, f;
  zavik_30::forward_zavik_30_reference(nk, bc.data(), 57.5, 301.25, 4500.0, 2009.1, x, y, z, f);
  const std::string expected = kPointPrompts + "\nX= " + textio::f10_3(x) + "\nY= " + textio::f10_3(y) +
                               "\nZ= " + textio::f10_3(z) + "\nF= " + textio::f10_3(f) + "\n\n";
  auto o = run_program("pointfield", "4500\n57.5\n301.25\n2009.1\n", dir_.path());
  EXPECT_EQ(o.out, expected);
  // Degrees 14 to 18 of the file do not contribute.
  std::vector<double> changed = model_;
  for (int k = 5460; k < 10080; ++k) changed[k] = 1e9;
  write_file(dir_.file("zavik_30.cof"), coef_file_text(changed));
  o = run_program("pointfield", "4500\n57.5\n301.25\n2009.1\n", dir_.path());
  EXPECT_EQ(o.out, expected);
  // A component beyond the field prints asterisks; the others still print.
  o = run_program("pointfield", "3485\n60\n10\n2005\n", dir_.path());
  EXPECT_NE(o.out.find("**********"), std::string::npos);
  EXPECT_EQ(split_lines(o.out).size(), 6u);
}

// Any finite longitude is a longitude: reduced to one turn, 1e308 degrees
// gives the field at its place on the circle, not NaN.
TEST_F(Programs, PointfieldTakesAnyFiniteLongitude) {
  char reduced[64];
  std::snprintf(reduced, sizeof reduced, "%.17g", std::fmod(1e308, 360.0));
  auto far = run_program("pointfield", "6364.98\n38.103\n1e308\n2007.5\n", dir_.path());
  auto near = run_program("pointfield", "6364.98\n38.103\n" + std::string(reduced) + "\n2007.5\n", dir_.path());
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.out, near.out);
  EXPECT_EQ(far.out.find("NaN"), std::string::npos) << far.out;
  auto turned = run_program("pointfield", "6364.98\n38.103\n-80\n2007.5\n", dir_.path());
  auto plus = run_program("pointfield", "6364.98\n38.103\n280\n2007.5\n", dir_.path());
  EXPECT_EQ(turned.out, plus.out);
}

TEST_F(Programs, PointfieldFailures) {
  auto o = run_program("pointfield", "6371.2\n45\n10\n2011.6\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out, kPointPrompts + "ERROR in sub_zavik_30\ndate outside model time span\n");
  o = run_program("pointfield", "-5\n45\n10\n2007\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out, kPointPrompts + "ERROR in sub_zavik_30\nradius is not a finite number above 0 km\n");
  o = run_program("pointfield", "6371.2\n45\nten\n2007\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.err, "pointfield: standard input, line 3: 'ten' is not a real number\n");
  std::remove(dir_.file("zavik_30.cof").c_str());
  o = run_program("pointfield", "6371.2\n45\n10\n2007\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.out, kPointPrompts);  // the file is read after the answers; no result line
  EXPECT_EQ(o.err, "pointfield: ./zavik_30.cof: cannot read the file: No such file or directory\n");
}

TEST_F(Programs, FieldmapWritesTheGrid) {
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  for (int d : {0, 1}) {
    write_file(dir_.file("fieldmap.out"), std::string(3000000, 'x'));  // longer than a map
    auto o = run_program("fieldmap", "6371.2\n2006.7\n" + std::to_string(d) + "\n", dir_.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kMapPrompts);
    const std::string text = read_file(dir_.file("fieldmap.out"));
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 16200u);
    EXPECT_EQ(text.size(), 16200u * 91u);
    zavik_30::init_zavik_30(nk, bc.data());
    std::copy(model_.begin(), model_.end(), bc.begin());
    zavik_30::yong = 'y';
    zavik_30::yonlg = 'n';
    zavik_30::iltg = 16;
    zavik_30::idrvg = d;
    for (std::size_t e = 0; e < lines.size(); ++e) {
      ASSERT_EQ(lines[e].size(), 90u);
      const int i = static_cast<int>(e / 180), l = static_cast<int>(e % 180);
      std::string head;
      textio::append_e15_7(head, 89.0 - 2 * i);
      textio::append_e15_7(head, 1.0 + 2 * l);
      ASSERT_EQ(lines[e].substr(0, 30), head) << e;
      if (e % 331 == 0 || e == 16199) {
        double x, y, z, f;
        zavik_30::forward_zavik_30_reference(nk, bc.data(), 1.0 + 2 * i, 1.0 + 2 * l, 6371.2, 2006.7, x, y, z, f);
        std::string want = head;
        for (double v : {x, y, z, f}) textio::append_e15_7(want, v);
        EXPECT_EQ(lines[e], want) << e;
      }
    }
    EXPECT_EQ(lines.front().substr(0, 30), "  0.8900000E+02  0.1000000E+01");
    EXPECT_EQ(lines.back().substr(0, 30), " -0.8900000E+02  0.3590000E+03");
  }
}

TEST_F(Programs, FieldmapFailuresKeepAnExistingFile) {
  struct Case { std::string input; int status; std::string out_tail; };
  const Case cases[] = {
      {"6371.2\n2011.6\n0\n", textio::kErrorStatus, "ERROR in sub_zavik_30\ndate outside model time span\n"},
      {"6371.2\n2006\n6\n", textio::kErrorStatus,
       level1_report("DBSPVD", "NDERIV DOES NOT SATISFY 1.LE.NDERIV.LE.K")},
      {"6371.2\n2006\n1.5\n", textio::kInputStatus, ""},
  };
  for (const auto& c : cases) {
    write_file(dir_.file("fieldmap.out"), "an earlier map\n");
    auto o = run_program("fieldmap", c.input, dir_.path());
    EXPECT_EQ(o.status, c.status) << c.input;
    EXPECT_EQ(o.out, kMapPrompts + c.out_tail) << c.input;
    EXPECT_EQ(read_file(dir_.file("fieldmap.out")), "an earlier map\n");
  }
  // A malformed answer stops before the file is opened: none is created.
  std::remove(dir_.file("fieldmap.out").c_str());
  auto o = run_program("fieldmap", "6371.2\n2006\n1.5\n", dir_.path());
  EXPECT_EQ(o.err, "fieldmap: standard input, line 3: '1.5' is not an integer\n");
  EXPECT_FALSE(std::ifstream(dir_.file("fieldmap.out")).good());
  // A stop after the file is opened leaves a new file empty.
  o = run_program("fieldmap", "6371.2\n2000\n0\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_TRUE(std::ifstream(dir_.file("fieldmap.out")).good());
  EXPECT_EQ(read_file(dir_.file("fieldmap.out")), "");
  // A missing coefficient file.
  write_file(dir_.file("fieldmap.out"), "an earlier map\n");
  std::remove(dir_.file("zavik_30.cof").c_str());
  o = run_program("fieldmap", "6371.2\n2006\n0\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(read_file(dir_.file("fieldmap.out")), "an earlier map\n");
}

// Answers as people type them: blank lines before an answer, CRLF line
// ends, a comma and more values after the answer (the rest of the line is
// skipped), and a last answer without a line end.
TEST_F(Programs, AnswersAsUsersTypeThem) {
  const auto clean = run_program("pointfield", "4500\n57.5\n301.25\n2009.1\n", dir_.path());
  ASSERT_EQ(clean.status, 0);
  const auto typed =
      run_program("pointfield", "\n\n  4500, 99\r\n\r\n57.5\r\n301.25 30 40\n\t2009.1", dir_.path());
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, clean.out);
  const auto map = run_program("fieldmap", "6371.2,\r\n\n2006.7 2007\r\n1", dir_.path());
  EXPECT_EQ(map.status, 0) << map.err;
  EXPECT_EQ(split_lines(read_file(dir_.file("fieldmap.out"))).size(), 16200u);
}

// Diagnostics show every byte of the answer: a NUL and bytes that are not
// UTF-8 are escaped, well-formed UTF-8 is kept.
TEST_F(Programs, DiagnosticsShowUnprintableBytes) {
  struct { std::string answer, shown; } cases[] = {
      {std::string("4\0" "5", 3), "'4\\05'"}, {"4\xff", "'4\\xff'"}, {"4\x01x", "'4\\x01x'"}, {"4\xc3\xa9", "'4\xc3\xa9'"},
      {"\xe0\x80\x80", "'\\xe0\\x80\\x80'"},
  };
  for (const auto& c : cases) {
    const auto o = run_program("pointfield", "6371.2\n" + c.answer + "\n", dir_.path());
    EXPECT_EQ(o.status, textio::kInputStatus);
    EXPECT_EQ(o.err, "pointfield: standard input, line 2: " + c.shown + " is not a real number\n");
  }
}

// An epoch far beyond the calendar reports the side of the span it is on.
TEST_F(Programs, FarEpochsReportTheirSideOfTheSpan) {
  auto o = run_program("coefsnap", "1e300\n6371.2\nF\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_NE(o.out.find(" *  X IS NOT LESS THAN OR EQUAL TO T(N+1)\n"), std::string::npos) << o.out;
  o = run_program("coefsnap", "-6e6\n6371.2\nF\n", dir_.path());
  EXPECT_NE(o.out.find(" *  X IS N0T GREATER THAN OR EQUAL TO T(K)\n"), std::string::npos) << o.out;
}

// The seed programs start no thread: fieldmap writes its map under a
// process limit that allows no second thread.
TEST_F(Programs, FieldmapRunsUnderAProcessLimit) {
  const auto plain = run_program("fieldmap", "6371.2\n2006.7\n1\n", dir_.path());
  ASSERT_EQ(plain.status, 0);
  const std::string map = read_file(dir_.file("fieldmap.out"));
  std::remove(dir_.file("fieldmap.out").c_str());
  // Root is exempt from the limit: run as nobody in a folder nobody may write.
  // (A leak checker, in a sanitised build, would need a thread at exit.)
  std::string prefix = "prlimit --nproc=1:1 env ASAN_OPTIONS=detect_leaks=0 ";
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups " + prefix;
  }
  const auto o = run_program("fieldmap", "6371.2\n2006.7\n1\n", dir_.path(), {}, "> .stdout", prefix);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_file(dir_.file("fieldmap.out")), map);
}

// Output that is lost (a full device) is an error, never a silent success:
// standard output of every program, and the output files.
TEST_F(Programs, LostOutputIsReported) {
  const std::string full = "No space left on device";
  struct { const char* program; std::string input; } cases[] = {
      {"pointfield", "4500\n57.5\n301.25\n2009.1\n"}, {"coefsnap", "2007\n6371.2\nF\n"},
      {"fieldmap", "6371.2\n2006.7\n0\n"}};
  for (const auto& c : cases) {
    const auto o = run_program(c.program, c.input, dir_.path(), {}, "> /dev/full");
    EXPECT_EQ(o.status, textio::kInputStatus) << c.program;
    EXPECT_EQ(o.err, std::string(c.program) + ": standard output: write failed: " + full + "\n");
  }
  for (const char* file : {"coefsnap.out", "fieldmap.out"}) {
    std::remove(dir_.file(file).c_str());
    ASSERT_EQ(symlink("/dev/full", dir_.file(file).c_str()), 0);
  }
  auto o = run_program("coefsnap", "2007\n6371.2\nF\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.err, "coefsnap: coefsnap.out: write failed: " + full + "\n");
  o = run_program("fieldmap", "6371.2\n2006.7\n0\n", dir_.path());
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.err, "fieldmap: fieldmap.out: write failed: " + full + "\n");
}

// With standard output closed, no file the program opens takes its place:
// the error text does not land in fieldmap.out, which keeps its content.
TEST_F(Programs, ClosedStandardOutputNeverReachesTheOutputFile) {
  write_file(dir_.file("fieldmap.out"), "an earlier map\n");
  auto o = run_program("fieldmap", "6371.2\n2011.6\n0\n", dir_.path(), {}, ">&-");
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(read_file(dir_.file("fieldmap.out")), "an earlier map\n");
  o = run_program("coefsnap", "2007\n6371.2\nF\n", dir_.path(), {}, ">&-");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(split_lines(read_file(dir_.file("coefsnap.out"))).size(), 364u);
}

TEST_F(Programs, ARadiusTooSmallForTheFieldIsRefused) {
  const auto o = run_program("pointfield", "1e-300\n45\n10\n2007\n", dir_.path());
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out, kPointPrompts + "ERROR in sub_zavik_30\nradius is too small: the field is not a finite number there\n");
}

// The independent IGRF-13 synthesis: a coefficient file linear in model time
// through the 2005.0 and 2010.0 columns reproduces every listed value.
TEST(Peer, PointfieldReproducesAnIndependentIgrfSynthesis) {
  TempDir dir;
  auto b = run_program("cofbuild", "", dir.path(),
                       {"--epochs", "2005.0,2010.0", source_path("data/igrf13-2000-2020.txt"), "zavik_30.cof"});
  ASSERT_EQ(b.status, 0) << b.err;
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  zavik_30::load_coef_file(dir.file("zavik_30.cof"), nk, bc.data());
  zavik_30::yong = 'y';
  zavik_30::yonlg = 'n';
  zavik_30::iltg = 13;

  std::ifstream peer(source_path("tests/data/igrf13-peer-points.tsv"));
  std::string line;
  std::getline(peer, line);  // column names
  int points = 0;
  while (std::getline(peer, line)) {
    std::istringstream in(line);
    std::string colat, lon, r, epoch;
    double want[4];
    in >> colat >> lon >> r >> epoch >> want[0] >> want[1] >> want[2] >> want[3];
    auto o = run_program("pointfield", r + "\n" + colat + "\n" + lon + "\n" + epoch + "\n", dir.path());
    ASSERT_EQ(o.status, 0) << line;
    const auto lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 6u);
    double lib[4];
    zavik_30::forward_zavik_30(nk, bc.data(), std::stod(colat), std::stod(lon), std::stod(r), std::stod(epoch),
                               lib[0], lib[1], lib[2], lib[3]);
    for (int c = 0; c < 4; ++c) {
      const std::string field = lines[1 + c].substr(3);
      if (field == "**********") {
        // Beyond the printed field: the value itself must still agree.
        EXPECT_TRUE(want[c] >= 999999.9995 || want[c] <= -99999.9995) << line;
        EXPECT_NEAR(lib[c], want[c], 0.0015) << line;
      } else {
        EXPECT_NEAR(std::stod(field), want[c], 0.0015) << line << " component " << c;
      }
    }
    ++points;
  }
  EXPECT_EQ(points, 30);
}

}  // namespace
