// The error types every layer raises: one user-facing message each.
#pragma once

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

}  // namespace corvalen
