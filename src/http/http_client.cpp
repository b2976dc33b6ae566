/*
 * Runs HTTP requests through libcurl's multi interface on one worker thread. The public calls only
 * queue jobs, and the worker runs them at the top of each loop before driving libcurl. Each
 * finished handle goes through finish(), which either follows a redirect by relaunching the same
 * Transfer on a new hop, or hands the outcome to the completion, normally on the main queue.
 * Cookies, DNS results and TLS sessions live in one mutex-guarded share handle, loaded from and
 * written back to an optional jar file. Easy handles are reset and kept for reuse up to a fixed
 * count.
 */
#include "http/http_client.h"

#include "core/logging.h"
#include "http/authority_bundle.h"
#include "core/main_queue.h"
#include "http/jar_cookie.h"
#include "http/progress_throttle.h"
#include "http/redirect_rule.h"
#include "http/url.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/HttpClient";
constexpr int kMaxRedirects = 20;  // as browsers allow
// What is kept of an error answer's body when a sink takes the good ones.
constexpr size_t kKeptErrorBody = 64 * 1024;
// Larger pieces for file transfers: fewer calls per gigabyte.
constexpr long kFileBufferSize = 512 * 1024;
// Idle connections kept for the next requests. libcurl's default follows the
// handles in flight (four per handle), so a burst that ends would close the
// connections the next burst needs.
constexpr long kKeptConnections = 64;
// Easy handles kept for the next transfers.
constexpr size_t kKeptHandles = 32;

// Header names compare without regard to case, as HTTP field names do.
bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// One request across all its redirect hops. The request, callbacks and throttles persist, while
// easy, headerList, mime and uploadOffset belong to the current hop. Its address is the user data
// of every libcurl callback, so it lives behind a unique_ptr and does not move while a hop runs.
struct Transfer {
  uint64_t id = 0;
  HttpClientRequest request;  // as the current hop sends it
  std::vector<std::string> pageCookies;  // the request's own Cookie fields, for its origin only
  int redirects = 0;
  HttpClient::Completion completion;
  HttpClient::Progress progress;
  HttpClient::Progress uploadProgress;
  ProgressThrottle received;
  ProgressThrottle sent;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  int64_t uploadOffset = 0;  // of the file being sent, in this hop
  HttpClientResponse response;
  bool cancelled = false;
  bool sinkFailed = false;

  // The read and seek callbacks that call this are set only when a form or an upload is present.
  const std::shared_ptr<UploadSource>& uploadFile() const {
    return request.form ? request.form->file : request.upload;
  }
  // Frees what this hop set up; the easy handle is the caller's to keep or clean up.
  CURL* releaseHop() {
    curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_mime_free(mime);
    mime = nullptr;
    uploadOffset = 0;
    return std::exchange(easy, nullptr);
  }
};

// Write callback: without a sink the whole body collects in the response. With a sink, only 2xx
// bodies go to it, and other answers keep at most kKeptErrorBody bytes in memory.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (!transfer->request.bodySink) {
    transfer->response.body.append(data, length);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    auto& body = transfer->response.body;
    // Room left, clamped at zero: with 60 KiB kept, a 10 KiB piece adds 4 KiB; after 64 KiB
    // nothing is appended, yet the full length is returned so libcurl carries on.
    body.append(data, std::min(length, kKeptErrorBody - std::min(body.size(), kKeptErrorBody)));
    return length;
  }
  // sinkFailed lets outcomeOf report the sink's failure rather than libcurl's write error.
  if (!transfer->request.bodySink(std::string_view(data, length))) {
    transfer->sinkFailed = true;
    return 0;  // libcurl stops with a write error
  }
  return length;
}

// Read callback for raw uploads and form file parts: it reads at the hop's offset, shows the
// observer those bytes with their offset, then advances. A negative read aborts the transfer, and
// zero ends the body.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto& file = transfer->uploadFile();
  ssize_t got = file->read(transfer->uploadOffset, buffer, size * count);
  if (got < 0) return CURL_READFUNC_ABORT;
  if (transfer->request.uploadObserver && got > 0) {
    transfer->request.uploadObserver(transfer->uploadOffset, std::string_view(buffer, static_cast<size_t>(got)));
  }
  transfer->uploadOffset += got;
  return static_cast<size_t>(got);
}

// Accepts only absolute offsets within the file, so for a 10-byte file 0 to 10 pass and 11 fails.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > transfer->uploadFile()->size()) return CURL_SEEKFUNC_FAIL;
  transfer->uploadOffset = offset;
  return CURL_SEEKFUNC_OK;
}

// The callback and the step are copied into the job, so it does not depend on the Transfer, which
// finish() may destroy before the job runs.
void postProgress(const HttpClient::Progress& progress, ProgressThrottle::Step step) {
  MainQueue::post([progress, step] { progress(step.done, step.total); });
}

// Header callback, one line per call. A status line starts a new list, so only the last response's
// fields remain. Fields split at the first colon, with leading blanks and trailing blanks and line
// ends trimmed; the blank closing line has no colon and is skipped.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& response = static_cast<Transfer*>(user)->response;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();  // a new response (100-continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Returning nonzero makes libcurl stop the hop with CURLE_ABORTED_BY_CALLBACK. Each direction has
// its own throttle, which decides whether this step is worth posting.
int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancelled) return 1;
  auto now = ProgressThrottle::Clock::now();
  if (transfer->progress && transfer->received.offer(now, {received, total})) {
    postProgress(transfer->progress, {received, total});
  }
  if (transfer->uploadProgress && transfer->sent.offer(now, {uploaded, uploadTotal})) {
    postProgress(transfer->uploadProgress, {uploaded, uploadTotal});
  }
  return 0;
}

// The engine's cookies as cookie-file lines.
std::vector<std::string> engineLines(CURL* easy) {
  // CURLINFO_COOKIELIST hands back a fresh list that the caller must free.
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list);
  std::vector<std::string> lines;
  for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
  curl_slist_free_all(list);
  return lines;
}

}  // namespace

// The worker's state: multi, share, idleHandles, running and authorities are used only on the
// worker thread (or before it starts and after it joins). work is guarded by mutex, and nextId and
// stopping are atomic for the callers' threads.
struct HttpClient::Impl {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::mutex shareMutex;  // the cookie engine is shared across transfers
  std::optional<std::filesystem::path> cookieJar;
  bool jarLoaded = false;  // an engine that did not read the jar never overwrites it
  // Read at the first transfer, on the worker, then kept for every connection.
  std::optional<AuthorityBundle> authorities;
  std::vector<CURL*> idleHandles;  // reset, for the next transfers

  std::mutex mutex;
  std::vector<std::move_only_function<void()>> work;  // in the order asked, run by the worker
  std::map<uint64_t, std::unique_ptr<Transfer>> running;
  std::atomic<uint64_t> nextId{1};
  std::atomic<bool> stopping{false};
  std::thread worker;

  void post(std::move_only_function<void()> job);
  void loadCookieJar();
  void start(std::unique_ptr<Transfer> transfer);
  void launch(Transfer& transfer);
  CURL* takeHandle();
  void release(Transfer& transfer);
  const AuthorityBundle& trustedAuthorities(CURL* easy);
  void setBody(Transfer& transfer, CURL* easy);
  void finish(CURL* easy, CURLcode result);
  HttpResult<HttpClientResponse> outcomeOf(Transfer& transfer, CURLcode result);
  void writeCookieJar(CURL* easy);
  void removeCookies(const std::string& host, const std::optional<std::string>& name);
  void loop();
};

// libcurl's global setup runs once per process. The jar is loaded before the worker starts, so the
// first transfer already sees its cookies.
HttpClient::HttpClient(std::optional<std::filesystem::path> cookieJar) : impl_(std::make_unique<Impl>()) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto& impl = *impl_;
  impl.cookieJar = std::move(cookieJar);
  impl.multi = curl_multi_init();
  curl_multi_setopt(impl.multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  impl.share = curl_share_init();
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // A new connection to a known host resumes its TLS session, whichever
  // transfer made the first one.
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl.share, CURLSHOPT_USERDATA, &impl.shareMutex);
  // One mutex covers every kind of shared data. The unary plus turns the captureless lambdas into
  // the plain function pointers libcurl takes.
  curl_share_setopt(impl.share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* mutex) {
    static_cast<std::mutex*>(mutex)->lock();
  });
  curl_share_setopt(impl.share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* mutex) {
    static_cast<std::mutex*>(mutex)->unlock();
  });
  impl.loadCookieJar();
  impl.worker = std::thread([&impl] { impl.loop(); });
}

// The wake-up breaks the worker out of curl_multi_poll so it sees stopping. Jobs still queued
// never run, and running transfers never reach their completions.
HttpClient::~HttpClient() {
  impl_->stopping = true;
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();
  curl_multi_cleanup(impl_->multi);
  curl_share_cleanup(impl_->share);
}

uint64_t HttpClient::perform(HttpClientRequest request, Completion completion, Progress progress,
                             Progress uploadProgress) {
  auto transfer = std::make_unique<Transfer>();
  // Atomic, so ids stay unique across calling threads; the first is 1.
  transfer->id = impl_->nextId++;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  transfer->progress = std::move(progress);
  transfer->uploadProgress = std::move(uploadProgress);
  auto id = transfer->id;
  impl_->post([impl = impl_.get(), transfer = std::move(transfer)]() mutable { impl->start(std::move(transfer)); });
  return id;
}

// done learns on the main queue whether the id was running when the job ran; a finished or unknown
// id gives false.
void HttpClient::cancel(uint64_t id, std::function<void(bool)> done) {
  impl_->post([impl = impl_.get(), id, done = std::move(done)] {
    auto found = impl->running.find(id);
    bool cancelled = found != impl->running.end();
    if (done) MainQueue::post([done, cancelled] { done(cancelled); });
    if (!cancelled) return;
    found->second->cancelled = true;
    // finish() sees the cancelled flag, so it reports the cancelled error instead of following a
    // redirect.
    impl->finish(found->second->easy, CURLE_ABORTED_BY_CALLBACK);
  });
}

void HttpClient::removeCookies(const std::string& host, std::optional<std::string> name) {
  impl_->post([impl = impl_.get(), host, name = std::move(name)] { impl->removeCookies(host, name); });
}

void HttpClient::Impl::post(std::move_only_function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    // Only the post that finds the queue empty wakes the worker, so three posts in a row cost one
    // curl_multi_wakeup.
    wake = work.empty();
    work.push_back(std::move(job));
  }
  // Jobs already waiting have their wake-up on the way: the worker takes the
  // whole queue at once.
  if (wake) curl_multi_wakeup(multi);
}

// Loads the jar into the share handle through a throwaway easy handle, where RELOAD reads the
// named file at once. A missing jar still counts as loaded, so later cookies create it; an
// unreadable one leaves jarLoaded false.
void HttpClient::Impl::loadCookieJar() {
  if (!cookieJar) return;
  std::error_code error;
  bool present = std::filesystem::exists(*cookieJar, error);
  if (error || (present && !std::ifstream(*cookieJar))) {
    logError(kSource, "init(cookieJar:)", "Cookie jar unreadable, it is left as it is: " + cookieJar->string());
    return;
  }
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, cookieJar->c_str());
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "RELOAD");
  curl_easy_cleanup(easy);
  jarLoaded = true;
}

// Runs on the worker. The Cookie fields are moved out of the headers into pageCookies, so launch()
// can send them as one field with the engine's.
void HttpClient::Impl::start(std::unique_ptr<Transfer> transfer) {
  // The request's own cookies are merged with the engine's at every hop.
  auto& headers = transfer->request.headers;
  for (const auto& [name, value] : headers) {
    if (sameName(name, "Cookie")) transfer->pageCookies.push_back(value);
  }
  std::erase_if(headers, [](const auto& header) { return sameName(header.first, "Cookie"); });
  launch(*transfer);
  auto id = transfer->id;
  // Stored only after the first hop is set up; moving the unique_ptr leaves the Transfer's
  // address, already given to libcurl, unchanged.
  running.emplace(id, std::move(transfer));
}

CURL* HttpClient::Impl::takeHandle() {
  if (idleHandles.empty()) return curl_easy_init();
  CURL* easy = idleHandles.back();
  idleHandles.pop_back();
  return easy;
}

// Frees the hop's header list and form, then keeps the handle while fewer than kKeptHandles are
// idle, else cleans it up.
void HttpClient::Impl::release(Transfer& transfer) {
  CURL* easy = transfer.releaseHop();
  if (!easy) return;
  if (idleHandles.size() >= kKeptHandles) return curl_easy_cleanup(easy);
  // A reset forgets the cookie-file list without freeing it; the cookies
  // themselves belong to the share handle, still set here, and stay.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(easy);  // every option goes; connections and caches stay with the multi and share handles
  idleHandles.push_back(easy);
}

// Built once, from the first handle's built-in CA defaults and the ATELIER_CA_BUNDLE variable. The
// reference stays valid because authorities is never reset, and /tmp serves when no temp directory
// is found.
const AuthorityBundle& HttpClient::Impl::trustedAuthorities(CURL* easy) {
  if (!authorities) {
    const char* extra = std::getenv("ATELIER_CA_BUNDLE");
    char* systemFile = nullptr;
    char* systemFolder = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemFile);
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &systemFolder);
    std::error_code error;
    auto scratch = std::filesystem::temp_directory_path(error);
    authorities = AuthorityBundle::make(extra ? extra : "", systemFile ? systemFile : "",
                                        systemFolder ? systemFolder : "", error ? "/tmp" : scratch);
  }
  return *authorities;
}

// Sets up one hop. Every option is set again because a reused handle was reset. Callbacks reach
// the Transfer through the user-data pointers, and finish() through CURLINFO_PRIVATE.
void HttpClient::Impl::launch(Transfer& transfer) {
  CURL* easy = takeHandle();
  const auto& request = transfer.request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Limits the URL set here; redirect targets are checked for http or https in finish().
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine, read from the jar at start
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed in finish(), as a browser does
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // bodies arrive decoded
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An idle limit, not a deadline: a long transfer that keeps moving finishes.
  long idle = std::max(1L, request.idleTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  // libcurl's own method options: a custom method would survive the switch to GET on redirects.
  if (request.upload || request.form) {
    setBody(transfer, easy);
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // POSTFIELDS points into request.body without copying, which works because the body lives in
    // the Transfer for the whole hop; a POST without a body sends size 0.
    if (request.body || request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }
  }
  const auto& trusted = trustedAuthorities(easy);
  if (!trusted.file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trusted.file.c_str());
  // Set on every hop, to null without a folder, so a reset handle's built-in folder is not used
  // beside the combined file.
  curl_easy_setopt(easy, CURLOPT_CAPATH, trusted.folder.empty() ? nullptr : trusted.folder.c_str());
  if (!transfer.pageCookies.empty()) {
    // One Cookie field: libcurl puts the engine's cookies first and appends this text.
    std::set<std::string> taken;
    if (auto url = URL::parse(request.url)) {
      for (const auto& line : engineLines(easy)) {
        if (auto cookie = JarCookie::parse(line); cookie && cookie->sentTo(*url, std::time(nullptr))) taken.insert(cookie->name);
      }
    }
    if (auto merged = mergedCookieValue(transfer.pageCookies, taken); !merged.empty()) {
      curl_easy_setopt(easy, CURLOPT_COOKIE, merged.c_str());
    }
  }
  for (const auto& [name, value] : request.headers) {
    // An empty value is written "Name;", libcurl's form for sending a field empty, since "Name:"
    // would remove the field.
    auto line = name + (value.empty() ? ";" : ": " + value);
    transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
  }
  // Bodies go out at once, as browsers send them, without waiting for "100 Continue".
  if (!request.body) transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
  // Only transfers with a sink get the larger receive buffer.
  if (request.bodySink) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kFileBufferSize);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
  transfer.easy = easy;
  curl_multi_add_handle(multi, easy);
}

// Sends a body from a file: either as a multipart form with its fields and one file part streamed
// through onRead and onSeek, or as the raw body. Methods other than POST (or PUT for raw uploads)
// override libcurl's through CUSTOMREQUEST.
void HttpClient::Impl::setBody(Transfer& transfer, CURL* easy) {
  const auto& request = transfer.request;
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kFileBufferSize);
  if (request.form) {
    transfer.mime = curl_mime_init(easy);
    for (const auto& [name, value] : request.form->fields) {
      curl_mimepart* part = curl_mime_addpart(transfer.mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    curl_mimepart* file = curl_mime_addpart(transfer.mime);
    curl_mime_name(file, request.form->fileField.c_str());
    curl_mime_filename(file, request.form->fileName.c_str());
    curl_mime_type(file, request.form->mimeType.c_str());
    // The part declares the file's size up front, and the callbacks get the Transfer as their user
    // data.
    curl_mime_data_cb(file, request.form->file->size(), onRead, onSeek, nullptr, &transfer);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.mime);
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return;
  }
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
  auto size = static_cast<curl_off_t>(request.upload->size());
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
    if (request.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Ends a hop that libcurl reported done or cancel() stopped. The jar is saved first. A followable
// redirect then relaunches the same Transfer; otherwise the Transfer leaves running and its
// outcome goes to the completion.
void HttpClient::Impl::finish(CURL* easy, CURLcode result) {
  Transfer* raw = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  curl_multi_remove_handle(multi, easy);
  // The jar is written only when an answer brought cookies.
  bool setsCookies = std::any_of(raw->response.headers.begin(), raw->response.headers.end(),
                                 [](const auto& header) { return sameName(header.first, "Set-Cookie"); });
  if (setsCookies) writeCookieJar(easy);

  if (!raw->cancelled && result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    auto target = location ? URL::parse(location) : std::nullopt;
    // A redirect that cannot be followed ends here: a bad or non-http(s) Location returns the 3xx
    // answer, and the 21st redirect becomes outcomeOf's error.
    if (isRedirectStatus(status) && target && (target->scheme == "http" || target->scheme == "https") &&
        raw->redirects < kMaxRedirects) {
      std::string next = location;  // owned by the handle released below
      ++raw->redirects;
      // followRedirect rewrites the request for the next hop; when it returns true the page's own
      // cookies are no longer sent.
      if (followRedirect(raw->request, status, next)) raw->pageCookies.clear();
      release(*raw);
      // Cleared so the next hop's headers and body start empty.
      raw->response = {};
      return launch(*raw);
    }
  }
  // Must come before release(), since outcomeOf reads the hop's handle.
  auto outcome = outcomeOf(*raw, result);
  // extract takes the Transfer out of the map, so it dies when this call returns.
  auto transfer = std::move(running.extract(raw->id).mapped());
  release(*transfer);
  if (outcome) {
    // Final progress steps are posted only for a successful outcome.
    if (auto step = transfer->sent.finalStep(); step && transfer->uploadProgress) postProgress(transfer->uploadProgress, *step);
    if (auto step = transfer->received.finalStep(); step && transfer->progress) postProgress(transfer->progress, *step);
  }
  if (!transfer->completion) return;
  // Called on the worker thread itself when the request asks for it, otherwise posted to the main
  // queue.
  if (transfer->request.completesOnClientThread) return transfer->completion(std::move(outcome));
  MainQueue::post([completion = std::move(transfer->completion), outcome = std::move(outcome)]() mutable {
    completion(std::move(outcome));
  });
}

// Checks cancellation, then the sink, then libcurl's code. Content-Type keeps only the media type,
// so "text/html; charset=utf-8" gives "text/html".
HttpResult<HttpClientResponse> HttpClient::Impl::outcomeOf(Transfer& transfer, CURLcode result) {
  if (transfer.cancelled) return std::unexpected(HttpError{HttpError::Kind::cancelled, "cancelled"});
  if (transfer.sinkFailed) return std::unexpected(HttpError{HttpError::Kind::sinkFailed, "body sink failed"});
  if (result != CURLE_OK) return std::unexpected(HttpError{HttpError::Kind::transport, curl_easy_strerror(result)});
  auto& response = transfer.response;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
  if (isRedirectStatus(response.statusCode) && transfer.redirects == kMaxRedirects) {
    return std::unexpected(HttpError{HttpError::Kind::transport, "too many redirects"});
  }
  char* effective = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : transfer.request.url;
  char* type = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_TYPE, &type);
  std::string mime = type ? type : "";
  response.mimeType = mime.substr(0, mime.find(';'));
  while (!response.mimeType.empty() && response.mimeType.back() == ' ') response.mimeType.pop_back();
  return std::move(response);
}

void HttpClient::Impl::writeCookieJar(CURL* easy) {
  if (!cookieJar || !jarLoaded) return;
  // Named only for this write: libcurl would otherwise write the jar at every cleanup.
  curl_easy_setopt(easy, CURLOPT_COOKIEJAR, cookieJar->c_str());
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "FLUSH");
  curl_easy_setopt(easy, CURLOPT_COOKIEJAR, nullptr);
}

// Uses a temporary handle on the share. It lists every cookie, and only when one matches the host
// (and the name, when given) does it clear them all, add back the rest line by line and save the
// jar.
void HttpClient::Impl::removeCookies(const std::string& host, const std::optional<std::string>& name) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  auto lines = engineLines(easy);
  auto removed = [&](const std::string& line) {
    auto cookie = JarCookie::parse(line);
    return cookie && cookie->belongsTo(host) && (!name || cookie->name == *name);
  };
  if (std::any_of(lines.begin(), lines.end(), removed)) {
    // The engine has no removal by host: every other cookie is put back.
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    for (const auto& line : lines) {
      if (!removed(line)) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
    writeCookieJar(easy);
  }
  curl_easy_cleanup(easy);
}

// Each round runs the queued jobs, advances the transfers, finishes the done ones, then waits up
// to one second for sockets or a wake-up.
void HttpClient::Impl::loop() {
  while (!stopping) {
    std::vector<std::move_only_function<void()>> jobs;
    {
      std::lock_guard lock(mutex);
      jobs.swap(work);
    }
    for (auto& job : jobs) job();
    int active = 0;
    curl_multi_perform(multi, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      // finish() may add a new hop's handle; it first runs at the next curl_multi_perform.
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // On stop, running transfers are dropped without completions, and every easy handle is cleaned
  // up.
  for (auto& [id, transfer] : running) {
    curl_multi_remove_handle(multi, transfer->easy);
    curl_easy_cleanup(transfer->releaseHop());
  }
  running.clear();
  for (CURL* easy : idleHandles) curl_easy_cleanup(easy);
  idleHandles.clear();
}

}  // namespace atelier
