/*
 * Adapts HttpClient to UpdateDownloader: one request per call, POST when a body is given, a
 * 120-second idle timeout, transport and status failures mapped to GeneralError, and a 2xx body
 * written atomically. The returned Cancel holds only a weak reference, so it does nothing once the
 * client is gone.
 */
#include "updates/http_client_downloader.h"

#include "core/atomic_file_writer.h"
#include "core/logging.h"

namespace atelier {

UpdateDownloader::Cancel HttpClientDownloader::downloadFile(const std::string& url,
                                                            const std::filesystem::path& destination,
                                                            HeaderFields headers, std::optional<std::string> body,
                                                            Progress progress, Completion completion) {
  HttpClientRequest request;
  request.method = body ? "POST" : "GET";
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.idleTimeoutSeconds = 120;
  HttpClient::Progress counted;
  if (progress) {
    counted = [progress = std::move(progress)](int64_t received, int64_t total) {
      // Fractions are reported only when the total is known; a response without a length gives
      // none.
      if (total > 0) progress(static_cast<double>(received) / static_cast<double>(total));
    };
  }
  auto id = client_->perform(
      std::move(request),
      [destination, completion = std::move(completion)](std::expected<HttpClientResponse, std::string> outcome) {
        std::optional<GeneralError> error;
        if (!outcome) {
          // Only the client's error text "cancelled" becomes httpCancelled; every other transport
          // failure is a connection failure.
          error = outcome.error() == "cancelled" ? GeneralError::httpCancelled : GeneralError::httpConnectionFailure;
        } else if (outcome->statusCode < 200 || outcome->statusCode > 299) {
          error = GeneralError::httpStatusError;
        } else if (auto written = writeFileAtomically(destination, outcome->body); !written) {
          error = GeneralError::io;
        }
        if (error) {
          logError("File Transfer/FileTransfer", "downloadFile(at:to:httpHeaderFields:httpBody:progress:completion:)",
                   "Download error: " + (outcome ? "status " + std::to_string(outcome->statusCode) : outcome.error()));
        }
        // A nullopt error means the body was written to destination.
        if (completion) completion(error);
      },
      std::move(counted));
  return [client = std::weak_ptr(client_), id] {
    if (auto alive = client.lock()) alive->cancel(id);
  };
}

}  // namespace atelier
