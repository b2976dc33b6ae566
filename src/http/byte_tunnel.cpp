#include "http/byte_tunnel.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace atelier {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A server that does not take the connection (or the first bytes) by then is not there.
constexpr std::chrono::seconds kConnectTimeout{15};

}  // namespace

ByteTunnel::ByteTunnel(beast::tcp_stream& client, std::shared_ptr<void> clientOwner)
    : client_(client),
      clientOwner_(std::move(clientOwner)),
      resolver_(client.get_executor()),
      upstream_(client.get_executor()) {}

void ByteTunnel::open(const std::string& host, uint16_t port, std::string first, Connected connected) {
  first_ = std::move(first);
  connected_ = std::move(connected);
  resolver_.async_resolve(host, std::to_string(port),
                          [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type endpoints) {
                            if (self->closed_) return;
                            if (ec) return self->connected_("cannot resolve the name: " + ec.message());
                            self->connectTo(endpoints);
                          });
}

void ByteTunnel::connectTo(const tcp::resolver::results_type& endpoints) {
  upstream_.expires_after(kConnectTimeout);
  // Every address the name has, in turn: "localhost" may listen on one family only.
  upstream_.async_connect(endpoints, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
    if (self->closed_) return;
    if (ec) return self->connected_("cannot connect: " + ec.message());
    beast::error_code ignored;
    self->upstream_.socket().set_option(tcp::no_delay(true), ignored);
    auto connected = std::move(self->connected_);
    connected(std::nullopt);
    asio::async_write(self->upstream_, asio::buffer(self->first_), [self](beast::error_code writeError, size_t) {
      self->first_ = {};
      if (writeError || self->closed_) return self->close();
      // A WebSocket may stay quiet for as long as the page is open.
      self->upstream_.expires_never();
      self->client_.expires_never();
      self->pump(self->up_);
      self->pump(self->down_);
    });
  });
}

// One read, then its whole write, then the next read: at most one buffer
// of bytes per direction is ever held.
void ByteTunnel::pump(Direction& direction) {
  direction.from.async_read_some(
      asio::buffer(direction.buffer), [self = shared_from_this(), &direction](beast::error_code ec, size_t read) {
        if (ec || self->closed_) return self->close();
        asio::async_write(direction.to, asio::buffer(direction.buffer.data(), read),
                          [self, &direction](beast::error_code writeError, size_t) {
                            if (writeError || self->closed_) return self->close();
                            self->pump(direction);
                          });
      });
}

void ByteTunnel::close() {
  if (closed_) return;
  closed_ = true;
  resolver_.cancel();
  beast::error_code ignored;
  for (auto* stream : {&upstream_, &client_}) {
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream->close();
  }
  // The client's owner may go now; the pending operations still hold this tunnel.
  auto owner = std::move(clientOwner_);
}

}  // namespace atelier
