/*
 * Turns launch arguments into a request and carries it between processes as text: one side
 * collects the files and encodes them, the other parses the line back. No state is kept between
 * calls.
 */
#include "shell/InstanceHandOver.h"

#include <nlohmann/json.hpp>

namespace InstanceHandOver {

std::string encode(const Request& request) {
  nlohmann::json value = {{"files", request.files}, {"activationToken", request.activationToken}};
  // Indent -1 keeps the JSON on one line, and line breaks inside a path are escaped. Bytes that
  // are not UTF-8 become the replacement character; by default dump would throw on them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Request> parse(const std::string& line) {
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto files = value.find("files");
  if (files == value.end() || !files->is_array()) return std::nullopt;
  Request request;
  for (const auto& file : *files) {
    // One entry of another type voids the whole request, while a missing or non-text token just
    // stays empty.
    if (!file.is_string()) return std::nullopt;
    request.files.push_back(file.get<std::string>());
  }
  auto token = value.find("activationToken");
  if (token != value.end() && token->is_string()) request.activationToken = token->get<std::string>();
  return request;
}

std::vector<std::string> sessionFiles(const std::vector<std::string>& arguments, const std::string& workingFolder) {
  static const std::string extension = ".tambrelix";
  std::vector<std::string> files;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    // A bare ".tambrelix" is no longer than the extension, so it is skipped as well.
    if (argument.size() <= extension.size() ||
        argument.compare(argument.size() - extension.size(), extension.size(), extension) != 0)
      continue;
    files.push_back(argument[0] == '/' || workingFolder.empty() ? argument : workingFolder + "/" + argument);
  }
  return files;
}

std::string activationToken(const std::string& xdgActivationToken, const std::string& desktopStartupId) {
  return xdgActivationToken.empty() ? desktopStartupId : xdgActivationToken;
}

}  // namespace InstanceHandOver
