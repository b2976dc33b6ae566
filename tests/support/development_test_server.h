#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace atelier::test {

// A stand-in for a web team's development server on 127.0.0.1: any request
// gets "page" (and the connection closes); a WebSocket upgrade gets 101, then
// every byte is echoed until the client closes or sends "bye", on which the
// server closes.
class DevelopmentTestServer {
 public:
  explicit DevelopmentTestServer(std::string page);
  ~DevelopmentTestServer();

  uint16_t port() const { return port_; }
  // Every request head as it arrived.
  std::vector<std::string> heads() const;
  // Upgraded connections the client closed.
  int closedByClient() const { return closedByClient_; }

 private:
  void acceptLoop();
  void serve(int fd);

  std::string page_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closedByClient_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace atelier::test
