#pragma once
// HTTPS requests (libcurl), blocking on the calling thread: a GET whose body is kept in memory
// or written to a file, with its HTTP status and transport error. Only https is spoken, also
// after redirects.
#include <cstdint>
#include <optional>
#include <string>

namespace HttpClient {

struct Request {
  std::string url;
  double timeoutSeconds = 8;
  // Asks every cache on the way for a fresh answer.
  bool bypassCache = true;
  // Certificate authorities to trust instead of the system's (a PEM file); empty: the system's.
  std::string certificateAuthorities;
  // Written here instead of kept in memory (created 0600, replaced).
  std::optional<std::string> toFile;
  // A body longer than this ends the transfer with an error.
  int64_t maximumBytes = 1 << 20;
};

struct Response {
  long status = 0;  // 0 when no answer came
  std::string body;
  // The transfer's failure in words, none when an answer of any status arrived whole.
  std::optional<std::string> transportError;
  int64_t bytes = 0;
};

Response get(const Request& request);

}  // namespace HttpClient
