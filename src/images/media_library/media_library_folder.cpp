/*
 * Presents one group of a loaded catalogue as an image folder. A listing goes from items through
 * runListing to list. list hands out child groups as new folders that share the same source and
 * catalogue, then the photos whose files forEachPhoto finds listable, in group order. pictureCount
 * runs the same per-photo check on the work pool, so its number matches a listing. The catalogue
 * is held as a shared pointer to const and is only read here.
 */
#include "images/media_library/media_library_folder.h"

#include "core/side_thread.h"
#include "core/work_pool.h"
#include "images/identifier.h"
#include "images/media_library/media_library_image.h"
#include "images/media_library/media_library_image_source.h"
#include "images/media_library/media_library_watcher.h"
#include "images/media_library/photo_file_lookup.h"
#include "images/watch_controller.h"

#include <algorithm>
#include <array>
#include <vector>

namespace atelier {

// The base class is initialised first, so identifierOf and source->environment() read the
// parameters before they are moved into the members.
MediaLibraryFolder::MediaLibraryFolder(std::shared_ptr<MediaLibraryImageSource> source,
                                       std::shared_ptr<const Catalogue> catalogue, std::string group)
    : ImageFolder(identifierOf(*catalogue, group), source->environment().context),
      source_(std::move(source)),
      catalogue_(std::move(catalogue)),
      group_(std::move(group)) {}

std::string MediaLibraryFolder::identifierOf(const Catalogue& catalogue, const std::string& group) {
  return joinIdentifier({std::string(kMediaLibrarySourcePrefix), catalogue.location.sourceIdentifier, group});
}

std::optional<std::string> MediaLibraryFolder::name() const { return group().name; }

std::optional<std::filesystem::path> MediaLibraryFolder::icon() const {
  // An icon file already made for this folder is reused. Only the root group falls back to a theme
  // icon, asked for by the catalogue's icon name and then by generic folder names.
  if (auto existing = iconURL(true); existing && *existing) return *existing;
  const auto& themeIcon = source_->environment().themeIcon;
  if (group_ != Catalogue::kRootGroup || !themeIcon) return std::nullopt;
  return writeIcon(themeIcon({catalogue_->location.iconName, "folder-pictures", "folder"}));
}

void MediaLibraryFolder::pictureCount(std::function<void(int64_t)> completion) {
  // The shared pointer keeps the folder alive until the pool task runs; completion is called on
  // the pool thread.
  WorkPool::post([self = std::static_pointer_cast<MediaLibraryFolder>(shared_from_this()), completion] {
    const auto& entry = self->group();
    // Child groups are counted without looking at them, because a listing adds every one of them.
    auto count = static_cast<int64_t>(entry.children.size());
    self->forEachPhoto([&count](const CataloguePhoto&, const std::optional<struct statx>& facts) {
      if (MediaLibraryImage::isListable(facts)) ++count;
      return true;
    });
    completion(count);
  });
}

void MediaLibraryFolder::items(SliceCompletion completion) {
  runListing(std::move(completion), [self = std::static_pointer_cast<MediaLibraryFolder>(shared_from_this())](
                                        SliceCollector& collector) { self->list(collector); });
}

void MediaLibraryFolder::list(SliceCollector& collector) const {
  for (const auto& child : group().children) {
    // When beforeEntry answers false the listing stops, here and in the photo loop below.
    if (!collector.beforeEntry()) return;
    collector.add(std::make_shared<MediaLibraryFolder>(source_, catalogue_, child));
  }
  forEachPhoto([&](const CataloguePhoto& photo, const std::optional<struct statx>& facts) {
    if (!collector.beforeEntry()) return false;
    // A photo whose file is gone is left out.
    if (auto picture = MediaLibraryImage::make(context(), catalogue_, photo, facts)) collector.add(picture);
    return true;
  });
}

void MediaLibraryFolder::forEachPhoto(
    const std::function<bool(const CataloguePhoto&, const std::optional<struct statx>&)>& each) const {
  // Looking at each photo's file is most of a listing: a chunk at a time,
  // the chunk's second half on a side thread. The first chunk is small and
  // stays on this thread, so the first slice goes out at once.
  constexpr size_t kFirstChunk = 64;
  constexpr size_t kChunk = 1024;
  constexpr size_t kSmallestSplit = 128;
  // Each half has its own lookup, so the two halves never share one.
  std::array<PhotoFileLookup, 2> lookups;  // one per half
  std::vector<std::optional<struct statx>> facts;
  const auto& photos = group().photos;
  for (size_t start = 0, end = 0; start < photos.size(); start = end) {
    // Example: 1500 photos give the chunks 0–64, 64–1088 and 1088–1500.
    end = std::min(start + (start == 0 ? kFirstChunk : kChunk), photos.size());
    // facts is indexed from the chunk's start and reset for each chunk.
    facts.assign(end - start, std::nullopt);
    inTwoHalves(start, end, kSmallestSplit, [&](size_t half, size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) facts[i - start] = lookups[half].regularFile(catalogue_->photo(photos[i])->file);
    });
    // The callbacks run in group order once inTwoHalves has returned; a false answer ends the
    // whole walk.
    for (size_t i = start; i < end; ++i) {
      if (!each(*catalogue_->photo(photos[i]), facts[i - start])) return;
    }
  }
}

void MediaLibraryFolder::watch(WatchController& controller,
                               std::function<void(std::shared_ptr<ImageFolder>)> notification) {
  auto self = shared_from_this();
  // The notification captures the folder's shared pointer, so the folder lives as long as the
  // watcher.
  controller.setCurrentWatcher(std::make_unique<MediaLibraryWatcher>(
      *source_, catalogue_->location.sourceIdentifier, group_,
      [self, notification = std::move(notification)] { notification(self); }));
}

}  // namespace atelier
