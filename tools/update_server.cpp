/*
 * Serves a release over HTTP with Boost.Beast coroutines: GET or HEAD of the file map path, and a
 * POSTed file map to the missing-files path, answered with a stored ZIP of those files. start
 * binds the acceptor, spawns listen and runs one io_context on the configured number of threads.
 * listen gives each connection its own strand and a session, which reads requests under size and
 * time limits and hands each to answer. An archive is either a SealedArchive kept in the
 * ZipAnswerCache and sent with sendfile, or streamed from an ArchiveStream. Each answer returns an
 * Outcome that is logged and decides whether the connection stays open.
 */
#include "update_server.h"

#include "archive_stream.h"
#include "release_source.h"
#include "sealed_archive.h"
#include "stored_zip.h"
#include "zip_answer_cache.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include <sys/sendfile.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace atelier::tools {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Expiries are restarted before each read or write, so they bound one step, not a whole request or
// answer.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// Header bytes beyond this end the session before any answer.
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kPieceSize = 64 * 1024;
constexpr uint64_t kSendfileMost = 0x7ffff000;  // what one sendfile call moves at most

using Request = http::request<http::string_body>;

// What one request came to, for its log line.
struct Outcome {
  unsigned status = 0;
  // Body bytes of the answer; for archives, what actually reached the socket.
  uint64_t bytes = 0;
  // False ends the session after this answer.
  bool keepAlive = false;
  std::string note;
};

// An If-None-Match list matches when it holds "*" or the tag (weak comparison).
bool matchesTag(std::string_view header, const std::string& etag) {
  // For example W/"v1", "v2" against the tag "v2" matches at the second item; the tag is compared
  // as it stands, quotes included.
  size_t start = 0;
  while (start < header.size()) {
    size_t comma = header.find(',', start);
    auto item = header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// UTC time to the second in ISO 8601 form, for log lines.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

struct UpdateServer::Impl : std::enable_shared_from_this<Impl> {
  // A threads option of 0 still gets one thread, and the io_context is given the same count as its
  // concurrency hint.
  explicit Impl(Options opts)
      : options(std::move(opts)),
        source({.folder = options.folder, .database = options.database, .timestamp = options.timestamp}),
        archives(options.archiveCacheBytes),
        context(static_cast<int>(std::max(1u, options.threads))) {}

  Options options;
  ReleaseSource source;
  ZipAnswerCache archives;
  asio::io_context context;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  // Live sessions: raised by listen, lowered when a session ends, compared with maxConnections.
  std::atomic<size_t> connections{0};
  // The bound port once start succeeds; 0 before.
  uint16_t port = 0;

  void log(const Request& request, const Outcome& outcome, const std::string& client,
           std::chrono::steady_clock::time_point started) const {
    if (!options.log) return;
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::string target(request.target());
    // Cut to 200 characters and marked with "...".
    if (target.size() > 200) target = target.substr(0, 200) + "...";
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1fms", static_cast<double>(micros.count()) / 1000);
    options.log(utcNow() + " " + client + " \"" + std::string(request.method_string()) + " " + target + "\" " +
                std::to_string(outcome.status) + " " + std::to_string(outcome.bytes) + " " + timing +
                (outcome.note.empty() ? "" : " " + outcome.note));
  }

  template <class Body>
  static void finish(http::response<Body>& response, const Request& request) {
    // Each answer copies the request's HTTP version and keep-alive.
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::server, "atelier-update-server");
  }

  awaitable<Outcome> sendText(beast::tcp_stream& stream, const Request& request, http::status status,
                              std::string text, bool close = false) {
    http::response<http::string_body> response{status, request.version()};
    finish(response, request);
    // close forces Connection: close whatever the request asked.
    if (close) response.keep_alive(false);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(text) + "\n";
    response.prepare_payload();
    // Bytes are counted before the write, so a failed write still logs the full body.
    Outcome outcome{static_cast<unsigned>(status), response.body().size(), response.keep_alive(), {}};
    beast::error_code ec;
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
    // A failed write leaves the connection unusable, so the session ends.
    if (ec) outcome.keepAlive = false;
    co_return outcome;
  }

  awaitable<Outcome> sendFileMap(beast::tcp_stream& stream, const Request& request) {
    auto release = source.current();
    // No current release: 503 with the source's message.
    if (!release) co_return co_await sendText(stream, request, http::status::service_unavailable, release.error());
    const auto& etag = (*release)->etag();
    // A matching If-None-Match gives 304, which carries the tag and Cache-Control but no type or
    // body.
    bool notModified = false;
    // Only when the header is present; otherwise the full map goes out.
    if (auto tags = request.find(http::field::if_none_match); tags != request.end()) {
      notModified = matchesTag(std::string_view(tags->value().data(), tags->value().size()), etag);
    }
    // The release's own bytes go out, uncopied: a map can be large and is
    // asked for far more often than anything else. `release` keeps them.
    using MapBody = http::span_body<const char>;
    http::response<MapBody> response{notModified ? http::status::not_modified : http::status::ok, request.version()};
    finish(response, request);
    response.set(http::field::etag, etag);
    response.set(http::field::cache_control, "public, max-age=" + std::to_string(options.cacheMaxAge));
    if (!notModified) {
      const auto& map = (*release)->fileMap();
      response.set(http::field::content_type, "application/json");
      // HEAD: the length of what GET would send, without the bytes.
      response.content_length(map.size());
      if (request.method() != http::verb::head) response.body() = MapBody::value_type(map.data(), map.size());
    }
    // For HEAD and 304 the body is empty, so 0 bytes are logged.
    Outcome outcome{static_cast<unsigned>(response.result()), response.body().size(), response.keep_alive(), {}};
    beast::error_code ec;
    stream.expires_after(kWriteTimeout);
    if (request.method() == http::verb::head) {
      // HEAD writes only the header, which keeps the Content-Length of the map.
      http::response_serializer<MapBody> serializer{response};
      co_await http::async_write_header(stream, serializer, asio::redirect_error(use_awaitable, ec));
    } else {
      co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
    }
    if (ec) outcome.keepAlive = false;
    co_return outcome;
  }

  // The headers of an archive answer, alike whether it streams or is sent whole.
  template <class Body>
  static void archiveHeaders(http::response<Body>& response, const Request& request, uint64_t length) {
    finish(response, request);
    response.set(http::field::content_type, "application/zip");
    response.set(http::field::cache_control, "no-store");
    response.content_length(length);
  }

  // Checks run in order: the body must decode (400), list at most maxFiles files (413), and a
  // release must be current (503). Then, unless the cache holds the archive, each path must be in
  // the release (404) and listed once (400). The one release fetched at the start serves the whole
  // answer.
  awaitable<Outcome> sendMissingFiles(beast::tcp_stream& stream, const Request& request) {
    auto release = source.current();
    std::shared_ptr<const StoredZipLayout> layout;
    ZipAnswerCache::Answer whole;
    size_t count = 0;
    {
      // The decoded map lives only here: thousands of archives may stream at once.
      auto map = OVLFilemap::decode(request.body());
      if (!map) co_return co_await sendText(stream, request, http::status::bad_request, "The body is no file map");
      static const std::vector<OVLFilemap::File> kNoFiles;
      const auto& files = map->files ? *map->files : kNoFiles;
      if (files.size() > options.maxFiles) {
        co_return co_await sendText(stream, request, http::status::payload_too_large,
                                    "At most " + std::to_string(options.maxFiles) + " files in one request");
      }
      if (!release) co_return co_await sendText(stream, request, http::status::service_unavailable, release.error());
      count = files.size();
      // A kept archive was checked against this release when it was made.
      auto key = ZipAnswerCache::keyOf(files);
      whole = archives.find(*release, key);
      if (!whole) {
        std::vector<StoredZipLayout::Entry> entries;
        entries.reserve(files.size());
        std::set<std::string_view> seen;
        for (const auto& file : files) {
          const Release::File* known = (*release)->find(file.path);
          if (!known) {
            co_return co_await sendText(stream, request, http::status::not_found, "Not in the release: " + file.path);
          }
          if (!seen.insert(file.path).second) {
            co_return co_await sendText(stream, request, http::status::bad_request, "Asked twice: " + file.path);
          }
          // Size, CRC and time come from the release, not from the request.
          entries.push_back({file.path, known->size, known->crc32, known->ts});
        }
        layout = std::make_shared<const StoredZipLayout>(std::move(entries));
        // The cache decides by the archive's length whether it would keep one that large.
        if (archives.keeps(layout->totalSize())) {
          // Made before the header goes out, so a file that cannot be read is a plain error answer.
          auto made = SealedArchive::make(*release, layout);
          if (made) {
            whole = archives.keep(*release, std::move(key), std::move(*made));
          } else if (made.error().unreadable) {
            co_return co_await sendText(stream, request, http::status::internal_server_error,
                                        "Cannot read the release: " + made.error().reason);
          }  // else short of memory or descriptors: it streams
        }
      }
    }
    // On a cache hit layout stays empty; it is needed only for streaming, which runs only on a
    // miss.
    if (whole) co_return co_await sendWholeArchive(stream, request, whole, count);
    co_return co_await streamArchive(stream, request, *release, layout);
  }

  // The kept archive goes out with sendfile: its pages, shared by every
  // answer sending it, are handed to the socket without a copy.
  awaitable<Outcome> sendWholeArchive(beast::tcp_stream& stream, const Request& request, ZipAnswerCache::Answer archive,
                                      size_t count) {
    // empty_body with a Content-Length makes the serializer send only the header. The bytes then
    // go straight from the memory file to the socket, past Beast.
    http::response<http::empty_body> response{http::status::ok, request.version()};
    archiveHeaders(response, request, archive->size());
    http::response_serializer<http::empty_body> serializer{response};
    Outcome outcome{200, 0, response.keep_alive(), std::to_string(count) + " files"};
    beast::error_code ec;
    stream.expires_after(kWriteTimeout);
    co_await http::async_write_header(stream, serializer, asio::redirect_error(use_awaitable, ec));
    auto& socket = stream.socket();
    // Non-blocking, so sendfile returns EAGAIN instead of holding an io_context thread while the
    // socket is full.
    if (!ec) socket.native_non_blocking(true, ec);
    // A per-answer offset: sendfile reads from it and advances it, leaving the descriptor's shared
    // position alone.
    off_t offset = 0;
    while (!ec && static_cast<uint64_t>(offset) < archive->size()) {
      auto left = archive->size() - static_cast<uint64_t>(offset);
      auto sent = ::sendfile(socket.native_handle(), archive->descriptor(), &offset,
                             static_cast<size_t>(std::min<uint64_t>(left, kSendfileMost)));
      if (sent > 0) continue;
      // A return of 0 before the length is reached ends the answer as eof.
      if (sent == 0) {
        ec = asio::error::eof;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ec = co_await waitWritable(socket);
      } else if (errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
      }
    }
    // Bytes logged are those sendfile moved, so a cut answer shows how far it got.
    outcome.bytes = static_cast<uint64_t>(offset);
    if (ec) {
      outcome.note += ", " + ec.message();
      outcome.keepAlive = false;
    }
    co_return outcome;
  }

  // Until the socket takes more, or kWriteTimeout passes (timed_out). The
  // timer shares the session's strand; `armed` keeps an expiry that lands
  // after the wait from touching the socket.
  static awaitable<beast::error_code> waitWritable(tcp::socket& socket) {
    // The timer runs on the socket's executor, its strand, so its handler and this coroutine never
    // run at once.
    asio::steady_timer deadline(socket.get_executor(), kWriteTimeout);
    auto armed = std::make_shared<bool>(true);
    auto expired = std::make_shared<bool>(false);
    // The handler holds the flags by shared_ptr, so they outlive this coroutine if the cancelled
    // timer's handler runs after it returns.
    deadline.async_wait([&socket, armed, expired](beast::error_code ec) {
      if (ec || !*armed) return;
      *expired = true;
      // Cancelling makes the write wait end with operation_aborted, which the return below turns
      // into timeout.
      socket.cancel();
    });
    beast::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
    *armed = false;
    deadline.cancel();
    co_return *expired ? beast::error_code(beast::error::timeout) : ec;
  }

  awaitable<Outcome> streamArchive(beast::tcp_stream& stream, const Request& request,
                                   std::shared_ptr<const Release> release,
                                   std::shared_ptr<const StoredZipLayout> layout) {
    // The archive is produced piece by piece as the socket takes it, into one kPieceSize buffer.
    ArchiveStream archive(std::move(release), layout);
    http::response<http::buffer_body> response{http::status::ok, request.version()};
    archiveHeaders(response, request, layout->totalSize());
    // The body starts with no data and more set, until the first piece arrives.
    response.body().data = nullptr;
    response.body().more = true;
    http::response_serializer<http::buffer_body> serializer{response};
    Outcome outcome{200, 0, response.keep_alive(), std::to_string(layout->count()) + " files"};
    beast::error_code ec;
    stream.expires_after(kWriteTimeout);
    co_await http::async_write_header(stream, serializer, asio::redirect_error(use_awaitable, ec));
    std::vector<char> piece(kPieceSize);
    while (!ec) {
      auto filled = archive.next(piece.data(), piece.size());
      if (!filled) {
        // The header is out: only closing the connection can tell the client.
        outcome.note += ", aborted: " + filled.error();
        outcome.keepAlive = false;
        co_return outcome;
      }
      // A piece of 0 bytes clears more and completes the message.
      response.body().data = *filled ? piece.data() : nullptr;
      response.body().size = *filled;
      response.body().more = *filled != 0;
      stream.expires_after(kWriteTimeout);
      co_await http::async_write(stream, serializer, asio::redirect_error(use_awaitable, ec));
      // need_buffer only means the serializer took the whole piece and wants the next.
      if (ec == http::error::need_buffer) ec = {};
      outcome.bytes += *filled;
      if (*filled == 0) break;
    }
    if (ec) {
      outcome.note += ", " + ec.message();
      outcome.keepAlive = false;
    }
    co_return outcome;
  }

  awaitable<Outcome> answer(beast::tcp_stream& stream, const Request& request) {
    // The query string is ignored for routing.
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    auto method = request.method();
    if (path == options.fileMapPath) {
      if (method == http::verb::get || method == http::verb::head) co_return co_await sendFileMap(stream, request);
      co_return co_await sendText(stream, request, http::status::method_not_allowed, "GET or HEAD only");
    }
    if (path == options.missingFilesPath) {
      if (method == http::verb::post) co_return co_await sendMissingFiles(stream, request);
      co_return co_await sendText(stream, request, http::status::method_not_allowed, "POST only");
    }
    co_return co_await sendText(stream, request, http::status::not_found, "Not found");
  }

  awaitable<void> session(tcp::socket socket) {
    // Counted lowers the connection count whichever way the session ends.
    struct Counted {
      std::atomic<size_t>& count;
      ~Counted() { --count; }
    } counted{connections};
    beast::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    // "-" stands for a peer whose address cannot be read.
    std::string client = ec ? "-" : peer.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    // The buffer lives across requests, so bytes of a next request that were read early are kept.
    beast::flat_buffer buffer;
    for (;;) {
      // A fresh parser for each request, each with the header and body limits.
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(options.maxRequestBytes);
      stream.expires_after(kReadTimeout);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      // Header read but not done: a body follows.
      if (!ec && !parser.is_done()) {
        // A client waiting for leave to send its body (curl does for large ones) gets it.
        auto expect = parser.get().find(http::field::expect);
        if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue")) {
          http::response<http::empty_body> goOn{http::status::continue_, parser.get().version()};
          co_await http::async_write(stream, goOn, asio::redirect_error(use_awaitable, ec));
        }
        if (!ec) co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      }
      // Taken after the request is read, so the logged time covers the answer only.
      auto started = std::chrono::steady_clock::now();
      if (ec == http::error::body_limit) {
        // Refused from the header alone; the connection closes with the unread body.
        const auto& request = parser.get();
        auto outcome = co_await sendText(stream, request, http::status::payload_too_large,
                                         "The request is larger than " + std::to_string(options.maxRequestBytes) +
                                             " bytes",
                                         true);
        log(request, outcome, client, started);
        // Closing with the body unread would reset the connection and could
        // take the answer with it: stop sending, then drain a little first.
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::vector<char> drain(16 * 1024);
        size_t drained = 0;
        stream.expires_after(std::chrono::seconds(2));
        // Draining stops at maxRequestBytes read, on any error, or after the two-second expiry.
        while (drained < options.maxRequestBytes) {
          auto got = co_await stream.async_read_some(asio::buffer(drain), asio::redirect_error(use_awaitable, ec));
          if (ec) break;
          drained += got;
        }
        co_return;
      }
      // Timeouts, closed connections and malformed requests end the session without an answer or a
      // log line.
      if (ec) break;
      const auto& request = parser.get();
      auto outcome = co_await answer(stream, request);
      log(request, outcome, client, started);
      if (!outcome.keepAlive) break;
    }
    // Half-close, so the client sees end of stream after the last answer.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  awaitable<void> listen() {
    for (;;) {
      beast::error_code ec;
      // Each socket gets its own strand, so one session's handlers never run at once though the
      // context runs on many threads.
      tcp::socket socket(asio::make_strand(context));
      co_await acceptor->async_accept(socket, asio::redirect_error(use_awaitable, ec));
      // operation_aborted comes when the acceptor is closed or cancelled, and listening ends.
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or a dropped connection: wait a moment and go on.
        asio::steady_timer pause(context, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      if (connections.load() >= options.maxConnections) continue;  // the socket closes here
      ++connections;
      // Answers go out whole; Nagle would hold each one's last short segment until the client's ACK.
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(std::move(socket)), asio::detached);
    }
  }
};

UpdateServer::UpdateServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// The threads are joined before this object lets go of impl_.
UpdateServer::~UpdateServer() { stop(); }

// Port 0 asks the system for a free port; the port actually bound is returned.
std::expected<uint16_t, std::string> UpdateServer::start(uint16_t port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(impl_->options.address, ec);
  if (ec) return std::unexpected("not an address: " + impl_->options.address);
  tcp::endpoint endpoint(address, port);
  tcp::acceptor acceptor(impl_->context);
  // The chain stops at the first failing step, whose error is left in ec.
  if (acceptor.open(endpoint.protocol(), ec) || acceptor.set_option(asio::socket_base::reuse_address(true), ec) ||
      acceptor.bind(endpoint, ec) || acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return std::unexpected(ec.message());
  }
  impl_->port = acceptor.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(acceptor));
  // listen is queued before any thread runs the context.
  asio::co_spawn(impl_->context, impl_->listen(), asio::detached);
  for (unsigned i = 0; i < std::max(1u, impl_->options.threads); ++i) {
    // Each thread holds impl_ by shared_ptr and runs the context until stop.
    impl_->threads.emplace_back([impl = impl_] { impl->context.run(); });
  }
  return impl_->port;
}

void UpdateServer::stop() {
  // Does nothing before start or after an earlier stop.
  if (impl_->threads.empty()) return;
  impl_->context.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // The acceptor is closed only after every thread has joined, so no handler is using it.
  impl_->acceptor.reset();
}

uint16_t UpdateServer::port() const { return impl_->port; }

std::string UpdateServer::fileMapURL() const {
  // The URL names localhost whatever address was bound.
  return "http://localhost:" + std::to_string(impl_->port) + impl_->options.fileMapPath;
}

std::string UpdateServer::missingFilesURL() const {
  return "http://localhost:" + std::to_string(impl_->port) + impl_->options.missingFilesPath;
}

std::expected<std::shared_ptr<const Release>, std::string> UpdateServer::release() const {
  return impl_->source.current();
}

OVLFilemap UpdateServer::fileMap() const {
  auto release = impl_->source.current();
  // An empty map when there is no current release or its map does not decode.
  if (!release) return {};
  return OVLFilemap::decode((*release)->fileMap()).value_or(OVLFilemap{});
}

}  // namespace atelier::tools
