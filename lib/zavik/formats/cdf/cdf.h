// NASA's Common Data Format (CDF), versions 2.6 to 3.x: the file's
// variables (row- and zVariables), their records and its attributes, read
// from a single-file CDF of either byte order, uncompressed, compressed as
// a whole or a variable at a time (GZIP). No CDF library is packaged for
// Debian, so the format is read here from its internal description: the
// descriptor records (CDR, GDR), the attribute records (ADR, AEDR), the
// variable records (VDR) and their index (VXR) of stored (VVR) and
// compressed (CVVR) records.
//
// Every offset, size and count the file states is checked against the
// file before it is followed or anything is allocated by it: a refusal
// throws Error (kInput) "FILE: byte N: reason", N the offset of the record
// at fault. Values come out in the host's byte order, row-major, with the
// dimensions that do not vary repeated and records the file does not hold
// (sparse or padded) filled with the variable's pad value, or with the
// previous record where the variable says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zavik::cdf {

// The format's data types, by their codes.
enum class DataType : int {
  kInt1 = 1, kInt2 = 2, kInt4 = 4, kInt8 = 8,
  kUint1 = 11, kUint2 = 12, kUint4 = 14,
  kReal4 = 21, kReal8 = 22,
  kEpoch = 31,    // double: milliseconds since 0000-01-01T00:00 (no leap seconds)
  kEpoch16 = 32,  // two doubles: seconds since 0000-01-01T00:00, and picoseconds
  kTT2000 = 33,   // int64: nanoseconds since 2000-01-01T12:00 TT (leap seconds counted)
  kByte = 41, kFloat = 44, kDouble = 45,
  kChar = 51, kUchar = 52,
};

// Bytes of one value of a type (EPOCH16: 16); 0 for a code of no type.
std::size_t type_size(int code);
inline std::size_t type_size(DataType t) { return type_size(static_cast<int>(t)); }
// "CDF_DOUBLE", "CDF_TIME_TT2000", ...; "CDF_TYPE_<code>" for no type.
std::string type_name(DataType t);
bool is_text(DataType t);  // CHAR or UCHAR
bool is_time(DataType t);  // EPOCH, EPOCH16 or TT2000

// Values of one type in the host's byte order: count() values of
// `elements` each (the characters of a string; 1 for numbers).
struct Values {
  DataType type = DataType::kDouble;
  std::size_t elements = 1;
  std::vector<unsigned char> bytes;
  std::size_t count() const;
  // The characters, for text; trailing NULs removed.
  std::string text() const;
  // Value i as a double (times as their raw numbers: EPOCH16 its seconds).
  double number(std::size_t i) const;
  std::vector<double> numbers() const;
};

// One entry of an attribute: of the file (gEntry, numbered), or of the
// variable numbered `number` (rEntry of an rVariable, zEntry of a zVariable).
struct Entry {
  int number = 0;
  bool z = false;  // a zEntry
  Values value;
};

struct Attribute {
  std::string name;
  bool global = true;  // the file's (gEntries), else the variables' (r- and zEntries)
  std::vector<Entry> entries;
};

struct Variable {
  std::string name;
  bool z = true;   // a zVariable, else an rVariable
  int number = 0;  // among the variables of its kind
  DataType type = DataType::kDouble;
  std::size_t elements = 1;          // characters of a string value; 1 for numbers
  std::vector<std::size_t> dims;     // of one record
  std::vector<bool> dim_varies;      // false: one value repeated along the dimension
  bool record_varies = true;         // false: one record serves for all
  long records = 0;                  // the last record's number + 1
  enum class Sparse { kNone, kPad, kPrevious } sparse = Sparse::kNone;
  int compression = 0;               // 0 none, 1 RLE, 2 Huffman, 3 adaptive Huffman, 5 GZIP
  std::vector<unsigned char> pad;    // one value, host order (the type's default if the file gives none)
  // The variable's attribute entries, by attribute name.
  std::vector<std::pair<std::string, Values>> attributes;
  const Values* attribute(std::string_view name) const;
  // Values (of `elements` each) of one record, every dimension counted.
  std::size_t values_per_record() const;
  std::uint64_t vdr_offset = 0;  // where the file describes it, for messages
  std::uint64_t vxr_head = 0;
  std::size_t physical_values = 1;  // of a stored record: the varying dimensions only
};

class File {
 public:
  // Reads a file's descriptors (its records when asked for): throws Error
  // (kInput) naming the file and byte for what is not a CDF or not sound,
  // and for what is not read (a multi-file CDF, VAX floating point,
  // RLE or Huffman compression, sparse arrays).
  explicit File(const std::string& path);
  // The same of bytes in memory, named `name` in messages.
  File(std::string name, std::vector<unsigned char> bytes);
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;

  const std::string& name() const { return name_; }
  int version() const { return version_; }
  int release() const { return release_; }
  int increment() const { return increment_; }
  bool row_major() const { return row_major_; }
  bool big_endian() const { return big_endian_; }  // of the values
  int encoding() const { return encoding_; }
  bool compressed() const { return compressed_; }  // the whole file
  // rVariables first, then zVariables, each in their order.
  const std::vector<Variable>& variables() const { return variables_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }
  // The entries of a global attribute (empty when it has none or is not there).
  std::vector<const Values*> global(std::string_view name) const;
  // A global attribute's first entry as text ("" when absent or not text).
  std::string global_text(std::string_view name) const;
  const Variable* find(std::string_view name) const;
  // The variable named, or Error (kInput) naming the file.
  const Variable& variable(std::string_view name) const;

  // Records [first, first + count) of a variable: count x
  // values_per_record() values. Throws Error (kInput) for records the file
  // does not hold soundly, or a range beyond the variable's records.
  Values read(const Variable& v, long first, long count) const;
  Values read(const Variable& v) const { return read(v, 0, v.record_varies ? v.records : (v.records > 0 ? 1 : 0)); }
  // Numbers of a variable converted to double (times as raw numbers).
  std::vector<double> read_doubles(const Variable& v) const;

  struct Bytes;  // the file's bytes, mapped or held

 private:
  void parse();
  std::string name_;
  std::unique_ptr<Bytes> bytes_;
  int version_ = 0, release_ = 0, increment_ = 0, encoding_ = 0;
  bool row_major_ = true, big_endian_ = true, compressed_ = false;
  std::vector<Variable> variables_;
  std::vector<Attribute> attributes_;
};

}  // namespace zavik::cdf
