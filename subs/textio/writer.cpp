#include "writer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "stop.h"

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

void append_e15_7(std::string& line, double value) {
  constexpr std::size_t kWidth = 15;
  if (!std::isfinite(value)) {
    line += right_align(special_text(value), kWidth);
    return;
  }
  char field[32];
  int n = 0;
  if (value == 0.0) {
    n = std::snprintf(field, sizeof field, "0.0000000E+00");
  } else {
    // d.dddddde+XX rounded to seven significant digits, shifted to 0.ddddddd.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 6);
    int exponent = 0;
    std::from_chars(buf + 9 + (buf[9] == '+'), res.ptr, exponent);
    exponent += 1;
    char* o = field;
    if (value < 0) *o++ = '-';
    *o++ = '0';
    *o++ = '.';
    *o++ = buf[0];
    for (int i = 2; i <= 7; ++i) *o++ = buf[i];
    const int e = std::abs(exponent);
    if (e <= 99) *o++ = 'E';
    *o++ = exponent < 0 ? '-' : '+';
    if (e > 99) *o++ = static_cast<char>('0' + e / 100);
    *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
    n = static_cast<int>(o - field);
  }
  line.append(kWidth - static_cast<std::size_t>(n), ' ');
  line.append(field, static_cast<std::size_t>(n));
}

std::string free_real(double value) {
  if (!std::isfinite(value)) return special_text(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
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
