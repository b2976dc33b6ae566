#include "http/http_listener.h"

#include "core/logging.h"
#include "http/http_server_state.h"
#include "http/http_session.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace atelier {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// accept() fails this way when descriptors or kernel memory run out: waiting
// helps, retrying at once only spins.
bool isExhaustion(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == beast::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

HttpResult<uint16_t> HttpListener::listen(const tcp::endpoint& endpoint) {
  auto& context = *server_.contexts.front();
  auto acceptor = std::make_unique<tcp::acceptor>(context);
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(HttpError{HttpError::Kind::system, ec.message()});
  auto bound = acceptor->local_endpoint().port();
  acceptors_.push_back({std::move(acceptor), std::make_unique<asio::steady_timer>(context)});
  return bound;
}

void HttpListener::run() {
  for (auto& acceptor : acceptors_) accept(acceptor);
}

void HttpListener::close() {
  asio::post(*server_.contexts.front(), [this] {
    for (auto& acceptor : acceptors_) {
      beast::error_code ec;
      acceptor.acceptor->close(ec);
      acceptor.backoff->cancel();
    }
  });
}

// The pending operation holds the server, and with it this listener.
void HttpListener::accept(Acceptor& acceptor) {
  acceptor.acceptor->async_accept(
      server_.pickContext(),
      [this, server = server_.shared_from_this(), &acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || server->stopped) return;
        if (ec) return acceptFailed(acceptor, ec);
        acceptor.failing = false;
        admit(std::move(socket));
        accept(acceptor);
      });
}

void HttpListener::acceptFailed(Acceptor& acceptor, const beast::error_code& ec) {
  if (!isExhaustion(ec)) return accept(acceptor);  // that one connection's trouble
  // From now on keep an eighth of the descriptors we could get for the files
  // the answers need; make that room among the idle connections and give the
  // closes time to land.
  auto open = server_.connectionCount();
  auto ceiling = std::max<size_t>(16, open - open / 8);
  descriptorCeiling_ = std::min(descriptorCeiling_.load(), ceiling);
  if (!acceptor.failing) {
    acceptor.failing = true;
    logWarning(kHttpServerSource, "accept()",
               "Accepting connections failed, waiting: " + ec.message() + "; keeping at most " +
                   std::to_string(descriptorCeiling_.load()) + " connections");
  }
  closeSlowest(std::max<size_t>(1, open > ceiling ? open - ceiling : 0));
  acceptor.backoff->expires_after(serverSeconds(server_.options.acceptBackoff));
  acceptor.backoff->async_wait([this, server = server_.shared_from_this(), &acceptor](beast::error_code timerError) {
    if (timerError || server->stopped) return;
    accept(acceptor);
  });
}

void HttpListener::admit(tcp::socket socket) {
  auto cap = std::min(server_.options.maxConnections, descriptorCeiling_.load());
  if (server_.connectionCount() >= cap && closeSlowest(1) == 0) {
    // Every connection has sent its request and waits for its answer: this one must try again.
    if (!refusingLogged_.exchange(true)) {
      logWarning(kHttpServerSource, "accept()",
                 "Closed a new connection: all " + std::to_string(cap) + " connections are busy");
    }
    return;
  }
  refusingLogged_ = false;
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<HttpSession>(server_.shared_from_this(), std::move(socket))->run();
}

double HttpListener::pace(int64_t since, uint64_t bytes, int64_t now) const {
  auto elapsed = std::chrono::duration<double>(ServerClock::duration(now - since)).count();
  return (static_cast<double>(bytes) + server_.minimumRate() * server_.options.requestGrace) / std::max(elapsed, 1e-6);
}

size_t HttpListener::closeSlowest(size_t count) {
  struct Candidate {
    double pace;
    int64_t since;
    std::shared_ptr<HttpSession> session;
  };
  std::vector<Candidate> candidates;
  std::vector<std::shared_ptr<HttpSession>> claimed;
  auto now = serverTicksNow();
  {
    std::lock_guard lock(server_.sessionsMutex);
    for (auto* session : server_.sessions) {
      auto since = session->phaseSince();
      if (since == 0) continue;
      if (auto held = session->weak_from_this().lock()) {
        candidates.push_back({pace(since, session->phaseBytes(), now), since, std::move(held)});
      }
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.pace < b.pace; });
    for (auto& candidate : candidates) {
      if (claimed.size() == count) break;
      if (candidate.session->claim(candidate.since)) claimed.push_back(std::move(candidate.session));
    }
  }
  // Outside the lock: the last reference may go here, and a session removes itself.
  for (auto& session : claimed) session->close();
  return claimed.size();
}

}  // namespace atelier
