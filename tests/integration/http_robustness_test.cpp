/*
 * Tests that the proxy's HTTP server stays correct and available under malformed requests,
 * oversized or slow bodies, handlers that never answer, many connections at once, descriptor
 * exhaustion and very large uploads. It uses the ProxyTest fixture for starting the server with
 * options, raw exchanges and connections, and registers its own routes on the started server.
 * Client work runs on helper threads, or in a forked child for connection floods, while the main
 * thread drives the main queue, because route handlers complete there. Several checks read Linux's
 * /proc/self to count open descriptors and measure peak memory.
 */
#include "core/main_queue.h"
#include "http/proxy_address.h"
#include "integration/proxy_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace atelier::test {
namespace {

// Runs the client's part on a helper thread while the main queue keeps
// running, as route handlers hop to the main thread.
template <class Client>
auto whileMainRuns(Client client) {
  // The main queue runs until the client finishes, for at most 60 seconds; after a timeout, get
  // still waits for the client thread to end.
  auto future = std::async(std::launch::async, std::move(client));
  MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
  return future.get();
}

// A stand-in for the ajax proxy that tells how much body it got (a large one comes as a file).
void registerProxyEcho(RequestProxy& server) {
  // A body spooled to a file is measured by that file's size, otherwise by the in-memory body; a
  // request without a body counts as 0.
  server.registerRoute(ProxyAddress::kAjaxPrefix, [](std::shared_ptr<HttpRequest> request, auto, auto,
                                                     std::shared_ptr<ResponseHandler> handler) {
    auto size = request->bodyFile ? static_cast<size_t>(request->bodyFile->size()) : request->body.value_or("").size();
    handler->complete(HttpResponse::text("got " + std::to_string(size)));
  });
}

TEST_F(ProxyTest, BadRequestsGetAClearStatusAndTheServerGoesOn) {
  start();
  const auto p = port();
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  // An encoded separator ("%2F") is served, while encoded parent references are refused just like
  // plain ones; an encoded NUL, a broken escape and an absolute-form target answer 400.
  const std::vector<Case> cases = {
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"no version", "GET /_webapp/index.html\r\n\r\n", 400},
      {"oversized header", requestText("GET", "/_webapp/index.html", p, "X-Big: " + std::string(64 * 1024, 'a') + "\r\n"), 431},
      {"parent reference", requestText("GET", "/_webapp/../../etc/passwd", p), 403},
      {"encoded parent reference", requestText("GET", "/_webapp/%2e%2e/%2e%2e/etc/passwd", p), 403},
      {"encoded separator", requestText("GET", "/_webapp/css%2Fsite.css", p), 200},
      {"encoded NUL", requestText("GET", "/_webapp/index.html%00.png", p), 400},
      {"broken escape", requestText("GET", "/_webapp/%zz", p), 400},
      {"absolute-form target", "GET http://evil.example/ HTTP/1.1\r\nHost: localhost:" + std::to_string(p) + "\r\n\r\n", 400},
      {"bad content length", requestText("POST", "/_webapp/x", p, "Content-Length: abc\r\n"), 400},
  };
  for (const auto& c : cases) {
    // Each case goes out as raw bytes, so malformed requests reach the server exactly as written.
    auto response = exchange(p, c.bytes);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
  }

  // A body that never arrives in full: the client gives up, the server stays.
  {
    RawConnection connection(p);
    // Announces 100 bytes, sends 4 and then closes the sending side, so the body can never
    // complete.
    connection.send(requestText("POST", "/_webapp/x", p, "Content-Type: text/plain\r\nContent-Length: 100\r\n") + "0123");
    connection.shutdownWrite();
  }
  EXPECT_EQ(get("/_webapp/index.html")->status, 200);

  // Clients that hang up in the middle of a large file.
  for (int i = 0; i < 20; ++i) {
    RawConnection connection(p);
    connection.send(requestText("GET", "/_webapp/data.bin", p));
  }
  // The full 100000-byte file is still served after those hang-ups.
  EXPECT_EQ(get("/_webapp/data.bin")->body.size(), 100000u);
}

TEST_F(ProxyTest, OversizedBodiesAreRefused) {
  HttpServerOptions options;
  // A 4096-byte body against a 1024-byte limit must be refused with 413.
  options.bodyLimit = 1024;
  start(options);
  auto response = exchange(port(), requestText("POST", "/_webapp/x", port(), "Content-Type: text/plain\r\n",
                                               std::string(4096, 'b')));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
}

TEST_F(ProxyTest, HandlerThatNeverAnswersTimesOutWith504) {
  HttpServerOptions options;
  options.handlerTimeout = 0.3;
  auto& server = start(options);
  std::shared_ptr<ResponseHandler> forgotten;
  // The handler is kept but never completed, so only the 0.3-second handler time-out can answer.
  server.registerRoute("_slow", [&](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) { forgotten = handler; });
  LogCapture log;
  auto response = get("/_slow/x");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 504);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"No answer in time for GET /_slow/x"}));
  // A late answer is ignored and harms nothing.
  forgotten->complete(HttpResponse::text("late"));
  EXPECT_EQ(get("/_webapp/index.html")->status, 200);
}

TEST_F(ProxyTest, ManyKeepAliveConnectionsAndPipelinedRequests) {
  start();
  const auto p = port();
  // All clients run off the main thread; future.get then blocks the main thread without running
  // the main queue.
  auto future = std::async(std::launch::async, [p] {
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int c = 0; c < 32; ++c) {
      clients.emplace_back([&, p] {
        RawConnection connection(p);
        // Three requests in one write: answered in order on one connection.
        for (int round = 0; round < 5; ++round) {
          // Three requests in one write; the third asks for bytes 0 to 9, which must come back as
          // 206 with 10 bytes.
          connection.send(requestText("GET", "/_webapp/index.html", p) + requestText("GET", "/_webapp/css/site.css", p) +
                          requestText("GET", "/_webapp/data.bin", p, "Range: bytes=0-9\r\n"));
          auto first = connection.readResponse();
          auto second = connection.readResponse();
          auto third = connection.readResponse();
          if (first && first->status == 200 && first->header("content-type") == "text/html" && second &&
              second->header("content-type") == "text/css" && third && third->status == 206 &&
              third->body.size() == 10) {
            ++ok;
          }
        }
      });
    }
    for (auto& client : clients) client.join();
    return ok.load();
  });
  EXPECT_EQ(future.get(), 32 * 5);
}

TEST_F(ProxyTest, HeaderIsCheckedBeforeAnyBodyIsRead) {
  auto& server = start();
  registerProxyEcho(server);
  server.registerRoute("_data", [](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    handler->complete(HttpResponse::text("data"));
  });
  const auto p = std::to_string(port());
  // Only the header is sent: each refusal comes without waiting for a body.
  const std::string huge = "Content-Type: text/plain\r\nContent-Length: 268435456\r\n";
  struct Case {
    std::string name;
    std::string header;
    int status;
  };
  // A foreign Host or a foreign Origin answers 403, an unknown route 404. The "_data" route
  // refuses a 2 MiB length, and also a first chunk of size 200000 in hex, which is 2097152 bytes.
  // 2147483648 bytes is refused even on the proxy route.
  const std::vector<Case> cases = {
      {"foreign host", "POST /__tzr_proxy/x/y HTTP/1.1\r\nHost: evil.example:" + p + "\r\n" + huge + "\r\n", 403},
      {"other site's page", requestText("POST", "/__tzr_proxy/x/y", port(), huge + "Origin: http://evil.example\r\n"), 403},
      {"unknown route", requestText("POST", "/_nothing/y", port(), huge), 404},
      {"small route, large body", requestText("POST", "/_data/y", port(), "Content-Length: 2097152\r\n"), 413},
      {"small route, large chunk",
       requestText("POST", "/_data/y", port(), "Transfer-Encoding: chunked\r\n") + "200000\r\n", 413},
      {"beyond every route", requestText("POST", "/__tzr_proxy/x/y", port(), "Content-Length: 2147483648\r\n"), 413},
  };
  for (const auto& c : cases) {
    auto response = exchange(port(), c.header);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    // The server does not read the announced body, so it must close the connection afterwards.
    EXPECT_TRUE(response->closed) << c.name << ": the unread body ends the connection";
  }

  // A large body for the proxy, announced with Expect: 100-continue.
  auto answers = whileMainRuns([port = port()] {
    RawConnection connection(port);
    connection.send(requestText("POST", "/__tzr_proxy/x/y", port,
                                "Content-Type: application/octet-stream\r\nContent-Length: 2097152\r\n"
                                "Expect: 100-continue\r\n"));
    // The interim 100 answer must arrive before the body is sent.
    auto interim = connection.readResponse();
    connection.send(std::string(2097152, 'b'));
    return std::make_pair(interim, connection.readResponse());
  });
  ASSERT_TRUE(answers.first && answers.second);
  EXPECT_EQ(answers.first->status, 100);
  EXPECT_EQ(answers.second->status, 200);
  EXPECT_EQ(answers.second->body, "got 2097152");
}

TEST_F(ProxyTest, ProxiedRequestsThatKeepMovingAreNotCutOff) {
  HttpServerOptions options;
  // The idle time-out of 1 second is shorter than the 1.5-second delays below, and the handler
  // time-out of 0.3 seconds is shorter still.
  options.idleTimeout = 1;
  options.handlerTimeout = 0.3;
  auto& server = start(options);
  registerProxyEcho(server);
  server.registerRoute("_late", [this](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    later.start([handler] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      handler->complete(HttpResponse::text("late"));
    });
  });
  // The proxy's transfer answers late: its handler has no deadline (a route of our own still has one).
  server.registerRoute(ProxyAddress::kAjaxPrefix, [this](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    later.start([handler] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      handler->complete(HttpResponse::text("transferred"));
    });
  });
  // A route of the server's own keeps its handler deadline, so the late answer loses to 504.
  EXPECT_EQ(get("/_late/x")->status, 504);
  auto slow = get("/__tzr_proxy/x/y");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(slow->body, "transferred");

  // An upload that trickles in for longer than the idle time-out, a piece at a time.
  registerProxyEcho(server);
  auto upload = whileMainRuns([port = port()] {
    RawConnection connection(port);
    connection.send(requestText("POST", "/__tzr_proxy/x/y", port, "Content-Type: text/plain\r\nContent-Length: 8\r\n"));
    // Eight single bytes 250 ms apart take about 2 seconds in all, longer than the idle time-out,
    // but no gap reaches it.
    for (int piece = 0; piece < 8; ++piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      connection.send("u");
    }
    return connection.readResponse();
  });
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  EXPECT_EQ(upload->body, "got 8");
}

// Counts the process's open descriptors by listing /proc/self/fd.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Opens count connections in a child process, sends the opening bytes on
// each, and holds them until told to end; only system calls after the fork.
class HeldConnections {
 public:
  // `ready` carries the child's report that all connections are open; `hold` keeps the child alive
  // until the parent closes its write end. If a pipe cannot be made, the constructor returns with
  // held() false.
  HeldConnections(uint16_t port, int count, const std::string& opening = "") {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    // The address is built before the fork, so the child only makes system calls.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the fork fails, pid_ is -1, the child branch is skipped, and the read on `ready` sees end
    // of file because the parent has already closed the write end, so held_ stays false.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // Raises the child's soft descriptor limit to its hard limit so that it can hold `count`
      // sockets.
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // On any failure the child exits without writing to `ready`, so the parent reads end of
        // file and held() is false.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        if (!opening.empty() && ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) < 0) ::_exit(1);
      }
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      (void)::read(hold[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // Closing this end in the destructor lets the child's read return, so it exits and its sockets
    // close.
    holdFd_ = hold[1];
    char byte = 0;
    // held_ is true only when the child wrote its byte, meaning all connections were open.
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~HeldConnections() {
    if (holdFd_ >= 0) ::close(holdFd_);
    // Reaps the child, so its connections are closed by the time the destructor returns.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int holdFd_ = -1;
  bool held_ = false;
};

// One GET on a socket made beforehand, so that it needs no new descriptor.
std::optional<int> statusOnSocket(int fd, uint16_t port, const std::string& target) {
  // Connecting a socket made earlier needs no new descriptor, so the request still goes out when
  // the process is at its descriptor limit.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  auto request = requestText("GET", target, port);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string answer;
  char chunk[4096];
  pollfd waiting{fd, POLLIN, 0};
  // Twelve bytes are enough for "HTTP/1.1 " and a three-digit status; each wait lasts at most 30
  // seconds.
  while (answer.size() < 12 && ::poll(&waiting, 1, 30000) == 1) {
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return std::nullopt;
  // For example, "HTTP/1.1 200 OK" gives 200 from the characters at positions 9 to 11.
  return std::stoi(answer.substr(9, 3));
}

TEST_F(ProxyTest, HeldIdleConnectionsDoNotStarveANewClient) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  struct Case {
    std::string name;
    size_t maxConnections;
    bool lowerOpenFileLimit;
  };
  // The first case floods past a cap of 32 connections; the second lowers the descriptor limit so
  // that the server runs out of descriptors before its cap of 256.
  const std::vector<Case> cases = {
      {"more connections than the cap", 32, false},
      {"more connections than descriptors", 256, true},
  };
  for (const auto& c : cases) {
    HttpServerOptions options;
    options.maxConnections = c.maxConnections;
    start(options);
    // The client socket is made before the limit is lowered, so it always exists.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    if (c.lowerOpenFileLimit) {
      rlimit lowered = original;
      // Allows only 40 descriptors beyond those already open, far fewer than the 200 held
      // connections.
      lowered.rlim_cur = openDescriptors() + 40;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    std::optional<int> status;
    {
      HeldConnections flood(port(), 200);
      ASSERT_TRUE(flood.held()) << c.name;
      // The status is taken while all 200 connections are still held; the limit is restored before
      // the flood's destructor runs.
      status = statusOnSocket(client, port(), "/_webapp/index.html");
      ::setrlimit(RLIMIT_NOFILE, &original);
    }
    ::close(client);
    EXPECT_EQ(status, 200) << c.name;
  }
}

// Each held connection sent a body's header and its first byte, and then
// nothing (an attacker sends a byte now and then): a new caller still gets in.
TEST_F(ProxyTest, SlowBodiesDoNotLockOutANewClient) {
  auto& server = start();
  registerProxyEcho(server);
  // Each held connection announces 1000000 bytes and sends one, so the server keeps it open while
  // reading its body.
  const auto slowBody = requestText("POST", "/__tzr_proxy/x/y", port(),
                                    "Content-Type: application/octet-stream\r\nContent-Length: 1000000\r\n") + "b";
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  const auto before = openDescriptors();
  std::optional<int> status;
  {
    HeldConnections flood(port(), 300, slowBody);
    ASSERT_TRUE(flood.held());
    // Until the server holds as many as it takes, each of them in its body.
    for (int wait = 0; wait < 200 && openDescriptors() < before + 256; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status = statusOnSocket(client, port(), "/_webapp/index.html");
  }
  ::close(client);
  EXPECT_EQ(status, 200);
}

// True when the server ends the connection (without an answer) within the time.
bool hungUpWithin(int fd, std::chrono::milliseconds time) {
  // Polls in 100 ms slices until the deadline; data that does arrive is read and dropped. recv
  // returning 0 or an error counts as the server hanging up.
  pollfd waiting{fd, POLLIN, 0};
  char chunk[4096];
  auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&waiting, 1, 100) != 1) continue;
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
  return false;
}

// A request, header or body, that comes slower than the minimum rate is cut
// off once its grace is over, however often a byte arrives.
TEST_F(ProxyTest, RequestsSlowerThanTheMinimumRateAreCutOff) {
  HttpServerOptions options;
  // After half a second of grace, a request must keep arriving at 1000 bytes per second or faster.
  options.requestGrace = 0.5;
  options.minimumRate = 1000;
  auto& server = start(options);
  registerProxyEcho(server);
  const auto header = requestText("POST", "/__tzr_proxy/x/y", port(), "Content-Type: text/plain\r\nContent-Length: 1000\r\n");
  struct Case {
    std::string name;
    std::string sentAtOnce;
    std::string trickled;
  };
  // The header case trickles the header itself; the body case sends the header at once and then
  // trickles the body.
  const std::vector<Case> cases = {
      {"header", "", header},
      {"body", header, std::string(1000, 'b')},
  };
  for (const auto& c : cases) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.name;
    bool cut = false;
    if (!c.sentAtOnce.empty()) ::send(fd, c.sentAtOnce.data(), c.sentAtOnce.size(), MSG_NOSIGNAL);
    // A byte every 100 ms for up to 4 s: well below the rate, never idle for long.
    for (size_t i = 0; i < 40 && !cut; ++i) {
      // A failed send means the server has already closed the connection.
      if (::send(fd, c.trickled.data() + i, 1, MSG_NOSIGNAL) != 1) cut = true;
      if (!cut) cut = hungUpWithin(fd, std::chrono::milliseconds(100));
    }
    // Allows up to 10 more seconds for the cut to come.
    if (!cut) cut = hungUpWithin(fd, std::chrono::seconds(10));
    ::close(fd);
    EXPECT_TRUE(cut) << c.name;
  }
  EXPECT_EQ(get("/_webapp/index.html")->status, 200) << "and the server goes on";
}

// Reads the peak resident size, in KiB, from the VmHWM line; std::stoull skips the leading spaces
// and stops before " kB". Returns 0 if the line is missing.
uint64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// Large bodies reach their handler as files: four 256 MB uploads at once
// leave the peak memory of the process about where it was.
TEST_F(ProxyTest, LargeBodiesKeepMemoryFlat) {
  auto& server = start();
  server.registerRoute(ProxyAddress::kAjaxPrefix, [](std::shared_ptr<HttpRequest> request, auto, auto,
                                                     std::shared_ptr<ResponseHandler> handler) {
    // Reports whether the body reached the handler as a file or in memory, and its size.
    auto kept = request->bodyFile ? "file " + std::to_string(request->bodyFile->size())
                                  : "memory " + std::to_string(request->body.value_or("").size());
    handler->complete(HttpResponse::text(kept));
  });
  // 256 chunks of 1 MiB make 256 MiB per upload, 1 GiB over the four uploads.
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kChunks = 256;
  const std::string chunk(kChunk, 'b');
  // The peak from here on.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto before = peakResidentKiB();
  // The uploads run off the main thread so that the main queue can run below while the handlers
  // complete.
  auto all = std::async(std::launch::async, [&, port = port()] {
    std::vector<std::future<std::optional<ClientResponse>>> uploads;
    for (int i = 0; i < 4; ++i) {
      uploads.push_back(std::async(std::launch::async, [&, port] {
        RawConnection connection(port);
        connection.send(requestText("POST", "/__tzr_proxy/x/y", port,
                                    "Content-Type: application/octet-stream\r\nContent-Length: " +
                                        std::to_string(kChunk * kChunks) + "\r\n"));
        for (size_t sent = 0; sent < kChunks; ++sent) connection.send(chunk);
        return connection.readResponse(false, std::chrono::seconds(60));
      }));
    }
    std::vector<std::optional<ClientResponse>> results;
    for (auto& upload : uploads) results.push_back(upload.get());
    return results;
  });
  // Allows up to 600 seconds for all four uploads.
  MainQueue::runUntil([&] { return all.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600);
  auto answers = all.get();
  const auto rise = peakResidentKiB() - before;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "file " + std::to_string(kChunk * kChunks));
  }
  // Held in memory they would take a gigabyte.
  EXPECT_LT(rise, 200u * 1024) << "peak rose by " << rise << " KiB";
  // Small bodies stay in memory.
  auto small = exchange(port(), requestText("POST", "/__tzr_proxy/x/y", port(), "Content-Type: text/plain\r\n", "small"));
  EXPECT_EQ(small->body, "memory 5");
}

TEST_F(ProxyTest, StartingRaisesTheOpenFileLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Skipped when the hard limit leaves no room above the lowered soft limit of 512.
  if (limit.rlim_max <= 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = limit;
  lowered.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  start();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  // start() must raise the soft limit all the way to the hard limit.
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
}

}  // namespace
}  // namespace atelier::test
