// The coefficient file: two header lines (first item of each read as text
// and ignored), then one record per coefficient-vector entry in the layout
// order: a text item, two integers (all ignored) and the real value.
#pragma once

#include <string>

namespace zavik_30 {

// Reads the coefficient file named by nomg into bc entries 1..nk. A missing
// or unreadable file, a short file or a malformed item ends the program with
// an input diagnostic (exit status 2). Does not touch yong.
void load_coefs_zavik_30(int nk, double* bc);

// The same from a named file.
void load_coef_file(const std::string& path, int nk, double* bc);

}  // namespace zavik_30
