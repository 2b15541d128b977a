#include "platform/net/HttpFetch.h"

#include "platform/files/GrowingFile.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    *out = lowercase(text);
    curl_free(text);
  }
  return parts;
}

// The Content-Length the final answer stated (counted before any content decoding, as curl counts
// the body it received), or none.
std::optional<int64_t> statedLength(CURL* h) {
  curl_header* header = nullptr;
  if (curl_easy_header(h, "Content-Length", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value)
    return std::nullopt;
  const std::string value = header->value;
  if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(value);
}

}  // namespace

// Where the bytes of one answer go: memory (get) or an open file (download). Only the body of
// the final answer is kept; redirect bodies are dropped.
struct HttpFetch::Sink {
  int fd = -1;
  std::string memory;
  int64_t written = 0;
  int64_t cap = 0;
  bool overCap = false;
  bool writeFailed = false;
  bool keepBody = true;  // false while a non-2xx answer arrives into a file
  std::shared_ptr<GrowingFile> growing;

  void reset() {
    memory.clear();
    written = 0;
    overCap = false;
    writeFailed = false;
    if (fd >= 0) {
      (void)::ftruncate(fd, 0);
      (void)::lseek(fd, 0, SEEK_SET);
    }
    if (growing) {
      growing->announce(-1);
      growing->grew(0);
    }
  }

  // The file takes the announced size before its first byte; the holes read as zeros until the
  // bytes arrive, and readers learn from `growing` how far the file is real.
  void announce(int64_t expected) {
    if (!growing || fd < 0 || written > 0 || expected <= 0 || expected > cap) return;
    if (::ftruncate(fd, off_t(expected)) == 0) growing->announce(expected);
  }

  bool take(const char* data, size_t size) {
    if (written + int64_t(size) > cap) {
      overCap = true;
      return false;
    }
    written += int64_t(size);
    if (!keepBody) return true;
    if (fd < 0) {
      memory.append(data, size);
      return true;
    }
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeFailed = true;
        return false;
      }
      data += n;
      size -= size_t(n);
    }
    if (growing) growing->grew(written);
    return true;
  }
};

HttpFetch::HttpFetch(Policy policy) : policy_(std::move(policy)) { initialiseOnce(); }

std::optional<std::string> HttpFetch::refusal(const std::string& url, const Policy& policy) {
  auto parts = parse(url);
  if (!parts) return "not a web address";
  if (parts->scheme != "https") return "scheme " + parts->scheme + " refused";
  if (std::find(policy.hosts.begin(), policy.hosts.end(), parts->host) == policy.hosts.end())
    return "host " + parts->host + " refused";
  return std::nullopt;
}

namespace {

struct Transfer {
  HttpFetch::Answer* answer;
  void* sink;
  const std::atomic<bool>* cancel;
  const HttpFetch::Progress* progress;
  CURL* curl;
};

}  // namespace

HttpFetch::Answer HttpFetch::run(const std::string& first, Sink& sink, const std::atomic<bool>* cancel,
                                 const Progress& progress) const {
  Answer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.outcome = Outcome::localError;
    answer.error = "no transfer handle";
    return answer;
  }
  sink.cap = policy_.maxBytes;
  std::string url = first;
  for (int hop = 0;; ++hop) {
    if (auto refused = refusal(url, policy_)) {
      answer.outcome = Outcome::refused;
      answer.error = hop == 0 ? *refused : "redirect refused: " + *refused;
      return answer;
    }
    sink.reset();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    Transfer transfer{&answer, &sink, cancel, &progress, h};
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, policy_.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, policy_.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(policy_.stallBytesPerSecond, 1L));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, policy_.idleTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, policy_.totalTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(policy_.maxBytes));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!policy_.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, policy_.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
          auto* t = static_cast<Transfer*>(user);
          auto* s = static_cast<Sink*>(t->sink);
          long status = 0;
          curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
          // Redirect and error bodies never reach a download's file.
          s->keepBody = s->fd < 0 || (status >= 200 && status < 300);
          if (s->keepBody && s->written == 0) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
              s->announce(int64_t(announced));
          }
          return s->take(data, n) ? n : 0;
        });
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) -> int {
          auto* t = static_cast<Transfer*>(user);
          if (t->cancel && t->cancel->load()) return 1;
          if (*t->progress) (*t->progress)(int64_t(now), total > 0 ? int64_t(total) : -1);
          return 0;
        });
    CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    answer.contentType.clear();
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.contentType = type;
    if (code != CURLE_OK) {
      if (sink.overCap || code == CURLE_FILESIZE_EXCEEDED) {
        answer.outcome = Outcome::tooLarge;
        answer.error = "answer larger than " + std::to_string(policy_.maxBytes) + " bytes";
      } else if (sink.writeFailed) {
        answer.outcome = Outcome::localError;
        answer.error = std::strerror(errno);
      } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        answer.outcome = Outcome::cancelled;
        answer.error = "cancelled";
      } else {
        answer.outcome = Outcome::offline;
        answer.error = *errorText ? errorText : curl_easy_strerror(code);
      }
      return answer;
    }
    char* next = nullptr;
    if (answer.status >= 300 && answer.status < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
        next) {
      if (hop >= policy_.maxRedirects) {
        answer.outcome = Outcome::refused;
        answer.error = "too many redirects";
        return answer;
      }
      url = next;
      continue;
    }
    // A body of another length than its answer states is a broken transfer, whatever ended it:
    // chunks that end early read as whole otherwise, and a sound came in shorter than it is.
    curl_off_t received = 0;
    auto announced = statedLength(h);
    if (announced && curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
        int64_t(received) != *announced) {
      answer.outcome = Outcome::offline;
      answer.error = "answer cut short: " + std::to_string(received) + " of " + std::to_string(*announced) + " bytes";
      return answer;
    }
    answer.outcome = Outcome::ok;
    if (sink.fd < 0) answer.body = std::move(sink.memory);
    return answer;
  }
}

HttpFetch::Answer HttpFetch::get(const std::string& url, const std::atomic<bool>* cancel,
                                 const Progress& progress) const {
  Sink sink;
  return run(url, sink, cancel, progress);
}

HttpFetch::Answer HttpFetch::download(const std::string& url, const std::string& destination,
                                      const std::atomic<bool>* cancel, const Progress& progress) const {
  return intoFile(url, destination, false, cancel, progress);
}

HttpFetch::Answer HttpFetch::stream(const std::string& url, const std::string& destination,
                                    const std::atomic<bool>* cancel, const Progress& progress) const {
  return intoFile(url, destination, true, cancel, progress);
}

HttpFetch::Answer HttpFetch::intoFile(const std::string& url, const std::string& destination, bool growing,
                                      const std::atomic<bool>* cancel, const Progress& progress) const {
  Sink sink;
  sink.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (sink.fd < 0) {
    Answer answer;
    answer.outcome = Outcome::localError;
    answer.error = std::strerror(errno);
    return answer;
  }
  if (growing) sink.growing = GrowingFile::start(sink.fd);
  Answer answer = run(url, sink, cancel, progress);
  // An announced size the body did not fill is cut back to what came.
  if (answer.success() && sink.growing && ::ftruncate(sink.fd, off_t(sink.written)) != 0) {
    answer.outcome = Outcome::localError;
    answer.error = std::strerror(errno);
  }
  bool synced = ::fsync(sink.fd) == 0;
  ::close(sink.fd);
  if (answer.success() && !synced) {
    answer.outcome = Outcome::localError;
    answer.error = std::strerror(errno);
  }
  if (!answer.success()) ::unlink(destination.c_str());
  if (sink.growing) sink.growing->end(!answer.success());
  return answer;
}
