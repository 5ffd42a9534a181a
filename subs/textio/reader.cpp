/*
 * Turns a text, a file or standard input into lines and typed items, and reports bad input with
 * its source name and line number. A Reader pulls lines through next_line; read cuts items out of
 * them and hands each to convert, which parses it and calls fail when it does not fit. The current
 * line, its number and the item list are shared by these methods and replaced as reading goes on,
 * so a result must be taken before the next read. The free functions keep no state and return
 * false on failure, except read_whole_file, which ends the program.
 */
#include "textio/reader.h"

#include <unistd.h>

#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "textio/stop.h"

namespace textio {

namespace {

// '\r' counts as blank so that the last item of a line ending in CR LF does not carry it; '\n' is
// already cut off by next_line.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }
bool ends_item(char ch) { return is_blank(ch) || ch == ',' || ch == '/'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// The cut at 40 bytes comes before escaping, so the shown text can be longer than that, and a
// UTF-8 character split by the cut appears as escaped bytes.
std::string quoted(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string s = "'";
  s += printable(token.substr(0, kShown));
  if (token.size() > kShown) s += "...";
  s += "'";
  return s;
}

// Makes text fit for a one-line message: a newline becomes \x0a and a zero byte \0, while
// printable ASCII and whole UTF-8 characters pass unchanged.
std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  // Read as unsigned bytes, since a signed char would make bytes from 0x80 up negative and break
  // the range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b == 0) {
      out += "\\0";
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      escape(b);
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else {
      // A well-formed UTF-8 sequence (no overlong forms, no surrogates,
      // nothing above U+10FFFF) is kept; any other byte is escaped.
      std::size_t len = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
      bool ok = len > 0 && i + len <= n;
      for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xc0) == 0x80;
      if (ok && len == 3) {
        const unsigned char c = p[i + 1];
        // The second byte decides these cases: e0 80 80 would be an overlong form, and ed a0 80
        // would be the surrogate U+D800.
        ok = !(b == 0xe0 && c < 0xa0) && !(b == 0xed && c >= 0xa0);
      }
      if (ok && len == 4) {
        const unsigned char c = p[i + 1];
        // In the same way f0 80 80 80 is overlong, and f4 90 80 80 would be U+110000, one past the
        // last code point.
        ok = !(b == 0xf0 && c < 0x90) && !(b == 0xf4 && c >= 0x90);
      }
      if (ok) {
        out.append(text.substr(i, len));
        i += len;
      } else {
        // Only the lead byte is escaped and skipped; the bytes after it are judged afresh, so a
        // valid character following a broken one is kept.
        escape(b);
        ++i;
      }
    }
  }
  return out;
}

const char* describe(Kind kind) {
  switch (kind) {
    case Kind::Text: return "a text item";
    case Kind::Integer: return "an integer";
    case Kind::Real: return "a real number";
  }
  return "an item";
}

// Splits at blanks and, if commas is set, at commas, where a missing value gives an empty field:
// "a,,b" gives a, empty, b, and "a," gives a, empty. Without commas a comma is an ordinary
// character. The fields are views into line and must not outlive its text.
std::vector<std::string_view> split_fields(std::string_view line, bool commas) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  const std::size_t n = line.size();
  bool after_comma = false;
  for (;;) {
    while (p < n && is_blank(line[p])) ++p;
    if (p >= n) {
      if (after_comma) out.emplace_back();
      return out;
    }
    if (commas && line[p] == ',') {
      // A comma right after a field only closes it; one at the start of the line or after another
      // comma stands for an empty field.
      if (after_comma || out.empty()) out.emplace_back();
      after_comma = true;
      ++p;
      continue;
    }
    const std::size_t start = p;
    while (p < n && !is_blank(line[p]) && !(commas && line[p] == ',')) ++p;
    out.push_back(line.substr(start, p - start));
    after_comma = false;
  }
}

bool parse_integer(std::string_view token, int& value) {
  std::size_t p = 0;
  bool negative = false;
  if (p < token.size() && (token[p] == '+' || token[p] == '-')) {
    negative = token[p] == '-';
    ++p;
  }
  if (p == token.size()) return false;
  std::int64_t v = 0;
  for (; p < token.size(); ++p) {
    if (!is_digit(token[p])) return false;
    v = v * 10 + (token[p] - '0');
    // Checking after each digit keeps v far from 64-bit overflow however long the token is.
    // 2147483648 itself must pass here because "-2147483648" is valid; without the minus it is
    // refused below.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int>(v);
  return true;
}

bool parse_real(std::string_view token, double& value) {
  // Check the form first: the conversions would also take hexadecimal
  // numbers, "inf" and "nan", which are not numbers of this format. The
  // checked text, with a D exponent turned into e and without a leading +,
  // goes to from_chars.
  char small[64];
  std::string large;
  char* buf = small;
  // The rewritten number is never longer than the token, so 63 characters and the closing zero
  // still fit in small; longer tokens get a buffer of their own size plus one.
  if (token.size() >= sizeof small) {
    large.resize(token.size() + 1);
    buf = large.data();
  }
  std::size_t p = 0, n = 0;
  if (p < token.size() && (token[p] == '+' || token[p] == '-')) {
    if (token[p] == '-') buf[n++] = '-';
    ++p;
  }
  std::size_t digits = 0;
  while (p < token.size() && is_digit(token[p])) { buf[n++] = token[p++]; ++digits; }
  if (p < token.size() && token[p] == '.') {
    buf[n++] = token[p++];
    while (p < token.size() && is_digit(token[p])) { buf[n++] = token[p++]; ++digits; }
  }
  // Digits may stand on either side of the point, so "5." and ".5" pass, but "." or a lone sign
  // does not.
  if (digits == 0) return false;
  if (p < token.size()) {
    char e = token[p];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    // "1.5D+3" becomes "1.5e+3" and gives 1500. The exponent letter is required, so "1.5+3" is
    // refused above.
    buf[n++] = 'e';
    ++p;
    if (p < token.size() && (token[p] == '+' || token[p] == '-')) buf[n++] = token[p++];
    std::size_t exp_digits = 0;
    while (p < token.size() && is_digit(token[p])) { buf[n++] = token[p++]; ++exp_digits; }
    if (exp_digits == 0 || p != token.size()) return false;
  }
  double v = 0.0;
  const auto res = std::from_chars(buf, buf + n, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is refused; too small underflows as strtod rounds it.
    buf[n] = '\0';
    errno = 0;
    v = std::strtod(buf, nullptr);
    if (std::isinf(v)) return false;
  } else if (res.ec != std::errc() || res.ptr != buf + n) {
    return false;
  }
  value = v;
  return true;
}

Reader::Reader(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {}

Reader::Reader(std::string name, std::FILE* stream)
    : name_(std::move(name)), stream_(stream) {}

Reader Reader::standard_input() { return Reader("standard input", stdin); }

bool try_read_file(const std::string& path, std::string& content, int& err) {
  errno = 0;
  content.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool ok = f != nullptr;
  if (ok) {
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, got);
    ok = !std::ferror(f);  // a folder, for one, opens but cannot be read
    // fclose may change errno, so the value left by the read is kept across it for the report
    // below.
    const int e = errno;
    std::fclose(f);
    errno = e;
  }
  // A failure that left errno at 0 is reported as EIO, so err is nonzero whenever the result is
  // false.
  err = ok ? 0 : (errno != 0 ? errno : EIO);
  return ok;
}

// Returns the content only if the whole file was read and has at most max_bytes bytes; on failure
// content is empty and why holds a reason without the path.
bool try_read_regular_file(const std::string& path, std::string& content, std::string& why, std::size_t max_bytes) {
  content.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type and size
  // are then checked on this descriptor, so they belong to the very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    why = std::string("cannot read the file: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file (a FIFO, a device or a folder)";
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    why = "is larger than " + std::to_string(max_bytes) + " bytes";
    ok = false;
  }
  if (ok) {
    content.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        why = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (got == 0) break;
      content.append(chunk, static_cast<std::size_t>(got));
      if (content.size() > max_bytes) {  // grown while read
        why = "is larger than " + std::to_string(max_bytes) + " bytes";
        ok = false;
        break;
      }
    }
  }
  close(fd);
  if (!ok) content.clear();
  return ok;
}

std::string read_whole_file(const std::string& path) {
  std::string content;
  int err = 0;
  if (!try_read_file(path, content, err)) {
    // Flushing first puts output already written to stdout ahead of the error message.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: cannot read the file: %s\n", program_name(), printable(path).c_str(),
                 std::strerror(err));
    std::exit(kInputStatus);
  }
  return content;
}

Reader Reader::open_file(const std::string& path) { return Reader(path, read_whole_file(path)); }

// Moves line_ to the next line without its '\n' and counts it; false at the end leaves the count
// alone. "a\nb\n" gives two lines, and a last line without '\n' still counts. line_ is a view into
// buffer_ or text_, so in stream mode the next call overwrites it.
bool Reader::next_line() {
  if (stream_ != nullptr) {
    buffer_.clear();
    int ch;
    // Tells an empty line, where '\n' was read, from the end of the stream, where nothing was.
    bool any = false;
    while ((ch = std::fgetc(stream_)) != EOF) {
      any = true;
      if (ch == '\n') break;
      buffer_ += static_cast<char>(ch);
    }
    if (!any) return false;
    line_ = buffer_;
  } else {
    if (next_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', next_);
    if (end == std::string::npos) end = text_.size();
    line_ = std::string_view(text_).substr(next_, end - next_);
    next_ = end + 1;
  }
  ++line_no_;
  return true;
}

// Does not return: it throws InputError if throwing_ is set and otherwise exits with kInputStatus.
// convert and read rely on this and go on as if the check had passed.
void Reader::fail(int line, const std::string& what) const {
  if (throwing_) throw InputError(printable(name_) + ", line " + std::to_string(line) + ": " + what);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s, line %d: %s\n", program_name(), printable(name_).c_str(), line,
               what.c_str());
  std::exit(kInputStatus);
}

void Reader::convert(std::string_view token, int line, Kind kind, Item& out) const {
  switch (kind) {
    case Kind::Text:
      // Only the first character is kept. read passes no empty token, since it starts one at a
      // character that does not end an item.
      out.c = token[0];
      return;
    case Kind::Integer:
      if (!parse_integer(token, out.i)) fail(line, quoted(token) + " is not an integer");
      return;
    case Kind::Real:
      if (!parse_real(token, out.r)) fail(line, quoted(token) + " is not a real number");
      return;
  }
}

// Fills items_ with one value per kind, starting on a new line and going on over further lines as
// needed. For an integer and a real, "3, 2.5 note" gives 3 and 2.5 and drops the rest. With no
// kinds it just consumes one line.
void Reader::read(std::span<const Kind> kinds) {
  items_.assign(kinds.size(), Item{});
  std::size_t got = 0;
  bool after_value = false;  // the last item has not yet been followed by a comma
  if (kinds.empty()) {
    // line_no_ still counts the last line that was read, so the end is reported one line after it.
    if (!next_line()) fail(line_no_ + 1, "end of input");
    return;
  }
  if (!next_line()) fail(line_no_ + 1, std::string("end of input where ") + describe(kinds[0]) + " was expected");
  std::size_t pos = 0;
  while (got < kinds.size()) {
    while (pos < line_.size() && is_blank(line_[pos])) ++pos;
    if (pos >= line_.size()) {
      if (!next_line())
        fail(line_no_ + 1, std::string("end of input where ") + describe(kinds[got]) + " was expected");
      pos = 0;
      continue;
    }
    char ch = line_[pos];
    if (ch == '/') {
      fail(line_no_, std::string("the read ended at '/' where ") + describe(kinds[got]) + " was expected");
    }
    if (ch == ',') {
      ++pos;
      // One comma may follow a value, even at the start of the next line; a second one, or one
      // before the first value, means an empty item and fails.
      if (after_value) {
        after_value = false;
        continue;
      }
      fail(line_no_, std::string("empty item where ") + describe(kinds[got]) + " was expected");
    }
    std::size_t start = pos;
    while (pos < line_.size() && !ends_item(line_[pos])) ++pos;
    convert(line_.substr(start, pos - start), line_no_, kinds[got], items_[got]);
    ++got;
    after_value = true;
  }
  // The rest of the line is skipped: the next read starts on a new line.
}

// Consumes at least one whole line for its single value, as do the two methods below, so further
// values on that line are not seen by the next call.
double Reader::read_real() {
  static constexpr Kind k[] = {Kind::Real};
  read(k);
  return items_[0].r;
}

int Reader::read_integer() {
  static constexpr Kind k[] = {Kind::Integer};
  read(k);
  return items_[0].i;
}

char Reader::read_char() {
  static constexpr Kind k[] = {Kind::Text};
  read(k);
  return items_[0].c;
}

}  // namespace textio
