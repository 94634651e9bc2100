// The one failure type of the engine: a message the user can act on.
//
// Below it, a function gives its results as its value or through pointer
// parameters, never through non-const references, so that a call shows what
// it changes (a reference is for the object a function works on: a buffer
// it fills, a reader it moves on); and it fails in one of three ways:
// - a call that can fail for a cause the system names returns
//   std::error_code: errno values in std::generic_category(), the system's
//   own error numbers on Windows in std::system_category();
// - a lookup whose only failure is that there is nothing (valid) to find
//   returns std::optional;
// - a predicate returns bool.
#pragma once

#include <stdexcept>
#include <string>

namespace updateToQuelmira2 {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Memory ran out: the same work may succeed with nothing else beside it.
struct NotEnoughMemory : Error {
  using Error::Error;
};

// The run was asked to stop: not a failure of the project, so no Error,
// which callers turn into a project's message.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "the run was stopped"; }
};

}  // namespace updateToQuelmira2
