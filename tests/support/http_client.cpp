/*
 * A raw HTTP/1.1 client for tests. RawConnection connects to loopback over IPv4 or IPv6; on
 * failure fd_ is -1, which connected() reports. All reading goes through fill, which polls up to a
 * deadline, appends to buffer_ and sets eof_ on close. readResponse, receive and closedByPeer only
 * take what they need from buffer_, so bytes past one response wait for the next call. exchange
 * sends a request built by requestText on a helper thread while the main queue keeps running.
 */
#include "support/http_client.h"

#include "core/main_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>

namespace atelier::test {

std::optional<std::string> ClientResponse::header(const std::string& lowerName) const {
  auto found = headers.find(lowerName);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

RawConnection::RawConnection(uint16_t port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int result;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void RawConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Returns true only when bytes were appended. It returns false when the deadline passes, poll
// times out or fails, or the peer closes or errs. Once eof_ is set, every later call returns false
// at once.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The remaining time is rounded down to milliseconds, so less than 1 ms left counts as passed.
  if (left.count() <= 0) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<ClientResponse> RawConnection::readResponse(bool headRequest, std::chrono::milliseconds timeout) {
  // One deadline covers both the head and the body, so the timeout bounds the whole response.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t headerEnd;
  while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  ClientResponse response;
  std::string head = buffer_.substr(0, headerEnd);
  buffer_.erase(0, headerEnd + 4);
  auto lineEnd = head.find("\r\n");
  auto statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters, and the code sits at offsets 9–11. For example, "HTTP/1.1 404
  // Not Found" gives 404.
  if (statusLine.size() < 12) return std::nullopt;
  response.status = std::stoi(statusLine.substr(9, 3));
  size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (position < head.size()) {
    auto end = head.find("\r\n", position);
    if (end == std::string::npos) end = head.size();
    auto line = head.substr(position, end - position);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      auto value = line.substr(colon + 1);
      // Only leading spaces are trimmed; trailing spaces and tabs stay in the value.
      value.erase(0, value.find_first_not_of(' '));
      auto [entry, added] = response.headers.try_emplace(name, value);
      // A repeated name is joined with ", ". For example, "Vary: a" followed by "Vary: b" gives
      // "a, b".
      if (!added) entry->second += ", " + value;
    }
    position = end + 2;
  }
  // HEAD answers and 1xx, 204 and 304 responses carry no body, so no body is read even when
  // Content-Length is present.
  bool noBody = headRequest || response.status < 200 || response.status == 304 || response.status == 204;
  if (auto length = response.header("content-length"); length && !noBody) {
    // Bytes beyond the length stay in buffer_ for the next response.
    auto size = std::stoull(*length);
    while (buffer_.size() < size) {
      if (!fill(deadline)) return std::nullopt;
    }
    response.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
  } else if (!noBody) {
    // Without a length, the body is everything received until the peer closes or the deadline
    // passes.
    while (fill(deadline)) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  auto connection = response.header("connection");
  // The value is not lower-cased, so only an exact "close" counts.
  response.closed = connection && *connection == "close";
  return response;
}

std::string RawConnection::receive(size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Returns fewer bytes when the deadline passes or the peer closes first. Any extra bytes stay
  // buffered.
  while (buffer_.size() < count && fill(deadline)) {
  }
  auto taken = buffer_.substr(0, count);
  buffer_.erase(0, taken.size());
  return taken;
}

bool RawConnection::closedByPeer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) buffer_.clear();
  return eof_;
}

std::string requestText(const std::string& method, const std::string& target, uint16_t port,
                        const std::string& extraHeaders, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  text += extraHeaders;
  // Example: requestText("GET", "/a", 8080) gives "GET /a HTTP/1.1\r\nHost:
  // localhost:8080\r\n\r\n". Each line in extraHeaders must end in its own CRLF, because the blank
  // line follows it directly.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

std::optional<ClientResponse> exchange(uint16_t port, const std::string& request, bool ipv6) {
  // The captures are copies because the lambda runs on another thread.
  auto future = std::async(std::launch::async, [=] {
    RawConnection connection(port, ipv6);
    if (!connection.connected()) return std::optional<ClientResponse>();
    connection.send(request);
    return connection.readResponse(request.starts_with("HEAD "));
  });
  // Without pumping the main queue here, server work queued for the main thread would never run,
  // and the helper would wait out its timeout. If runUntil's limit of 30 runs out first, get()
  // blocks until the helper finishes.
  MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
  return future.get();
}

}  // namespace atelier::test
