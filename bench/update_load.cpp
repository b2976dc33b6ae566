// Simulated desktops asking a server for updates, on libcurl: every desktop
// keeps one connection, fetches the file map once to connect (not counted),
// then MAP_ROUNDS more times, then posts BODY_FILE for the missing-files ZIP.
// The phases run one after the other, each with every desktop busy at once;
// PHASES "map" or "zip" runs only that one (after connecting).
//   bench_update_load MAP_URL MISSING_URL BODY_FILE DESKTOPS MAP_ROUNDS [PHASES]
// Prints "map REQUESTS_PER_S P99_MS FAILURES" and
// "zip MB_PER_S P99_MS FAILURES BYTES"; exits 1 when any request failed.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// One easy handle per desktop is reused for every request, so the desktop keeps its connection.
// left counts the requests still to issue after the current one, started is when the current one
// was added, received counts its body bytes.
struct Desktop {
  CURL* easy = nullptr;
  int left = 0;
  Clock::time_point started;
  curl_off_t received = 0;
};

struct PhaseResult {
  double seconds = 0;
  // One entry per finished request, sorted once the phase ends.
  std::vector<double> latencies;  // milliseconds
  long failures = 0;
  curl_off_t bytes = 0;
};

// Bodies are only counted, not kept; returning the full size tells libcurl to go on, a smaller
// value would abort the transfer.
size_t count(char*, size_t size, size_t items, void* user) {
  static_cast<Desktop*>(user)->received += static_cast<curl_off_t>(size * items);
  return size * items;
}

// Every desktop makes `rounds` requests as prepared by `prepare`, all at once.
PhaseResult run(CURLM* multi, std::vector<Desktop>& desktops, int rounds, const std::function<void(CURL*)>& prepare) {
  PhaseResult result;
  int running = 0;
  auto begin = Clock::now();
  for (auto& desktop : desktops) {
    prepare(desktop.easy);
    // The first request is added just below, so rounds 3 leaves 2 to issue and makes three
    // requests in all.
    desktop.left = rounds - 1;
    desktop.started = Clock::now();
    desktop.received = 0;
    curl_multi_add_handle(multi, desktop.easy);
    ++running;
  }
  while (running > 0) {
    // curl_multi_perform overwrites running with the number of transfers still active.
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      Desktop* desktop = nullptr;
      // CURLINFO_PRIVATE gives back the Desktop stored with CURLOPT_PRIVATE at setup.
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &desktop);
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Stays -1 when the response announces no length, and then only the result and status are
      // checked.
      curl_off_t announced = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // A short body under a right status is a failure too.
      if (message->data.result != CURLE_OK || status != 200 || (announced >= 0 && announced != desktop->received)) {
        ++result.failures;
      }
      auto now = Clock::now();
      // Latency runs from the request's own add, so time waiting inside libcurl counts too.
      result.latencies.push_back(std::chrono::duration<double, std::milli>(now - desktop->started).count());
      result.bytes += desktop->received;
      // A finished handle must be removed before it can be added again; re-adding the same handle
      // lets it reuse its connection.
      curl_multi_remove_handle(multi, easy);
      if (desktop->left > 0) {
        --desktop->left;
        desktop->started = now;
        desktop->received = 0;
        curl_multi_add_handle(multi, easy);
        // Raised here so the loop goes on even when the last perform had reported 0 transfers.
        ++running;
      }
    }
    // Waits up to 100 ms for activity on the transfers instead of spinning.
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(result.latencies.begin(), result.latencies.end());
  return result;
}

double p99(const PhaseResult& result) {
  if (result.latencies.empty()) return 0;
  // The index is the floor of 99 % of the count, clamped to the last: 200 latencies give index
  // 198, 50 give index 49, the slowest.
  return result.latencies[std::min(result.latencies.size() - 1, static_cast<size_t>(result.latencies.size() * 0.99))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s MAP_URL MISSING_URL BODY_FILE DESKTOPS MAP_ROUNDS [map|zip|both]\n", argv[0]);
    return 2;
  }
  const std::string phases = argc == 7 ? argv[6] : "both";
  const bool maps = phases == "map" || phases == "both";
  const bool zips = phases == "zip" || phases == "both";
  const std::string mapURL = argv[1];
  const std::string missingURL = argv[2];
  std::ifstream file(argv[3], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int desktopCount = std::atoi(argv[4]);
  const int mapRounds = std::atoi(argv[5]);
  // atoi gives 0 for text that is not a number, so such counts are rejected by the lower bounds.
  if (!file || body.empty() || (!maps && !zips) || desktopCount < 1 || desktopCount > 10'000 || mapRounds < 1 || mapRounds > 10'000) {
    std::fprintf(stderr, "%s: a readable body, 1 to 10000 desktops and map rounds\n", argv[0]);
    return 2;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  // The connection cache holds one connection per desktop, so connections made in the first phase
  // survive into the later ones.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(desktopCount));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty Expect header keeps libcurl from sending "Expect: 100-continue" and waiting before
  // the POST body.
  headers = curl_slist_append(headers, "Expect:");
  std::vector<Desktop> desktops(static_cast<size_t>(desktopCount));
  for (auto& desktop : desktops) {
    desktop.easy = curl_easy_init();
    curl_easy_setopt(desktop.easy, CURLOPT_WRITEFUNCTION, count);
    curl_easy_setopt(desktop.easy, CURLOPT_WRITEDATA, &desktop);
    curl_easy_setopt(desktop.easy, CURLOPT_PRIVATE, &desktop);
    curl_easy_setopt(desktop.easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(desktop.easy, CURLOPT_TIMEOUT, 120L);
  }
  auto get = [&](CURL* easy) {
    // Sets the handle to GET explicitly.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, mapURL.c_str());
  };
  auto post = [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_URL, missingURL.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, so body must outlive the phase; it
    // lives to the end of main.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  };

  // The connecting phase: one GET per desktop, whose failures are printed on their own line but
  // still count for the exit code.
  long failures = run(multi, desktops, 1, get).failures;
  std::printf("connect %ld\n", failures);
  if (maps) {
    auto result = run(multi, desktops, mapRounds, get);
    // Requests per second are all finished requests over the phase's wall time.
    std::printf("map %.0f %.2f %ld\n", static_cast<double>(result.latencies.size()) / result.seconds, p99(result),
                result.failures);
    failures += result.failures;
  }
  if (zips) {
    auto result = run(multi, desktops, 1, post);
    // Megabytes are counted as 1e6 bytes.
    std::printf("zip %.1f %.2f %ld %lld\n", static_cast<double>(result.bytes) / 1e6 / result.seconds, p99(result),
                result.failures, static_cast<long long>(result.bytes));
    failures += result.failures;
  }

  // run removes every handle before it returns, so the easy handles are cleaned up before the
  // multi handle.
  for (auto& desktop : desktops) curl_easy_cleanup(desktop.easy);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return failures > 0 ? 1 : 0;
}
