/*
 * Keeps copies of pictures in one folder per context under baseURL_, each file named by hashedKey
 * of the picture's identifier, so one picture is found under the same name in every context. A
 * copy is written under a hidden temporary name, checked with isPicture_ when one is set, and then
 * put under its final name without replacing anything. retain hard-links a copy that already
 * exists in another context, and otherwise asks the picture to copy itself. setRetainedImages runs
 * many retains through RetainQueue, then deletes the context's other entries. Imports from a file,
 * an unpacked archive or a download get fresh uuid identifiers.
 */
#include "images/retained_image_source.h"

#include "core/atomic_file_writer.h"
#include "core/file_descriptor.h"
#include "core/hashing.h"
#include "core/logging.h"
#include "core/json_writer.h"
#include "core/main_queue.h"
#include "core/text_helpers.h"
#include "core/work_pool.h"
#include "images/picture_check.h"
#include "images/retained_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// Label under which this store logs; the constants after it name each operation in the log.
constexpr const char* kSource = "Image Library/Sources/Retained/RetainedImageSource";
constexpr const char* kRetain = "retain(image:in:completion:)";
constexpr const char* kSetRetained = "setRetainedImages(_:in:progress:completion:)";
constexpr const char* kRelease = "releaseImage(with:in:)";
constexpr const char* kImageURL = "imageURL(for:)";
constexpr const char* kImportFile = "importImage(fromFile:in:completion:)";
constexpr const char* kImportURL = "importImage(from:headerFields:in:completion:)";
// Copies in progress are hidden, so no lookup or listing sees them.
constexpr std::string_view kTemporaryPrefix = ".retaining-";

// An empty name counts as hidden too.
bool isHidden(std::string_view name) { return name.empty() || name.front() == '.'; }
std::string errnoText(int error) { return std::strerror(error); }
std::string fileURLText(const fs::path& file) { return "file://" + file.string(); }

void logRefusedContext(const char* function, std::string_view context) {
  logWarning(kSource, function, "refused retained image context name: " + logText(context));
}

// Lets DirectoryHandle close its directory when it goes out of scope.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// A context folder, not a link to one elsewhere.
bool isContextFolder(int storeFd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat status {};
  return ::fstatat(storeFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// The names of a folder's entries that are not hidden.
std::expected<std::vector<std::string>, std::error_code> visibleEntries(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (!isHidden(name)) names.push_back(std::move(name));
  }
  if (error) return std::unexpected(error);
  return names;
}

// lstat does not follow links, so a dangling link still counts as existing.
bool entryExists(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Puts a finished copy under its final name, never over another: a copy
// that is already there (another retain of the same picture) counts as done.
std::expected<void, std::error_code> placeCopy(const fs::path& temporary, const fs::path& destination) {
  // commitTemporaryFile takes an open descriptor of the temporary file along with both paths.
  FileDescriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto placed = commitTemporaryFile(std::move(file), temporary, destination, {.replaceExisting = false});
  // Any failure other than file_exists is returned. file_exists means a copy is already in place,
  // so the temporary is deleted and the call succeeds.
  if (!placed && placed.error() != std::errc::file_exists) return placed;
  std::error_code ignored;
  if (!placed) fs::remove(temporary, ignored);
  return {};
}

// Runs a list of retains a few at a time: each one that finishes starts the
// next, so however long the list, only a few copies are in flight. Launches
// stop at the first failure seen; `finished` runs once, when nothing is in
// flight any more, with that failure or nothing.
class RetainQueue : public std::enable_shared_from_this<RetainQueue> {
 public:
  // The most retains that may be in flight at once.
  static constexpr size_t kInFlight = 4;
  using Launch = std::function<void(size_t position, RetainedImageSource::Completion done)>;
  using Finished = std::function<void(std::optional<GeneralError>)>;

  RetainQueue(size_t total, Launch launch, RetainedImageSource::Progress progress, Finished finished)
      : total_(total), launch_(std::move(launch)), progress_(std::move(progress)), finished_(std::move(finished)) {}

  // Launches what may run now. One thread launches at a time; a call while
  // another launches only asks it to look again.
  void pump() {
    // wanted_ is set even when another thread is launching, so that thread's outer loop checks
    // once more for slots freed meanwhile.
    std::unique_lock lock(mutex_);
    wanted_ = true;
    if (pumping_) return;
    pumping_ = true;
    while (wanted_) {
      wanted_ = false;
      // Example: with 10 retains, the first pump launches positions 0 to 3. Each retain that
      // finishes frees a slot, and the next pump launches the following position.
      while (!failure_ && next_ < total_ && inFlight_ < kInFlight) {
        const size_t position = next_++;
        ++inFlight_;
        // The lock is released during a launch, because the launch may finish at once and call
        // finishOne, which takes the same mutex.
        lock.unlock();
        // The completion holds a shared pointer to the queue, which keeps the queue alive after
        // setRetainedImages has returned.
        launch_(position, [self = shared_from_this(), position](std::expected<void, GeneralError> result) {
          self->finishOne(position, result);
        });
        lock.lock();
      }
    }
    pumping_ = false;
    // done_ makes sure finished_ runs once, even when two pumps each see nothing in flight.
    const bool done = !done_ && inFlight_ == 0 && (failure_ || next_ == total_);
    if (done) done_ = true;
    const auto failure = failure_;
    lock.unlock();
    // finished_ is called outside the lock.
    if (done) finished_(failure);
  }

 private:
  void finishOne(size_t position, const std::expected<void, GeneralError>& result) {
    // Each failure overwrites the one before it, so the error reported is the last one recorded.
    if (!result) {
      std::lock_guard lock(mutex_);
      failure_ = result.error();
    }
    // Before the count drops, so the last progress comes before the completion.
    if (progress_) progress_(static_cast<int64_t>(position), static_cast<int64_t>(total_));
    {
      std::lock_guard lock(mutex_);
      --inFlight_;
      // Answered inside a launch: the launching thread goes on by itself.
      if (pumping_) {
        wanted_ = true;
        return;
      }
    }
    // Copies may answer on the main queue; the next retain's file work does not belong there.
    if (MainQueue::isMainThread()) return WorkPool::post([self = shared_from_this()] { self->pump(); });
    pump();
  }

  std::mutex mutex_;
  const size_t total_;
  size_t next_ = 0;
  size_t inFlight_ = 0;
  bool pumping_ = false;
  bool wanted_ = false;
  bool done_ = false;
  std::optional<GeneralError> failure_;
  Launch launch_;
  RetainedImageSource::Progress progress_;
  Finished finished_;
};

}  // namespace

// Refuses the names that could leave the store or name the store itself: empty, ".", "..",
// anything with a slash, and anything with a NUL.
bool RetainedImageSource::isUsableContextName(std::string_view context) {
  return !context.empty() && context != "." && context != ".." && context.find('/') == std::string_view::npos &&
         context.find('\0') == std::string_view::npos;
}

// Checks each visible context folder for a regular file named by the key, and returns the first
// one found in directory order. Links are neither followed nor accepted.
std::optional<fs::path> RetainedImageSource::imageURL(std::string_view identifier) const {
  const auto key = hashedKey(identifier);
  DirectoryHandle store(::opendir(baseURL_.c_str()));
  if (!store) return std::nullopt;
  const int storeFd = ::dirfd(store.get());
  while (true) {
    // errno is cleared so that the end of the directory can be told apart from a read error.
    errno = 0;
    const dirent* entry = ::readdir(store.get());
    if (!entry) {
      if (errno != 0) logError(kSource, kImageURL, "problem with enumerating retained images: " + errnoText(errno));
      return std::nullopt;
    }
    if (isHidden(entry->d_name) || !isContextFolder(storeFd, *entry)) continue;
    const std::string candidate = std::string(entry->d_name) + "/" + key;
    struct stat status {};
    if (::fstatat(storeFd, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      return baseURL_ / entry->d_name / key;
    }
  }
}

// Creates the folder when it is missing. Creation errors are ignored here, so they surface in the
// file operations that follow.
std::expected<fs::path, GeneralError> RetainedImageSource::contextDirectory(std::string_view context) const {
  if (!isUsableContextName(context)) return std::unexpected(GeneralError::pictureReservationError);
  auto directory = baseURL_ / std::string(context);
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  return directory;
}

std::expected<fs::path, GeneralError> RetainedImageSource::usableContextDirectory(const char* function,
                                                                                std::string_view context) const {
  auto directory = contextDirectory(context);
  if (!directory) logRefusedContext(function, context);
  return directory;
}

// A new uuid serves as the identifier, and it is hashed like any other identifier to name the
// file.
std::expected<RetainedCopy, GeneralError> RetainedImageSource::freshCopy(const char* function,
                                                                         std::string_view context) const {
  auto directory = usableContextDirectory(function, context);
  if (!directory) return std::unexpected(directory.error());
  RetainedCopy copy{uuidString(), {}};
  copy.url = *directory / hashedKey(copy.identifier);
  return copy;
}

// A missing or unreadable store gives an empty list.
std::vector<std::string> RetainedImageSource::contextNames() const {
  return visibleEntries(baseURL_).value_or(std::vector<std::string>{});
}

// There are three outcomes. A copy already in this context succeeds at once. A copy in another
// context is hard-linked, so both contexts share one file. Otherwise the picture copies itself to
// a temporary file, and takeIn puts it in place.
void RetainedImageSource::retain(const RetainableImage& image, std::string_view context, Completion completion) const {
  auto directory = usableContextDirectory(kRetain, context);
  if (!directory) return completion(std::unexpected(directory.error()));
  const auto destination = *directory / hashedKey(image.identifier);
  // Any entry under the name counts as retained, even one that is not a regular file.
  if (entryExists(destination)) {
    logInfo(kSource, kRetain, "Image to retain already retained");
    return completion({});
  }
  if (auto existing = imageURL(image.identifier)) {
    // A link that lost a race against another retain of the same picture still leaves it retained.
    if (::link(existing->c_str(), destination.c_str()) == 0 || errno == EEXIST) return completion({});
    logWarning(kSource, kRetain, "Error linking image files. " + errnoText(errno));
    return completion(std::unexpected(GeneralError::pictureReservationError));
  }
  // A RetainableImage without a copy step can succeed only through the two checks above. The
  // download path in importImage relies on this, because it passes nullptr after its file is
  // already in place.
  if (!image.copyTo) return completion(std::unexpected(GeneralError::pictureReservationError));
  auto temporary = temporaryIn(*directory);
  // The lambda copies *this by value, so the callback carries its own store and can run on
  // whatever thread the copy finishes on.
  image.copyTo(temporary, [store = *this, temporary, destination, identifier = image.identifier,
                           completion = std::move(completion)](bool copied) {
    if (!copied) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return completion(std::unexpected(GeneralError::pictureReservationError));
    }
    completion(store.takeIn(kRetain, temporary, destination, identifier));
  });
}

// The temporary sits in the same folder as its destination, under a hidden name.
fs::path RetainedImageSource::temporaryIn(const fs::path& directory) {
  return directory / (std::string(kTemporaryPrefix) + uuidString());
}

std::expected<void, GeneralError> RetainedImageSource::takeIn(const char* function, const fs::path& temporary,
                                                              const fs::path& destination,
                                                              std::string_view what) const {
  std::error_code ignored;
  // Checked on our own copy, not on the original, which may have changed since.
  if (isPicture_ && !isPicture_(temporary)) {
    logError(kSource, function, "refused to retain a file that is not a picture: " + logText(what, 1024));
    fs::remove(temporary, ignored);
    return std::unexpected(GeneralError::pictureReservationError);
  }
  if (auto placed = placeCopy(temporary, destination); !placed) {
    logError(kSource, function, "failed to put retained image in place: " + placed.error().message());
    fs::remove(temporary, ignored);
    return std::unexpected(GeneralError::pictureReservationError);
  }
  return {};
}

// Only the entries listed here, before any retain starts, may be deleted later; any failure leaves
// them all in place. Example: the context holds A and B, and the new list is B and C. B is already
// there, C is retained, and then A is deleted.
void RetainedImageSource::setRetainedImages(std::vector<RetainableImage> images, std::string_view context,
                                            Progress progress, Completion completion) const {
  auto directory = usableContextDirectory(kSetRetained, context);
  if (!directory) return completion(std::unexpected(directory.error()));
  auto listing = visibleEntries(*directory);
  if (!listing) {
    logError(kSource, kSetRetained, "failed to list retained images: " + listing.error().message());
    return completion(std::unexpected(GeneralError::pictureReservationError));
  }

  std::set<std::string> keys;
  for (const auto& image : images) keys.insert(hashedKey(image.identifier));
  // A total of zero launches nothing, so the first pump runs finished at once and empties the
  // context of everything listed.
  const size_t total = images.size();
  auto launch = [store = *this, context = std::string(context),
                 images = std::make_shared<std::vector<RetainableImage>>(std::move(images))](size_t position,
                                                                                           Completion done) {
    // Let go of each picture once launched: a long list is not held twice.
    auto image = std::move((*images)[position]);
    store.retain(image, context, std::move(done));
  };
  auto finished = [folder = *directory, stale = std::move(*listing), keys = std::move(keys),
                   completion = std::move(completion)](std::optional<GeneralError> failure) {
    if (failure) return completion(std::unexpected(*failure));
    for (const auto& name : stale) {
      if (keys.contains(name)) continue;
      std::error_code ignored;
      // remove_all also deletes entries that are folders.
      fs::remove_all(folder / name, ignored);
    }
    completion({});
  };
  std::make_shared<RetainQueue>(total, std::move(launch), std::move(progress), std::move(finished))->pump();
}

// A missing file is only logged. The unlink after it then fails and logs its error as well.
void RetainedImageSource::releaseImage(std::string_view identifier, std::string_view context) const {
  if (!isUsableContextName(context)) return logRefusedContext(kRelease, context);
  const auto file = baseURL_ / std::string(context) / hashedKey(identifier);
  if (!entryExists(file)) logInfo(kSource, kRelease, "image to release already released or has never been retained.");
  if (::unlink(file.c_str()) != 0) {
    logError(kSource, kRelease, "failed to remove image " + fileURLText(file) + ": " + errnoText(errno));
  }
}

// An unusable context reports false. fs::exists follows links and accepts any kind of entry.
RetainedImageInfo RetainedImageSource::info(std::string_view identifier, std::string_view context) const {
  RetainedImageInfo result{std::string(identifier), false};
  if (!isUsableContextName(context)) return result;
  std::error_code ignored;
  result.exists = fs::exists(baseURL_ / std::string(context) / hashedKey(identifier), ignored);
  return result;
}

// Copies the file to a temporary next to its final location, runs takeIn, and answers with the new
// identifier and final path.
void RetainedImageSource::importImage(const fs::path& file, std::string_view context,
                                      ImportCompletion completion) const {
  auto fresh = freshCopy(kImportFile, context);
  if (!fresh) return completion(std::unexpected(fresh.error()));
  auto copy = std::move(*fresh);
  const auto temporary = temporaryIn(copy.url.parent_path());
  if (auto copied = copyFileAtomically(file, temporary, {.replaceExisting = false, .syncFolder = false}); !copied) {
    logError(kSource, kImportFile, "failed to import image " + fileURLText(file) + ": " + copied.error().message());
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return completion(std::unexpected(GeneralError::pictureReservationError));
  }
  if (auto taken = takeIn(kImportFile, temporary, copy.url, fileURLText(file)); !taken) {
    return completion(std::unexpected(taken.error()));
  }
  completion(std::move(copy));
}

// Moves files the program unpacked itself into the context, with one answer per file in input
// order. One file failing does not stop the others.
std::vector<std::expected<RetainedCopy, GeneralError>> RetainedImageSource::adoptImages(
    const std::vector<fs::path>& files, std::string_view context) const {
  std::vector<std::expected<RetainedCopy, GeneralError>> answers;
  answers.reserve(files.size());
  std::optional<fs::path> placedIn;
  for (const auto& file : files) {
    auto fresh = freshCopy(kImportFile, context);
    if (!fresh) {
      answers.push_back(std::unexpected(fresh.error()));
      continue;
    }
    // The file is ours alone (nobody else writes an unpacked archive), so
    // checking it here is checking what is put in place.
    if (isPicture_ && !isPicture_(file)) {
      logError(kSource, kImportFile, "refused to retain a file that is not a picture: " + logText(fileURLText(file), 1024));
      answers.push_back(std::unexpected(GeneralError::pictureReservationError));
      continue;
    }
    // Across file systems the file is copied instead of moved, and the original is left where it
    // was.
    auto moved = renameWithoutReplacing(file, fresh->url);
    if (!moved && moved.error() == std::errc::cross_device_link) {
      moved = copyFileAtomically(file, fresh->url, {.replaceExisting = false, .syncFolder = false});
    }
    if (!moved) {
      logError(kSource, kImportFile, "failed to import image " + fileURLText(file) + ": " + moved.error().message());
      answers.push_back(std::unexpected(GeneralError::pictureReservationError));
      continue;
    }
    // Every fresh copy goes to the same context folder, so remembering the last one is enough.
    placedIn = fresh->url.parent_path();
    answers.push_back(std::move(*fresh));
  }
  // One flush for every file and folder entry, instead of one per picture.
  if (placedIn) {
    FileDescriptor folder(::open(placedIn->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // syncfs flushes the whole file system that holds the folder.
    if (folder.get() < 0 || ::syncfs(folder.get()) != 0) {
      logWarning(kSource, kImportFile, "failed to flush imported images: " + errnoText(errno));
    }
  }
  return answers;
}

// Downloads into a temporary file, checks it and puts it in place, then confirms it through
// retain. The answer is the fresh identifier and its path.
void RetainedImageSource::importImage(const std::string& url, const HeaderFields& headers, std::string_view context,
                                      const Downloader& download, ImportCompletion completion) const {
  auto fresh = freshCopy(kImportURL, context);
  if (!fresh) return completion(std::unexpected(fresh.error()));
  const auto copy = std::move(*fresh);
  const auto temporary = temporaryIn(copy.url.parent_path());
  // Everything the callback needs is captured by value, because it runs after this function has
  // returned.
  auto downloaded = [store = *this, context = std::string(context), copy, temporary,
                     completion = std::move(completion), url](std::optional<GeneralError> error) {
    if (error) {
      logError(kSource, kImportURL,
               "failed to download image " + logText(url, 1024) + ": " + std::string(describe(*error)));
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return completion(std::unexpected(*error));
    }
    if (auto taken = store.takeIn(kImportURL, temporary, copy.url, url); !taken) {
      return completion(std::unexpected(taken.error()));
    }
    // The download is in place already, so this only confirms it.
    store.retain(RetainableImage{copy.identifier, nullptr}, context, [copy, completion](auto retained) {
      if (!retained) return completion(std::unexpected(retained.error()));
      completion(copy);
    });
  };
  // The downloader writes to the temporary path and reports only an error or nothing.
  download(url, temporary, headers, [downloaded = std::move(downloaded)](std::optional<GeneralError> error) {
    // Downloads answer on the main queue; reading the picture's header does not belong there.
    if (MainQueue::isMainThread()) return WorkPool::post([downloaded, error] { downloaded(error); });
    downloaded(error);
  });
}

// Without an image context, no retained picture can be built. A missing file also gives nullptr.
std::shared_ptr<Image> RetainedImageSource::retainedImage(const std::string& identifier) {
  if (!context_) return nullptr;
  auto file = imageURL(identifier);
  if (!file) return nullptr;
  return retainedImage(RetainedCopy{identifier, std::move(*file)});
}

// Builds the picture without checking that the file exists.
std::shared_ptr<Image> RetainedImageSource::retainedImage(const RetainedCopy& copy) const {
  if (!context_) return nullptr;
  return std::make_shared<RetainedImage>(copy.identifier, copy.url, context_);
}

void RetainedImageSource::retain(std::shared_ptr<Image> image, std::string_view context, Completion completion) const {
  retain(retainableImage(std::move(image)), context, std::move(completion));
}

void RetainedImageSource::setRetainedImages(const std::vector<std::shared_ptr<Image>>& images,
                                            std::string_view context, Progress progress,
                                            Completion completion) const {
  std::vector<RetainableImage> retainables;
  retainables.reserve(images.size());
  for (const auto& image : images) retainables.push_back(retainableImage(image));
  setRetainedImages(std::move(retainables), context, std::move(progress), std::move(completion));
}

// Each id goes through writeJSON, so it is escaped, and one id that fails fails the whole payload.
// Example: two entries give [{"id":"a","exists":true},{"id":"b","exists":false}].
PayloadResult toPayload(const std::vector<RetainedImageInfo>& infos) {
  std::string out = "[";
  for (const auto& info : infos) {
    auto id = writeJSON(info.id);
    if (!id) return std::unexpected(id.error());
    // out holds only "[" until the first entry is written, so a comma goes before every entry but
    // the first.
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + *id + ",\"exists\":" + (info.exists ? "true" : "false") + "}";
  }
  return out + "]";
}

}  // namespace atelier
