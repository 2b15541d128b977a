#pragma once
// What a second launch passes to the running instance: the session files it was asked to open
// and its activation token, as one JSON line over the instance's socket.
#include <optional>
#include <string>
#include <vector>

namespace InstanceHandOver {

struct Request {
  std::vector<std::string> files;  // absolute paths of ".tambrelix" files
  std::string activationToken;     // the desktop's startup or activation token, when given
  bool operator==(const Request&) const = default;
};

std::string encode(const Request& request);
// None for anything that is not a request; survives any input.
std::optional<Request> parse(const std::string& line);

// The session files among the arguments after the program path (compared case-sensitively),
// made absolute against workingFolder; every other argument is left out.
std::vector<std::string> sessionFiles(const std::vector<std::string>& arguments, const std::string& workingFolder);
// The desktop's token from XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID.
std::string activationToken(const std::string& xdgActivationToken, const std::string& desktopStartupId);

inline constexpr const char* accepted = "ok";

}  // namespace InstanceHandOver
