#pragma once
// The other end of LocalSocketServer: sends one line to the socket at a path and waits for the
// one-line answer.
#include <optional>
#include <string>

namespace LocalSocketClient {

// The answer (without its line end), or none with the reason in *error when nobody listens, the
// exchange fails or no answer came within timeoutSeconds.
std::optional<std::string> request(const std::string& path, const std::string& line, double timeoutSeconds,
                                   std::string* error = nullptr);

}  // namespace LocalSocketClient
