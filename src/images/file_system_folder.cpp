/*
 * Represents a bookmarked folder or a subfolder below it and lists its contents as pictures and
 * subfolders. make resolves the location through resolveLocation unless the caller passes one, and
 * gives nothing unless it is a directory. Listing and counting both read through visibleEntries,
 * which skips hidden names and sorts by name; symbolic links count neither as pictures nor as
 * folders. items and pictureCount capture the folder through shared_from_this so it lives until
 * the work ends, and pictureCount hands its count back on the main queue. remove soft-deletes a
 * root's bookmark and announces the change.
 */
#include "images/file_system_folder.h"

#include "core/logging.h"
#include "core/main_queue.h"
#include "images/file_system_image.h"
#include "images/identifier.h"
#include "images/image_notifications.h"
#include "images/picture_types.h"
#include "images/watch_controller.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Sources/OSX/FileSystem/FileSystemFolder";

// The visible direct entries, by name. A folder that cannot be read is an
// error to report (logged here), not an empty folder.
std::expected<std::vector<fs::directory_entry>, std::error_code> visibleEntries(const fs::path& folder,
                                                                                const char* function) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Names starting with "." are hidden and never listed or counted.
    if (it->path().filename().string().starts_with(".")) continue;
    entries.push_back(*it);
  }
  if (ec) {
    logError(kSource, function,
             "Problems creating directory enumerator: " + folder.string() + " - " + ec.message());
    return std::unexpected(ec);
  }
  // Sorted by file name, so repeated listings keep the same order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

bool isPictureFile(const fs::directory_entry& entry) {
  std::error_code ec;
  // A link to a picture is not a picture; the same error code is reused, so a failed check just
  // makes the result false.
  return !entry.is_symlink(ec) && entry.is_regular_file(ec) && PictureTypes::isPicture(entry.path());
}

std::vector<std::string> iconNames(const fs::path& folder) {
  std::vector<std::string> names;
  GFile* file = g_file_new_for_path(folder.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (info) {
    GIcon* icon = g_file_info_get_icon(info);
    if (icon && G_IS_THEMED_ICON(icon)) {
      for (auto* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) names.emplace_back(*name);
    }
    g_object_unref(info);
  }
  g_object_unref(file);
  // "folder" is added last when the desktop did not name it, so the provider always has a generic
  // name to fall back on.
  if (std::find(names.begin(), names.end(), "folder") == names.end()) names.emplace_back("folder");
  return names;
}

}  // namespace

// A symbolic link to a directory is not a folder, so listings never follow links into other
// places.
bool urlIsValidFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && entry.is_directory(ec);
}

std::shared_ptr<FileSystemFolder> FileSystemFolder::make(std::shared_ptr<const FileSystemEnvironment> environment,
                                                         const std::string& bookmarkName,
                                                         std::optional<std::string> relativePath,
                                                         std::optional<fs::path> location) {
  // An empty relative path means the root, so identifier and resolution match those of the root
  // folder.
  if (relativePath && relativePath->empty()) relativePath.reset();
  if (!location) {
    location = resolveLocation(*environment, bookmarkName, relativePath,
                               {kSource, "url", "Error resolving folder url: "});
  }
  std::error_code ec;
  if (!location || !fs::is_directory(*location, ec)) return nullptr;
  return std::make_shared<FileSystemFolder>(std::move(environment), bookmarkName, std::move(relativePath),
                                            std::move(*location));
}

// The identifier joins the source prefix, the bookmark name and the relative path, or "" for a
// root.
FileSystemFolder::FileSystemFolder(std::shared_ptr<const FileSystemEnvironment> environment, std::string bookmarkName,
                                   std::optional<std::string> relativePath, fs::path location)
    : ImageFolder(joinIdentifier({std::string(kFileSystemSourcePrefix), bookmarkName, relativePath.value_or("")}),
                  environment->context),
      environment_(std::move(environment)),
      bookmarkName_(std::move(bookmarkName)),
      relativePath_(std::move(relativePath)),
      location_(std::move(location)) {}

std::optional<std::string> FileSystemFolder::name() const {
  // The display basename is readable text even when the file name's bytes are not valid UTF-8.
  gchar* display = g_filename_display_basename(location_.c_str());
  std::string text = display ? display : "";
  g_free(display);
  return text;
}

std::optional<fs::path> FileSystemFolder::icon() const {
  // When iconURL(true) yields a path it is used and the provider is not asked.
  if (auto existing = iconURL(true); existing && *existing) return *existing;
  if (!environment_->folderIcon) return std::nullopt;
  return writeIcon(environment_->folderIcon(iconNames(location_)));
}

int64_t FileSystemFolder::countPictures() const {
  int64_t count = 0;
  auto entries = visibleEntries(location_, "pictureCount(completion:)");
  // An unreadable folder counts as 0 (its error is logged in visibleEntries).
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    // Every visible subfolder counts as one, whether or not it holds pictures.
    if (isPictureFile(entry) || urlIsValidFolder(entry)) ++count;
  }
  return count;
}

void FileSystemFolder::pictureCount(std::function<void(int64_t)> completion) {
  // self keeps the folder alive until the pool work ends.
  WorkPool::post([self = std::static_pointer_cast<FileSystemFolder>(shared_from_this()), completion] {
    auto count = self->countPictures();
    MainQueue::post([completion, count] { completion(count); });
  });
}

void FileSystemFolder::items(SliceCompletion completion) {
  runListing(std::move(completion), [self = std::static_pointer_cast<FileSystemFolder>(shared_from_this())](
                                        SliceCollector& collector) { self->list(collector); });
}

void FileSystemFolder::list(SliceCollector& collector) const {
  auto entries = visibleEntries(location_, "items(completion:)");
  if (!entries) return collector.fail();
  for (const auto& entry : *entries) {
    // The collector can end the listing early; the remaining entries are not looked at.
    if (!collector.beforeEntry()) return;
    auto leaf = entry.path().filename().string();
    // relativePath_ "trips/rome" and leaf "a.jpg" give "trips/rome/a.jpg"; a root gives just
    // "a.jpg".
    auto relative = relativePath_ ? *relativePath_ + "/" + leaf : leaf;
    if (urlIsValidFolder(entry)) {
      // Counted inline: a listing never waits for other pool work.
      auto subfolder = make(environment_, bookmarkName_, relative, entry.path());
      // make gives nothing for a subfolder that vanished since the listing, and empty subfolders
      // are left out.
      if (subfolder && subfolder->countPictures() > 0) collector.add(subfolder);
    } else if (isPictureFile(entry)) {
      collector.add(std::make_shared<FileSystemImage>(environment_, bookmarkName_, relative, entry.path()));
    }
  }
}

std::expected<void, ImageError> FileSystemFolder::remove() {
  // Subfolders are not removable: success without any change.
  if (relativePath_) return {};
  auto removed = environment_->bookmarks->deleteBookmark(bookmarkName_, false);
  // A failed bookmark move is passed on and nothing is announced.
  if (!removed) return removed;
  if (environment_->notificationCenter) {
    environment_->notificationCenter->post(notifications::kImageLibraryRootItemsDidChange,
                                           std::static_pointer_cast<ImageFolder>(shared_from_this()));
  }
  return {};
}

void FileSystemFolder::watch(WatchController& controller,
                             std::function<void(std::shared_ptr<ImageFolder>)> notification) {
  // The watch keeps the folder, and with it its bookmark's access, alive.
  controller.watchUserFolder(location_, [self = shared_from_this(), notification = std::move(notification)] {
    // self is captured, so the folder stays alive as long as the watch holds this callback.
    notification(self);
  });
}

}  // namespace atelier
