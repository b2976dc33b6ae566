#pragma once

#include "http/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace atelier {

// Accepts the server's connections on its loopback addresses and keeps
// their number within the cap: beyond it, or when accept() runs out of
// descriptors, the connections slowest to send their request are closed to
// make room, and accepting waits a moment before it tries again.
// listen() and clear() run on the thread that starts and stops the server,
// while no server thread runs; run() there too, before the threads start;
// close() from any thread; the rest on the server's threads.
class HttpListener {
 public:
  explicit HttpListener(HttpServer::Impl& server) : server_(server) {}

  // Binds one more address; the bound port or the error text.
  HttpResult<uint16_t> listen(const boost::asio::ip::tcp::endpoint& endpoint);
  // Starts accepting on every bound address.
  void run();
  // Stops accepting: closes the acceptors on the first context's thread.
  void close();
  // Forgets the addresses, once the server's threads have ended.
  void clear() { acceptors_.clear(); }

 private:
  struct Acceptor {
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<boost::asio::steady_timer> backoff;
    bool failing = false;
  };

  void accept(Acceptor& acceptor);
  void acceptFailed(Acceptor& acceptor, const boost::beast::error_code& ec);
  void admit(boost::asio::ip::tcp::socket socket);
  // Closes up to count connections that wait for a request or are receiving
  // one, those slowest to send their request first; returns how many it closed.
  size_t closeSlowest(size_t count);
  // How fast a connection has sent its current request (none yet: a
  // connection waiting for one), with the grace every request gets: the
  // lower, the slower.
  double pace(int64_t since, uint64_t bytes, int64_t now) const;

  HttpServer::Impl& server_;
  std::vector<Acceptor> acceptors_;
  std::atomic<bool> refusingLogged_{false};
  // Lowered when accept() runs out of descriptors.
  std::atomic<size_t> descriptorCeiling_{SIZE_MAX};
};

}  // namespace atelier
