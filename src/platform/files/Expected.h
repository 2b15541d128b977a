#pragma once
// The result of an operation that gives back a value or fails, after LLVM's Expected<T>.
#include "platform/files/Failure.h"

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Either a value or the Failure that says why there is none — true when it holds the value, as
// a found thing is. The value may only be read after the result was tested (asserted in debug
// builds), so a failure cannot pass for a value. An operation with no value returns Failure.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  // Only a failure that holds its reason: an empty Failure is success, which has no value here.
  Expected(Failure failure) : failure_(std::move(failure)) { assert(failure_); }

  explicit operator bool() const {
    markChecked();
    return value_.has_value();
  }
  T& operator*() & { return checkedValue(); }
  const T& operator*() const& { return checkedValue(); }
  T&& operator*() && { return std::move(checkedValue()); }
  T* operator->() { return &checkedValue(); }
  const T* operator->() const { return &checkedValue(); }

  // None when it holds the value, else the failure to report or pass on. Asking counts as the test.
  Failure failure() const {
    markChecked();
    return failure_;
  }
  // The reason of a failure; only after the result was found to have failed.
  const std::string& reason() const {
    assert(checked_ && failure_);
    return *failure_;
  }

  // Drops a failure on purpose: `why` says why nothing needs doing at this call.
  void ignore([[maybe_unused]] std::string_view why) const {}

 private:
  void markChecked() const {
#ifndef NDEBUG
    checked_ = true;
#endif
  }
  T& checkedValue() const {
    assert(checked_ && "Expected read before it was tested");
    assert(value_.has_value() && "Expected read although it failed");
    return const_cast<T&>(*value_);
  }

  std::optional<T> value_;
  Failure failure_;
#ifndef NDEBUG
  mutable bool checked_ = false;
#endif
};
