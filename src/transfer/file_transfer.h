#pragma once

#include "bridge/errors.h"
#include "core/work_pool.h"
#include "http/http_client.h"
#include "http/upload_source.h"
#include "storage/zip_extractor.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace atelier {

// Every file transfer outside the page: downloads (streamed to a private
// temporary file, moved into place only when complete), downloads of ZIP
// archives unpacked into a folder, multipart and raw uploads streamed from
// disk, and cancelling by URL. Results are an optional GeneralError, absent
// on success: 305 for an answer outside 200–299, 301 when cancelled, 110
// for local file failures, 300 for any other failure.
//
// Public calls are safe from any thread. Every progress callback and every
// completion runs on the main queue; progress comes at most every 100 ms
// per transfer, and always its last step. Unpacking runs one archive at a
// time, in the order asked, on the transfer queue. Made with make_shared.
class FileTransfer : public std::enable_shared_from_this<FileTransfer> {
 public:
  using Completion = std::function<void(std::optional<GeneralError>)>;
  // Fraction done, 0…1.
  using FractionProgress = std::function<void(double fraction)>;
  // Bytes sent so far and the total.
  using CountProgress = std::function<void(int64_t completed, int64_t total)>;
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;
  // Upload parameters, in the page's order.
  using Parameters = std::vector<std::pair<std::string, std::string>>;

  struct Options {
    std::string userAgent;
    // Private folder for downloads in progress and unpacked archives.
    std::filesystem::path temporaryDirectory;
    // A transfer fails after this long without a byte moved; it has no
    // deadline as a whole.
    long idleTimeoutSeconds = 120;
    std::string queueLabel = "fileTransferQueue";
    // The application's: its user agent, its private temporary folder, 120 s.
    static Options application();
  };

  // The transfer a download started; cancel() stops it (completion 301).
  class Handle {
   public:
    Handle() = default;
    void cancel() const;

   private:
    friend class FileTransfer;
    Handle(std::weak_ptr<HttpClient> client, uint64_t id) : client_(std::move(client)), id_(id) {}
    std::weak_ptr<HttpClient> client_;
    uint64_t id_ = 0;
  };

  FileTransfer(std::shared_ptr<HttpClient> client, Options options,
               std::shared_ptr<const ZipExtractor> extractor = std::make_shared<ZipExtractor>());
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // GET (POST when a body is given) of url into destination: missing folders
  // are made, an existing file is replaced only once the whole body is here.
  // A destination that cannot take the file (a folder, a full disk) answers
  // 110 and keeps what was there.
  Handle downloadFile(const std::string& url, const std::filesystem::path& destination, HeaderFields headers = {},
                      std::optional<std::string> body = std::nullopt, FractionProgress progress = {},
                      Completion completion = {});
  // A URL whose path ends in ".zip" (exactly) is downloaded, unpacked and
  // put at destination as a folder holding the archive's top-level items,
  // replacing what was there only when all went well; progress is half the
  // fraction of entries unpacked (0…0.5). Any other URL is a plain
  // downloadFile without progress.
  void downloadAndUnpackFile(const std::string& url, const std::filesystem::path& destination,
                             HeaderFields headers = {}, FractionProgress progress = {}, Completion completion = {});
  // Unpacks on the transfer queue, with the fraction of entries done; a
  // damaged or hostile archive answers 110 and leaves no folder it made.
  void unzipFile(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 FractionProgress progress = {}, Completion completion = {});
  // Multipart POST: one field per parameter, then the file as "file" with
  // its name and MIME type. `opened` is the file when the caller opened it.
  void uploadFile(const std::string& url, const std::filesystem::path& file, const Parameters& parameters,
                  CountProgress progress = {}, Completion completion = {},
                  std::shared_ptr<UploadSource> opened = nullptr);
  // PUT of the file's bytes; "checksum" becomes Content-MD5 and "uploadSize"
  // Content-Length (it must be the file's size).
  void uploadData(const std::filesystem::path& file, const std::string& url, const Parameters& parameters,
                  CountProgress progress = {}, Completion completion = {},
                  std::shared_ptr<UploadSource> opened = nullptr);
  // Cancels every running transfer started with exactly this URL text and
  // calls completion once for each (never when none matches), before the
  // transfer's own completion reports 301.
  void cancelTransfer(const std::string& url, Completion completion);

 private:
  using Outcome = HttpResult<HttpClientResponse>;
  // Transfers still running, by id, with the URL text each was started with.
  struct Registry {
    std::mutex mutex;
    std::map<uint64_t, std::string> urls;
  };

  uint64_t start(HttpClientRequest request, std::function<void(Outcome)> finished, HttpClient::Progress progress,
                 HttpClient::Progress uploadProgress);
  void upload(HttpClientRequest request, CountProgress progress, Completion completion);
  // Puts the unpacked items at destination (on the transfer queue).
  void handleUnzippedFiles(const std::filesystem::path& destination, const std::filesystem::path& unzipLocation,
                           Completion completion);
  HttpClientRequest baseRequest(const std::string& url, HeaderFields headers) const;

  std::shared_ptr<HttpClient> client_;
  Options options_;
  std::shared_ptr<const ZipExtractor> extractor_;
  SerialQueue workQueue_;
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// The result of a transfer as its error (nothing on success).
std::optional<GeneralError> transferError(const HttpResult<HttpClientResponse>& outcome);

}  // namespace atelier
