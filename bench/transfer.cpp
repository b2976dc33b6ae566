// One transfer through FileTransfer, for bench/transfer.sh:
//   bench_transfer download <url> <destination> <temporary folder>
//   bench_transfer upload <url> <file> <temporary folder>
// Prints "<seconds> <peak resident KB> <progress calls>".
#include "core/main_queue.h"
#include "http/http_client.h"
#include "transfer/file_transfer.h"

#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace atelier;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s download|upload <url> <file> <temporary folder>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::string url = argv[2];
  std::filesystem::path file = argv[3];
  MainQueue::adoptCurrentThread();
  auto transfer = std::make_shared<FileTransfer>(std::make_shared<HttpClient>(std::nullopt),
                                                 FileTransfer::Options{"bench", argv[4], 120, "bench.queue"});
  std::optional<std::optional<GeneralError>> result;
  int progressCalls = 0;
  auto done = [&](std::optional<GeneralError> error) { result = error; };
  auto start = std::chrono::steady_clock::now();
  if (mode == "download") {
    transfer->downloadFile(url, file, {}, std::nullopt, [&](double) { ++progressCalls; }, done);
  } else {
    transfer->uploadData(file, url, {}, [&](int64_t, int64_t) { ++progressCalls; }, done);
  }
  // Blocking iterations, as the application's main loop runs: no polling
  // thread competing with the transfer for the cores.
  while (!result) g_main_context_iteration(nullptr, TRUE);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result || *result) {
    std::fprintf(stderr, "transfer failed: %d\n", result && *result ? static_cast<int>(**result) : -1);
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld %d\n", seconds, usage.ru_maxrss, progressCalls);
  return 0;
}
