#pragma once

#include "images/file_system_environment.h"
#include "images/image.h"

#include <mutex>

namespace atelier {

// A picture file in one of the user's folders. Its identifier carries the
// file's size and modification time, so a changed file gets a new one.
// Like every picture, its properties may be read from any thread; the
// identifier is worked out once.
class FileSystemImage : public Image {
 public:
  // location: the file, when the caller already resolved it.
  FileSystemImage(std::shared_ptr<const FileSystemEnvironment> environment, std::string bookmarkName,
                  std::string relativePath, std::optional<std::filesystem::path> location = std::nullopt);

  std::string identifier() const override;
  std::optional<std::filesystem::path> url() const override { return location_; }

  const std::string& bookmarkName() const { return bookmarkName_; }
  const std::string& relativePath() const { return relativePath_; }

 private:
  std::shared_ptr<const FileSystemEnvironment> environment_;
  std::string bookmarkName_;
  std::string relativePath_;
  std::optional<std::filesystem::path> location_;
  mutable std::once_flag identifierOnce_;
  mutable std::string identifier_;
};

}  // namespace atelier
