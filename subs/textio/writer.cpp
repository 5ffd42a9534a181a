#include "textio/writer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "textio/stop.h"

namespace textio {

namespace {

std::string right_align(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Text of a value that is not a finite number, as the system writes it.
const char* special_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

void prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) note_standard_output_error(errno);
}

void write_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

std::string f10_3(double value) {
  constexpr std::size_t kWidth = 10;
  if (!std::isfinite(value)) return right_align(special_text(value), kWidth);
  char buf[400];
  // A zero of either sign is written without a sign; a negative value that
  // rounds to zero keeps its minus sign.
  std::snprintf(buf, sizeof buf, "%.3f", value == 0.0 ? 0.0 : value);
  std::string s(buf);
  if (s.size() > kWidth) return std::string(kWidth, '*');
  return right_align(s, kWidth);
}

namespace {

// Powers of ten that a double holds exactly.
constexpr int kExactPowers = 22;
constexpr double kPowersOfTen[kExactPowers + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Seven significant digits of v > 0, correctly rounded: v is about
// digits * 10^(e - 6) with digits in [1e6, 1e7). v * 10^(6-e) is formed
// with one rounding (half a unit of 2^-29 at most, below 1e7), and its
// whole part and fraction are then exact, so the rounding to an integer is
// decided unless the fraction lies within 1e-8 of one half (or the scaled
// value next to a power of ten). Then, and outside the exact powers, the
// answer is false and the caller takes the general conversion. Written by
// hand because it is the hot loop of a map's output, where the general
// conversion costs several times more.
bool seven_digits(double v, long& digits, int& e) {
  if (!(v >= 1e-15 && v < 1e27)) return false;
  // floor(log10(v)): from the binary exponent, then one comparison with the
  // next power of ten. A power of ten below 1 is not exact; a value next to
  // one may land on the wrong side, which the range check below catches.
  static const auto bounds = [] {
    std::array<double, 44> b{};
    for (int i = 0; i < 44; ++i) {
      const int p = i - 15;
      b[i] = p < 0 ? 1.0 / kPowersOfTen[-p] : p <= kExactPowers ? kPowersOfTen[p] : kPowersOfTen[kExactPowers] * kPowersOfTen[p - kExactPowers];
    }
    return b;
  }();  // bounds[i] = 10^(i - 15)
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  e = e2 >= 0 ? (e2 * 78913) >> 18 : -((-e2 * 78913 + (1 << 18) - 1) >> 18);
  if (e + 16 < 44) e += v >= bounds[e + 16] ? 1 : 0;
  const int k = 6 - e;
  if (k > kExactPowers || k < -kExactPowers) return false;
  const double scaled = k >= 0 ? v * kPowersOfTen[k] : v / kPowersOfTen[-k];
  if (!(scaled >= 1e6 + 1e-6 && scaled < 1e7 - 1e-6)) return false;
  const long whole = static_cast<long>(scaled);  // truncation: the floor of a positive value
  const double fraction = scaled - static_cast<double>(whole);  // exact
  if (fraction > 0.5 - 1e-8 && fraction < 0.5 + 1e-8) return false;
  digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits == 10000000) {
    digits = 1000000;
    ++e;
  }
  return true;
}

// The seven digits of d (1e6 <= d < 1e7) into out[0..6].
void put_seven(char* out, long d) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const long top = d / 10000, low = d % 10000;
  out[0] = static_cast<char>('0' + top / 100);
  std::memcpy(out + 1, kPairs + 2 * (top % 100), 2);
  std::memcpy(out + 3, kPairs + 2 * (low / 100), 2);
  std::memcpy(out + 5, kPairs + 2 * (low % 100), 2);
}

}  // namespace

void put_e15_7(char* out, double value) {
  constexpr int kWidth = 15;
  char field[32];
  int n = 0;
  if (!std::isfinite(value)) {
    const char* text = special_text(value);
    n = static_cast<int>(std::strlen(text));
    std::memcpy(field, text, static_cast<std::size_t>(n));
  } else if (value == 0.0) {
    std::memcpy(field, "0.0000000E+00", 13);
    n = 13;
  } else {
    char mantissa[7];
    int exponent = 0;
    long digits = 0;
    if (seven_digits(std::fabs(value), digits, exponent)) {
      put_seven(mantissa, digits);
    } else {
      // d.dddddde+XX rounded to seven significant digits.
      char buf[32];
      const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 6);
      std::from_chars(buf + 9 + (buf[9] == '+'), res.ptr, exponent);
      mantissa[0] = buf[0];
      for (int i = 2; i <= 7; ++i) mantissa[i - 1] = buf[i];
    }
    exponent += 1;  // shifted to 0.ddddddd
    char* o = field;
    if (value < 0) *o++ = '-';
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < 7; ++i) *o++ = mantissa[i];
    const int e = exponent < 0 ? -exponent : exponent;
    if (e <= 99) *o++ = 'E';
    *o++ = exponent < 0 ? '-' : '+';
    if (e > 99) *o++ = static_cast<char>('0' + e / 100);
    *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
    n = static_cast<int>(o - field);
  }
  std::memset(out, ' ', static_cast<std::size_t>(kWidth - n));
  std::memcpy(out + (kWidth - n), field, static_cast<std::size_t>(n));
}

void append_e15_7(std::string& line, double value) {
  char field[15];
  put_e15_7(field, value);
  line.append(field, sizeof field);
}

std::string free_real(double value) {
  if (!std::isfinite(value)) return special_text(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void append_fixed(std::string& out, double value, int p) {
  static constexpr double kScale[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr long long kPower[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (p >= 0 && p <= 9 && std::isfinite(value)) {
    // a = |value| 10^p to within one rounding (a relative 2^-53, below 1.2e-4
    // for a < 1e12): its nearest integer is the exact value's when a is not
    // within 1e-3 of a tie.
    const double a = std::fabs(value) * kScale[p];
    if (a < 1e12) {
      const double m = std::nearbyint(a);
      if (std::fabs(a - m) < 0.5 - 1e-3) {
        const long long digits = static_cast<long long>(m);
        char buf[32];
        char* end = buf + sizeof buf;
        char* q = end;
        long long frac = digits % kPower[p], whole = digits / kPower[p];
        for (int i = 0; i < p; ++i, frac /= 10) *--q = static_cast<char>('0' + frac % 10);
        if (p > 0) *--q = '.';
        do {
          *--q = static_cast<char>('0' + whole % 10);
          whole /= 10;
        } while (whole > 0);
        if (std::signbit(value)) *--q = '-';
        out.append(q, static_cast<std::size_t>(end - q));
        return;
      }
    }
  }
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, p);
  if (r.ec != std::errc()) {
    out += free_real(value);
    return;
  }
  out.append(buf, r.ptr);
}

void FreeLine::separate() {
  if (!line_.empty()) line_ += ' ';
}

FreeLine& FreeLine::text(std::string_view item) {
  separate();
  line_.append(item);
  return *this;
}

FreeLine& FreeLine::integer(int item) {
  separate();
  line_ += std::to_string(item);
  return *this;
}

FreeLine& FreeLine::real(double item) {
  separate();
  line_ += free_real(item);
  return *this;
}

OutFile::OutFile(const std::string& path, bool keep_content) : path_(path) {
  if (keep_content) {
    f_ = std::fopen(path.c_str(), "r+");
    if (f_ == nullptr && errno == ENOENT) f_ = std::fopen(path.c_str(), "w");
  } else {
    f_ = std::fopen(path.c_str(), "w");
  }
  if (f_ == nullptr) fail("cannot open the file for writing");
}

OutFile::~OutFile() {
  if (f_ != nullptr) close();
}

void OutFile::raw(std::string_view text) { std::fwrite(text.data(), 1, text.size(), f_); }

void OutFile::truncate_here() {
  if (std::fflush(f_) != 0) fail("write failed");
  long pos = std::ftell(f_);
  if (pos < 0 || ftruncate(fileno(f_), pos) != 0) fail("cannot end the file");
}

void OutFile::close() {
  bool bad = std::ferror(f_) != 0;
  bad = (std::fclose(f_) != 0) || bad;
  f_ = nullptr;
  if (bad) fail("write failed");
}

void OutFile::fail(const char* what) {
  int err = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s: %s\n", program_name(), path_.c_str(), what, std::strerror(err));
  std::exit(kInputStatus);
}

}  // namespace textio
