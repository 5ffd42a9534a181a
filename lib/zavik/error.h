// Errors of the toolkit library, with the exit status a command gives them.
#pragma once

#include <stdexcept>
#include <string>

namespace zavik {

class Error : public std::runtime_error {
 public:
  enum Kind {
    kInput = 2,  // unusable input: a bad file, argument or position
    kSpan = 1,   // a time outside the model's span
  };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }
  int status() const { return static_cast<int>(kind_); }

 private:
  Kind kind_;
};

}  // namespace zavik
