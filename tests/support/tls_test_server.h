#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace atelier::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case; the last field of a name
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // every field as sent, names in lower case
};

struct TestReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds silence{0};  // before anything is answered
  std::chrono::milliseconds trickle{0};  // before each byte of the body, when set
  bool close = false;                    // the connection ends after this answer
};

// An https server on 127.0.0.1 with a certificate of a test authority made
// for the run (openssl); caFile() is what clients must trust. With
// Scheme::http it speaks plain HTTP and makes no certificates.
class TlsTestServer {
 public:
  using Handler = std::function<TestReply(const SeenRequest&)>;
  enum class Scheme { https, http };
  explicit TlsTestServer(Handler handler, Scheme scheme = Scheme::https);
  ~TlsTestServer();

  uint16_t port() const;
  const std::filesystem::path& caFile() const { return caFile_; }
  std::vector<SeenRequest> requests() const;
  // Connections accepted so far, and how many of them resumed a TLS session.
  size_t connections() const;
  size_t resumedSessions() const;
  // "<scheme>://localhost:<port><path>"
  std::string url(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path caFile_;
};

}  // namespace atelier::test
