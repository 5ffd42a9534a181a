// The fields of a fit's data files, as the records and the secular
// variation are read from them: a missing value, the line of column names
// and where it puts each column. Internal to workflows/.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zavik::fit_fields {

// A field that holds no value: empty, or nan.
bool missing(std::string_view f);

// The line of column names of a data file's text from pos: the first line
// that holds fields, '#' or not; pos and line move past it.
std::vector<std::string_view> header_fields(const std::string& text, std::size_t& pos, long& line);

// Each column's place by its name as written; a name given twice throws
// Error (kInput) naming the file and line.
std::map<std::string, int> columns_of(const std::string& path, const std::vector<std::string_view>& names, long line);

}  // namespace zavik::fit_fields
