#pragma once

#include "http/http_client.h"
#include "updates/update_downloader.h"

#include <memory>

namespace atelier {

// Downloads through the shared HTTP client, the body held in memory and
// written atomically to the destination once complete. Any thread.
class HttpClientDownloader : public UpdateDownloader {
 public:
  explicit HttpClientDownloader(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}
  Cancel downloadFile(const std::string& url, const std::filesystem::path& destination, HeaderFields headers,
                      std::optional<std::string> body, Progress progress, Completion completion) override;

 private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace atelier
