// Errors of the toolkit library: what went wrong (its kind), the sentence
// that says so, and the parameter or record at fault where one is. Front
// ends map the kind once, to an exit status, an HTTP status or a Python
// exception, and never read the sentence to decide anything.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace zavik {

class Error : public std::runtime_error {
 public:
  enum Kind {
    kInput,     // unusable input: a bad file, argument, position or record
    kSpan,      // a time outside the model's span
    kResource,  // something the machine lacks: a library, a data grid, room for a file
    kInternal,  // a fault of the toolkit itself: parts called out of their order
  };
  // parameter: the input at fault as the library names it ("epoch",
  // "lat", a file's path), or empty.
  Error(Kind kind, const std::string& what, std::string parameter = {})
      : std::runtime_error(what), kind_(kind), parameter_(std::move(parameter)) {}
  Kind kind() const { return kind_; }
  const std::string& parameter() const { return parameter_; }
  // The exit status of a command that ends on this error: 1 for a time
  // outside the span, 2 for everything else.
  int status() const { return kind_ == kSpan ? 1 : 2; }

 private:
  Kind kind_;
  std::string parameter_;
};

// An error at one of many points: "point N: reason", with N and the
// reason apart for callers that name the point their own way (a record's
// line, say).
class PointError : public Error {
 public:
  PointError(Kind kind, std::size_t point, const std::string& reason)
      : Error(kind, "point " + std::to_string(point) + ": " + reason), point_(point), reason_(reason) {}
  std::size_t point() const { return point_; }  // as counted in the message
  const std::string& reason() const { return reason_; }

 private:
  std::size_t point_;
  std::string reason_;
};

// An error at one record of an input (1-based, as a line of a file is
// counted): "record N: reason", the number and the reason apart.
class RecordError : public Error {
 public:
  RecordError(Kind kind, std::size_t record, const std::string& reason)
      : Error(kind, "record " + std::to_string(record) + ": " + reason), record_(record), reason_(reason) {}
  std::size_t record() const { return record_; }
  const std::string& reason() const { return reason_; }

 private:
  std::size_t record_;
  std::string reason_;
};

}  // namespace zavik
