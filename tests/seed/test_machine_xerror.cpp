// Machine constants and the error message handler, checked to the character.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "extract_slatec/machine.h"
#include "textio/stop.h"
#include "support.h"
#include "extract_slatec/xerror.h"

using namespace extract_slatec;
using testsupport::run_child;

namespace {

// Pins the machine constants and, to the character, the text the error handler prints. Calls that
// report errors or change the handler's settings run through run_child, which hands back the
// output and exit status, so a stop ends only the child and changed flags or message counts do not
// reach the next case. An abort report is built from a message block, a job abort line and a
// summary table, and the expected strings are put together from the same parts, with the table's
// heading kept here.
const std::string kSummaryHead =
    "0          ERROR MESSAGE SUMMARY\n"
    " LIBRARY    SUBROUTINE MESSAGE START             NERR     LEVEL     COUNT\n";

TEST(Machine, IntegerTable) {
  // Arguments count from 1, so i1mach(i) is entry i-1. The entries agree with each other: 31
  // binary digits give the largest integer 2^31 - 1 = 2147483647, and the last three are a
  // double's 53 digits and exponent limits -1021 and 1024.
  const int expected[16] = {5, 6, 6, 6, 32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(i1mach(i), expected[i - 1]) << i;
}

TEST(Machine, DoubleTable) {
  EXPECT_EQ(d1mach(1), 2.2250738585072014e-308);
  EXPECT_EQ(d1mach(2), 1.7976931348623157e308);
  EXPECT_EQ(d1mach(3), 1.1102230246251565e-16);
  EXPECT_EQ(d1mach(4), 2.220446049250313e-16);
  EXPECT_EQ(d1mach(5), 0.30102999566398120);
  EXPECT_EQ(d1mach(4), 2 * d1mach(3));
  // d1mach(4) is 2^-52, the gap between 1 and the next double. Half of it, d1mach(3), would be a
  // tie that rounds back to 1.0 in the default rounding mode.
  EXPECT_NE(1.0 + d1mach(4), 1.0);
  EXPECT_EQ(d1mach(1), std::ldexp(1.0, -1022));  // normalised, not subnormal
  // d1mach(5) is log10(2), so this turns 53 binary digits into decimal ones: 0.30103 * 53 = 15.95.
  const double digits = d1mach(5) * i1mach(14);
  EXPECT_GT(digits, 15.0);
  EXPECT_LT(digits, 16.0);
}

TEST(Machine, IndexOutOfBounds) {
  // Valid arguments are 1 to 16, so 0 and 17 are the nearest ones outside. The error is a single
  // line with no message block or summary, unlike the d1mach report below.
  for (int i : {0, 17, -1}) {
    auto o = run_child([i] { i1mach(i); });
    EXPECT_EQ(o.status, textio::kErrorStatus);
    EXPECT_EQ(o.out, "1ERROR    1 IN I1MACH - I OUT OF BOUNDS\n");
  }
  const std::string report =
      " ***MESSAGE FROM ROUTINE D1MACH IN LIBRARY SLATEC.\n"
      " ***FATAL ERROR, PROG ABORTED, TRACEBACK REQUESTED\n"
      " *  I OUT OF BOUNDS\n"
      " *  ERROR NUMBER = 1\n"
      " *   \n"
      " ***END OF MESSAGE\n"
      " \n"
      " ***JOB ABORT DUE TO FATAL ERROR.\n" +
      kSummaryHead +
      " SLATEC     D1MACH     I OUT OF BOUNDS              1         2         1\n"
      " \n";
  // The table has five constants, which makes 0 and 6 the first bad arguments on either side.
  for (int i : {0, 6}) {
    auto o = run_child([i] { d1mach(i); });
    EXPECT_EQ(o.status, textio::kErrorStatus);
    EXPECT_EQ(o.out, report);
  }
}

TEST(Xermsg, WorkedExampleOfARecoverableError) {
  // The control flag still has its default of 2, under which a level 1 error stops the program.
  // With the flag at 1 the same call would return.
  auto o = run_child([] { xermsg("SLATEC", "DBVALU", "X IS NOT LESS THAN OR EQUAL TO T(N+1)", 2, 1); });
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out,
            " ***MESSAGE FROM ROUTINE DBVALU IN LIBRARY SLATEC.\n"
            " ***POTENTIALLY RECOVERABLE ERROR, PROG ABORTED, TRACEBACK REQUESTED\n"
            " *  X IS NOT LESS THAN OR EQUAL TO T(N+1)\n"
            " *  ERROR NUMBER = 2\n"
            " *   \n"
            " ***END OF MESSAGE\n"
            " \n"
            " ***JOB ABORT DUE TO UNRECOVERED ERROR.\n" +
                kSummaryHead +
                " SLATEC     DBVALU     X IS NOT LESS THAN O         2         1         1\n"
                " \n");
  const auto lines = testsupport::split_lines(o.out);
  // A table row is 73 characters: a blank, an 8-character name, 3 blanks, another 8-character
  // name, 3 blanks, 20 characters of message and three numbers of width 10. Longer messages are
  // cut, here after "THAN O".
  EXPECT_EQ(lines[9].size(), 73u);
  EXPECT_EQ(lines[10].size(), 73u);
  EXPECT_EQ(lines[8].size(), 32u);
}

// Runs xerprn in a child only to capture what it prints; the exit status is dropped.
std::string print(const std::string& pfx, int npfx, const std::string& text, int width) {
  return run_child([&] { xerprn(pfx, npfx, text, width); }).out;
}

TEST(Xerprn, WrappingAndMarkers) {
  // A long message wraps at the last blank that leaves at most 72 characters.
  const std::string words =
      "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND THEN RUNS AWAY FROM THE FARMER WHO CHASES IT";
  // An npfx of -1 prints the whole prefix, and the width counts the text alone. The first piece
  // has 71 characters, and adding " FARMER" would make 78.
  EXPECT_EQ(print(" *  ", -1, words, 72),
            " *  THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND THEN RUNS AWAY FROM THE\n"
            " *  FARMER WHO CHASES IT\n");
  // A blank exactly at position 73 still lets 72 characters stand on the line.
  const std::string at73 = std::string(72, 'A') + " B";
  EXPECT_EQ(print(" *  ", -1, at73, 72), " *  " + std::string(72, 'A') + "\n *  B\n");
  // A word longer than the width is cut after 72 characters.
  const std::string word(80, 'X');
  EXPECT_EQ(print(" *  ", -1, word, 72), " *  " + std::string(72, 'X') + "\n *  " + std::string(8, 'X') + "\n");
  // Only one blank is dropped at a wrap point.
  const std::string two = std::string(72, 'A') + "  B";
  EXPECT_EQ(print(" *  ", -1, two, 72), " *  " + std::string(72, 'A') + "\n *   B\n");

  EXPECT_EQ(print(" *  ", -1, "A$$B", 72), " *  A\n *  B\n");
  // Markers in a row make one break, not an empty line between. At the end of the text they leave
  // one line holding just the prefix, and a leading marker adds nothing.
  EXPECT_EQ(print(" *  ", -1, "A$$$$B", 72), " *  A\n *  B\n");
  EXPECT_EQ(print(" *  ", -1, "A$$$$", 72), " *  A\n *  \n");
  EXPECT_EQ(print(" *  ", -1, "$$A", 72), " *  A\n");
  // A marker behind more than 72 characters: the piece wraps first.
  const std::string late = std::string(40, 'A') + " " + std::string(40, 'B') + "$$C";
  // The marker comes after 81 characters, so the text first breaks at the blank behind the 40 A's;
  // the B's then fit and the marker ends their line.
  EXPECT_EQ(print(" *  ", -1, late, 72),
            " *  " + std::string(40, 'A') + "\n *  " + std::string(40, 'B') + "\n *  C\n");
  // Leading blanks stay; a text of blanks prints the prefix and one blank.
  EXPECT_EQ(print(" ***", -1, "  X", 72), " ***  X\n");
  EXPECT_EQ(print(" ***", -1, "   ", 72), " *** \n");
  // With npfx 0 the prefix is left out, so just the single blank is printed.
  EXPECT_EQ(print("    ", 0, " ", 72), " \n");
}

TEST(Xerprn, PrefixAndWidthLimits) {
  // A prefix is cut after 16 characters, here at P.
  EXPECT_EQ(print("ABCDEFGHIJKLMNOPQRSTUV", -1, "T", 72), "ABCDEFGHIJKLMNOPT\n");
  EXPECT_EQ(print("AB", 4, "T", 72), "AB  T\n");  // prefix filled to its length
  const std::string long_word(140, 'W');
  // Widths are held between 16 and 132: asking for 200 splits 140 characters into 132 + 8, and
  // asking for 5 splits 20 into 16 + 4.
  EXPECT_EQ(print("", 0, long_word, 200), std::string(132, 'W') + "\n" + std::string(8, 'W') + "\n");
  const std::string w20(20, 'W');
  EXPECT_EQ(print("", 0, w20, 5), std::string(16, 'W') + "\n" + std::string(4, 'W') + "\n");
}

TEST(Xermsg, ErrorNumberAndLevelLimits) {
  auto o = run_child([] {
    j4save(2, 1, true);  // let level-1 reports continue
    xermsg("L", "R", "M", 99999999, 1);
    xermsg("L", "R", "M", -9999999, 1);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find(" *  ERROR NUMBER = 99999999\n"), std::string::npos);
  EXPECT_NE(o.out.find(" *  ERROR NUMBER = -9999999\n"), std::string::npos);

  const std::string invalid =
      " ***FATAL ERROR IN...\n"
      " *** XERMSG -- INVALID ERROR NUMBER OR LEVEL\n"
      " *** JOB ABORT DUE TO FATAL ERROR.\n";
  // Zero is no error number, the next two are one step past the limits accepted above, and the
  // last two have levels outside -1 to 2.
  struct { int nerr, level; } bad[] = {{0, 1}, {100000000, 1}, {-10000000, 1}, {2, -2}, {2, 3}};
  for (const auto& b : bad) {
    auto r = run_child([&] { xermsg("SLATEC", "DBVALU", "TEXT", b.nerr, b.level); });
    EXPECT_EQ(r.status, textio::kErrorStatus);
    EXPECT_EQ(r.out, invalid) << b.nerr << " " << b.level;
  }
  // Earlier reports are summarised before the stop.
  auto r = run_child([] {
    // A level 0 report returns but leaves a row in the table. The rejected call after it gets no
    // row of its own, so the summary lists INFO alone.
    xermsg("SLATEC", "R1", "INFO", 5, 0);
    xermsg("SLATEC", "R1", "TEXT", 0, 1);
  });
  EXPECT_NE(r.out.find(invalid + kSummaryHead + " SLATEC     R1         INFO                         5         0         1\n \n"),
            std::string::npos);
}

TEST(Xermsg, TableEntriesAndOverflow) {
  auto o = run_child([] {
    j4save(2, 1, true);
    int count = 0;
    // Equal in their first 8 (names) and 20 (message) characters: one entry.
    xersve("SLATEC", "ROUTINE1X", "MESSAGE 123456789012 A", 1, 7, 1, count);
    xersve("SLATEC", "ROUTINE1Y", "MESSAGE 123456789012 B", 1, 7, 1, count);
    std::printf("count %d\n", count);
    for (int i = 2; i <= 11; ++i) {
      std::string name = "R";
      name += std::to_string(i);
      // The table holds ten entries. ROUTINE1 has the first, R2 to R10 fill the rest, and R11
      // finds no room: its count comes back as 0 and it is added to the untabulated errors.
      xersve("SLATEC", name, "M", 1, i, 1, count);
    }
    std::printf("count %d\n", count);
    // A kind of 0 prints the table instead of recording a message, so the names and text are
    // blank.
    xersve(" ", " ", " ", -1, 0, 0, count);
  });
  std::string expected = "count 2\ncount 0\n" + kSummaryHead +
                         " SLATEC     ROUTINE1   MESSAGE 123456789012         7         1         2\n";
  for (int i = 2; i <= 10; ++i) {
    char line[100];
    std::snprintf(line, sizeof line, " SLATEC     R%-7d   %-20s%10d%10d%10d\n", i, "M", i, 1, 1);
    expected += line;
  }
  expected += "0OTHER ERRORS NOT INDIVIDUALLY TABULATED =          1\n \n";
  EXPECT_EQ(o.out, expected);
}

TEST(Xermsg, InformativeReportsPrintLimits) {
  auto o = run_child([] {
    // Level -1 prints on the first call only, while level 0 stops after ten printings, the default
    // limit j4save(4) returns. The 12 calls below therefore print 10 blocks, and both loops
    // together 11.
    for (int i = 0; i < 3; ++i) xermsg("SLATEC", "ONCE", "ONLY ONCE", 1, -1);
    for (int i = 0; i < 12; ++i) xermsg("SLATEC", "OFTEN", "TEN TIMES", 1, 0);
    std::printf("RETURNED\n");
  });
  EXPECT_EQ(o.status, 0);
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = o.out.find(s); p != std::string::npos; p = o.out.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" *  ONLY ONCE\n"), 1u);
  EXPECT_EQ(count(" *  TEN TIMES\n"), 10u);
  EXPECT_EQ(count(" ***INFORMATIVE MESSAGE, PROG CONTINUES, TRACEBACK REQUESTED\n"), 11u);
  EXPECT_NE(o.out.find("RETURNED\n"), std::string::npos);
}

// Every row of the control-flag table: the form of the block and whether the
// program goes on.
TEST(Xermsg, ControlFlagTable) {
  enum Form { kNone, kShort, kLong };
  struct Row { int c; int level; Form form; const char* state; bool stops; bool trailer; };
  // In these rows the size of c decides what stops: level 2 always does, level 1 only from 2 up in
  // absolute value. A negative c gives the short block and no trailer, and 5 acts like 2.
  const Row rows[] = {
      {2, 0, kLong, "PROG CONTINUES", false, false}, {2, 1, kLong, "PROG ABORTED", true, true},
      {2, 2, kLong, "PROG ABORTED", true, true},     {1, -1, kLong, "PROG CONTINUES", false, false},
      {1, 1, kLong, "PROG CONTINUES", false, false}, {1, 2, kLong, "PROG ABORTED", true, true},
      {0, 0, kNone, "", false, false},               {0, 1, kNone, "", false, false},
      {0, 2, kShort, "", true, false},               {-1, 0, kShort, "", false, false},
      {-1, 1, kShort, "", false, false},             {-1, 2, kShort, "", true, false},
      {-2, 0, kShort, "", false, false},             {-2, 1, kShort, "", true, false},
      {-2, 2, kShort, "", true, false},              {5, 1, kLong, "PROG ABORTED", true, true},
  };
  // Indexed by level + 1, since levels start at -1; the two informative levels share their
  // wording.
  const char* kinds[] = {"INFORMATIVE MESSAGE,", "INFORMATIVE MESSAGE,", "POTENTIALLY RECOVERABLE ERROR,",
                         "FATAL ERROR,"};
  for (const auto& r : rows) {
    auto o = run_child([&] {
      j4save(2, r.c, true);
      xermsg("SLATEC", "DTEST", "SOMETHING HAPPENED", 3, r.level);
      std::printf("RETURNED\n");
    });
    std::string expected;
    // This row is marked kShort but needs its own branch, because with c = 0 the routine line and
    // the end marker are missing too.
    if (r.c == 0 && r.level == 2) {
      expected = " *  SOMETHING HAPPENED\n";  // the message lines only
    } else if (r.form != kNone) {
      expected = " ***MESSAGE FROM ROUTINE DTEST IN LIBRARY SLATEC.\n";
      if (r.form == kLong)
        expected += std::string(" ***") + kinds[r.level + 1] + " " + r.state + ", TRACEBACK REQUESTED\n";
      expected += " *  SOMETHING HAPPENED\n";
      if (r.form == kLong) expected += " *  ERROR NUMBER = 3\n";
      expected += " *   \n ***END OF MESSAGE\n \n";
    }
    if (r.trailer) {
      expected += r.level == 1 ? " ***JOB ABORT DUE TO UNRECOVERED ERROR.\n" : " ***JOB ABORT DUE TO FATAL ERROR.\n";
      char line[100];
      std::snprintf(line, sizeof line, " SLATEC     DTEST      SOMETHING HAPPENED           3%10d         1\n", r.level);
      expected += kSummaryHead + line + " \n";
    }
    // The child prints RETURNED after xermsg, so the word appears exactly when the call came back.
    if (!r.stops) expected += "RETURNED\n";
    EXPECT_EQ(o.out, expected) << "c=" << r.c << " level=" << r.level;
    EXPECT_EQ(o.status, r.stops ? textio::kErrorStatus : 0) << "c=" << r.c << " level=" << r.level;
  }
}

TEST(Xermsg, J4saveAndUnits) {
  EXPECT_EQ(j4save(2, 0, false), 2);
  EXPECT_EQ(j4save(4, 0, false), 10);
  EXPECT_EQ(j4save(5, 0, false), 1);
  auto o = run_child([] {
    // j4save returns the value held before the call even when it sets a new one, so this gives 10
    // and the next read gives 3.
    EXPECT_EQ(j4save(4, 3, true), 10);
    std::printf("%d\n", j4save(4, 0, false));
    // Filling the array with 9 shows which entries xgetua writes: one unit, number 0, with the
    // second entry left at 9.
    int units[5] = {9, 9, 9, 9, 9}, n = 0;
    xgetua(units, n);
    std::printf("%d %d %d\n", n, units[0], units[1]);
  });
  EXPECT_EQ(o.out, "3\n1 0 9\n");
}

}  // namespace
