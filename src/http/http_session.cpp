/*
 * Runs one HTTP connection as a chain of asynchronous steps on its stream's executor. readHeader
 * waits for a request's first bytes under the idle timeout, then readRequestHeader and readBody
 * read under a deadline that grows with the bytes received. onHeader routes and admits the
 * request, and bodyRead hands it to dispatch. dispatch runs the handler and either finishes at
 * once or waits on timer_ for a completion posted back from another thread, with generation_
 * discarding stale answers. send writes the head with inline bytes or follows it with sendfile,
 * and afterWrite either loops to the next request or closes. phaseSince_ and phaseBytes_ are
 * atomics that other threads read when choosing a connection to close through claim.
 */
#include "http/http_session.h"

#include "core/logging.h"
#include "core/thrown_text.h"
#include "http/byte_tunnel.h"
#include "http/http_server_state.h"
#include "http/request_origin.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <strings.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

namespace atelier {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Files up to this size go out with their header in one write; larger ones
// are handed to the kernel with sendfile.
constexpr uint64_t kInlineFileLimit = 16 * 1024;
// The first read of a request: what a request's header usually takes.
constexpr size_t kFirstRead = 4096;

// Case-insensitive match against "100-continue"; a missing Expect header gives false.
bool expectsContinue(const HttpRequest& request) {
  auto expect = request.header("Expect");
  return expect && ::strcasecmp(expect->c_str(), "100-continue") == 0;
}

// A plain-text answer whose body is the reason phrase Beast knows for the status code.
HttpResponse statusResponse(unsigned status) {
  return HttpResponse::text(std::string(http::obsolete_reason(static_cast<http::status>(status))), status);
}

// These mean the peer left, the operation was cancelled or a deadline passed; the caller closes
// quietly on them instead of answering with an error status.
bool endsConnection(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
         ec == asio::error::connection_reset || ec == asio::error::eof || ec == http::error::partial_message;
}

}  // namespace

HttpSession::HttpSession(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
    : server_(std::move(server)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
  // Stamps the phase before the session becomes visible in the server's table, so a scan never
  // sees it with the 0 that claim refuses.
  beginPhase();  // waiting for its first request
  std::lock_guard lock(server_->sessionsMutex);
  server_->sessions.insert(this);
}

HttpSession::~HttpSession() {
  std::lock_guard lock(server_->sessionsMutex);
  server_->sessions.erase(this);
  // A session counted in closing by claim takes itself out of that count, which keeps
  // connectionCount equal to the sessions not being evicted.
  if (evicted_) --server_->closing;
}

void HttpSession::run() {
  // dispatch rather than post, so a caller already on the stream's executor starts reading inline.
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
}

void HttpSession::close() {
  // Posted so that any thread may call this while the socket, timer and tunnel are only touched on
  // the session's executor.
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->timer_.cancel();
    if (auto tunnel = self->tunnel_.lock()) tunnel->close();
    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    self->stream_.close();
  });
}

bool HttpSession::claim(int64_t since) {
  // The exchange succeeds only if phaseSince_ still holds the stamp the caller saw: for example,
  // with since 500, a session that has since begun a new phase at 900 or received its request (0)
  // is left alone; evicted_ keeps one session from being counted in closing twice.
  if (evicted_ || since == 0 || !phaseSince_.compare_exchange_strong(since, 0)) return false;
  evicted_ = true;
  ++server_->closing;
  return true;
}

void HttpSession::readHeader() {
  // A fresh parser for every request, since a Beast parser handles a single message.
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(server_->options.headerLimit));
  // The largest body any route takes; the route's own limit is set once it is known.
  parser_->body_limit(server_->options.bodyLimit);
  // The body goes into a SpooledBody with the server's settings, which decide between memory and a
  // spool file.
  parser_->get().body() = SpooledBody(server_->bodies);
  beginPhase();
  // Bytes left over from the previous read already hold the next request, so no idle wait is
  // needed.
  if (buffer_.size() > 0) return readRequestHeader();  // pipelined: the next request is here already
  // Waiting for the next request is idle time; its first byte starts the request's clock.
  stream_.expires_after(serverSeconds(server_->options.idleTimeout));
  // Reading the first bytes separately lets the request's clock start at its first byte rather
  // than at the start of the idle wait.
  stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t read) {
    if (ec) return self->failedRead(ec);
    self->buffer_.commit(read);
    self->readRequestHeader();
  });
}

void HttpSession::readRequestHeader() {
  requestStart_ = ServerClock::now();
  beginPhase();
  stream_.expires_at(requestDeadline());
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

// The whole request must come within the grace and at the minimum rate.
ServerClock::time_point HttpSession::requestDeadline() const {
  // Only body bytes are added to phaseBytes_, so the header gets the grace alone; for example,
  // with grace 10 and a rate of 65536, a body of 655360 bytes so far allows 10 + 10 = 20 seconds
  // from requestStart_.
  auto allowance = server_->options.requestGrace + static_cast<double>(phaseBytes()) / server_->minimumRate();
  return requestStart_ + serverSeconds(allowance);
}

void HttpSession::beginPhase() {
  phaseBytes_.store(0);
  phaseSince_.store(serverTicksNow());
}

void HttpSession::onHeader(beast::error_code ec) {
  if (ec) return failedRead(ec);
  auto& header = parser_->get();
  // Beast derives keep-alive from the version and the Connection header.
  keepAlive_ = header.keep_alive();
  http10Client_ = header.version() == 10;

  auto request = std::make_shared<HttpRequest>();
  request->method = std::string(header.method_string());
  request->target = std::string(header.target());
  for (const auto& field : header) {
    // A field repeated in the header is joined into one value with ", ", in the order received.
    auto [entry, added] = request->headers.try_emplace(std::string(field.name_string()), std::string(field.value()));
    if (!added) entry->second += ", " + std::string(field.value());
  }
  // The path is percent-decoded from the part before '?'; the query is kept exactly as sent.
  auto question = request->target.find('?');
  auto decodedPath = decodeURLPath(std::string_view(request->target).substr(0, question));
  if (question != std::string::npos) request->query = request->target.substr(question + 1);

  auto host = request->header("Host");
  // The Host must name a loopback host with the bound port; a missing Host is refused the same
  // way.
  if (!host || !isLoopbackHost(*host, server_->port.load())) {
    logWarning(kHttpServerSource, "read()", "Refused a request for host: " + (host ? loggable(*host) : "(none)"));
    return refuse(HttpResponse::text("Forbidden", 403), *request);
  }
  // A path that fails to decode, or a target not starting with "/", such as "*" or an absolute
  // URL, gets 400.
  if (!decodedPath || !request->target.starts_with("/")) return refuse(statusResponse(400), *request);
  request->path = std::move(*decodedPath);

  Admission admission;
  bool matched = false;
  // match and admit run inside thrownBy, so an exception from either becomes a 500 instead of
  // escaping the read's completion; route_ points into the route table and stays valid only while
  // that table is not added to.
  auto failure = thrownBy([&] {
    const auto& routes = server_->routes;
    auto found = std::find_if(routes.rbegin(), routes.rend(),
                              [&](const ServerRoute& candidate) { return candidate.match(*request); });
    if (found == routes.rend()) return;
    matched = true;
    route_ = &*found;
    if (route_->admit) admission = route_->admit(*request);
  });
  if (failure) return refuse(handlerFailed(*request, *failure), *request);
  if (!matched) return refuse(HttpResponse::text("Not Found", 404), *request);
  // Tunnels skip admission: the connection is handed over with only the header seen.
  if (route_->tunnel) return openTunnel(std::move(request));
  if (admission.refusal) return refuse(std::move(*admission.refusal), *request);
  timed_ = admission.timed;
  request_ = std::move(request);
  // The parser is already done after a header that announces no body.
  if (parser_->is_done()) return bodyRead();

  // The handler's limit is capped by the server's: an admission of 2 GiB under a bodyLimit of 1
  // GiB gives 1 GiB, and no admission gives smallBodyLimit. A chunked body has no Content-Length
  // and hits the parser's body_limit instead, which failedRead answers with 413.
  auto limit = std::min(admission.bodyLimit.value_or(server_->options.smallBodyLimit), server_->options.bodyLimit);
  if (auto length = parser_->content_length(); length && *length > limit) {
    return refuse(statusResponse(413), *request_);
  }
  parser_->body_limit(limit);
  // 100 Continue goes out only after admission, so a refused client never sends its body; the
  // write is held to the same request deadline.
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
void HttpSession::readBody() {
  stream_.expires_at(requestDeadline());
  http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t read) {
    if (ec) return self->failedRead(ec);
    // Counting the bytes moves the deadline that the next readBody computes.
    self->phaseBytes_ += read;
    if (!self->parser_->is_done()) return self->readBody();
    self->bodyRead();
  });
}

void HttpSession::failedRead(const beast::error_code& ec) {
  endPhase();
  // Once the stream is in an unknown state after a parse error, it cannot carry another request,
  // so the error answer ends the connection.
  if (endsConnection(ec)) return closeConnection();
  keepAlive_ = false;
  const auto& request = request_ ? *request_ : HttpRequest{};
  // A failure to store the body (memory or spool file) is the server's fault, so it gets 500
  // rather than a client-error status.
  if (const auto& failure = parser_->get().body().failure(); !failure.empty()) {
    logError(kHttpServerSource, "read()", "Could not take the body of " + request.summary() + ": " + failure);
    return send(statusResponse(500), request);
  }
  unsigned status = ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400;
  logWarning(kHttpServerSource, "read()", "Rejected a malformed request: " + ec.message());
  send(statusResponse(status), request);
}

// Answers without reading the body; a connection with an unread body ends after it.
void HttpSession::refuse(HttpResponse response, const HttpRequest& request) {
  endPhase();
  // An unread body would otherwise be parsed as the next request, so the connection ends after the
  // answer.
  if (!parser_->is_done()) keepAlive_ = false;
  send(std::move(response), request);
}

// The connection now belongs to a tunnel: the route's head goes first,
// then what the client sent after its header (a body, WebSocket frames).
void HttpSession::openTunnel(std::shared_ptr<HttpRequest> request) {
  // Starts as an error only because it must be initialised; both the call and its failure
  // overwrite it.
  std::expected<TunnelTarget, HttpResponse> target = std::unexpected(statusResponse(500));
  if (auto failure = thrownBy([&] { target = route_->tunnel(*request); })) {
    target = std::unexpected(handlerFailed(*request, *failure));
  }
  if (!target) return refuse(std::move(target.error()), *request);
  endPhase();
  // No deadline once tunnelled: the traffic may sit idle, and close() or the tunnel ends the
  // connection.
  stream_.expires_never();
  auto first = std::move(target->head);
  // Bytes already read past the header, such as a body or WebSocket frames, follow the head so
  // none are lost.
  first.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  auto tunnel = std::make_shared<ByteTunnel>(stream_, shared_from_this());
  tunnel_ = tunnel;
  auto where = target->host + ":" + std::to_string(target->port);
  // The callback reports only a target that could not be reached; that case is answered with 502
  // and the connection closes.
  tunnel->open(target->host, target->port, std::move(first),
               [self = shared_from_this(), request, where](std::optional<std::string> failure) {
                 if (!failure) return;
                 logError(kHttpServerSource, "tunnel", "Could not reach " + where + " for " + request->summary() + ": " + *failure);
                 self->keepAlive_ = false;
                 self->send(statusResponse(502), *request);
               });
}

HttpResponse HttpSession::handlerFailed(const HttpRequest& request, std::string_view what) {
  logError(kHttpServerSource, "process()", "A handler failed on " + request.summary() + ": " + std::string(what));
  return statusResponse(500);
}

void HttpSession::bodyRead() {
  endPhase();
  stream_.expires_never();
  // Only a request whose headers mark it as carrying a body has one to move; if the move fails,
  // the answer is 500 and the connection closes.
  if (HttpRequest::isBodyCarrying(request_->headers)) {
    if (auto moved = parser_->get().body().moveInto(*request_); !moved) {
      logError(kHttpServerSource, "read()", "Could not take the body of " + request_->summary() + ": " + moved.error().detail);
      keepAlive_ = false;
      return send(statusResponse(500), *request_);
    }
  }
  dispatch(std::move(request_));
}

void HttpSession::dispatch(std::shared_ptr<HttpRequest> request) {
  // Routes with respond, such as directory files, answer synchronously on this thread with no
  // handler timer.
  if (route_->respond) {
    std::optional<HttpResponse> response;
    if (auto failure = thrownBy([&] { response = route_->respond(*request); })) {
      response = handlerFailed(*request, *failure);
    }
    return send(std::move(*response), *request);
  }
  pending_ = request;
  // Every dispatched request gets a new generation, so finish drops an answer meant for an earlier
  // request.
  auto generation = ++generation_;
  processing_ = true;
  // Weak pointers let a handler keep the completion without keeping the session or server alive;
  // after stop, or once either is gone, a call does nothing, and an empty answer becomes 500.
  auto completion = [weak = weak_from_this(), weakServer = std::weak_ptr(server_), generation,
                     thread = std::this_thread::get_id()](std::optional<HttpResponse> response) {
    auto server = weakServer.lock();
    auto self = weak.lock();
    if (!server || !self || server->stopped) return;
    if (!response) response = statusResponse(500);
    // Called on this thread while process() is still running: the answer is stored in immediate_
    // and finished after process returns instead of being posted; only the first is kept.
    if (std::this_thread::get_id() == thread && self->processing_ && generation == self->generation_) {
      if (!self->immediate_) self->immediate_ = std::move(response);  // answered inside process(): no hop needed
      return;
    }
    asio::post(self->stream_.get_executor(), [self, generation, response = std::move(*response)]() mutable {
      self->finish(generation, std::move(response));
    });
  };
  if (auto failure = thrownBy([&] { route_->process(request, completion); })) {
    // If process throws after it has already completed, immediate_ keeps the earlier answer and
    // this 500 is dropped.
    completion(handlerFailed(*request, *failure));
  }
  // Cleared before finishing, so later completions, even from this thread, are posted.
  processing_ = false;
  if (immediate_) {
    auto response = std::move(*immediate_);
    immediate_.reset();
    return finish(generation, std::move(response));
  }
  // The wait also keeps the connection alive while the handler works.
  if (timed_) {
    timer_.expires_after(serverSeconds(server_->options.handlerTimeout));
  } else {
    // An untimed handler still gets a wait, at the largest time point, so the session stays alive
    // until finish cancels it.
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    // An error code here means finish cancelled the timer after an answer arrived.
    if (ec || generation != self->generation_ || !self->pending_) return;
    logError(kHttpServerSource, "process()", "No answer in time for " + self->pending_->summary());
    self->finish(generation, HttpResponse::text("Gateway Timeout", 504));
  });
}

// On the session's thread: the first answer for the current request wins.
void HttpSession::finish(uint64_t generation, HttpResponse response) {
  // finish clears pending_, so after a timeout has sent 504 a late answer is dropped, and the
  // other way round.
  if (generation != generation_ || !pending_) return;
  timer_.cancel();
  auto request = std::move(pending_);
  send(std::move(response), *request);
}

// The head is written here; a small file's bytes go in the same write,
// a large one's straight from the page cache with sendfile.
void HttpSession::send(HttpResponse response, const HttpRequest& request) {
  // Kept in a member so the file and bytes outlive the asynchronous write.
  prepared_ = prepareResponse(request, response);
  bool headOnly = request.method == "HEAD";
  // 1xx, 204 and 304 answers carry no body and pass -1 as the length; HEAD gets the real length in
  // its head but no body.
  bool bodiless = prepared_.status == 304 || prepared_.status == 204 || prepared_.status < 200;
  uint64_t length = prepared_.file ? prepared_.fileLength : prepared_.bytes.size();
  head_.clear();
  appendResponseHead(head_, prepared_, keepAlive_, http10Client_, bodiless ? -1 : static_cast<int64_t>(length));
  if (headOnly || bodiless) return write({});
  if (!prepared_.file) return write(asio::buffer(prepared_.bytes));
  // For example, a 20 KiB file goes through sendfile, while a 10 KiB one is read into fileBytes_
  // and sent with the head in one write.
  if (length > kInlineFileLimit) return sendWithSendfile();
  fileBytes_.resize(static_cast<size_t>(length));
  size_t done = 0;
  // pread may return fewer bytes than asked for, so it loops; 0 means the file ended before the
  // prepared length.
  while (done < fileBytes_.size()) {
    ssize_t got = ::pread(prepared_.file->fd, fileBytes_.data() + done, fileBytes_.size() - done,
                          static_cast<off_t>(prepared_.fileOffset + done));
    if (got <= 0) return closeConnection();  // the file shrank or failed under us
    done += static_cast<size_t>(got);
  }
  write(asio::buffer(fileBytes_));
}

void HttpSession::write(asio::const_buffer body) {
  // Head and body go out in one gathered write.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), body};
  // A client that stops reading does not hold the connection for ever.
  stream_.expires_after(serverSeconds(server_->options.idleTimeout));
  asio::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->afterWrite(ec);
  });
}

void HttpSession::afterWrite(beast::error_code ec) {
  // Releases the prepared response and its file before the next request.
  prepared_ = {};
  if (ec || !keepAlive_) return closeConnection();
  readHeader();
}

void HttpSession::sendWithSendfile() {
  sendfileOffset_ = static_cast<off_t>(prepared_.fileOffset);
  sendfileRemaining_ = prepared_.fileLength;
  stream_.expires_after(serverSeconds(server_->options.idleTimeout));
  // The head goes through asio first; the file follows on the raw socket.
  asio::async_write(stream_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->closeConnection();
    self->continueSendfile();
  });
}

void HttpSession::continueSendfile() {
  auto& socket = stream_.socket();
  beast::error_code ec;
  // Non-blocking, so sendfile returns EAGAIN instead of stalling the executor's thread.
  socket.native_non_blocking(true, ec);
  while (sendfileRemaining_ > 0 && !ec) {
    // At most 4 MiB per call; the kernel advances sendfileOffset_ through the pointer.
    auto chunk = static_cast<size_t>(std::min<uint64_t>(sendfileRemaining_, 4 * 1024 * 1024));
    ssize_t sent = ::sendfile(socket.native_handle(), prepared_.file->fd, &sendfileOffset_, chunk);
    if (sent > 0) {
      sendfileRemaining_ -= static_cast<uint64_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EAGAIN) {
      // Wait until the client takes more; the stream's deadline guards a stalled one.
      stream_.expires_after(serverSeconds(server_->options.idleTimeout));
      // If the socket does not become writable within idleTimeout, this timer closes the
      // connection; the wait's completion cancels it.
      timer_.expires_after(serverSeconds(server_->options.idleTimeout));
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
    // A return of 0, or any error but EAGAIN, ends the loop, and afterWrite closes the connection.
    ec = beast::errc::make_error_code(beast::errc::io_error);  // the file shrank or the peer went away
  }
  stream_.expires_never();
  afterWrite(ec);
}

void HttpSession::closeConnection() {
  beast::error_code ec;
  timer_.cancel();
  // Shuts down sending only, so the client sees the end of the stream after the last response
  // before the socket closes.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

}  // namespace atelier
