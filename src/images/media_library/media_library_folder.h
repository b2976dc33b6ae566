#pragma once

#include "images/image_folder.h"
#include "images/media_library/catalogue.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

namespace atelier {

class MediaLibraryImageSource;

// A group of a catalogue (its root "/" included). It lists its child groups,
// then its own photos whose files are there now. Listings run on the pool.
// Its own state is immutable, so its calls may come from any thread; the
// watch's notification comes on the main thread.
class MediaLibraryFolder : public ImageFolder {
 public:
  MediaLibraryFolder(std::shared_ptr<MediaLibraryImageSource> source, std::shared_ptr<const Catalogue> catalogue,
                     std::string group);

  std::optional<std::string> name() const override;
  // The group's key photo, made in the background; a root's is the manager's icon.
  std::optional<std::filesystem::path> icon() const override;
  void items(SliceCompletion completion) override;
  // What a listing delivers: child groups and the photos whose files are
  // there now. Counted and answered once on the pool.
  void pictureCount(std::function<void(int64_t)> completion) override;
  // Reported when a reload changes this group.
  void watch(WatchController& controller, std::function<void(std::shared_ptr<ImageFolder>)> notification) override;

  static std::string identifierOf(const Catalogue& catalogue, const std::string& group);

 private:
  void list(SliceCollector& collector) const;
  // The group's photos in order, each with its file's facts as a listing
  // sees them (nothing when not listable); `each` answers false to stop.
  void forEachPhoto(const std::function<bool(const CataloguePhoto&, const std::optional<struct statx>&)>& each) const;
  const CatalogueGroup& group() const { return *catalogue_->group(group_); }

  std::shared_ptr<MediaLibraryImageSource> source_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::string group_;
};

}  // namespace atelier
