#include "http/http_server.h"

#include "core/logging.h"
#include "http/open_file_limit.h"
#include "http/response_preparation.h"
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

// A slice of an open file, read with pread while it is written out.
struct FileSliceBody {
  struct value_type {
    std::shared_ptr<const OpenFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body)
        : body_(body), position_(body.offset), remaining_(body.length) {}

    void init(beast::error_code& ec) {
      buffer_.resize(static_cast<size_t>(std::min<uint64_t>(remaining_, 64 * 1024)));
      ec = {};
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) return boost::none;
      auto amount = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer_.size()));
      ssize_t got = ::pread(body_.file->fd, buffer_.data(), amount, static_cast<off_t>(position_));
      if (got <= 0) {  // the file shrank or failed under us: end the connection
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      position_ += static_cast<uint64_t>(got);
      remaining_ -= static_cast<uint64_t>(got);
      return {{const_buffers_type(buffer_.data(), static_cast<size_t>(got)), remaining_ > 0}};
    }

   private:
    const value_type& body_;
    uint64_t position_;
    uint64_t remaining_;
    std::vector<char> buffer_;
  };
};

struct Handler {
  HttpServer::Match match;
  HttpServer::Process process;
  HttpServer::Admit admit;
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

}  // namespace

class Session;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  explicit Impl(HttpServerOptions serverOptions) : options(serverOptions) {
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
      // One context per thread: no scheduler lock shared between threads.
      contexts.push_back(std::make_unique<asio::io_context>(1));
    }
  }

  HttpServerOptions options;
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

  void accept(Listener& listener);
  void acceptFailed(Listener& listener, const beast::error_code& ec);
  void admitConnection(tcp::socket socket);
  size_t connectionCount() {
    std::lock_guard lock(sessionsMutex);
    return sessions.size();
  }
  // Closes up to count connections that wait for a request, longest waiting
  // first; returns how many it closed.
  size_t closeIdle(size_t count);
  asio::io_context& pickContext() { return *contexts[nextContext++ % contexts.size()]; }
};

// One connection, on one context's thread: read a request's header, route and
// admit it, read its body, answer it, read the next. Answers may come from any
// thread; they are posted back here.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    markIdle();  // until its first request arrives
    std::lock_guard lock(server_->sessionsMutex);
    server_->sessions.insert(this);
  }
  ~Session() {
    std::lock_guard lock(server_->sessionsMutex);
    server_->sessions.erase(this);
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Called on shutdown and to make room, from any thread.
  void close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->timer_.cancel();
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

  // When the connection began waiting for a request (0 while it is busy).
  int64_t idleSince() const { return idleSince_.load(std::memory_order_relaxed); }
  // Takes the connection out of the idle ones, unless it changed meanwhile.
  bool claimIdle(int64_t since) { return since != 0 && idleSince_.compare_exchange_strong(since, 0); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.headerLimit));
    // The largest body any route takes; the route's own limit is set once it is known.
    parser_->body_limit(server_->options.bodyLimit);
    markIdle();
    stream_.expires_after(seconds(server_->options.idleTimeout));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void markIdle() {
    idleSince_.store(std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count()));
  }

  static bool endsConnection(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
           ec == asio::error::connection_reset || ec == asio::error::eof || ec == http::error::partial_message;
  }

  void onHeader(beast::error_code ec) {
    idleSince_.store(0);
    if (ec) return failedRead(ec);
    auto& header = parser_->get();
    keepAlive_ = header.keep_alive();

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
    try {
      const auto& handlers = server_->handlers;
      auto found = std::find_if(handlers.rbegin(), handlers.rend(), [&](const Handler& h) { return h.match(*request); });
      if (found == handlers.rend()) return refuse(HttpResponse::text("Not Found", 404), *request);
      handler_ = &*found;
      if (handler_->admit) admission = handler_->admit(*request);
    } catch (const std::exception& error) {
      return refuse(handlerFailed(*request, error.what()), *request);
    }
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
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    stream_.expires_after(seconds(server_->options.idleTimeout));
    http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code writeError, size_t) {
      if (writeError) return self->closeConnection();
      self->readBody();
    });
  }

  // The body, a read at a time: a transfer that keeps moving may take as long as it needs.
  void readBody() {
    stream_.expires_after(seconds(server_->options.idleTimeout));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->failedRead(ec);
      if (!self->parser_->is_done()) return self->readBody();
      self->bodyRead();
    });
  }

  void failedRead(const beast::error_code& ec) {
    if (endsConnection(ec)) return closeConnection();
    unsigned status = ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400;
    logWarning(kSource, "read()", "Rejected a malformed request: " + ec.message());
    keepAlive_ = false;
    send(statusResponse(status), request_ ? *request_ : HttpRequest{});
  }

  // Answers without reading the body; a connection with an unread body ends after it.
  void refuse(HttpResponse response, const HttpRequest& request) {
    if (!parser_->is_done()) keepAlive_ = false;
    send(std::move(response), request);
  }

  HttpResponse handlerFailed(const HttpRequest& request, std::string_view what) {
    logError(kSource, "process()", "A handler failed on " + request.summary() + ": " + std::string(what));
    return statusResponse(500);
  }

  void bodyRead() {
    stream_.expires_never();
    if (HttpRequest::isBodyCarrying(request_->headers)) request_->body = std::move(parser_->get().body());
    dispatch(std::move(request_));
  }

  void dispatch(std::shared_ptr<HttpRequest> request) {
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
    try {
      handler_->process(request, completion);
    } catch (const std::exception& error) {
      completion(handlerFailed(*request, error.what()));
    } catch (...) {
      completion(handlerFailed(*request, "unknown exception"));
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

  void send(HttpResponse response, const HttpRequest& request) {
    auto prepared = prepareResponse(request, response);
    bool headOnly = request.method == "HEAD";
    if (prepared.file && !headOnly && prepared.fileLength > kInlineFileLimit) {
      return sendWithSendfile(std::move(prepared));
    }
    if (prepared.file && !headOnly) {
      http::response<FileSliceBody> message{static_cast<http::status>(prepared.status), 11};
      message.body() = {prepared.file, prepared.fileOffset, prepared.fileLength};
      write(std::move(message), prepared, headOnly);
    } else {
      http::response<http::string_body> message{static_cast<http::status>(prepared.status), 11};
      if (!headOnly) message.body() = std::move(prepared.bytes);
      write(std::move(message), prepared, headOnly);
    }
  }

  template <class Body>
  void fillHeader(http::response<Body>& message, const PreparedResponse& prepared) {
    for (const auto& [name, value] : prepared.headers) message.insert(name, value);
    message.set(http::field::server, "Atelier");
    message.keep_alive(keepAlive_);
  }

  template <class Body>
  void write(http::response<Body>&& message, const PreparedResponse& prepared, bool headOnly) {
    fillHeader(message, prepared);
    if (prepared.status == 304 || prepared.status == 204 || prepared.status < 200) {
      message.content_length(boost::none);
    } else if (headOnly) {
      message.content_length(prepared.file ? prepared.fileLength : prepared.bytes.size());
    } else {
      message.prepare_payload();
    }
    auto held = std::make_shared<http::response<Body>>(std::move(message));
    // A client that stops reading does not hold the connection for ever.
    stream_.expires_after(seconds(server_->options.idleTimeout));
    http::async_write(stream_, *held, [self = shared_from_this(), held](beast::error_code ec, size_t) {
      self->afterWrite(ec);
    });
  }

  void afterWrite(beast::error_code ec) {
    if (ec || !keepAlive_) return closeConnection();
    readHeader();
  }
  // The header through Beast, then the file straight from the page cache.
  void sendWithSendfile(PreparedResponse prepared) {
    http::response<http::empty_body> message{static_cast<http::status>(prepared.status), 11};
    fillHeader(message, prepared);
    message.content_length(prepared.fileLength);
    auto held = std::make_shared<http::response<http::empty_body>>(std::move(message));
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*held);
    sendfileFile_ = prepared.file;
    sendfileOffset_ = static_cast<off_t>(prepared.fileOffset);
    sendfileRemaining_ = prepared.fileLength;
    stream_.expires_after(seconds(server_->options.idleTimeout));
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), held, serializer](beast::error_code ec, size_t) {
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
      ssize_t sent = ::sendfile(socket.native_handle(), sendfileFile_->fd, &sendfileOffset_, chunk);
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
    sendfileFile_.reset();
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
  std::optional<http::request_parser<http::string_body>> parser_;
  std::atomic<int64_t> idleSince_{0};
  const Handler* handler_ = nullptr;
  bool timed_ = true;
  std::shared_ptr<HttpRequest> request_;  // while its body is read
  std::shared_ptr<HttpRequest> pending_;  // while its handler works
  uint64_t generation_ = 0;
  bool processing_ = false;
  std::optional<HttpResponse> immediate_;
  bool keepAlive_ = true;
  std::shared_ptr<const OpenFile> sendfileFile_;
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
  closeIdle(std::max<size_t>(1, open > ceiling ? open - ceiling : 0));
  listener.backoff->expires_after(seconds(options.acceptBackoff));
  listener.backoff->async_wait([self = shared_from_this(), &listener](beast::error_code timerError) {
    if (timerError || self->stopped) return;
    self->accept(listener);
  });
}

void HttpServer::Impl::admitConnection(tcp::socket socket) {
  auto cap = std::min(options.maxConnections, descriptorCeiling.load());
  if (connectionCount() >= cap && closeIdle(1) == 0) {
    // Every connection is in the middle of a request: this one must try again.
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

size_t HttpServer::Impl::closeIdle(size_t count) {
  std::vector<std::pair<int64_t, std::shared_ptr<Session>>> idle;
  {
    std::lock_guard lock(sessionsMutex);
    for (auto* session : sessions) {
      auto since = session->idleSince();
      if (since == 0) continue;
      if (auto held = session->weak_from_this().lock()) idle.emplace_back(since, std::move(held));
    }
  }
  count = std::min(count, idle.size());
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t closed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!idle[i].second->claimIdle(idle[i].first)) continue;
    idle[i].second->close();
    ++closed;
  }
  return closed;
}

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_shared<Impl>(options)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::addHandler(Match match, Process process, Admit admit) {
  impl_->handlers.push_back({std::move(match), std::move(process), std::move(admit)});
}

void HttpServer::addDirectoryHandler(std::string basePath, std::filesystem::path directory, unsigned cacheAge) {
  auto served = std::make_shared<StaticDirectory>(std::move(directory), cacheAge);
  addHandler(
      [basePath](const HttpRequest& request) { return request.method == "GET" && request.path.starts_with(basePath); },
      [basePath, served](std::shared_ptr<HttpRequest> request, Completion completion) {
        completion(served->respond(request->path.substr(basePath.size())));
      });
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
