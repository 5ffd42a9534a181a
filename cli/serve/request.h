// A request as the endpoints read it: method, path, the query's
// parameters, the header's fields and the body, taken from the wire by
// the server (server.cpp) and parsed here, strictly: a query's escapes
// and a parameter's name are checked, never guessed at.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace cli::api {

struct Request {
  std::string method;  // GET, HEAD, POST, ...
  std::string path;    // decoded, without the query
  std::string query;   // as sent
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  // The first value of a parameter, empty when it is left out.
  std::string get_param_value(const std::string& name) const;
  // A header's value, empty when it is left out; name in any case.
  std::string get_header_value(const std::string& name) const;
};

// The parameters of a query string: name=value pairs split at '&' (and
// ';'), each at its first '=' (so that date=a=1 keeps a=1), %XX escapes
// and '+' (a space) decoded. False, with why, for an escape that is not
// two hexadecimal digits or an empty name.
bool parse_query(std::string_view query, std::multimap<std::string, std::string>& params, std::string& why);

// A path with its %XX escapes decoded (a '+' stays); false for a bad
// escape or a NUL.
bool decode_path(std::string_view raw, std::string& path);

}  // namespace cli::api
