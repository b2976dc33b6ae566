#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier {

// Joins a client's connection to one it opens to another server, then copies
// bytes both ways, through one fixed buffer each way, until either side
// closes or fails; then it closes both. Everything runs on the client
// connection's executor; call open() and close() there. The pending
// operations keep the tunnel alive, and it keeps the client's owner alive.
class ByteTunnel : public std::enable_shared_from_this<ByteTunnel> {
 public:
  // Nothing once connected, else why not; after a failure the client's
  // connection is left as it was.
  using Connected = std::function<void(std::optional<std::string> failure)>;

  ByteTunnel(boost::beast::tcp_stream& client, std::shared_ptr<void> clientOwner);

  // Connects to host:port, sends "first", then copies.
  void open(const std::string& host, uint16_t port, std::string first, Connected connected);
  void close();

 private:
  struct Direction {
    boost::beast::tcp_stream& from;
    boost::beast::tcp_stream& to;
    std::array<char, 16 * 1024> buffer{};
  };
  void connectTo(const boost::asio::ip::tcp::resolver::results_type& endpoints);
  void pump(Direction& direction);

  boost::beast::tcp_stream& client_;
  std::shared_ptr<void> clientOwner_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::beast::tcp_stream upstream_;
  std::string first_;
  Connected connected_;
  Direction up_{client_, upstream_};
  Direction down_{upstream_, client_};
  bool closed_ = false;
};

}  // namespace atelier
