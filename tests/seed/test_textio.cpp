// The text stream layer: free-format reads, fixed-layout fields, diagnostics.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include "textio/reader.h"
#include "textio/replace.h"
#include "textio/stop.h"
#include "support.h"
#include "textio/writer.h"

using textio::Kind;
using textio::Reader;

namespace {

// One text and the values expected from two reads in a row. The second read shows where the first
// left the reader, so next catches a rest of line that was not skipped even when a and b are
// right.
struct ReadCase {
  const char* text;
  double a, b;  // the two reals of the first read
  double next;  // the real of a second one-item read
};

TEST(Reader, SeparatorsEmptyLinesAndSkippedRest) {
  static constexpr Kind kTwo[] = {Kind::Real, Kind::Real};
  const ReadCase cases[] = {
      {"1 2\n3\n", 1, 2, 3},
      {"1,2\n3\n", 1, 2, 3},
      {"  1 ,  2  \n3\n", 1, 2, 3},
      {"1\t2\n3\n", 1, 2, 3},
      {"\n\n   \n1 2 rest ignored\n3\n", 1, 2, 3},  // empty lines passed over
      {"1 2 9 9 9\n3\n", 1, 2, 3},                     // rest of the line skipped
      {"1\n2\n3\n", 1, 2, 3},                          // a read continues on the next line
      {"1,\n2\n3\n", 1, 2, 3},
      {"1 2/ 9\n3\n", 1, 2, 3},                        // slash after the last item
      {"1 2\r\n3\r\n", 1, 2, 3},                       // CRLF line ends
      {"1 2\n3", 1, 2, 3},                             // no line end at the end
  };
  for (const auto& c : cases) {
    // A fresh reader for each case, so no position or line count carries over from the case
    // before. The two reals are checked before the next read is made, so the comparison does not
    // depend on what that read does to the item slots.
    Reader r("test", c.text);
    r.read(kTwo);
    EXPECT_EQ(r.real(0), c.a) << c.text;
    EXPECT_EQ(r.real(1), c.b) << c.text;
    // In "1 2 9 9 9\n3\n" this must give 3, not 9: a read that has its items drops the rest of its
    // line, and the next read starts on a new one.
    EXPECT_EQ(r.read_real(), c.next) << c.text;
  }
}

TEST(Reader, NumberForms) {
  // Exponents may be written with e or d in either case, and a slash or comma ends the number.
  // 1e-320 is below the normal range of a double but still accepted, while the overflowing 1e999
  // is refused in the malformed cases below.
  struct { const char* text; double value; } reals[] = {
      {"12", 12.0},          {"-12", -12.0},         {"+12", 12.0},       {"1.5", 1.5},
      {"1.", 1.0},           {".5", 0.5},            {"-.5", -0.5},       {"1e3", 1000.0},
      {"1E3", 1000.0},       {"1d3", 1000.0},        {"1D-3", 1e-3},      {"2.5d+2", 250.0},
      {"6371.2", 6371.2},    {"0.1", 0.1},           {"1e-320", 1e-320},  {"-0.0", -0.0},
      {"2007.5/", 2007.5},   {"2007.5,9", 2007.5},
  };
  for (const auto& c : reals) {
    Reader r("test", c.text);
    double v = r.read_real();
    EXPECT_EQ(v, c.value) << c.text;
    // -0.0 compares equal to 0.0, so the value check alone would pass if the sign were lost.
    EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
  }
  // Both ends of the int range must be accepted. The lowest is spelled -2147483647 - 1 because the
  // literal 2147483648 does not fit in an int.
  struct { const char* text; int value; } ints[] = {
      {"0", 0}, {"-3", -3}, {"+7", 7}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& c : ints) {
    Reader r("test", c.text);
    EXPECT_EQ(r.read_integer(), c.value) << c.text;
  }
  // A character item is the first character after any blanks, whatever follows it, so "Second"
  // answers the same as "S".
  struct { const char* text; char value; } chars[] = {
      {"S", 'S'}, {"Second", 'S'}, {"  a b", 'a'}, {"#header", '#'}, {"x/y", 'x'}, {"F,G", 'F'}};
  for (const auto& c : chars) {
    Reader r("test", c.text);
    EXPECT_EQ(r.read_char(), c.value) << c.text;
  }
}

// Every malformed form ends the program with one diagnostic line that names
// the program, the source, the line and the text, and exit status 2.
TEST(Reader, MalformedInputEndsWithDiagnostic) {
  struct Case { const char* text; Kind kind; const char* expected; };
  const Case cases[] = {
      {"abc\n", Kind::Real, "prog: test, line 1: 'abc' is not a real number\n"},
      {"\n1.5\n", Kind::Integer, "prog: test, line 2: '1.5' is not an integer\n"},
      {"1e\n", Kind::Real, "prog: test, line 1: '1e' is not a real number\n"},
      {"1.2.3\n", Kind::Real, "prog: test, line 1: '1.2.3' is not a real number\n"},
      {"--1\n", Kind::Real, "prog: test, line 1: '--1' is not a real number\n"},
      {"inf\n", Kind::Real, "prog: test, line 1: 'inf' is not a real number\n"},
      {"nan\n", Kind::Real, "prog: test, line 1: 'nan' is not a real number\n"},
      {"0x10\n", Kind::Real, "prog: test, line 1: '0x10' is not a real number\n"},
      {"1e999\n", Kind::Real, "prog: test, line 1: '1e999' is not a real number\n"},
      {"2147483648\n", Kind::Integer, "prog: test, line 1: '2147483648' is not an integer\n"},
      {"12a\n", Kind::Integer, "prog: test, line 1: '12a' is not an integer\n"},
      {"", Kind::Real, "prog: test, line 1: end of input where a real number was expected\n"},
      {"\n\n", Kind::Integer, "prog: test, line 3: end of input where an integer was expected\n"},
      {"/\n", Kind::Real, "prog: test, line 1: the read ended at '/' where a real number was expected\n"},
      {",1\n", Kind::Real, "prog: test, line 1: empty item where a real number was expected\n"},
  };
  for (const auto& c : cases) {
    // A malformed read does not return, so it runs in a child whose exit status and error text are
    // compared here. The program name is set inside the child because the message begins with it.
    auto o = testsupport::run_child([&] {
      textio::set_program_name("prog");
      Reader r("test", c.text);
      const Kind k[] = {c.kind};
      r.read(k);
    });
    EXPECT_EQ(o.status, textio::kInputStatus) << c.text;
    EXPECT_EQ(o.err, c.expected) << c.text;
  }
  // A record short of items at the end of the file names the kind it lacked.
  auto o = testsupport::run_child([] {
    textio::set_program_name("prog");
    Reader r("f.cof", "g 1 0\n");
    const Kind k[] = {Kind::Text, Kind::Integer, Kind::Integer, Kind::Real};
    r.read(k);
  });
  EXPECT_EQ(o.err, "prog: f.cof, line 2: end of input where a real number was expected\n");
  // Two commas in a row leave an empty item.
  o = testsupport::run_child([] {
    textio::set_program_name("prog");
    Reader r("f", "1,,2\n");
    const Kind k[] = {Kind::Real, Kind::Real};
    r.read(k);
  });
  EXPECT_EQ(o.err, "prog: f, line 1: empty item where a real number was expected\n");
}

TEST(Reader, MissingFile) {
  testsupport::TempDir dir;
  auto o = testsupport::run_child([&] {
    textio::set_program_name("prog");
    // The path serves as the source name in the message, and no line number is given since nothing
    // was read.
    Reader::open_file(dir.file("none.cof"));
  });
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.err, "prog: " + dir.file("none.cof") + ": cannot read the file: No such file or directory\n");
}

TEST(Writer, F10_3) {
  // The limits differ by sign because the minus takes one of the ten places: 999999.9995 rounds to
  // 1000000.000 and -99999.9996 to -100000.000, both eleven characters, so asterisks are printed.
  // Rounding acts on the stored double: 0.0005 is held slightly above the tie and goes up, 1.0005
  // slightly below and goes down. Negative zero prints without a sign, but -0.0004 keeps its
  // minus.
  struct { double v; const char* text; } cases[] = {
      {12.5, "    12.500"},        {-0.25, "    -0.250"},     {0.0, "     0.000"},
      {-0.0, "     0.000"},        {-0.0004, "    -0.000"},   {0.0004, "     0.000"},
      {0.0005, "     0.001"},      {1.0005, "     1.000"},    {2.0006, "     2.001"},
      {999999.999, "999999.999"},  {999999.9995, "**********"}, {1e6, "**********"},
      {-99999.999, "-99999.999"},  {-99999.9996, "**********"}, {-1e7, "**********"},
      {41284.6014, " 41284.601"},  {1e300, "**********"},
  };
  for (const auto& c : cases) EXPECT_EQ(textio::f10_3(c.v), c.text) << c.v;
  EXPECT_EQ(textio::f10_3(std::numeric_limits<double>::quiet_NaN()), "       NaN");
  EXPECT_EQ(textio::f10_3(std::numeric_limits<double>::infinity()), "  Infinity");
}

// The e15.7 field against the C library's exact conversion, over random
// doubles of every size, exact ties and their neighbours.
TEST(Writer, E15_7AgreesWithTheCLibraryEverywhere) {
  // Builds the field from the seven digits of "%.6e". For 89.0 the buffer is "8.900000e+01": the
  // digits are 8 and 900000, the exponent text starts at index 9, and moving the point in front of
  // the 8 raises 1 to 2, giving 0.8900000E+02.
  auto expected = [](double v) {
    char buf[64];
    // The sign is left out here and added later, so the digits and the exponent stay at fixed
    // positions in the buffer.
    std::snprintf(buf, sizeof buf, "%.6e", std::fabs(v));
    const int exponent = std::atoi(buf + 9) + 1;
    std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 6);
    char field[32];
    const int e = std::abs(exponent);
    std::string text = std::string(v < 0 ? "-" : "") + "0." + digits;
    // A three-digit exponent takes the place of the letter E, so the field keeps its width: 1e99
    // becomes 0.1000000+100.
    if (e <= 99)
      std::snprintf(field, sizeof field, "E%c%02d", exponent < 0 ? '-' : '+', e);
    else
      std::snprintf(field, sizeof field, "%c%03d", exponent < 0 ? '-' : '+', e);
    text += field;
    // The longest text, with a minus, is 14 characters, so the unsigned subtraction cannot wrap.
    return std::string(15 - text.size(), ' ') + text;
  };
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 gen(77);
  std::vector<double> values;
  for (int i = 0; i < 1000000; ++i) {
    // Random bit patterns spread over the whole exponent range of a double, subnormals included.
    // Zeros, infinities and NaNs are dropped.
    const std::uint64_t bits = gen();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v) && v != 0.0) values.push_back(v);
    // The shift leaves 53 random bits, which ldexp scales to a fraction in [0, 1). The power of
    // ten runs from -20 to 19, so ordinary magnitudes are well covered too.
    values.push_back(std::ldexp(static_cast<double>(gen() >> 11), -53) * std::pow(10.0, static_cast<int>(gen() % 40) - 20));
  }
  // n has seven digits, so n + 0.5 lies halfway between two printable values, as 1000000.5 does.
  for (long n = 1000000; n < 10000000; n += 12345)
    for (int k = -8; k <= 8; ++k) {
      // For k below 0 the product is in general only close to the tie, as such decimals have no
      // exact double. The neighbours on both sides check that rounding looks at the exact value.
      const double tie = (n + 0.5) * std::pow(10.0, k);
      values.push_back(tie);
      values.push_back(std::nextafter(tie, 0.0));
      values.push_back(std::nextafter(tie, HUGE_VAL));
    }
  int mismatches = 0;
  for (double v : values) {
    std::string s;
    textio::append_e15_7(s, v);
    // The count rises on each mismatch, but only the first four are printed, in hex so that the
    // exact double can be reproduced.
    if (s != expected(v) && ++mismatches < 5) ADD_FAILURE() << std::hexfloat << v << ": " << s << " vs " << expected(v);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Writer, E15_7) {
  // Rounding can carry into the exponent: 9.99999996 becomes 0.1000000E+02, and 9.9999999e98
  // crosses to the three-digit form as 0.1000000+100. In the other direction 0.99999996e-99 comes
  // back to two digits as E-98.
  struct { double v; const char* text; } cases[] = {
      {89.0, "  0.8900000E+02"},         {-89.0, " -0.8900000E+02"},
      {0.0, "  0.0000000E+00"},          {1.0, "  0.1000000E+01"},
      {359.0, "  0.3590000E+03"},        {0.1, "  0.1000000E+00"},
      {0.099999999, "  0.1000000E+00"},  {9.99999996, "  0.1000000E+02"},
      {123456.75, "  0.1234568E+06"},    {-123456.65, " -0.1234566E+06"},
      {1.25e-5, "  0.1250000E-04"},      {1e99, "  0.1000000+100"},
      {-2.5e-120, " -0.2500000-119"},    {1.7976931348623157e308, "  0.1797693+309"},
      {5e-324, "  0.4940656-323"},       {9.9999999e98, "  0.1000000+100"},
      {0.99999996e-99, "  0.1000000E-98"},  {5e-100, "  0.5000000E-99"},
  };
  for (const auto& c : cases) {
    std::string s;
    textio::append_e15_7(s, c.v);
    EXPECT_EQ(s, c.text) << c.v;
  }
}

TEST(Writer, FreeRealReadsBack) {
  const double values[] = {2005.0, 2007.5, -29404.8, 0.1, 1.0 / 3.0, 1e-300, 5e-324, -1.5e20,
                           6371.2, 123456789.123456789, 0.0, 1e22, 3485.0 / 6371.2};
  for (double v : values) {
    const std::string s = textio::free_real(v);
    // A whole value must still look like a real number, so 2005.0 may not be written as "2005".
    EXPECT_NE(s.find_first_of(".e"), std::string::npos) << s;
    Reader r("t", s);
    // Exact equality, not a tolerance: the text must carry enough digits to give back the same
    // double, even for 1.0 / 3.0 and the smallest subnormal.
    EXPECT_EQ(r.read_real(), v) << s;
  }
  EXPECT_EQ(textio::free_real(2005.0), "2005.0");
  EXPECT_EQ(textio::FreeLine().text("i").integer(18).integer(-18).real(1.5).real(0.0).str(),
            "i 18 -18 1.5 0.0");
}

TEST(Writer, PromptHasNoLineEnd) {
  auto o = testsupport::run_child([] {
    textio::prompt("Input date in decimal years : ");
    textio::write_line(stdout, "X");
  });
  EXPECT_EQ(o.out, "Input date in decimal years : X\n");
}

TEST(Writer, ErrorStopFlushesAndExitsWithOne) {
  auto o = testsupport::run_child([] {
    // Without a line end this text can still sit in the stdio buffer when the stop is called, so
    // it would be missing from o.out if the process ended without flushing.
    std::fputs("partial", stdout);
    textio::error_stop();
  });
  EXPECT_EQ(o.status, textio::kErrorStatus);
  EXPECT_EQ(o.out, "partial");
}

TEST(Reader, PrintableEscapesWhatATerminalCannotShow) {
  // The escaped sequences are each ill-formed in their own way: a lead byte alone, an overlong
  // form (c0 af), a surrogate (ed a0 80) and a code point above U+10FFFF (f4 90 80 80). The NUL
  // case needs an explicit length, or the string would end at "a".
  struct { std::string in, out; } cases[] = {
      {"plain 1.5", "plain 1.5"}, {std::string("a\0b", 3), "a\\0b"}, {"\t\x7f", "\\x09\\x7f"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, {"\xc3", "\\xc3"}, {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"}, {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(textio::printable(c.in), c.out) << c.in;
}

// Names come in the order readdir gives them, which is not sorted. The callers compare a single
// name or only the count.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A replacement that cannot be renamed into place (a folder took the
// target's name meanwhile) reports it and leaves no temporary file.
TEST(FileReplacement, FailedRenameLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string target = dir.file("out.txt");
  {
    // The inner scope matters: the replacement object must be destroyed before the folder is
    // listed, since its cleanup is part of what is tested.
    textio::FileReplacement r(target);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.write("text\n"));
    // The folder is made only after the write has succeeded, so that the rename in commit is the
    // step that fails.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_FALSE(r.commit());
    EXPECT_EQ(r.error(), "cannot replace the file: Is a directory");
  }
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
  // Abandoned without commit: nothing is left either, and an old file stays.
  testsupport::write_file(dir.file("old.txt"), "old\n");
  {
    textio::FileReplacement r(dir.file("old.txt"));
    // Leaving the scope without commit discards the new text.
    ASSERT_TRUE(r.write("new\n"));
  }
  EXPECT_EQ(testsupport::read_file(dir.file("old.txt")), "old\n");
  // The two entries are the folder out.txt from the first part and old.txt.
  EXPECT_EQ(listing(dir.path()).size(), 2u);
  // Committed: the new content, with the old file's permissions.
  chmod(dir.file("old.txt").c_str(), 0640);
  {
    textio::FileReplacement r(dir.file("old.txt"));
    ASSERT_TRUE(r.write("new\n"));
    ASSERT_TRUE(r.commit());
  }
  EXPECT_EQ(testsupport::read_file(dir.file("old.txt")), "new\n");
  struct stat st;
  stat(dir.file("old.txt").c_str(), &st);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace

// The fixed form with p decimals is std::to_chars's to the byte: random
// values over every magnitude the outputs meet and beyond, and the cases
// at the edges of the integer path (ties, values a rounding away from a
// tie, negative zero and tiny negatives, the size limit, non-finite).
TEST(Writer, FixedDecimalsAreToCharsText) {
  // The buffer has ample room: 1e300 with 16 decimals needs 301 digits, a point, the decimals and
  // perhaps a sign. to_chars writes no terminating NUL, so r.ptr marks the end.
  auto reference = [](double v, int p) {
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, p);
    return std::string(buf, r.ptr);
  };
  auto check = [&](double v, int p) {
    std::string got;
    textio::append_fixed(got, v, p);
    ASSERT_EQ(got, reference(v, p)) << std::hexfloat << v << " p " << p;
  };
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 14), decimals(0, 12);
  // Magnitudes reach just under 1e14, so values on both sides of the 1e12 edge are drawn.
  for (int i = 0; i < 2000000; ++i) check(mantissa(gen) * std::pow(10.0, exponent(gen)), decimals(gen));
  // 0.0625 at three decimals is an exact tie and goes to the even 0.062, while the next double
  // above it must give 0.063. 4503599627370495.5 is 2^52 - 0.5, the largest double that still has
  // a fraction.
  const double edges[] = {0.0625, 0.125, 2.5, 3.5, -2.5, 0.0005, 1.0005, 999.9995, -0.0, 0.0, -0.0004, -1e-300,
                          5e-324, 999999999999.5, 1e12, 1e12 + 0.5, 4503599627370495.5, 1e300, -1e300,
                          std::nextafter(0.0625, 1.0), std::nextafter(0.0625, 0.0), 20873.745, 47477.305,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  // Up to 16 decimals, beyond the 12 of the random loop, so that each edge value is also tried
  // with more places than the random values get.
  for (double v : edges)
    for (int p = 0; p <= 16; ++p) check(v, p);
}
