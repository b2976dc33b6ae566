#include "support/development_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace atelier::test {
namespace {

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer return an error instead of raising SIGPIPE in the test
    // process. Any such error stops the write silently.
    auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// The head is lower-cased so any spelling of the header matches. Searching with a leading CRLF
// means only the start of a header line can match, never the request line.
bool isUpgrade(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.find("\r\nupgrade: websocket") != std::string::npos;
}

}  // namespace

DevelopmentTestServer::DevelopmentTestServer(std::string page) : page_(std::move(page)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address's port is left at 0, so the kernel picks a free one, and getsockname then reads it
  // back.
  socklen_t length = sizeof address;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener_, 16);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DevelopmentTestServer::~DevelopmentTestServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& connection : connections_) connection.join();
}

std::vector<std::string> DevelopmentTestServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void DevelopmentTestServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Polls in short steps so the destructor never waits on a silent client.
void DevelopmentTestServer::serve(int fd) {
  std::string received;
  auto read = [&]() -> int {
    while (!stopping_) {
      pollfd waiting{fd, POLLIN, 0};
      // A 50 ms timeout returns 0, and the loop then re-checks stopping_.
      if (::poll(&waiting, 1, 50) == 0) continue;
      char chunk[4096];
      auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) received.append(chunk, static_cast<size_t>(n));
      return static_cast<int>(n);
    }
    return -1;
  };
  size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (read() <= 0) return;
  }
  // The head keeps its blank line. Any bytes after it stay in received and are echoed first.
  auto head = received.substr(0, headEnd + 4);
  received.erase(0, head.size());
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  if (!isUpgrade(head)) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " + std::to_string(page_.size()) +
                    "\r\nConnection: close\r\n\r\n" + page_);
    return;
  }
  sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  for (;;) {
    // "bye" stops the echo only when it arrives as the whole of one read.
    if (received == "bye") return;
    sendAll(fd, received);
    received.clear();
    auto n = read();
    // Only an orderly close (recv returning 0) is counted. An error ends the connection without
    // counting.
    if (n == 0) ++closedByClient_;
    if (n <= 0) return;
  }
}

}  // namespace atelier::test
