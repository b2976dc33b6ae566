#pragma once

#include "bridge/errors.h"
#include "bridge/payload.h"
#include "images/image_context.h"
#include "images/image_library.h"
#include "images/picture_check.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atelier {

// What the store needs of a picture to keep a copy of it.
struct RetainableImage {
  using CopyCompletion = std::function<void(bool copied)>;
  std::string identifier;
  // Writes the picture's bytes to `destination` (a new file) and answers once, on any thread.
  std::function<void(const std::filesystem::path& destination, CopyCompletion completion)> copyTo;
};

// A file the store took in under a fresh identifier.
struct RetainedCopy {
  std::string identifier;
  std::filesystem::path url;
};

struct RetainedImageInfo {
  std::string id;
  bool exists = false;
};
// [{"id":…,"exists":…}, …] with the keys in that order.
PayloadResult toPayload(const std::vector<RetainedImageInfo>& infos);

// Private copies of the pictures the page uses, one folder per context
// (a name the page chooses) below the store's root, each copy named by the
// hashed key of the picture's identifier. The same picture in two contexts
// is one file with two names (a hard link). All state is on disk. A copy
// appears under its final name only once it is complete: it is written
// under a hidden name in the same folder and then renamed, and every lookup
// and listing leaves hidden names out.
//
// Context names the page sends are used as one folder name; "", ".", ".."
// and names with "/" or NUL are refused (retaining and importing fail with
// 231; release and info touch nothing).
//
// Every call runs on its caller's thread, any thread, without locks; two
// calls on one context at the same time are not coordinated.
class RetainedImageSource : public RetainedImageLookup {
 public:
  using Completion = std::function<void(std::expected<void, GeneralError>)>;
  using Progress = std::function<void(int64_t position, int64_t total)>;
  using ImportCompletion = std::function<void(std::expected<RetainedCopy, GeneralError>)>;
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;
  // Fetches url into destination (moved there only when complete) and
  // answers once, on any thread, with the transfer's error or nothing.
  using Downloader = std::function<void(const std::string& url, const std::filesystem::path& destination,
                                        const HeaderFields& headers,
                                        std::function<void(std::optional<GeneralError>)> completion)>;

  // Whether a file the store is about to keep is a picture.
  using PictureCheck = std::function<bool(const std::filesystem::path& file)>;

  // Without a context the store answers with files only (retainedImage gives
  // nothing). Every copy, import and download must pass isPicture before it
  // is kept; an empty check keeps any file.
  explicit RetainedImageSource(std::filesystem::path baseURL, std::shared_ptr<const ImageContext> context = nullptr,
                               PictureCheck isPicture = opensAsPicture)
      : baseURL_(std::move(baseURL)), context_(std::move(context)), isPicture_(std::move(isPicture)) {}
  const std::filesystem::path& baseURL() const { return baseURL_; }

  static bool isUsableContextName(std::string_view context);

  // A copy of the identifier in any context: the hashed-key name is tested
  // in each context folder, so the cost grows with the contexts, not the copies.
  std::optional<std::filesystem::path> imageURL(std::string_view identifier) const;
  // The context's folder, created on demand (a creation error shows in the
  // next file operation); a refused name gives 231.
  std::expected<std::filesystem::path, GeneralError> contextDirectory(std::string_view context) const;
  // The store's entries that are not hidden; empty when it cannot be listed.
  std::vector<std::string> contextNames() const;

  // Keeps a copy of the picture in the context: nothing to do when it is
  // there, a hard link when another context has it, else the picture's own
  // copy, kept only when it opens as a picture (231 otherwise). Completes at
  // once in the first two cases, else where the copy answers (the header is
  // read there).
  void retain(const RetainableImage& image, std::string_view context, Completion completion) const;
  // Makes the context hold exactly these pictures: retains them a few at a
  // time, in list order (each one finishing starts the next, so memory stays
  // flat for any length), reports progress(position, count) as each
  // finishes, failures too, and launches no more after a failure it has
  // seen; then, when all succeeded, removes the entries it listed before
  // that are none of them. Hidden entries are never touched. Completes on
  // the thread of the last retain to finish (or the caller's); never waits
  // itself, and launches from the main queue are moved to the pool.
  void setRetainedImages(std::vector<RetainableImage> images, std::string_view context, Progress progress,
                         Completion completion) const;
  // Removes the context's copy; never fails (problems are logged), other contexts keep theirs.
  void releaseImage(std::string_view identifier, std::string_view context) const;
  // Whether the context holds a copy; creates nothing.
  RetainedImageInfo info(std::string_view identifier, std::string_view context) const;

  // Copies a local file into the context under a fresh identifier, when it
  // opens as a picture (231 otherwise); completes before it returns.
  void importImage(const std::filesystem::path& file, std::string_view context, ImportCompletion completion) const;
  // Takes files that are the caller's to give away (an unpacked archive's)
  // into the context under fresh identifiers: each must open as a picture
  // (231 otherwise), then is renamed into place, or copied when the store
  // is on another file system. The file system is flushed once for all of
  // them before this returns. One answer per file, in order; calling thread.
  std::vector<std::expected<RetainedCopy, GeneralError>> adoptImages(const std::vector<std::filesystem::path>& files,
                                                                     std::string_view context) const;
  // Downloads a picture into the context under a fresh identifier; completes
  // on the pool, with the download's error unchanged, or 231 when the bytes
  // do not open as a picture.
  void importImage(const std::string& url, const HeaderFields& headers, std::string_view context,
                   const Downloader& download, ImportCompletion completion) const;

  // The library's pictures.
  std::shared_ptr<Image> retainedImage(const std::string& identifier) override;
  std::shared_ptr<Image> retainedImage(const RetainedCopy& copy) const;
  void retain(std::shared_ptr<Image> image, std::string_view context, Completion completion) const;
  void setRetainedImages(const std::vector<std::shared_ptr<Image>>& images, std::string_view context,
                         Progress progress, Completion completion) const;

 private:
  // contextDirectory, with a log line when the name is refused.
  std::expected<std::filesystem::path, GeneralError> usableContextDirectory(const char* function,
                                                                           std::string_view context) const;
  // A fresh identifier and its file in the context (not created yet).
  std::expected<RetainedCopy, GeneralError> freshCopy(const char* function, std::string_view context) const;
  // A hidden name in the folder for a copy in progress.
  static std::filesystem::path temporaryIn(const std::filesystem::path& directory);
  // Puts a finished copy under its final name when it is a picture; else
  // (or when that fails) removes it and answers 231. `what` names it in the log.
  std::expected<void, GeneralError> takeIn(const char* function, const std::filesystem::path& temporary,
                                           const std::filesystem::path& destination, std::string_view what) const;

  std::filesystem::path baseURL_;
  std::shared_ptr<const ImageContext> context_;
  PictureCheck isPicture_;
};

}  // namespace atelier
