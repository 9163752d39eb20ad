// The error types every layer raises: one user-facing message each.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace corvalen {

// An invalid value or a refused operation; the message is shown to the user as it stands.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A source file that cannot be read under its profile.
class ImportFailure : public Error {
 public:
  using Error::Error;
};

// The Word template is missing, damaged or not the shipped one.
class TemplateUnavailableError : public Error {
 public:
  using Error::Error;
};

// What a user reads when `operation` (such as "run") failed: the error's own message, or, when
// memory ran out, plain words saying so. Every operation that can run out of memory stages its
// work or rolls it back, so nothing was changed.
inline std::string failure_message(const std::exception& error, const std::string& operation) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return "There was not enough memory to finish " + operation + "; nothing was changed";
  }
  return error.what();
}

}  // namespace corvalen
