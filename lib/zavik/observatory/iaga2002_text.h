// The small text helpers of the IAGA-2002 reader and its frames: a
// refusal of the file, a field trimmed, a case-blind prefix. Internal to
// observatory/.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "zavik/core/error.h"

namespace zavik::iaga_text {

[[noreturn]] inline void refuse(const std::string& what) { throw Error(Error::kInput, what); }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace zavik::iaga_text
