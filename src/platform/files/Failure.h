#pragma once
// The outcome of an operation that can fail and has nothing else to give back.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// None on success, or the reason (strerror-style, or the words the user is shown) it failed —
// true on failure, as an error is. The compiler makes every caller look at it: handle it, or
// drop it with `ignore` and say there why nothing needs doing. An operation that also gives back
// a value returns Expected<T> (platform/files/Expected.h), which holds this on failure.
class [[nodiscard]] Failure : public std::optional<std::string> {
 public:
  using std::optional<std::string>::optional;
  Failure(std::optional<std::string> reason) : std::optional<std::string>(std::move(reason)) {}

  void ignore([[maybe_unused]] std::string_view why) const {}
};
