/*
 * Adapts FileTransfer to the UpdateDownloader interface. downloadFile passes every argument
 * through to the transfer engine and wraps the handle it returns in a cancel closure.
 */
#pragma once

#include "transfer/file_transfer.h"
#include "updates/update_downloader.h"

#include <memory>

namespace atelier {

// The update manager's downloads go through the transfer engine. Any thread.
class FileTransferDownloader : public UpdateDownloader {
 public:
  explicit FileTransferDownloader(std::shared_ptr<FileTransfer> transfer) : transfer_(std::move(transfer)) {}
  Cancel downloadFile(const std::string& url, const std::filesystem::path& destination, HeaderFields headers,
                      std::optional<std::string> body, Progress progress, Completion completion) override {
    auto handle = transfer_->downloadFile(url, destination, std::move(headers), std::move(body), std::move(progress),
                                          std::move(completion));
    // The closure holds its own copy of the handle, so it can be called after downloadFile
    // returns; each call forwards to handle.cancel().
    return [handle] { handle.cancel(); };
  }

 private:
  std::shared_ptr<FileTransfer> transfer_;
};

}  // namespace atelier
