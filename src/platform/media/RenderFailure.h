#pragma once
// Why a render, export or audio write stopped. The stages of those pipelines throw it with the
// words the user is shown; callers report it and never tell one stage's failure from another's.
#include <stdexcept>
#include <string>

struct RenderFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};
