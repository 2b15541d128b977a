#pragma once
// HTTP GET through libcurl under a fixed policy: TLS verified against the system store, connect,
// idle and total time-outs, a size cap, and redirects followed only to allowed hosts over https.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HttpFetch {
 public:
  struct Policy {
    std::vector<std::string> hosts;  // the only hosts a request or a redirect may reach, lowercase
    std::string caFile;              // extra trusted certificates (tests); empty: the system store
    std::string userAgent;
    int64_t maxBytes = int64_t(8) << 20;
    long connectTimeoutSeconds = 20;
    // Fewer than stallBytesPerSecond a second, on average over this long, ends the transfer: a
    // server trickling a few bytes would otherwise hold it until the total time-out.
    long idleTimeoutSeconds = 20;
    long stallBytesPerSecond = 1;
    long totalTimeoutSeconds = 120;
    int maxRedirects = 5;
  };

  enum class Outcome { ok, refused, offline, tooLarge, cancelled, localError };

  struct Answer {
    Outcome outcome = Outcome::offline;
    long status = 0;  // the final HTTP status, 0 when none came
    std::string contentType;
    std::string body;   // get() only
    std::string error;  // why, when outcome is not ok
    bool success() const { return outcome == Outcome::ok && status >= 200 && status < 300; }
  };

  // (bytes received, bytes expected or -1 when unknown); on the transfer's thread.
  using Progress = std::function<void(int64_t received, int64_t expected)>;

  explicit HttpFetch(Policy policy);

  // Blocks until the answer is in (call off the main thread). The body is held in memory, at
  // most maxBytes of it.
  Answer get(const std::string& url, const std::atomic<bool>* cancel = nullptr, const Progress& progress = {}) const;
  // The body of a 2xx answer written into destination, created exclusively (an existing file
  // fails the call and stays untouched). Anything but a whole 2xx body removes the file again.
  Answer download(const std::string& url, const std::string& destination, const std::atomic<bool>* cancel = nullptr,
                  const Progress& progress = {}) const;

  // As download, and readers may open the file while it arrives (GrowingFile): it takes the
  // announced size at its first byte, so a header stating the length reads right at once.
  Answer stream(const std::string& url, const std::string& destination, const std::atomic<bool>* cancel = nullptr,
                const Progress& progress = {}) const;

  // Why the policy refuses an address (scheme, host, unreadable), or none when it may be fetched.
  static std::optional<std::string> refusal(const std::string& url, const Policy& policy);

  const Policy& policy() const { return policy_; }

 private:
  struct Sink;
  Answer run(const std::string& url, Sink& sink, const std::atomic<bool>* cancel, const Progress& progress) const;
  Answer intoFile(const std::string& url, const std::string& destination, bool growing, const std::atomic<bool>* cancel,
                  const Progress& progress) const;

  Policy policy_;
};
