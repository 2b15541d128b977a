#include "platform/net/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace HttpClient {
namespace {

struct Sink {
  std::string* body = nullptr;
  int fd = -1;
  int64_t written = 0;
  int64_t limit = 0;
  bool failed = false;
};

size_t take(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t length = size * count;
  if (sink->limit > 0 && sink->written + int64_t(length) > sink->limit) return 0;
  if (sink->fd >= 0) {
    size_t done = 0;
    while (done < length) {
      ssize_t n = write(sink->fd, data + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sink->failed = true;
        return 0;
      }
      done += size_t(n);
    }
  } else {
    sink->body->append(data, length);
  }
  sink->written += int64_t(length);
  return length;
}

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Response get(const Request& request) {
  initialiseOnce();
  Response response;
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.transportError = "the HTTP library could not start";
    return response;
  }
  Sink sink;
  sink.body = &response.body;
  sink.limit = request.maximumBytes;
  if (request.toFile) {
    unlink(request.toFile->c_str());
    sink.fd = open(request.toFile->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (sink.fd < 0) {
      response.transportError = std::string("cannot write the download: ") + std::strerror(errno);
      curl_easy_cleanup(curl);
      return response;
    }
  }
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (request.bypassCache) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Signals stay allowed: libcurl then ignores SIGPIPE of a peer that hung up mid-transfer
  // (its resolver runs on a thread, so no alarm is needed for time-outs).
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeoutSeconds * 1000));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.certificateAuthorities.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.certificateAuthorities.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    if (code == CURLE_WRITE_ERROR && !sink.failed)
      response.transportError = "the answer is larger than " + std::to_string(request.maximumBytes) + " bytes";
    else
      response.transportError = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
  }
  response.bytes = sink.written;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (sink.fd >= 0 && close(sink.fd) != 0 && !response.transportError)
    response.transportError = std::string("cannot write the download: ") + std::strerror(errno);
  return response;
}

}  // namespace HttpClient
