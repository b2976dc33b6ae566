/*
 * Runs downloads, archive unpacking and uploads over an HttpClient, and reports each result as an
 * optional GeneralError. Every transfer goes through start(), which records its id and URL text in
 * a shared registry until the client's completion removes it; cancelTransfer() searches that
 * registry. Downloads stream into a temporary file that is moved into place on a work pool.
 * Archive handling chains downloadFile, unzipFile and handleUnzippedFiles, and the last two run on
 * the serial workQueue_. answer() posts results to the main queue.
 */
#include "transfer/file_transfer.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/hashing.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/text_helpers.h"
#include "http/progress_throttle.h"
#include "http/url.h"
#include "transfer/folder_replacement.h"
#include "transfer/temporary_download.h"

#include <fcntl.h>

#include <cmath>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "File Transfer/FileTransfer";
constexpr const char* kDownload = "downloadFile(at:to:httpHeaderFields:httpBody:progress:completion:)";
constexpr const char* kUnzip = "unzipFile(at:to:progress:completion:)";
constexpr const char* kHandleUnzipped = "handleUnzippedFiles(destination:unzipLocation:completion:)";
constexpr const char* kUploadData = "uploadData(from:to:parameters:progress:completion:)";

// An empty completion is skipped; otherwise the error is copied into a task on the main queue.
void answer(const FileTransfer::Completion& completion, std::optional<GeneralError> error) {
  if (completion) MainQueue::post([completion, error] { completion(error); });
}

// A fraction from a count, 0 while the total is unknown.
double fractionOf(int64_t done, int64_t total) {
  // A total of 0 or less gives 0. Otherwise the ratio is clamped: done 50 of 200 gives 0.25, and
  // 300 of 200 gives 1.
  return total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
}

// Maps a fraction of 0…1 onto 0…0.5, so an unzip fraction of 0.8 reports 0.4. An empty callback
// stays empty.
FileTransfer::FractionProgress halved(FileTransfer::FractionProgress progress) {
  if (!progress) return {};
  return [progress = std::move(progress)](double fraction) { progress(fraction / 2); };
}

// Only the decoded URL path is checked, and the extension must be exactly ".zip", so ".ZIP" is a
// plain download.
bool isZipURL(const std::string& text) {
  auto url = URL::parse(text);
  auto path = url ? url->decodedPath() : std::nullopt;
  return path && fs::path(*path).extension() == ".zip";
}

// The first parameter with this name wins, and any later duplicates are ignored.
std::optional<std::string> parameter(const FileTransfer::Parameters& parameters, const std::string& name) {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A source the caller has already opened is used as is. Otherwise the file is opened read-only,
// with O_CLOEXEC so child processes don't inherit the descriptor, and O_NOCTTY so it never becomes
// a controlling terminal.
HttpResult<std::shared_ptr<UploadSource>> openForUpload(const fs::path& file, std::shared_ptr<UploadSource> opened) {
  if (opened) return opened;
  return UploadSource::fromDescriptor(FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)));
}

}  // namespace

std::optional<GeneralError> transferError(const HttpResult<HttpClientResponse>& outcome) {
  if (!outcome) {
    switch (outcome.error().kind) {
      // With the header's numbering: cancelled gives 301, a failing body sink gives 110 (for
      // example a full disk), and any other transport failure gives 300.
      case HttpError::Kind::cancelled: return GeneralError::httpCancelled;
      case HttpError::Kind::sinkFailed: return GeneralError::io;
      default: return GeneralError::httpConnectionFailure;
    }
  }
  // A response that did arrive still fails with 305 when its status is outside 200–299.
  if (outcome->statusCode < 200 || outcome->statusCode > 299) return GeneralError::httpStatusError;
  return std::nullopt;
}

FileTransfer::Options FileTransfer::Options::application() {
  return {AppInfo::userAgent(), AppPaths::temporaryDirectory(), 120, AppInfo::queueLabel(".fileTransferQueue")};
}

// A default-constructed Handle, or one whose client is gone, does nothing.
void FileTransfer::Handle::cancel() const {
  if (auto client = client_.lock()) client->cancel(id_);
}

FileTransfer::FileTransfer(std::shared_ptr<HttpClient> client, Options options,
                           std::shared_ptr<const ZipExtractor> extractor)
    : client_(std::move(client)),
      options_(std::move(options)),
      extractor_(std::move(extractor)),
      workQueue_(options_.queueLabel) {}

FileTransfer::~FileTransfer() = default;

HttpClientRequest FileTransfer::baseRequest(const std::string& url, HeaderFields headers) const {
  HttpClientRequest request;
  request.url = url;
  request.headers = std::move(headers);
  // The User-Agent goes after the caller's headers, and only when one is configured.
  if (!options_.userAgent.empty()) request.headers.emplace_back("User-Agent", options_.userAgent);
  request.idleTimeoutSeconds = options_.idleTimeoutSeconds;
  return request;
}

uint64_t FileTransfer::start(HttpClientRequest request, std::function<void(Outcome)> finished,
                             HttpClient::Progress progress, HttpClient::Progress uploadProgress) {
  auto url = request.url;
  // The completion may be created before perform() returns the id. It therefore reads the id later
  // through this shared slot.
  auto slot = std::make_shared<uint64_t>(0);
  // Registered before the completion can look for it: it waits for the lock.
  std::lock_guard lock(registry_->mutex);
  // The lock stays held through perform() and the emplace below. A completion on another thread
  // blocks at its own lock until the entry exists, so the entry can't be erased before it is
  // added.
  auto id = client_->perform(
      std::move(request),
      [registry = registry_, slot, finished = std::move(finished)](Outcome outcome) {
        {
          std::lock_guard done(registry->mutex);
          registry->urls.erase(*slot);
        }
        // The registry lock is released before the caller's callback runs, so the callback may
        // start or cancel transfers.
        finished(std::move(outcome));
      },
      std::move(progress), std::move(uploadProgress));
  *slot = id;
  registry_->urls.emplace(id, url);
  return id;
}

FileTransfer::Handle FileTransfer::downloadFile(const std::string& url, const fs::path& destination,
                                                HeaderFields headers, std::optional<std::string> body,
                                                FractionProgress progress, Completion completion) {
  // The temporary file comes first. If it can't be made, the call answers 110 and returns an empty
  // Handle that cancels nothing.
  auto target = TemporaryDownload::create(options_.temporaryDirectory);
  if (!target) {
    logError(kSource, kDownload, "Download error: " + target.error());
    answer(completion, GeneralError::io);
    return {};
  }
  auto request = baseRequest(url, std::move(headers));
  if (body) {
    request.method = "POST";
    request.body = std::move(body);
  }
  // Every received chunk goes into the temporary file, never into destination. A failed write
  // shows up as the sinkFailed error, which means 110.
  request.bodySink = [file = *target](std::string_view bytes) { return file->write(bytes); };
  HttpClient::Progress received;
  if (progress) {
    received = [progress = std::move(progress)](int64_t done, int64_t total) {
      // Progress is reported only while the server gives a total; a body without a length reports
      // none.
      if (total > 0) progress(fractionOf(done, total));
    };
  }
  auto finished = [file = *target, destination, completion = std::move(completion)](Outcome outcome) {
    if (auto error = transferError(outcome)) {
      logError(kSource, kDownload,
               "Download error: " + (outcome ? "status code " + std::to_string(outcome->statusCode) : outcome.error().detail));
      // Dropping the partial file leaves whatever was at destination untouched.
      file->discard();
      if (completion) completion(error);
      return;
    }
    // Flushing and moving a large file is no work for the main thread.
    WorkPool::post([file, destination, completion] {
      auto moved = file->moveTo(destination);
      if (!moved) logError(kSource, kDownload, "Download error: " + moved.error());
      // The completion receives nothing on success and 110 when the move fails.
      answer(completion, moved ? std::nullopt : std::optional(GeneralError::io));
    });
  };
  auto id = start(std::move(request), std::move(finished), std::move(received), {});
  return Handle(client_, id);
}

void FileTransfer::downloadAndUnpackFile(const std::string& url, const fs::path& destination, HeaderFields headers,
                                         FractionProgress progress, Completion completion) {
  // Pages scale these values: a plain download reports none, an archive
  // only half of its unpacking (0…0.5), whatever the transfer reports.
  if (!isZipURL(url)) {
    downloadFile(url, destination, std::move(headers), std::nullopt, {}, std::move(completion));
    return;
  }
  // The archive waits in the temporary folder: the destination changes only
  // once everything is unpacked.
  auto archive = options_.temporaryDirectory / (uuidString() + ".zip");
  // self keeps the object alive across the three asynchronous steps. The archive download itself
  // reports no progress, so halved() applies only to unpacking.
  auto unpack = [self = shared_from_this(), archive, destination, progress, completion](std::optional<GeneralError> error) {
    if (error) {
      if (completion) completion(error);
      return;
    }
    // Each unpack goes into its own UUID folder, separate from the archive.
    auto unzipLocation = self->options_.temporaryDirectory / uuidString();
    self->unzipFile(archive, unzipLocation, halved(progress),
              [self, archive, destination, unzipLocation, completion](std::optional<GeneralError> unzipped) {
                std::error_code ec;
                // The archive is deleted whether or not the unpack succeeded; errors from the
                // removal are ignored.
                fs::remove(archive, ec);
                if (unzipped) {
                  if (completion) completion(unzipped);
                  return;
                }
                self->handleUnzippedFiles(destination, unzipLocation, completion);
              });
  };
  downloadFile(url, archive, std::move(headers), std::nullopt, {}, std::move(unpack));
}

void FileTransfer::unzipFile(const fs::path& archive, const fs::path& destination, FractionProgress progress,
                             Completion completion) {
  // workQueue_ is serial, so archives unpack one at a time in the order requested. The values are
  // captured by copy because the task runs later.
  workQueue_.async([extractor = extractor_, archive, destination, progress, completion] {
    ProgressThrottle throttle;
    ZipExtractor::Progress entries;
    if (progress) {
      // Capturing throttle by reference is valid because the extractor runs synchronously inside
      // this task.
      entries = [&throttle, progress](double fraction) {
        constexpr int64_t kSteps = 1'000'000;
        // The fraction becomes an integer step: 0.25 is step 250,000 of 1,000,000. The throttle
        // decides which steps get posted to the main queue.
        ProgressThrottle::Step step{std::llround(fraction * kSteps), kSteps};
        if (throttle.offer(ProgressThrottle::Clock::now(), step)) MainQueue::post([progress, fraction] { progress(fraction); });
      };
    }
    auto result = extractor->unzipFile(archive, destination, entries);
    if (!result) {
      logError(kSource, kUnzip, "Error during unzipping: " + result.error());
      answer(completion, GeneralError::io);
      return;
    }
    // A last step the throttle held back is posted before the completion, so the final fraction
    // always arrives. A failed unpack posts no final step.
    if (auto last = throttle.finalStep(); last && progress) {
      MainQueue::post([progress, last] { progress(fractionOf(last->done, last->total)); });
    }
    answer(completion, std::nullopt);
  });
}

void FileTransfer::handleUnzippedFiles(const fs::path& destination, const fs::path& unzipLocation,
                                       Completion completion) {
  workQueue_.async([destination, unzipLocation, completion] {
    // The unpacked folder replaces destination, and any error from the move is logged and answered
    // as 110.
    auto placed = replaceWithFolder(unzipLocation, destination);
    if (!placed) logError(kSource, kHandleUnzipped, "Error moving unzipped files: " + placed.error());
    answer(completion, placed ? std::nullopt : std::optional(GeneralError::io));
  });
}

void FileTransfer::upload(HttpClientRequest request, CountProgress progress, Completion completion) {
  HttpClient::Progress sent;
  // The count callback is wrapped for upload progress only; download progress is left empty.
  if (progress) sent = [progress = std::move(progress)](int64_t done, int64_t total) { progress(done, total); };
  start(
      std::move(request),
      [completion = std::move(completion)](Outcome outcome) {
        // An empty completion is skipped; otherwise the outcome is turned into its error or
        // nothing.
        if (completion) completion(transferError(outcome));
      },
      {}, std::move(sent));
}

void FileTransfer::uploadFile(const std::string& url, const fs::path& file, const Parameters& parameters,
                              CountProgress progress, Completion completion, std::shared_ptr<UploadSource> opened) {
  auto source = openForUpload(file, std::move(opened));
  if (!source) {
    logError(kSource, "uploadFile(at:to:parameters:progress:completion:)",
             "Error reading file to upload: " + file.string() + ": " + source.error().detail);
    answer(completion, GeneralError::io);
    return;
  }
  auto request = baseRequest(url, {});
  request.method = "POST";
  // The multipart body holds the parameters, then the file under the field "file", with its file
  // name and a MIME type taken from the extension.
  request.form = MultipartForm{parameters, "file", file.filename().string(), mimeTypeForPath(file.string()), *source};
  upload(std::move(request), std::move(progress), std::move(completion));
}

void FileTransfer::uploadData(const fs::path& file, const std::string& url, const Parameters& parameters,
                              CountProgress progress, Completion completion, std::shared_ptr<UploadSource> opened) {
  auto source = openForUpload(file, std::move(opened));
  if (!source) {
    logError(kSource, kUploadData, "Error reading file to upload: " + file.string() + ": " + source.error().detail);
    answer(completion, GeneralError::io);
    return;
  }
  auto request = baseRequest(url, {});
  request.method = "PUT";
  request.upload = *source;
  auto checksum = parameter(parameters, "checksum");
  // The checksum text goes out unchanged as Content-MD5, with no check of its format.
  if (checksum) request.headers.emplace_back("Content-MD5", *checksum);
  if (auto size = parameter(parameters, "uploadSize")) {
    // libcurl sends the file's own size; a different one would break the exchange.
    if (*size != std::to_string((*source)->size())) {
      logError(kSource, kUploadData,
               "Upload size " + logText(*size, 64) + " is not the file's size " + std::to_string((*source)->size()));
      answer(completion, GeneralError::io);
      return;
    }
  }
  if (checksum) {
    // The bytes that went out, against the checksum the server is told.
    auto digest = std::make_shared<Md5Stream>();
    // Bytes at offset 0 restart the digest, so a body sent again from the start is hashed only
    // once.
    request.uploadObserver = [digest](int64_t offset, std::string_view bytes) {
      if (offset == 0) digest->reset();
      digest->update(bytes);
    };
    completion = [digest, expected = *checksum, completion = std::move(completion)](std::optional<GeneralError> error) {
      // A mismatch between the digest and the checksum is only logged; the completion still
      // receives the transfer's own result.
      if (!error && digest->base64() != expected) {
        logWarning(kSource, kUploadData, "The file sent does not match its checksum: " + logText(expected, 64));
      }
      if (completion) completion(error);
    };
  }
  upload(std::move(request), std::move(progress), std::move(completion));
}

void FileTransfer::cancelTransfer(const std::string& url, Completion completion) {
  // Matching ids are collected under the lock and cancelled after it is released. Each transfer's
  // completion takes the same lock.
  std::vector<uint64_t> matching;
  {
    std::lock_guard lock(registry_->mutex);
    for (const auto& [id, started] : registry_->urls) {
      if (started == url) matching.push_back(id);
    }
  }
  for (auto id : matching) {
    // The completion runs only when the client reports that it actually cancelled a transfer.
    client_->cancel(id, [completion](bool cancelled) {
      if (cancelled && completion) completion(std::nullopt);
    });
  }
}

}  // namespace atelier
