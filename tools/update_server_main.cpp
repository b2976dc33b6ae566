// The update server of a web application:
//   atelier-update-server SOURCE [--port N] [--listen ADDRESS] [--ts SECONDS] ...
// SOURCE is a web-application folder or a bundle database made by
// atelier-bundle-tool. GET /filemap.json answers the file map; POST /missing
// with a file map answers a ZIP of exactly those files.
#include "static_export.h"
#include "tool_arguments.h"
#include "update_server.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include <pthread.h>

using namespace atelier;
using namespace atelier::tools;

namespace {

constexpr const char* kUsage =
    "Usage: atelier-update-server SOURCE [OPTION...]\n"
    "Serves the updates of a web application. SOURCE is its folder or the bundle database\n"
    "atelier-bundle-tool made of it (a .db file; replacing that file publishes a release).\n"
    "GET /filemap.json answers the file map (ETag, Cache-Control, 304 to If-None-Match);\n"
    "POST /missing with a file map answers a ZIP of exactly its files. One line per request\n"
    "goes to standard output.\n"
    "\n"
    "  --port N                 the port (default: one the system chooses, printed)\n"
    "  --listen ADDRESS         the address to listen on (default 127.0.0.1)\n"
    "  --ts SECONDS             the map's timestamp (default: a folder's newest file,\n"
    "                           a database's stored map)\n"
    "  --threads N              threads answering requests (default: the processor count)\n"
    "  --max-age SECONDS        Cache-Control max-age of the file map (default 60)\n"
    "  --max-request-bytes N    the largest posted map (default 16777216)\n"
    "  --max-files N            the most files asked for in one request (default 100000)\n"
    "  --archive-cache-mb N     memory for archives asked for again, sent whole (default 128;\n"
    "                           0 streams every archive; one larger than a quarter streams)\n"
    "  --export DIR             write the map (DIR/filemap.json) and the files (DIR/files/...)\n"
    "                           for a static host, then exit\n"
    "  -h, --help               show this help and exit\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM (or exported), 1 cannot serve, 2 wrong\n"
    "command line.\n";

// Prints the message with a pointer to --help and returns kExitUsage, which the help text gives as
// exit status 2.
int usageError(const std::string& message) {
  std::fprintf(stderr, "atelier-update-server: %s\nTry 'atelier-update-server --help'.\n", message.c_str());
  return kExitUsage;
}

// Prints the message and returns kExitFailure, exit status 1 in the help text.
int failure(const std::string& message) {
  std::fprintf(stderr, "atelier-update-server: %s\n", message.c_str());
  return kExitFailure;
}

int run(int argc, char** argv) {
  auto arguments = ToolArguments::parse(
      argc, argv,
      {.withValue = {"--port", "--listen", "--ts", "--threads", "--max-age", "--max-request-bytes", "--max-files",
                     "--archive-cache-mb", "--export"},
       .flags = {"--help"}});
  if (!arguments) return usageError(arguments.error());
  if (arguments->has("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Exactly one SOURCE is accepted; none or several is a usage error.
  if (arguments->positional.size() != 1) return usageError("needs one SOURCE: a folder or a bundle database");
  // Each number is read within the given bounds; an option not given yields an empty value, which
  // is not an error.
  auto port = arguments->number("--port", 0, 65535);
  auto ts = arguments->number("--ts", 0, int64_t{1} << 53);
  auto threads = arguments->number("--threads", 1, 256);
  auto maxAge = arguments->number("--max-age", 0, 365 * 24 * 3600);
  auto maxBytes = arguments->number("--max-request-bytes", 1024, int64_t{1} << 32);
  auto maxFiles = arguments->number("--max-files", 1, 10'000'000);
  auto cacheMB = arguments->number("--archive-cache-mb", 0, 1 << 20);
  // Every number is checked before any is used, and the first bad one in this order becomes the
  // usage error.
  for (const auto* checked : {&port, &ts, &threads, &maxAge, &maxBytes, &maxFiles, &cacheMB}) {
    if (!*checked) return usageError(checked->error());
  }

  std::filesystem::path source = arguments->positional[0];
  std::error_code ec;
  UpdateServer::Options options;
  // Errors from these checks land in ec, so a path that is missing or cannot be inspected falls
  // through to the failure below.
  if (std::filesystem::is_directory(source, ec)) {
    options.folder = source;
  } else if (std::filesystem::is_regular_file(source, ec)) {
    options.database = source;
  } else {
    return failure("no folder or database at " + source.string());
  }
  // An empty timestamp leaves the choice to the server: the folder's newest file or the database's
  // stored map.
  options.timestamp = *ts;
  options.address = arguments->value("--listen").value_or("127.0.0.1");
  // hardware_concurrency may return 0, hence the floor of 1 thread.
  options.threads = static_cast<unsigned>(threads->value_or(std::max(1u, std::thread::hardware_concurrency())));
  options.cacheMaxAge = static_cast<unsigned>(maxAge->value_or(60));
  // Only limits that were given replace the defaults in Options.
  if (*maxBytes) options.maxRequestBytes = static_cast<uint64_t>(**maxBytes);
  if (*maxFiles) options.maxFiles = static_cast<size_t>(**maxFiles);
  // Megabytes become bytes: 128 gives 134217728; the largest allowed, 1 << 20, gives 1 << 40,
  // which fits in uint64_t.
  if (*cacheMB) options.archiveCacheBytes = static_cast<uint64_t>(**cacheMB) << 20;
  // Each line is flushed at once so that a pipe or a log collector sees it as soon as the request
  // ends.
  options.log = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  UpdateServer server(options);
  // The release is loaded before exporting or listening, so a bad source fails with status 1
  // before any port is bound.
  auto release = server.release();
  if (!release) return failure(release.error());
  // With --export the files are written for a static host and the process exits without serving.
  if (auto folder = arguments->value("--export")) {
    auto written = exportRelease(**release, *folder, "filemap.json");
    if (!written) return failure(written.error());
    std::printf("%zu files and filemap.json written to %s\n", *written, folder->c_str());
    return 0;
  }

  // Signals are taken by this thread only; the server's threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking has to come before start(), because threads created afterwards inherit this mask;
  // otherwise a server thread could take SIGINT and end the process without stop().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto started = server.start(static_cast<uint16_t>(port->value_or(0)));
  if (!started) return failure("cannot listen on " + options.address + ": " + started.error());
  std::printf("file map: %s\nmissing files: POST %s\n", server.fileMapURL().c_str(), server.missingFilesURL().c_str());
  std::printf("serving %zu files from %s\n", (*release)->fileCount(), source.c_str());
  std::fflush(stdout);
  int received = 0;
  // Waits until SIGINT or SIGTERM arrives, then stops the server and exits with 0.
  sigwait(&signals, &received);
  server.stop();
  return 0;
}

}  // namespace

// An exception escaping run is reported as a failure with exit status 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}
