#pragma once

#include "core/file_descriptor.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace atelier {

// The file a download is written to until it is complete: private (0600) in
// the temporary folder, removed unless it was moved into place. write() runs
// on the HTTP client's thread, everything else after the transfer ended.
class TemporaryDownload {
 public:
  static std::expected<std::shared_ptr<TemporaryDownload>, std::string> create(const std::filesystem::path& folder);
  ~TemporaryDownload();
  TemporaryDownload(const TemporaryDownload&) = delete;
  TemporaryDownload& operator=(const TemporaryDownload&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Appends the bytes. Every few megabytes written, the disk is asked to
  // start on them and older ones are waited for, so the final flush has
  // little left and dirty pages stay bounded. False when the bytes cannot
  // be written.
  bool write(std::string_view bytes);
  // Flushes the file and puts it at destination, making missing folders and
  // replacing a file there; on failure what was at destination stays. The
  // temporary file is gone afterwards either way.
  std::expected<void, std::string> moveTo(const std::filesystem::path& destination);
  // Removes the file now, not when the last holder lets go (that can be the
  // HTTP client's thread, later): an answer given afterwards means nothing
  // is left.
  void discard();

 private:
  TemporaryDownload(FileDescriptor file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  std::expected<void, std::string> place(const std::filesystem::path& destination);
  bool writeBehind();
  FileDescriptor file_;  // none once it was handed on to be put in place
  std::filesystem::path path_;
  bool gone_ = false;
  int64_t written_ = 0;
  int64_t handedToDisk_ = 0;   // bytes whose write-back was started
  bool writeBehindWorks_ = true;  // false where the file system refuses it
};

}  // namespace atelier
