// A development update server for a web-application folder:
//   atelier-update-server FOLDER [--port N] [--ts SECONDS]
// GET /filemap.json answers the folder's file map; POST /missing with a file
// map answers a ZIP of exactly those files. Point the page's update calls at
// http://localhost:N/filemap.json and http://localhost:N/missing.
#include "update_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

using namespace atelier;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [--port N] [--ts SECONDS]\n", argv[0]);
    return 2;
  }
  tools::UpdateServer::Options options{.folder = argv[1]};
  long port = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--port") port = std::strtol(argv[i + 1], nullptr, 10);
    if (option == "--ts") options.timestamp = std::atoll(argv[i + 1]);
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "not a port: %ld\n", port);
    return 2;
  }
  tools::UpdateServer server(options);
  auto started = server.start(static_cast<uint16_t>(port));
  if (!started) {
    std::fprintf(stderr, "cannot listen: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("file map: %s\nmissing files: POST %s\n", server.fileMapURL().c_str(), server.missingFilesURL().c_str());
  std::fflush(stdout);
  // Serves until interrupted.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
