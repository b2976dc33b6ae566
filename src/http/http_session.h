#pragma once

#include "http/http_server.h"
#include "http/response_preparation.h"
#include "http/spooling_body.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

class ByteTunnel;
struct ServerRoute;

// One connection, on one context's thread: read a request's header, route and
// admit it, read its body, answer it, read the next. Answers may come from any
// thread; they are posted back here. The session adds itself to the server's
// table of connections and removes itself when it ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<HttpServer::Impl> server, boost::asio::ip::tcp::socket socket);
  ~HttpSession();

  // Starts reading, on the connection's thread. Any thread.
  void run();
  // Called on shutdown and to make room, from any thread.
  void close();

  // When the connection began waiting for its next request, or receiving
  // the current one (0 once the request has arrived), and how many bytes of
  // that request came since. Any thread.
  int64_t phaseSince() const { return phaseSince_.load(std::memory_order_relaxed); }
  uint64_t phaseBytes() const { return phaseBytes_.load(std::memory_order_relaxed); }
  // Takes the connection to close it, unless it changed meanwhile or is
  // closing already. Under the server's sessions lock.
  bool claim(int64_t since);

 private:
  // Reading a request.
  void readHeader();
  void readRequestHeader();
  std::chrono::steady_clock::time_point requestDeadline() const;
  void beginPhase();
  void endPhase() { phaseSince_.store(0); }
  void onHeader(boost::beast::error_code ec);
  void readBody();
  void failedRead(const boost::beast::error_code& ec);
  void bodyRead();

  // Routing and answering it.
  void refuse(HttpResponse response, const HttpRequest& request);
  void openTunnel(std::shared_ptr<HttpRequest> request);
  HttpResponse handlerFailed(const HttpRequest& request, std::string_view what);
  void dispatch(std::shared_ptr<HttpRequest> request);
  void finish(uint64_t generation, HttpResponse response);

  // Writing the answer.
  void send(HttpResponse response, const HttpRequest& request);
  void write(boost::asio::const_buffer body);
  void afterWrite(boost::beast::error_code ec);
  void sendWithSendfile();
  void continueSendfile();
  void closeConnection();

  std::shared_ptr<HttpServer::Impl> server_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<SpoolingBody>> parser_;
  std::atomic<int64_t> phaseSince_{0};
  std::atomic<uint64_t> phaseBytes_{0};
  std::chrono::steady_clock::time_point requestStart_;
  bool evicted_ = false;  // under the server's sessions lock
  const ServerRoute* route_ = nullptr;
  bool timed_ = true;
  std::shared_ptr<HttpRequest> request_;  // while its body is read
  std::shared_ptr<HttpRequest> pending_;  // while its handler works
  std::weak_ptr<ByteTunnel> tunnel_;       // once the connection is handed over
  uint64_t generation_ = 0;
  bool processing_ = false;
  std::optional<HttpResponse> immediate_;
  bool keepAlive_ = true;
  PreparedResponse prepared_;  // while it is written
  std::string head_;
  std::string fileBytes_;
  bool http10Client_ = false;
  off_t sendfileOffset_ = 0;
  uint64_t sendfileRemaining_ = 0;
};

}  // namespace atelier
