/*
 * Builds one image source from the photo managers' catalogues and keeps it current. The monitor's
 * thread runs reload, which loads each discovered catalogue, retries busy ones, and keeps the old
 * snapshot while a catalogue stays busy, then hands the result to publish. publish swaps the
 * shared State under mutex_, wakes callers blocked in loadedState, queues observer handlers and
 * root-change notices on the main queue, and queues icon making on icons_. Lookups (rootItems,
 * folder, image, catalogue) wait for the first load, then work on a copy of the state and, outside
 * testing mode, need the stored authorization. A consent prompt given before the first load is
 * held in startPrompt_ until publish runs.
 */
#include "images/media_library/media_library_image_source.h"

#include "core/app_info.h"
#include "core/atomic_file_writer.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "images/identifier.h"
#include "images/image_notifications.h"
#include "images/image_renderer.h"
#include "images/media_library/catalogue_loader.h"
#include "images/media_library/catalogue_monitor.h"
#include "images/media_library/media_library_folder.h"
#include "images/media_library/media_library_image.h"
#include "images/media_library/photo_file_lookup.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Sources/OSX/MediaLibrary/MediaLibraryImageSource";
constexpr int kInlineAttempts = 10;  // a busy catalogue is tried again at once before waiting
constexpr int kLongestRetry = 60;    // seconds
constexpr int64_t kIconSize = 64;

// Returns the first catalogue in list with this source identifier, or null when none has it;
// catalogues are matched across loads by identifier, not by pointer.
std::shared_ptr<const Catalogue> findCatalogue(const std::vector<std::shared_ptr<const Catalogue>>& list,
                                               const std::string& sourceIdentifier) {
  for (const auto& catalogue : list) {
    if (catalogue->location.sourceIdentifier == sourceIdentifier) return catalogue;
  }
  return nullptr;
}

// True only when both lists have the same length and each pair at the same position is the same
// object or the same tree; a reorder, or a catalogue appearing or going, counts as a change.
bool sameRoots(const std::vector<std::shared_ptr<const Catalogue>>& a,
               const std::vector<std::shared_ptr<const Catalogue>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& left, const auto& right) { return left == right || left->sameTree(*right); });
}

// The key photo an icon shows, as it is now: its id, file, the file's size and
// time, and the turn; nothing when the file is not there.
std::optional<std::string> iconSource(const CataloguePhoto& photo, PhotoFileLookup& files) {
  // One lookup object serves the whole icon run, so photos in the same folder reuse the folder
  // that is already open.
  auto facts = files.regularFile(photo.file);
  if (!facts) return std::nullopt;
  // Any change to the id, path, size, modification time (to the nanosecond) or orientation gives
  // different text, which makeIcons compares with the saved .source file.
  return std::to_string(photo.id) + "\n" + photo.file + "\n" + std::to_string(facts->stx_size) + "\n" +
         std::to_string(facts->stx_mtime.tv_sec) + "." + std::to_string(facts->stx_mtime.tv_nsec) + "\n" +
         std::to_string(photo.orientation) + "\n";
}

// Only called for a status other than authorized; anything that is not restricted or denied maps
// to the not-determined error.
GeneralError errorFor(PhotoLibraryAuthorization status) {
  switch (status) {
    case PhotoLibraryAuthorization::restricted:
      return GeneralError::pictureAuthorizationRestricted;
    case PhotoLibraryAuthorization::denied:
      return GeneralError::pictureAuthorizationDenied;
    default:
      return GeneralError::pictureAuthorizationNotDetermined;
  }
}

}  // namespace

std::shared_ptr<MediaLibraryImageSource> MediaLibraryImageSource::make(MediaLibraryEnvironment environment) {
  std::shared_ptr<MediaLibraryImageSource> source(new MediaLibraryImageSource(std::move(environment)));
  // The monitor gets a raw pointer rather than a weak one because the source owns the monitor and
  // its destructor drops the monitor first. It is made only after the shared_ptr exists: loading
  // starts at once, and publish and makeIcons call weak_from_this.
  source->monitor_ = std::make_unique<CatalogueMonitor>(
      source->environment_.quietSeconds, [raw = source.get()](CatalogueMonitor& monitor) { raw->reload(monitor); });
  return source;
}

MediaLibraryImageSource::MediaLibraryImageSource(MediaLibraryEnvironment environment)
    : environment_(std::move(environment)), icons_(AppInfo::queueLabel(".media-library.icons")) {}

MediaLibraryImageSource::~MediaLibraryImageSource() {
  monitor_.reset();  // joins the loading thread before anything else goes
}

std::string_view MediaLibraryImageSource::prefix() const { return kMediaLibrarySourcePrefix; }

void MediaLibraryImageSource::reload(CatalogueMonitor& monitor) {
  // Without a discover function the discovery is empty, so the load publishes no catalogues but
  // still counts as finished and releases waiters.
  auto discovery = environment_.discover ? environment_.discover() : Discovery{};
  std::vector<std::shared_ptr<const Catalogue>> previous;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and used unlocked: loading can take long, and lookups must not wait on
    // it.
    previous = state_.catalogues;
  }
  State next;
  bool busy = false;
  auto watched = discovery.watched;
  for (const auto& location : discovery.catalogues) {
    watched.push_back(location.database);
    // The write-ahead log is watched too, so a write that only touches the log still triggers a
    // reload.
    watched.push_back(location.database.string() + "-wal");
    auto loaded = loadCatalogue(location, environment_.snapshotDirectory, environment_.mounts);
    // A busy catalogue gets up to nine more immediate tries, with sleeps of 20, 40, ... 180 ms
    // before them (about 0.9 s in all), before the delayed retry takes over.
    for (int attempt = 1; !loaded && loaded.error() == CatalogueLoadError::busy && attempt < kInlineAttempts; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
      loaded = loadCatalogue(location, environment_.snapshotDirectory, environment_.mounts);
    }
    if (loaded) {
      // A catalogue with no photos is dropped: it gives no root folder and does not count as
      // unreadable.
      if (!loaded->isEmpty()) next.catalogues.push_back(std::make_shared<const Catalogue>(std::move(*loaded)));
    } else if (loaded.error() == CatalogueLoadError::busy) {
      // The snapshot taken before serves until the manager is quiet.
      busy = true;
      // When there is no earlier snapshot, as on the first load, the busy catalogue is absent
      // until a retry succeeds.
      if (auto old = findCatalogue(previous, location.sourceIdentifier)) next.catalogues.push_back(old);
    } else if (loaded.error() == CatalogueLoadError::unreadable) {
      // Only unreadable failures are counted, for authorizationStatus; other errors drop the
      // catalogue without a count.
      ++next.unreadable;
    }
  }
  // The watch list is rebuilt on each reload, so catalogues that appear or move are followed.
  monitor.watch(watched);
  if (busy) {
    monitor.reloadAfter(retryDelay_);
    // Delays go 1, 2, 4, 8, 16, 32, then 60 seconds for every later busy reload, and fall back to
    // 1 after any reload with nothing busy.
    retryDelay_ = std::min(retryDelay_ * 2, kLongestRetry);
  } else {
    retryDelay_ = 1;
  }
  publish(std::move(next));
}

void MediaLibraryImageSource::publish(State next) {
  std::vector<std::function<void()>> changedGroups;
  bool rootsChanged = false;
  bool firstLoad = false;
  ConsentPrompt prompt;
  {
    std::lock_guard lock(mutex_);
    // loads counts finished publishes; the first one takes it from 0 to 1, which is what
    // loadedState waits for.
    next.loads = state_.loads + 1;
    firstLoad = state_.loads == 0;
    // There is no root-change notice for the first load, because nobody can have listed roots
    // before it.
    rootsChanged = !firstLoad && !sameRoots(state_.catalogues, next.catalogues);
    for (const auto& [id, observer] : observers_) {
      auto before = findCatalogue(state_.catalogues, observer.sourceIdentifier);
      auto after = findCatalogue(next.catalogues, observer.sourceIdentifier);
      // A handler is queued when its catalogue appeared, vanished, or was replaced by one whose
      // group differs; the same pointer, as for a reused busy snapshot, counts as unchanged.
      bool same = before == after || (before && after && Catalogue::sameGroup(*before, *after, observer.group));
      if (!same) changedGroups.push_back(observer.handler);
    }
    state_ = next;
    // The held prompt is taken only on the first load and inside the lock, so it is asked at most
    // once.
    if (firstLoad) prompt = std::move(startPrompt_);
  }
  // Queued before anyone waiting for the load goes on.
  if (prompt) askForConsentAtStart(std::move(prompt));
  loaded_.notify_all();
  // Notices and handlers are posted after the lock is released; the notice holds the source weakly
  // and does nothing once it is gone.
  auto weak = weak_from_this();
  if (rootsChanged && environment_.notificationCenter) {
    MainQueue::post([weak, center = environment_.notificationCenter] {
      if (auto self = weak.lock()) center->post(notifications::kImageLibraryRootItemsDidChange, self);
    });
  }
  for (auto& handler : changedGroups) MainQueue::post(handler);
  // Icons come from this load's catalogues, not from state_, which a later reload may already have
  // replaced.
  makeIcons(next.catalogues);
}

void MediaLibraryImageSource::makeIcons(const std::vector<std::shared_ptr<const Catalogue>>& catalogues) const {
  // Locked on the pool: the loading thread never holds the last reference.
  icons_.async([weak = weak_from_this(), catalogues] {
    // weak_from_this in a const method yields a pointer to const; the cast lets a folder be built
    // with the source.
    auto self = std::const_pointer_cast<MediaLibraryImageSource>(weak.lock());
    if (!self) return;
    PhotoFileLookup files;
    for (const auto& catalogue : catalogues) {
      for (const auto& [identifier, group] : catalogue->groups) {
        auto photo = group.keyPhoto ? catalogue->photo(*group.keyPhoto) : nullptr;
        // The root group gets no icon, and neither does a group whose key photo is unset or
        // missing from the catalogue.
        if (identifier == Catalogue::kRootGroup || !photo) continue;
        auto location = MediaLibraryFolder(self, catalogue, identifier).iconURL(false);
        auto made = iconSource(*photo, files);
        // With no icon path, or a key photo whose file is not a regular file now, the group is
        // skipped and any existing icon is left as it is.
        if (!location || !*location || !made) continue;
        // Beside the icon: what it was made from. Another key photo, or the
        // same one changed, makes it again.
        auto madeFile = std::filesystem::path(**location).replace_extension(".source");
        std::error_code ec;
        // The render is skipped only when the icon exists and its saved .source text equals the
        // current one.
        if (std::filesystem::exists(**location, ec) && readFileContents(madeFile) == made) continue;
        // The .source file is written only after a successful render, and a failed write is
        // ignored: at worst the icon is rendered again on a later load.
        if (ImageRenderer::render(photo->file, **location,
                                  {.pngOutput = true,
                                   .maxPixelSize = kIconSize,
                                   .software = self->environment_.context->software,
                                   .orientation = photo->orientation})) {
          (void)writeFileAtomically(madeFile, *made, {.syncFolder = false});
        }
      }
    }
  });
}

// Blocks every caller until the first publish, then returns a copy, so each caller works on one
// consistent load while reloads go on.
MediaLibraryImageSource::State MediaLibraryImageSource::loadedState() {
  std::unique_lock lock(mutex_);
  loaded_.wait(lock, [this] { return state_.loads > 0; });
  return state_;
}

// Does not wait: 0 means no load has finished yet.
uint64_t MediaLibraryImageSource::loadCount() {
  std::lock_guard lock(mutex_);
  return state_.loads;
}

std::shared_ptr<const Catalogue> MediaLibraryImageSource::catalogue(const std::string& sourceIdentifier) {
  return findCatalogue(loadedState().catalogues, sourceIdentifier);
}

PhotoLibraryAuthorization MediaLibraryImageSource::authorizationStatus() {
  auto state = loadedState();
  // When catalogues were found but none could be read, the status is restricted, whatever the
  // stored answer.
  if (state.catalogues.empty() && state.unreadable > 0) return PhotoLibraryAuthorization::restricted;
  // Without defaults, or with no stored value or any other one, the result is not determined.
  auto stored = environment_.defaults ? environment_.defaults->integerForKey(kPhotoLibraryAuthorizationKey) : std::nullopt;
  if (stored == 2) return PhotoLibraryAuthorization::denied;
  if (stored == 3) return PhotoLibraryAuthorization::authorized;
  return PhotoLibraryAuthorization::notDetermined;
}

void MediaLibraryImageSource::rootItems(std::function<void(FoldersResult)> completion) {
  auto state = loadedState();
  std::vector<std::shared_ptr<ImageFolder>> roots;
  // With no catalogue holding photos and none unreadable, the result is an empty list, even
  // without consent; when all are unreadable, the restricted status below becomes an error outside
  // testing mode.
  if (state.catalogues.empty() && state.unreadable == 0) return completion(roots);
  if (!environment_.testingMode) {
    auto status = authorizationStatus();
    if (status != PhotoLibraryAuthorization::authorized) return completion(std::unexpected(errorFor(status)));
  }
  for (const auto& catalogue : state.catalogues) {
    // Each catalogue becomes a root folder at its root group, in discovery order.
    roots.push_back(std::make_shared<MediaLibraryFolder>(shared_from_this(), catalogue, Catalogue::kRootGroup));
  }
  completion(std::move(roots));
}

void MediaLibraryImageSource::folder(const std::string& identifier, std::function<void(FolderResult)> completion) {
  // parts->second is the catalogue's source identifier and parts->rest is the group within it.
  auto parts = splitIdentifier(identifier);
  if (!parts) {
    logError(kSource, "folder(withIdentifier:completion:)", "identifer has too few '+' separated components");
    return completion(std::unexpected(GeneralError::pictureNotExists));
  }
  bool allowed = environment_.testingMode || authorizationStatus() == PhotoLibraryAuthorization::authorized;
  // Without consent the lookup is skipped, so the caller sees the same not-exists error as for an
  // unknown catalogue or group.
  auto found = allowed ? catalogue(parts->second) : nullptr;
  if (!found || !found->group(parts->rest)) return completion(std::unexpected(GeneralError::pictureNotExists));
  completion(std::make_shared<MediaLibraryFolder>(shared_from_this(), found, parts->rest));
}

void MediaLibraryImageSource::image(const std::string& identifier, std::function<void(ImageResult)> completion) {
  // Fields 1 and 2 hold the file size and modification time, field 3 the catalogue's source
  // identifier, and field 4 onward the photo id, joined back together.
  auto fields = identifierFields(identifier);
  if (fields.size() < 5) return completion(std::unexpected(GeneralError::pictureNotExists));
  auto fileSize = parseDecimal(fields[1]);
  auto modified = parseSeconds(fields[2]);
  auto photoId = parseDecimal(joinIdentifier({fields.begin() + 4, fields.end()}));
  bool allowed = environment_.testingMode || authorizationStatus() == PhotoLibraryAuthorization::authorized;
  // A field that fails to parse, or missing consent, leaves found null and ends in not-exists.
  auto found = allowed && fileSize && modified && photoId ? catalogue(fields[3]) : nullptr;
  auto photo = found ? found->photo(*photoId) : nullptr;
  // make gives nothing when the photo's file is not a regular file now.
  auto picture = photo ? MediaLibraryImage::make(environment_.context, found, *photo) : nullptr;
  // A changed file is another picture.
  if (!picture || picture->filesize() != *fileSize || picture->lastModified() != *modified) {
    return completion(std::unexpected(GeneralError::pictureNotExists));
  }
  completion(std::static_pointer_cast<Image>(picture));
}

void MediaLibraryImageSource::requestAuthorization(const ConsentPrompt& prompt,
                                                   std::function<void(PhotoLibraryAuthorization)> completion) {
  // The answer callback holds the source weakly, so an answer that comes after the source is gone
  // is dropped, completion included.
  prompt([weak = weak_from_this(), completion = std::move(completion)](bool allowed) {
    auto self = weak.lock();
    if (!self) return;
    auto status = allowed ? PhotoLibraryAuthorization::authorized : PhotoLibraryAuthorization::denied;
    if (self->environment_.defaults) {
      // authorizationStatus reads the stored enum value back on later calls.
      self->environment_.defaults->setInteger(kPhotoLibraryAuthorizationKey, static_cast<int64_t>(status));
    }
    // Only a yes changes the roots: lookups that failed for lack of consent can now succeed.
    if (allowed && self->environment_.notificationCenter) {
      self->environment_.notificationCenter->post(notifications::kImageLibraryRootItemsDidChange, self);
    }
    // completion may be empty, as it is when called from askForConsentAtStart.
    if (completion) completion(status);
  });
}

void MediaLibraryImageSource::askForConsentAtStart(ConsentPrompt prompt) {
  if (environment_.testingMode || !prompt) return;
  {
    std::lock_guard lock(mutex_);
    // Before the first load the prompt is held, replacing any held earlier; publish passes it back
    // here afterwards.
    if (state_.loads == 0) {
      startPrompt_ = std::move(prompt);  // asked once the first load is done
      return;
    }
  }
  // Nothing is asked when no catalogue has photos or the user already answered; loadedState does
  // not block here because a load has finished.
  if (loadedState().catalogues.empty() || authorizationStatus() != PhotoLibraryAuthorization::notDetermined) return;
  // Posted to the main queue; the weak pointer makes it a no-op if the source goes first.
  MainQueue::post([weak = weak_from_this(), prompt = std::move(prompt)] {
    if (auto self = weak.lock()) self->requestAuthorization(prompt, {});
  });
}

std::function<void()> MediaLibraryImageSource::observeGroup(const std::string& sourceIdentifier,
                                                            const std::string& group, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so a stopper never removes a later registration.
  auto id = nextObserver_++;
  observers_[id] = {sourceIdentifier, group, std::move(handler)};
  // The stopper holds the source weakly: calling it after the source is gone does nothing, and a
  // second call erases nothing.
  return [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->mutex_);
      self->observers_.erase(id);
    }
  };
}

}  // namespace atelier
