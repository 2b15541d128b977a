#pragma once
// A loopback HTTPS server for tests: 127.0.0.1 on a port the kernel picks, with a fresh
// self-signed certificate that only the test trusts (its PEM file is certificateFile()).
#include <map>
#include <memory>
#include <string>

class HttpsTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    // Declares this many more bytes than it sends, then closes: a cut-off transfer.
    size_t missingBytes = 0;
  };

  explicit HttpsTestServer(const std::string& folder);
  ~HttpsTestServer();

  void route(const std::string& path, Reply reply);
  std::string url(const std::string& path) const;
  const std::string& certificateFile() const { return certificateFile_; }
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string certificateFile_;
};
