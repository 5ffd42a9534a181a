// Writing a CDF (version 3, zVariables, row-major, little-endian values
// as the IBM PC encoding unless asked otherwise): global attributes,
// variables with their attributes, each variable stored as it is or
// compressed by GZIP.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zavik/formats/cdf/cdf.h"

namespace zavik::cdf {

struct NewVariable {
  std::string name;
  Values values;                   // every record's values, host order, row-major
  std::vector<std::size_t> dims;   // of one record
  bool record_varies = true;       // false: one record for all
  bool gzip = false;
  std::vector<std::pair<std::string, Values>> attributes;
  long records() const;
};

struct NewFile {
  std::vector<std::pair<std::string, std::vector<Values>>> globals;  // each with its entries
  std::vector<NewVariable> variables;
  int gzip_level = 6;
  // The values big-endian (the network encoding) instead of little-endian,
  // and records of several dimensions column-major: as other writers make them.
  bool big_endian = false;
  bool column_major = false;
};

// Values of one entry or variable.
Values text_values(const std::string& text);
Values double_values(const std::vector<double>& v);
Values tt2000_values(const std::vector<std::int64_t>& v);
Values epoch_values(const std::vector<double>& v);
Values int_values(DataType type, const std::vector<std::int64_t>& v);

// The file's bytes. Throws Error (kInput) for names that are empty,
// repeated or too long, and values whose count does not fit their dimensions.
std::vector<unsigned char> cdf_file_bytes(const NewFile& file);
// Written to path through a temporary file beside it, renamed into place
// once whole: throws Error (kResource) when it cannot be written.
void write_cdf_file(const std::string& path, const NewFile& file);

}  // namespace zavik::cdf
