/*
 * Runs an HTTP/1.1 test server on a loopback port, either in TLS with certificates that openssl
 * makes for the run or in plain HTTP, and answers each request with what the test's handler
 * returns. The constructor binds port 0 and starts an accept thread. That thread gives each
 * accepted socket its own thread running serve(), which performs the handshake unless plain and
 * then loops in exchange(), reading requests, recording them under the mutex and writing replies.
 * The destructor sets stopping, wakes the accept thread with one last connection, shuts down every
 * accepted descriptor and joins all threads.
 */
#include "support/tls_test_server.h"

#include "support/test_environment.h"

#include <fstream>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <sys/socket.h>

namespace atelier::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Makes a throwaway certificate authority and a server certificate signed by it in the given
// folder. Each openssl step runs in a shell inside that folder, and any nonzero exit throws, which
// makes the server's constructor throw.
void makeCertificates(const std::filesystem::path& directory) {
  auto run = [&](const std::string& command) {
    std::string full = "cd '" + directory.string() + "' && " + command + " > /dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + command);
  };
  // The self-signed authority whose ca.pem clients must trust; -nodes leaves the keys unencrypted,
  // so the server loads them without a passphrase.
  run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Atelier Test CA'");
  run("openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost'");
  // Written here: run() sends the command's output to /dev/null.
  std::ofstream(directory / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  // Signs the server's request with the authority. The extension file adds the names a client
  // checks against the host it dialled, and CA:FALSE marks the certificate as a leaf.
  run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile san.ext");
}

}  // namespace

struct TlsTestServer::Impl {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{context};
  Handler handler;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  // Set once, by the destructor; the accept loop, exchange() and pause() read it without the
  // mutex.
  std::atomic<bool> stopping{false};
  std::atomic<size_t> accepted{0};
  std::atomic<size_t> resumed{0};
  // Filled only by the accept thread under the mutex; the destructor joins these after the accept
  // thread has ended, so the vector no longer grows while it is walked.
  std::vector<std::thread> connections;
  std::vector<int> descriptors;

  // Sleeps in short steps so that a stopping server is not held up.
  bool pause(std::chrono::milliseconds length) const {
    // A 0 ms length skips the loop and returns at once; 50 ms sleeps 20, 20 and then 10 ms,
    // checking stopping between steps.
    auto until = std::chrono::steady_clock::now() + length;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                                              until - std::chrono::steady_clock::now()));
    }
    return !stopping;
  }

  bool plain = false;

  // Runs on the connection's own thread; an exception from the handshake or the exchange ends only
  // this connection.
  void serve(tcp::socket socket) {
    try {
      if (plain) return exchange(socket);
      asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
      stream.handshake(asio::ssl::stream_base::server);
      // Counts handshakes that reused a cached session, which resumedSessions() reports.
      if (SSL_session_reused(stream.native_handle())) ++resumed;
      exchange(stream);
    } catch (const std::exception&) {
      // a client that went away
    }
  }

  template <class Stream>
  void exchange(Stream& stream) {
    beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      // Bodies up to 64 MiB are read; a larger one makes read fail and ends the connection.
      parser.body_limit(64 * 1024 * 1024);
      beast::error_code ec;
      // The buffer lives across iterations, so bytes that arrive past one request are kept for the
      // next request on a kept-alive connection.
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      auto& request = parser.get();
      SeenRequest entry{std::string(request.method_string()), std::string(request.target()), {}, request.body(), {}};
      // Names are lower-cased. headers keeps the last value per name, and fields keeps every pair
      // in order, so two Cookie lines give one map entry and two pairs.
      for (const auto& field : request) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        entry.headers[name] = std::string(field.value());
        entry.fields.emplace_back(name, std::string(field.value()));
      }
      {
        // Recorded before the handler runs, so a test can see the request even while its reply is
        // delayed or never sent.
        std::lock_guard lock(mutex);
        seen.push_back(entry);
      }
      auto reply = handler(entry);
      // silence delays the whole reply; if the server starts stopping meanwhile, nothing is sent.
      if (!pause(reply.silence)) break;
      // 11 means HTTP/1.1; reply.status is used as the status code as given.
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      for (const auto& [name, value] : reply.headers) response.insert(name, value);
      response.body() = reply.body;
      // The full body length is declared even when the body trickles out one byte at a time.
      response.content_length(reply.body.size());
      response.keep_alive(!reply.close && request.keep_alive());
      // Trickle mode writes the head, then each body byte after a pause; a write error or stopping
      // ends it partway, short of the declared length.
      if (reply.trickle.count() > 0) {
        http::response_serializer<http::string_body> head(response);
        http::write_header(stream, head, ec);
        for (char byte : reply.body) {
          if (ec || !pause(reply.trickle)) break;
          asio::write(stream, asio::buffer(&byte, 1), ec);
        }
      } else {
        http::write(stream, response, ec);
      }
      // The loop goes on only for a kept-alive exchange that both sides allowed and that wrote
      // cleanly.
      if (ec || stopping || reply.close || !request.keep_alive()) break;
    }
  }
};

TlsTestServer::TlsTestServer(Handler handler, Scheme scheme) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->plain = scheme == Scheme::http;
  // Only https makes certificates; with http, caFile_ stays empty.
  if (!impl_->plain) {
    auto directory = freshDirectory("tls");
    makeCertificates(directory);
    caFile_ = directory / "ca.pem";
    impl_->tls.use_certificate_chain_file((directory / "server.pem").string());
    impl_->tls.use_private_key_file((directory / "server.key").string(), asio::ssl::context::pem);
  }
  impl_->acceptor.open(tcp::v4());
  // Port 0 lets the system choose a free port; port() reads it back from the bound endpoint.
  impl_->acceptor.bind({asio::ip::address_v4::loopback(), 0});
  impl_->acceptor.listen();
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // destroyed.
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      beast::error_code ec;
      tcp::socket socket(impl->context);
      impl->acceptor.accept(socket, ec);
      if (ec || impl->stopping) break;
      ++impl->accepted;
      std::lock_guard lock(impl->mutex);
      // The descriptor is noted before the socket moves into its thread, so the destructor can
      // still shut it down.
      impl->descriptors.push_back(socket.native_handle());
      impl->connections.emplace_back([impl, s = std::move(socket)]() mutable { impl->serve(std::move(s)); });
    }
  });
}

TlsTestServer::~TlsTestServer() {
  impl_->stopping = true;
  beast::error_code ec;
  // Wake the accepting thread with one last connection.
  tcp::socket poke(impl_->context);
  // The connect result is ignored; the accept loop checks stopping after accept returns, whichever
  // connection woke it.
  poke.connect({asio::ip::address_v4::loopback(), port()}, ec);
  impl_->thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    // Shutdown makes blocked reads in the connection threads return an error, so their loops end
    // and the joins below can finish.
    for (int fd : impl_->descriptors) ::shutdown(fd, SHUT_RDWR);  // wakes blocked reads
  }
  for (auto& connection : impl_->connections) connection.join();
}

uint16_t TlsTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TlsTestServer::url(const std::string& path) const {
  // Uses the name localhost, which the server certificate lists alongside 127.0.0.1.
  return std::string(impl_->plain ? "http" : "https") + "://localhost:" + std::to_string(port()) + path;
}

std::vector<SeenRequest> TlsTestServer::requests() const {
  // Returns a copy taken under the lock, so the caller can read it while connection threads keep
  // appending.
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// An atomic read; it counts every accepted socket, including ones whose handshake later failed.
size_t TlsTestServer::connections() const { return impl_->accepted; }

size_t TlsTestServer::resumedSessions() const { return impl_->resumed; }

}  // namespace atelier::test
