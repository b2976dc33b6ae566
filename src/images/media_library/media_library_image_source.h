#pragma once

#include "core/notification_center.h"
#include "core/user_defaults.h"
#include "core/work_pool.h"
#include "images/file_system_environment.h"
#include "images/image_context.h"
#include "images/media_library/authorized_image_source.h"
#include "images/media_library/catalogue.h"
#include "images/media_library/catalogue_discovery.h"
#include "images/media_library/catalogue_reader.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace atelier {

class CatalogueMonitor;

// What the photo managers' source needs from the application.
struct MediaLibraryEnvironment {
  std::shared_ptr<const ImageContext> context;
  UserDefaults* defaults = nullptr;                // holds the user's answer; lives for the run
  NotificationCenter* notificationCenter = nullptr;
  FolderIconProvider themeIcon;                    // the managers' icons; may be empty
  std::filesystem::path snapshotDirectory;         // <cache>/<bundle id>/photo-libraries
  bool testingMode = false;                        // no consent asked or checked
  std::function<Discovery()> discover;             // where the catalogues are now
  MountLookup mounts = {};                         // mount points of digiKam's collections
  double quietSeconds = 1.0;                       // after a change, before reloading
};

inline constexpr const char* kPhotoLibraryAuthorizationKey = "TzPhotoLibraryAuthorization";

// The photo managers' catalogues (Shotwell, digiKam) as one source: each
// catalogue a root folder with its groups below, each photo a picture of its
// own file. Catalogues load and reload on a thread of their own (they are
// watched); lookups run on the caller's thread and wait for the first load.
// Completions run on the caller's thread; notices are posted on the main thread.
class MediaLibraryImageSource : public AuthorizedImageSource,
                                public std::enable_shared_from_this<MediaLibraryImageSource> {
 public:
  // Starts loading at once.
  static std::shared_ptr<MediaLibraryImageSource> make(MediaLibraryEnvironment environment);
  ~MediaLibraryImageSource() override;

  std::string_view prefix() const override;
  // No catalogue with photos: an empty list. Otherwise, outside testing
  // mode, the user's answer decides: 201, 202 or 203 until allowed.
  void rootItems(std::function<void(FoldersResult)> completion) override;
  void image(const std::string& identifier, std::function<void(ImageResult)> completion) override;
  void folder(const std::string& identifier, std::function<void(FolderResult)> completion) override;
  void requestAuthorization(const ConsentPrompt& prompt,
                            std::function<void(PhotoLibraryAuthorization)> completion) override;

  // The state answered to the page: the stored answer, or restricted when
  // catalogues exist and none can be read.
  PhotoLibraryAuthorization authorizationStatus();
  // At start: once loaded, asks (on the main thread) when photos were found
  // and the user was never asked. Nothing in testing mode.
  void askForConsentAtStart(ConsentPrompt prompt);

  // The catalogue as last loaded; waits for the first load.
  std::shared_ptr<const Catalogue> catalogue(const std::string& sourceIdentifier);
  // Finished loads so far (the first one included). Any thread.
  uint64_t loadCount();
  // Runs handler (main thread) after every reload that changed the group.
  // The returned function ends it.
  std::function<void()> observeGroup(const std::string& sourceIdentifier, const std::string& group,
                                     std::function<void()> handler);
  const MediaLibraryEnvironment& environment() const { return environment_; }

 private:
  struct State {
    std::vector<std::shared_ptr<const Catalogue>> catalogues;  // with photos, in discovery order
    size_t unreadable = 0;
    uint64_t loads = 0;
  };
  struct GroupObserver {
    std::string sourceIdentifier;
    std::string group;
    std::function<void()> handler;
  };

  explicit MediaLibraryImageSource(MediaLibraryEnvironment environment);
  void reload(CatalogueMonitor& monitor);
  void publish(State next);
  void makeIcons(const std::vector<std::shared_ptr<const Catalogue>>& catalogues) const;
  State loadedState();  // waits for the first load

  MediaLibraryEnvironment environment_;
  std::mutex mutex_;
  std::condition_variable loaded_;
  State state_;
  std::map<uint64_t, GroupObserver> observers_;
  uint64_t nextObserver_ = 1;
  ConsentPrompt startPrompt_;
  int retryDelay_ = 1;  // seconds until a busy catalogue is tried again; monitor thread
  SerialQueue icons_;   // icons are made one load after the other, the latest last
  std::unique_ptr<CatalogueMonitor> monitor_;
};

}  // namespace atelier
