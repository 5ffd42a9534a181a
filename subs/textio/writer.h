// Output of the system: prompts, fixed-layout fields and free-format lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace textio {

// Writes a prompt on standard output without a line end and flushes it, so
// that it shows before the answer is read.
void prompt(std::string_view text);

// Writes one line, the text as it stands followed by a line end: the "(A)"
// layout, and the form of every free-format line once it is built.
void write_line(std::FILE* out, std::string_view text);

// The f10.3 field: the value rounded to three decimals, right-aligned in ten
// characters; ten asterisks when the text does not fit.
std::string f10_3(double value);

// Appends the e15.7 field: 0.ddddddd mantissa, E and a signed two-digit
// exponent (sign and three digits without the E beyond +-99), right-aligned
// in fifteen characters.
void append_e15_7(std::string& line, double value);
// The same field written to out[0..14].
void put_e15_7(char* out, double value);

// A real as a free-format item: the shortest text that reads back to the
// same double, always with a point or an exponent ("2005.0", "1e-05").
std::string free_real(double value);

// Appends a real with p decimals (p from 0), the decimal rounding of its
// exact binary value, ties to even: the text std::to_chars gives in fixed
// form (and printf's %.*f), "-" for every negative value, -0 included.
// Values of moderate size take an integer path, which a value too close to
// a rounding tie leaves to std::to_chars.
void append_fixed(std::string& out, double value, int p);

// A free-format line: items separated by one blank.
class FreeLine {
 public:
  FreeLine& text(std::string_view item);
  FreeLine& integer(int item);
  FreeLine& real(double item);
  const std::string& str() const { return line_; }

 private:
  void separate();
  std::string line_;
};

// A text file written by a program. Write failures are not lost: close()
// (or the end of the program's use of the file) reports them and ends the
// program with the input/output status.
class OutFile {
 public:
  // keep_content false truncates the file; true keeps its content (the
  // file is created when missing).
  OutFile(const std::string& path, bool keep_content);
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  std::FILE* stream() { return f_; }
  void line(std::string_view text) { write_line(f_, text); }
  // Writes raw text (lines already terminated).
  void raw(std::string_view text);
  // Ends the file at the current position (drops any older content after it).
  void truncate_here();
  void close();

 private:
  [[noreturn]] void fail(const char* what);
  std::string path_;
  std::FILE* f_ = nullptr;
};

}  // namespace textio
