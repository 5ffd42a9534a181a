#include "serve/request.h"

#include <cctype>

namespace cli::api {

std::string Request::get_param_value(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::get_header_value(const std::string& name) const {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = headers.find(lower);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes (and, in a query, '+' as a space) decoded; false for a bad
// escape or a NUL.
bool decode(std::string_view in, bool plus_is_space, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    if (c == '\0') return false;
    out += c;
  }
  return true;
}

}  // namespace

bool parse_query(std::string_view query, std::multimap<std::string, std::string>& params, std::string& why) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&;", start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name, value;
    if (!decode(pair.substr(0, eq), true, name) ||
        (eq != std::string_view::npos && !decode(pair.substr(eq + 1), true, value))) {
      why = "the query has an escape that is not %XX (two hexadecimal digits) or stands for NUL";
      return false;
    }
    if (name.empty()) {
      why = "the query has a parameter without a name";
      return false;
    }
    params.emplace(std::move(name), std::move(value));
  }
  return true;
}

bool decode_path(std::string_view raw, std::string& path) { return decode(raw, false, path); }

}  // namespace cli::api
