#pragma once
// The positional arguments of a page message and the one way handlers read them: a position of
// another kind than asked counts as missing. Numbers and booleans are interchangeable (0/1,
// false/true); text is only ever a string; a list counts only when every element is of the
// asked kind. Texts arrive as bytes: the escape form paths travel in is undone here.
#include "platform/desktop/PageMessage.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class PageArguments {
 public:
  // Bounds far above any real use of the page: a message, one text, one list.
  static constexpr size_t maxMessageBytes = size_t(16) << 20;
  static constexpr size_t maxTextBytes = size_t(1) << 20;
  static constexpr size_t maxListLength = 100000;

  // A text or list past its bound, a path holding a NUL, a typed name that can't be read; its
  // message is the error the page gets.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // True when the value's texts, keys and elements together pass maxBytes (counted roughly as
  // their JSON size, stopping as soon as the bound is passed).
  static bool isTooLarge(const nlohmann::json& value, size_t maxBytes = maxMessageBytes);

  // The body when it is an array, otherwise no arguments: read where it lies, so it must outlive
  // the arguments (a long body is not copied), or kept when handed over.
  explicit PageArguments(const nlohmann::json& body, std::shared_ptr<const PreparedCall> prepared = nullptr);
  explicit PageArguments(nlohmann::json&& body);
  PageArguments(const PageArguments&) = delete;
  PageArguments& operator=(const PageArguments&) = delete;

  size_t count() const { return values_->size(); }
  bool isPresent(size_t position) const { return position < values_->size(); }
  const nlohmann::json& list() const { return *values_; }
  // What the web view made of the body off the main thread, when it did (see
  // WebViewHost::Options::prepare).
  template <class Prepared>
  const Prepared* prepared() const {
    return dynamic_cast<const Prepared*>(prepared_.get());
  }

  std::optional<std::string> text(size_t position) const;
  // A file-system path: a text whose bytes hold a NUL names no file and is refused (Refused), so
  // it never reaches a system call cut short.
  std::optional<std::string> path(size_t position) const;
  std::optional<std::vector<std::string>> paths(size_t position, size_t maxLength = maxListLength) const;
  // A name the user typed: a malformed escape is refused (Refused) rather than counted as missing.
  std::optional<std::string> name(size_t position) const;
  std::optional<double> number(size_t position) const;
  // The number with its fraction dropped; none when it does not fit.
  std::optional<int64_t> integer(size_t position) const;
  std::optional<bool> boolean(size_t position) const;
  std::optional<nlohmann::json> object(size_t position) const;
  std::optional<std::vector<std::string>> texts(size_t position, size_t maxLength = maxListLength) const;
  std::optional<std::vector<double>> numbers(size_t position, size_t maxLength = maxListLength) const;
  std::optional<std::vector<nlohmann::json>> objects(size_t position, size_t maxLength = maxListLength) const;
  // The same list where it lies, without a copy of its objects.
  const nlohmann::json* objectList(size_t position, size_t maxLength = maxListLength) const;

  // The same conventions for a single value (keys of an object argument).
  static std::optional<std::string> textOf(const nlohmann::json& value, size_t maxBytes = maxTextBytes);
  // Text that never names a file (a search): taken as it stands, NUL and all; no escape is undone.
  static std::optional<std::string> plainTextOf(const nlohmann::json& value, size_t maxBytes = maxTextBytes);
  // An array value with at most maxLength elements (else Refused); none when not an array.
  static const nlohmann::json* listOf(const nlohmann::json& value, size_t maxLength = maxListLength);
  static std::optional<double> numberOf(const nlohmann::json& value);
  static std::optional<bool> booleanOf(const nlohmann::json& value);

 private:
  const nlohmann::json* at(size_t position) const;
  nlohmann::json kept_ = nlohmann::json::array();
  const nlohmann::json* values_;
  std::shared_ptr<const PreparedCall> prepared_;
};
