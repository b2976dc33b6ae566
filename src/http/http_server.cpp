#include "http/http_server.h"

#include "core/logging.h"
#include "core/thrown_text.h"
#include "http/body_memory_budget.h"
#include "http/byte_tunnel.h"
#include "http/open_file_limit.h"
#include "http/response_preparation.h"
#include "http/spooled_body.h"
#include "http/static_directory.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>
#include <sys/sendfile.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace atelier {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kSource = "Webview Communication/HttpServer";

struct Handler {
  HttpServer::Match match;
  HttpServer::Process process;
  HttpServer::Admit admit;
  HttpServer::Tunnel tunnel;
  // Answers at once, on the connection's thread (files of a directory).
  std::function<HttpResponse(const HttpRequest&)> respond;
};

bool isLoopbackHost(std::string_view host, uint16_t port) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  uint16_t given = 0;
  auto digits = host.substr(colon + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
  if (error != std::errc() || end != digits.data() + digits.size() || given != port) return false;
  host = host.substr(0, colon);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Files up to this size go out with their header in one write; larger ones
// are handed to the kernel with sendfile.
constexpr uint64_t kInlineFileLimit = 16 * 1024;
// The first read of a request: what a request's header usually takes.
constexpr size_t kFirstRead = 4096;

std::chrono::milliseconds seconds(double value) {
  return std::chrono::milliseconds(static_cast<int64_t>(value * 1000));
}

// accept() fails this way when descriptors or kernel memory run out: waiting
// helps, retrying at once only spins.
bool isExhaustion(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == beast::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

bool expectsContinue(const HttpRequest& request) {
  auto expect = request.header("Expect");
  return expect && ::strcasecmp(expect->c_str(), "100-continue") == 0;
}

HttpResponse statusResponse(unsigned status) {
  return HttpResponse::text(std::string(http::obsolete_reason(static_cast<http::status>(status))), status);
}

struct Listener {
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> backoff;
  bool failing = false;
};

// Beast's view of a SpooledBody: bytes go in as the parser hands them over.
struct SpoolingBody {
  using value_type = SpooledBody;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<uint64_t>& length, beast::error_code& ec) {
      ec = body_.begin(length ? std::optional<uint64_t>(*length) : std::nullopt) ? beast::error_code() : failed();
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      size_t taken = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        if (!body_.append(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()))) {
          ec = failed();
          return taken;
        }
        taken += buffer.size();
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    static beast::error_code failed() { return beast::errc::make_error_code(beast::errc::io_error); }
    value_type& body_;
  };
};

using Clock = std::chrono::steady_clock;

int64_t ticksNow() { return std::max<int64_t>(1, Clock::now().time_since_epoch().count()); }

}  // namespace

class Session;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  explicit Impl(HttpServerOptions serverOptions)
      : options(serverOptions),
        bodies{BodyMemoryBudget::create(options.bodyMemoryBudget), options.bodyMemoryLimit, options.spoolDirectory} {
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
      // One context per thread: no scheduler lock shared between threads.
      contexts.push_back(std::make_unique<asio::io_context>(1));
    }
  }

  HttpServerOptions options;
  SpooledBody::Settings bodies;
  std::vector<Handler> handlers;  // tried last-added first
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::vector<Listener> listeners;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopped{false};
  std::atomic<unsigned> nextContext{0};
  std::atomic<bool> refusingLogged{false};
  // Lowered when accept() runs out of descriptors.
  std::atomic<size_t> descriptorCeiling{SIZE_MAX};

  // Every live connection; each adds and removes itself.
  std::mutex sessionsMutex;
  std::unordered_set<Session*> sessions;
  size_t closing = 0;  // closed to make room, not yet gone

  void accept(Listener& listener);
  void acceptFailed(Listener& listener, const beast::error_code& ec);
  void admitConnection(tcp::socket socket);
  // Connections that are not on their way out.
  size_t connectionCount() {
    std::lock_guard lock(sessionsMutex);
    return sessions.size() - closing;
  }
  // Closes up to count connections that wait for a request or are receiving
  // one, those slowest to send their request first; returns how many it closed.
  size_t closeSlowest(size_t count);
  // How fast a connection has sent its current request (none yet: a
  // connection waiting for one), with the grace every request gets: the
  // lower, the slower.
  double pace(int64_t since, uint64_t bytes, int64_t now) const {
    auto elapsed = std::chrono::duration<double>(Clock::duration(now - since)).count();
    return (static_cast<double>(bytes) + minimumRate() * options.requestGrace) / std::max(elapsed, 1e-6);
  }
  double minimumRate() const { return std::max(options.minimumRate, 1.0); }
  asio::io_context& pickContext() { return *contexts[nextContext++ % contexts.size()]; }
};

// One connection, on one context's thread: read a request's header, route and
// admit it, read its body, answer it, read the next. Answers may come from any
// thread; they are posted back here.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    beginPhase();  // waiting for its first request
    std::lock_guard lock(server_->sessionsMutex);
    server_->sessions.insert(this);
  }
  ~Session() {
    std::lock_guard lock(server_->sessionsMutex);
    server_->sessions.erase(this);
    if (evicted_) --server_->closing;
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Called on shutdown and to make room, from any thread.
  void close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->timer_.cancel();
      if (auto tunnel = self->tunnel_.lock()) tunnel->close();
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

  // When the connection began waiting for its next request, or receiving
  // the current one (0 once the request has arrived), and how many bytes of
  // that request came since.
  int64_t phaseSince() const { return phaseSince_.load(std::memory_order_relaxed); }
  uint64_t phaseBytes() const { return phaseBytes_.load(std::memory_order_relaxed); }
  // Takes the connection to close it, unless it changed meanwhile or is
  // closing already. Under the server's sessions lock.
  bool claim(int64_t since) {
    if (evicted_ || since == 0 || !phaseSince_.compare_exchange_strong(since, 0)) return false;
    evicted_ = true;
    ++server_->closing;
    return true;
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.headerLimit));
    // The largest body any route takes; the route's own limit is set once it is known.
    parser_->body_limit(server_->options.bodyLimit);
    parser_->get().body() = SpooledBody(server_->bodies);
    beginPhase();
    if (buffer_.size() > 0) return readRequestHeader();  // pipelined: the next request is here already
    // Waiting for the next request is idle time; its first byte starts the request's clock.
    stream_.expires_after(seconds(server_->options.idleTimeout));
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t read) {
      if (ec) return self->failedRead(ec);
      self->buffer_.commit(read);
      self->readRequestHeader();
    });
  }

  void readRequestHeader() {
    requestStart_ = Clock::now();
    beginPhase();
    stream_.expires_at(requestDeadline());
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  // The whole request must come within the grace and at the minimum rate.
  Clock::time_point requestDeadline() const {
    auto allowance = server_->options.requestGrace + static_cast<double>(phaseBytes()) / server_->minimumRate();
    return requestStart_ + seconds(allowance);
  }

  void beginPhase() {
    phaseBytes_.store(0);
    phaseSince_.store(ticksNow());
  }
  void endPhase() { phaseSince_.store(0); }

  static bool endsConnection(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
           ec == asio::error::connection_reset || ec == asio::error::eof || ec == http::error::partial_message;
  }

  void onHeader(beast::error_code ec) {
    if (ec) return failedRead(ec);
    auto& header = parser_->get();
    keepAlive_ = header.keep_alive();
    http10Client_ = header.version() == 10;

    auto request = std::make_shared<HttpRequest>();
    request->method = std::string(header.method_string());
    request->target = std::string(header.target());
    for (const auto& field : header) {
      auto [entry, added] = request->headers.try_emplace(std::string(field.name_string()), std::string(field.value()));
      if (!added) entry->second += ", " + std::string(field.value());
    }
    auto question = request->target.find('?');
    auto decodedPath = decodeURLPath(std::string_view(request->target).substr(0, question));
    if (question != std::string::npos) request->query = request->target.substr(question + 1);

    auto host = request->header("Host");
    if (!host || !isLoopbackHost(*host, server_->port.load())) {
      logWarning(kSource, "read()", "Refused a request for host: " + (host ? loggable(*host) : "(none)"));
      return refuse(HttpResponse::text("Forbidden", 403), *request);
    }
    if (!decodedPath || !request->target.starts_with("/")) return refuse(statusResponse(400), *request);
    request->path = std::move(*decodedPath);

    Admission admission;
    bool matched = false;
    auto failure = thrownBy([&] {
      const auto& handlers = server_->handlers;
      auto found = std::find_if(handlers.rbegin(), handlers.rend(), [&](const Handler& h) { return h.match(*request); });
      if (found == handlers.rend()) return;
      matched = true;
      handler_ = &*found;
      if (handler_->admit) admission = handler_->admit(*request);
    });
    if (failure) return refuse(handlerFailed(*request, *failure), *request);
    if (!matched) return refuse(HttpResponse::text("Not Found", 404), *request);
    if (handler_->tunnel) return openTunnel(std::move(request));
    if (admission.refusal) return refuse(std::move(*admission.refusal), *request);
    timed_ = admission.timed;
    request_ = std::move(request);
    if (parser_->is_done()) return bodyRead();

    auto limit = std::min(admission.bodyLimit.value_or(server_->options.smallBodyLimit), server_->options.bodyLimit);
    if (auto length = parser_->content_length(); length && *length > limit) {
      return refuse(statusResponse(413), *request_);
    }
    parser_->body_limit(limit);
    if (!expectsContinue(*request_)) return readBody();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_at(requestDeadline());
    asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code writeError, size_t) {
      if (writeError) return self->closeConnection();
      self->readBody();
    });
  }

  // The body, a read at a time: each byte moves the deadline on by what the
  // minimum rate allows for it, so a large body that keeps coming finishes.
  void readBody() {
    stream_.expires_at(requestDeadline());
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t read) {
      if (ec) return self->failedRead(ec);
      self->phaseBytes_ += read;
      if (!self->parser_->is_done()) return self->readBody();
      self->bodyRead();
    });
  }

  void failedRead(const beast::error_code& ec) {
    endPhase();
    if (endsConnection(ec)) return closeConnection();
    keepAlive_ = false;
    const auto& request = request_ ? *request_ : HttpRequest{};
    if (const auto& failure = parser_->get().body().failure(); !failure.empty()) {
      logError(kSource, "read()", "Could not take the body of " + request.summary() + ": " + failure);
      return send(statusResponse(500), request);
    }
    unsigned status = ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400;
    logWarning(kSource, "read()", "Rejected a malformed request: " + ec.message());
    send(statusResponse(status), request);
  }

  // Answers without reading the body; a connection with an unread body ends after it.
  void refuse(HttpResponse response, const HttpRequest& request) {
    endPhase();
    if (!parser_->is_done()) keepAlive_ = false;
    send(std::move(response), request);
  }

  // The connection now belongs to a tunnel: the route's head goes first,
  // then what the client sent after its header (a body, WebSocket frames).
  void openTunnel(std::shared_ptr<HttpRequest> request) {
    std::expected<TunnelTarget, HttpResponse> target = std::unexpected(statusResponse(500));
    if (auto failure = thrownBy([&] { target = handler_->tunnel(*request); })) {
      target = std::unexpected(handlerFailed(*request, *failure));
    }
    if (!target) return refuse(std::move(target.error()), *request);
    endPhase();
    stream_.expires_never();
    auto first = std::move(target->head);
    first.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    auto tunnel = std::make_shared<ByteTunnel>(stream_, shared_from_this());
    tunnel_ = tunnel;
    auto where = target->host + ":" + std::to_string(target->port);
    tunnel->open(target->host, target->port, std::move(first),
                 [self = shared_from_this(), request, where](std::optional<std::string> failure) {
                   if (!failure) return;
                   logError(kSource, "tunnel", "Could not reach " + where + " for " + request->summary() + ": " + *failure);
                   self->keepAlive_ = false;
                   self->send(statusResponse(502), *request);
                 });
  }

  HttpResponse handlerFailed(const HttpRequest& request, std::string_view what) {
    logError(kSource, "process()", "A handler failed on " + request.summary() + ": " + std::string(what));
    return statusResponse(500);
  }

  void bodyRead() {
    endPhase();
    stream_.expires_never();
    if (HttpRequest::isBodyCarrying(request_->headers)) {
      if (auto moved = parser_->get().body().moveInto(*request_); !moved) {
        logError(kSource, "read()", "Could not take the body of " + request_->summary() + ": " + moved.error());
        keepAlive_ = false;
        return send(statusResponse(500), *request_);
      }
    }
    dispatch(std::move(request_));
  }

  void dispatch(std::shared_ptr<HttpRequest> request) {
    if (handler_->respond) {
      std::optional<HttpResponse> response;
      if (auto failure = thrownBy([&] { response = handler_->respond(*request); })) {
        response = handlerFailed(*request, *failure);
      }
      return send(std::move(*response), *request);
    }
    pending_ = request;
    auto generation = ++generation_;
    processing_ = true;
    auto completion = [weak = weak_from_this(), weakServer = std::weak_ptr(server_), generation,
                       thread = std::this_thread::get_id()](std::optional<HttpResponse> response) {
      auto server = weakServer.lock();
      auto self = weak.lock();
      if (!server || !self || server->stopped) return;
      if (!response) response = statusResponse(500);
      if (std::this_thread::get_id() == thread && self->processing_ && generation == self->generation_) {
        if (!self->immediate_) self->immediate_ = std::move(response);  // answered inside process(): no hop needed
        return;
      }
      asio::post(self->stream_.get_executor(), [self, generation, response = std::move(*response)]() mutable {
        self->finish(generation, std::move(response));
      });
    };
    if (auto failure = thrownBy([&] { handler_->process(request, completion); })) {
      completion(handlerFailed(*request, *failure));
    }
    processing_ = false;
    if (immediate_) {
      auto response = std::move(*immediate_);
      immediate_.reset();
      return finish(generation, std::move(response));
    }
    // The wait also keeps the connection alive while the handler works.
    if (timed_) {
      timer_.expires_after(seconds(server_->options.handlerTimeout));
    } else {
      timer_.expires_at(asio::steady_timer::time_point::max());
    }
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (ec || generation != self->generation_ || !self->pending_) return;
      logError(kSource, "process()", "No answer in time for " + self->pending_->summary());
      self->finish(generation, HttpResponse::text("Gateway Timeout", 504));
    });
  }

  // On the session's thread: the first answer for the current request wins.
  void finish(uint64_t generation, HttpResponse response) {
    if (generation != generation_ || !pending_) return;
    timer_.cancel();
    auto request = std::move(pending_);
    send(std::move(response), *request);
  }

  // The head is written here; a small file's bytes go in the same write,
  // a large one's straight from the page cache with sendfile.
  void send(HttpResponse response, const HttpRequest& request) {
    prepared_ = prepareResponse(request, response);
    bool headOnly = request.method == "HEAD";
    bool bodiless = prepared_.status == 304 || prepared_.status == 204 || prepared_.status < 200;
    uint64_t length = prepared_.file ? prepared_.fileLength : prepared_.bytes.size();
    head_.clear();
    appendResponseHead(head_, prepared_, keepAlive_, http10Client_, bodiless ? -1 : static_cast<int64_t>(length));
    if (headOnly || bodiless) return write({});
    if (!prepared_.file) return write(asio::buffer(prepared_.bytes));
    if (length > kInlineFileLimit) return sendWithSendfile();
    fileBytes_.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < fileBytes_.size()) {
      ssize_t got = ::pread(prepared_.file->fd, fileBytes_.data() + done, fileBytes_.size() - done,
                            static_cast<off_t>(prepared_.fileOffset + done));
      if (got <= 0) return closeConnection();  // the file shrank or failed under us
      done += static_cast<size_t>(got);
    }
    write(asio::buffer(fileBytes_));
  }

  void write(asio::const_buffer body) {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), body};
    // A client that stops reading does not hold the connection for ever.
    stream_.expires_after(seconds(server_->options.idleTimeout));
    asio::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->afterWrite(ec);
    });
  }

  void afterWrite(beast::error_code ec) {
    prepared_ = {};
    if (ec || !keepAlive_) return closeConnection();
    readHeader();
  }

  void sendWithSendfile() {
    sendfileOffset_ = static_cast<off_t>(prepared_.fileOffset);
    sendfileRemaining_ = prepared_.fileLength;
    stream_.expires_after(seconds(server_->options.idleTimeout));
    asio::async_write(stream_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->closeConnection();
      self->continueSendfile();
    });
  }

  void continueSendfile() {
    auto& socket = stream_.socket();
    beast::error_code ec;
    socket.native_non_blocking(true, ec);
    while (sendfileRemaining_ > 0 && !ec) {
      auto chunk = static_cast<size_t>(std::min<uint64_t>(sendfileRemaining_, 4 * 1024 * 1024));
      ssize_t sent = ::sendfile(socket.native_handle(), prepared_.file->fd, &sendfileOffset_, chunk);
      if (sent > 0) {
        sendfileRemaining_ -= static_cast<uint64_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EAGAIN) {
        // Wait until the client takes more; the stream's deadline guards a stalled one.
        stream_.expires_after(seconds(server_->options.idleTimeout));
        timer_.expires_after(seconds(server_->options.idleTimeout));
        timer_.async_wait([weak = weak_from_this()](beast::error_code timerError) {
          if (auto self = weak.lock(); self && !timerError) self->closeConnection();
        });
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code waitError) {
          self->timer_.cancel();
          if (waitError) return self->closeConnection();
          self->continueSendfile();
        });
        return;
      }
      ec = beast::errc::make_error_code(beast::errc::io_error);  // the file shrank or the peer went away
    }
    stream_.expires_never();
    afterWrite(ec);
  }

  void closeConnection() {
    beast::error_code ec;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  std::shared_ptr<HttpServer::Impl> server_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<SpoolingBody>> parser_;
  std::atomic<int64_t> phaseSince_{0};
  std::atomic<uint64_t> phaseBytes_{0};
  Clock::time_point requestStart_;
  bool evicted_ = false;  // under the server's sessions lock
  const Handler* handler_ = nullptr;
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

void HttpServer::Impl::accept(Listener& listener) {
  listener.acceptor->async_accept(pickContext(), [self = shared_from_this(), &listener](beast::error_code ec,
                                                                                        tcp::socket socket) {
    if (ec == asio::error::operation_aborted || self->stopped) return;
    if (ec) return self->acceptFailed(listener, ec);
    listener.failing = false;
    self->admitConnection(std::move(socket));
    self->accept(listener);
  });
}

void HttpServer::Impl::acceptFailed(Listener& listener, const beast::error_code& ec) {
  if (!isExhaustion(ec)) return accept(listener);  // that one connection's trouble
  // From now on keep an eighth of the descriptors we could get for the files
  // the answers need; make that room among the idle connections and give the
  // closes time to land.
  auto open = connectionCount();
  auto ceiling = std::max<size_t>(16, open - open / 8);
  descriptorCeiling = std::min(descriptorCeiling.load(), ceiling);
  if (!listener.failing) {
    listener.failing = true;
    logWarning(kSource, "accept()", "Accepting connections failed, waiting: " + ec.message() + "; keeping at most " +
                                        std::to_string(descriptorCeiling.load()) + " connections");
  }
  closeSlowest(std::max<size_t>(1, open > ceiling ? open - ceiling : 0));
  listener.backoff->expires_after(seconds(options.acceptBackoff));
  listener.backoff->async_wait([self = shared_from_this(), &listener](beast::error_code timerError) {
    if (timerError || self->stopped) return;
    self->accept(listener);
  });
}

void HttpServer::Impl::admitConnection(tcp::socket socket) {
  auto cap = std::min(options.maxConnections, descriptorCeiling.load());
  if (connectionCount() >= cap && closeSlowest(1) == 0) {
    // Every connection has sent its request and waits for its answer: this one must try again.
    if (!refusingLogged.exchange(true)) {
      logWarning(kSource, "accept()", "Closed a new connection: all " + std::to_string(cap) +
                                          " connections are busy");
    }
    return;
  }
  refusingLogged = false;
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Session>(shared_from_this(), std::move(socket))->run();
}

size_t HttpServer::Impl::closeSlowest(size_t count) {
  struct Candidate {
    double pace;
    int64_t since;
    std::shared_ptr<Session> session;
  };
  std::vector<Candidate> candidates;
  std::vector<std::shared_ptr<Session>> claimed;
  auto now = ticksNow();
  {
    std::lock_guard lock(sessionsMutex);
    for (auto* session : sessions) {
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

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_shared<Impl>(options)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::addHandler(Match match, Process process, Admit admit) {
  impl_->handlers.push_back({std::move(match), std::move(process), std::move(admit)});
}

void HttpServer::addTunnel(Match match, Tunnel tunnel) {
  Handler handler;
  handler.match = std::move(match);
  handler.tunnel = std::move(tunnel);
  impl_->handlers.push_back(std::move(handler));
}

void HttpServer::addDirectoryHandler(std::string basePath, std::filesystem::path directory, unsigned cacheAge) {
  auto served = std::make_shared<StaticDirectory>(std::move(directory), cacheAge);
  Handler handler;
  handler.match = [basePath](const HttpRequest& request) {
    return request.method == "GET" && request.path.starts_with(basePath);
  };
  handler.respond = [basePath, served](const HttpRequest& request) {
    return served->respond(request.path.substr(basePath.size()));
  };
  impl_->handlers.push_back(std::move(handler));
}

std::expected<uint16_t, std::string> HttpServer::start(uint16_t port) {
  // sendfile to a peer that went away raises SIGPIPE; the error code is enough.
  ::signal(SIGPIPE, SIG_IGN);
  if (auto raised = raiseOpenFileLimit(); !raised) {
    logWarning(kSource, "start()", "Could not raise the open-file limit: " + raised.error());
  }
  auto& impl = *impl_;
  auto listen = [&](const tcp::endpoint& endpoint) -> std::expected<uint16_t, std::string> {
    auto acceptor = std::make_unique<tcp::acceptor>(*impl.contexts.front());
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    auto bound = acceptor->local_endpoint().port();
    auto backoff = std::make_unique<asio::steady_timer>(*impl.contexts.front());
    impl.listeners.push_back({std::move(acceptor), std::move(backoff)});
    return bound;
  };

  auto bound = listen({asio::ip::address_v4::loopback(), port});
  if (!bound) return bound;
  // Same port on ::1, so "localhost" connects at once whichever address is tried first.
  if (auto v6 = listen({asio::ip::address_v6::loopback(), *bound}); !v6) {
    logDebug(kSource, "start()", "No IPv6 loopback listener: " + v6.error());
  }
  impl.port = *bound;
  impl.stopped = false;
  for (auto& context : impl.contexts) {
    context->restart();
    impl.work.emplace_back(context->get_executor());
  }
  for (auto& listener : impl.listeners) impl.accept(listener);
  for (auto& context : impl.contexts) {
    impl.threads.emplace_back([&context = *context] { context.run(); });
  }
  return *bound;
}

void HttpServer::stop() {
  auto& impl = *impl_;
  if (impl.threads.empty()) {
    impl.listeners.clear();
    return;
  }
  impl.stopped = true;
  asio::post(*impl.contexts.front(), [&impl] {
    for (auto& listener : impl.listeners) {
      beast::error_code ec;
      listener.acceptor->close(ec);
      listener.backoff->cancel();
    }
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(impl.sessionsMutex);
    for (auto* session : impl.sessions) {
      if (auto held = session->weak_from_this().lock()) open.push_back(std::move(held));
    }
  }
  for (auto& session : open) session->close();
  open.clear();  // outside the lock: a session removes itself when it ends
  // Let every cancelled operation finish so no session outlives the server's threads.
  impl.work.clear();
  for (auto& thread : impl.threads) thread.join();
  impl.threads.clear();
  impl.listeners.clear();
}

uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace atelier
