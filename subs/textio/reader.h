// Free-format (list-directed) input from standard input or a named file.
//
// A read of k items starts at the beginning of the next unread line, takes
// items separated by blanks or by a comma with optional blanks, passes over
// lines that hold no item and, after its last item, skips the rest of that
// line. A slash ends the items of a read. Any input that cannot give the
// items asked for ends the program with one diagnostic line on standard
// error and exit status kInputStatus.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace textio {

// What a read expects of an item.
enum class Kind {
  Text,     // a run of characters; only its first character is kept
  Integer,  // optional sign and decimal digits, 32-bit
  Real,     // optional sign, digits with optional point and fraction,
            // optional exponent introduced by E or D in either case
};

// A failed read of a Reader that throws: "NAME, line N: what".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  // Reads standard input line by line (nothing is read ahead of a request).
  static Reader standard_input();
  // Reads a whole named file; a missing or unreadable file ends the program.
  static Reader open_file(const std::string& path);
  // Reads text held in memory; `name` stands for the source in diagnostics.
  Reader(std::string name, std::string text);

  // One read of kinds.size() items; their values are then available through
  // text(), integer() and real() by position (0-based within the read).
  void read(std::span<const Kind> kinds);

  char text(std::size_t k) const { return items_[k].c; }
  int integer(std::size_t k) const { return items_[k].i; }
  double real(std::size_t k) const { return items_[k].r; }

  // Single-item reads, the form of every answer of the dialogues.
  double read_real();
  int read_integer();
  char read_char();

  // Makes failed reads throw InputError instead of ending the program (for
  // library callers that report errors themselves).
  void set_throwing(bool on) { throwing_ = on; }

  // Number of lines consumed so far.
  int line_number() const { return line_no_; }
  const std::string& name() const { return name_; }

 private:
  struct Item {
    char c = ' ';
    int i = 0;
    double r = 0.0;
  };
  Reader(std::string name, std::FILE* stream);
  bool next_line();
  [[noreturn]] void fail(int line, const std::string& what) const;
  void convert(std::string_view token, int line, Kind kind, Item& out) const;

  std::string name_;
  std::FILE* stream_ = nullptr;  // line source when not held in memory
  std::string text_;             // whole content when held in memory
  std::size_t next_ = 0;         // start of the next unread line in text_
  std::string buffer_;           // current line read from stream_
  std::string_view line_;        // current line
  int line_no_ = 0;
  bool throwing_ = false;
  std::vector<Item> items_;
};

// The whole content of a named file into content; false, with the reason
// (an errno value) in err, when it cannot be read.
bool try_read_file(const std::string& path, std::string& content, int& err);

// The whole content of a regular file of at most max_bytes: a FIFO, a
// device or a folder is refused without waiting on it or reading it (a
// FIFO is opened without blocking), and so is a larger file. False with
// why: "cannot read the file: REASON", "is not a regular file (a FIFO, a
// device or a folder)", "is larger than N bytes".
bool try_read_regular_file(const std::string& path, std::string& content, std::string& why,
                           std::size_t max_bytes = static_cast<std::size_t>(-1));

// The whole content of a named file. A missing or unreadable file (a
// folder, say) ends the program with "PROGRAM: PATH: cannot read the file:
// REASON" on standard error and exit status kInputStatus.
std::string read_whole_file(const std::string& path);

// Text as a diagnostic shows it: a NUL byte as \0, other control bytes
// and bytes that are not part of well-formed UTF-8 as \xhh, the rest as it
// stands.
std::string printable(std::string_view text);

// An item as a diagnostic shows it: in single quotes, printable, cut to 40
// bytes with "..." after a longer one.
std::string quoted(std::string_view token);

// The description of a kind used in diagnostics ("a real number").
const char* describe(Kind kind);

// The fields of one line of a table: runs of characters separated by
// blanks, tabs and carriage returns and, when commas is true, by commas as
// well (with blanks around them). Empty fields between commas count.
std::vector<std::string_view> split_fields(std::string_view line, bool commas);

// Parses one item of the given form; false when the text is not of that form
// or out of range. Exposed for the tools that read the same forms.
bool parse_integer(std::string_view token, int& value);
bool parse_real(std::string_view token, double& value);

}  // namespace textio
