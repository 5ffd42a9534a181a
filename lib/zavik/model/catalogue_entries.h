// The catalogue's entry files as the catalogue's own sources read and
// write them (catalogue.cpp reads them, catalogue_install.cpp writes the
// user's, field_sum.cpp follows their sums): not for other callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zavik/model/catalogue.h"

namespace zavik::catalogue_detail {

inline constexpr const char* kEntrySuffix = ".model";
inline constexpr int kMaxNesting = 8;  // sums of sums: a cycle ends here

[[noreturn]] void refuse(const std::string& what);  // Error (kInput)
std::string lower(std::string_view s);
bool is_file(const std::string& path);
bool is_folder(const std::string& path);
std::string join(const std::string& folder, const std::string& name);

// The terms of "A + B + ...", each trimmed (an empty text: one empty term).
std::vector<std::string> split_sum(const std::string& text);

// An entry file's fields; Error naming the file and line.
CatalogueEntry read_entry(const std::string& path, const std::string& folder);

// The entries of one folder by name (unreadable ones into problems).
std::vector<CatalogueEntry> folder_entries(const std::string& folder, std::vector<std::string>* problems);

}  // namespace zavik::catalogue_detail
