// The photo managers' catalogues as a picture source: discovery, trees,
// identifiers, slices, consent, snapshots beside a busy writer, change notices.
#include "core/main_queue.h"
#include "core/notification_center.h"
#include "images/file_system_image_source.h"
#include "images/identifier.h"
#include "images/platform_photo_library.h"
#include "images/image.h"
#include "images/image_folder.h"
#include "images/image_notifications.h"
#include "images/media_library/catalogue_discovery.h"
#include "images/media_library/catalogue_monitor.h"
#include "images/media_library/media_library_image_source.h"
#include "images/media_library/media_library_watcher.h"
#include "images/image_metadata.h"
#include "support/test_environment.h"
#include "support/catalogue_fixture.h"
#include "support/picture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace atelier {
namespace {

namespace fs = std::filesystem;
using test::CatalogueFile;
using test::freshDirectory;
using test::shotwellSourceId;

// A small JPEG or PNG of the given stored size and EXIF orientation.
void writePicture(const fs::path& file, int width, int height, int orientation = 1) {
  // The parent folders are made first because fixtures write into nested paths; an ASSERT failing
  // in this void helper ends only the helper, not the calling test.
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(test::writePicture(file, {.width = width, .height = height, .orientation = orientation}));
}

// Seconds since the epoch for noon local time on that day; tm_isdst of -1 lets mktime choose
// daylight saving, and noon keeps a one-hour shift from moving the moment into another day.
int64_t localTime(int year, int month, int day) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts));
}

// One callback's worth of a listing, as JSON items with the flags that came with them.
struct Slice {
  std::vector<nlohmann::json> items;
  ItemsFlags flags;
};

// Blocks until a slice flagged isLast arrives, so a listing that never flags its last slice hangs
// here; the promise and vector are shared so the callback's copies stay valid however long it
// runs.
std::vector<Slice> listAll(const std::shared_ptr<ImageFolder>& folder) {
  auto done = std::make_shared<std::promise<void>>();
  auto slices = std::make_shared<std::vector<Slice>>();
  folder->items([done, slices](std::vector<ImageItem> items, ItemsFlags flags) {
    Slice slice{{}, flags};
    for (const auto& item : items) slice.items.push_back(toJSON(item));
    slices->push_back(std::move(slice));
    if (flags.isLast) done->set_value();
  });
  done->get_future().wait();
  return *slices;
}

// Flattens every slice's item ids into one list, keeping listing order.
std::vector<std::string> idsOf(const std::vector<Slice>& slices) {
  std::vector<std::string> ids;
  for (const auto& slice : slices) {
    for (const auto& item : slice.items) ids.push_back(item["id"]);
  }
  return ids;
}

class MediaLibraryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh root holding its caches and a defaults file, so no consent answer
  // stored by another test is seen.
  void SetUp() override {
    root_ = freshDirectory("media-library");
    auto context = std::make_shared<ImageContext>();
    context->renditionsDirectory = root_ / "renditions";
    context->iconsDirectory = root_ / "icons";
    context->software = "Atelier test";
    context_ = context;
    defaults_ = std::make_shared<UserDefaults>(root_ / "defaults.json");
    pictures_ = root_ / "Pictures";
  }

  // discover returns the given catalogues instead of searching the disk; quietSeconds of 0.05
  // keeps reloads after a catalogue change quick, and snapshots go under the test root.
  std::shared_ptr<MediaLibraryImageSource> makeSource(std::vector<CatalogueLocation> catalogues,
                                                      bool testingMode = true) {
    MediaLibraryEnvironment environment;
    environment.context = context_;
    environment.defaults = defaults_.get();
    environment.notificationCenter = &center_;
    environment.snapshotDirectory = root_ / "snapshots";
    environment.testingMode = testingMode;
    environment.quietSeconds = 0.05;
    environment.discover = [catalogues] { return Discovery{catalogues, {}}; };
    return MediaLibraryImageSource::make(std::move(environment));
  }

  // The source identifier becomes a field of every identifier from this catalogue; the display
  // name is what its root folder shows.
  CatalogueLocation shotwellAt(const fs::path& database) {
    return {"org.gnome.Shotwell", PhotoManager::shotwell, database, "Shotwell", "shotwell"};
  }

  // Photos 1-3 listable, 4 trashed, 5 offline, 6 missing, 7 and 8 outside
  // the pictures, 9 with absurd sizes. Events: 2023 "Trip", 2022 unnamed,
  // one with only an offline photo. Tags /A > /A/B.
  fs::path writeShotwell() {
    // Photo 9's width of 2^62, negative height, date of 2^60 seconds and orientation outside 1 to
    // 8 are absurd on purpose: the identifier test expects the file's own header to win.
    auto database = root_ / "shotwell/data/photo.db";
    CatalogueFile file(database);
    file.createShotwellTables();
    writePicture(pictures_ / "a.jpg", 40, 20);
    writePicture(pictures_ / "b.png", 30, 10);
    writePicture(pictures_ / "c.jpg", 40, 20, 6);
    writePicture(pictures_ / "huge.jpg", 16, 8);
    writePicture(pictures_ / "trashed.jpg", 8, 8);
    writePicture(pictures_ / "offline.jpg", 8, 8);
    file.addShotwellPhoto(1, pictures_ / "a.jpg", 40, 20, localTime(2023, 5, 1), 6, 1, 0, "Beach");
    file.addShotwellPhoto(2, pictures_ / "b.png", 30, 10, localTime(2022, 1, 1), 1, 2);
    file.addShotwellPhoto(3, pictures_ / "c.jpg", 40, 20, localTime(2023, 5, 2), 6, 1);
    file.addShotwellPhoto(4, pictures_ / "trashed.jpg", 8, 8, localTime(2023, 5, 3), 1, 1, 0x4);
    file.addShotwellPhoto(5, pictures_ / "offline.jpg", 8, 8, localTime(2023, 5, 3), 1, 3, 0x8);
    file.addShotwellPhoto(6, pictures_ / "missing.jpg", 8, 8, localTime(2023, 5, 4), 1, 1);
    // Two entries that reach outside the pictures folder, one by climbing a relative path and one
    // by an absolute path; neither may appear in any listing below.
    file.addShotwellPhoto(7, "Pictures/../../etc/x.jpg", 8, 8, localTime(2023, 5, 5), 1, 1);
    file.addShotwellPhoto(8, "/etc/passwd", 8, 8, localTime(2023, 5, 5), 1, 1);
    file.addShotwellPhoto(9, pictures_ / "huge.jpg", int64_t{1} << 62, -5, int64_t{1} << 60, 99, 1);
    // Event 1's key photo is photo 3 (c.jpg), which the icon test relies on; tag 2's list mixes
    // photo 2 with a video entry and a malformed one that must be skipped, and tag 3 holds only
    // the trashed photo.
    file.execute("INSERT INTO EventTable (id, name, primary_source_id) VALUES (1, 'Trip', '" + shotwellSourceId(3) +
                 "'), (2, NULL, NULL), (3, 'Offline only', NULL);"
                 "INSERT INTO TagTable (id, name, photo_id_list) VALUES (1, '/A', '" + shotwellSourceId(1) +
                 ",'), (2, '/A/B', '" + shotwellSourceId(2) + ",video-0000000000000001,thumbZZ,'), (3, 'Trashed', '" +
                 shotwellSourceId(4) + ",');"
                 "INSERT INTO VideoTable (id, filename) VALUES (1, '" + (pictures_ / "clip.mp4").string() + "');");
    return database;
  }

  // Null when the source answers with an error; this relies on the callback having run before
  // folder returns.
  std::shared_ptr<ImageFolder> folder(MediaLibraryImageSource& source, const std::string& identifier) {
    std::shared_ptr<ImageFolder> found;
    source.folder(identifier, [&](FolderResult result) {
      if (result) found = *result;
    });
    return found;
  }

  // Starts as an io error, so a callback that never ran cannot pass for success.
  ImageResult image(MediaLibraryImageSource& source, const std::string& identifier) {
    ImageResult answer = std::unexpected(GeneralError::io);
    source.image(identifier, [&](ImageResult result) { answer = std::move(result); });
    return answer;
  }

  // Counted on the pool; waits for the answer.
  static int64_t pictureCount(const std::shared_ptr<ImageFolder>& folder) {
    auto counted = std::make_shared<std::promise<int64_t>>();
    folder->pictureCount([counted](int64_t count) { counted->set_value(count); });
    auto answer = counted->get_future();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -1;
    return answer.get();
  }

  // Same pattern as image: an io error unless the callback ran before rootItems returned.
  FoldersResult roots(MediaLibraryImageSource& source) {
    FoldersResult answer = std::unexpected(GeneralError::io);
    source.rootItems([&](FoldersResult result) { answer = std::move(result); });
    return answer;
  }

  fs::path root_;
  fs::path pictures_;
  std::shared_ptr<const ImageContext> context_;
  std::shared_ptr<UserDefaults> defaults_;
  // Each test has its own center, so notices from other sources are never counted.
  NotificationCenter center_;
};

TEST_F(MediaLibraryTest, ShotwellTreeListsGroupsThenPhotosAndLeavesOutWhatIsNotShown) {
  auto source = makeSource({shotwellAt(writeShotwell())});
  const std::string prefix = "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+";
  struct Case {
    std::string group;
    std::vector<std::string> entries;  // group ids, or photo ids as "#n"
  };
  // Photos 4 to 8 are left out everywhere: trashed, offline, missing file or outside the pictures;
  // tag 2's video and malformed entries are skipped, and child groups always precede photos.
  std::vector<Case> cases{
      {"/", {prefix + "photos", prefix + "events", prefix + "tags"}},
      {"events", {prefix + "events/2022", prefix + "events/2023"}},
      {"events/2023", {prefix + "event/1"}},
      {"event/1", {"#9", "#1", "#3"}},  // 9 has no date
      {"photos", {"#9", "#2", "#1", "#3"}},  // by capture date; 9 has none
      {"tags", {prefix + "tag/1"}},
      {"tag/1", {prefix + "tag/2", "#1"}},
      {"tag/2", {"#2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    auto group = folder(*source, prefix + c.group);
    ASSERT_TRUE(group);
    std::vector<std::string> ids;
    for (const auto& slice : listAll(group)) {
      for (const auto& item : slice.items) {
        // Groups are compared by full identifier, photos by their last identifier field, the
        // catalogue's photo id.
        if (item["type"] == "folder") {
          ids.push_back(item["id"]);
        } else {
          auto fields = identifierFields(item["id"].get<std::string>());
          ids.push_back("#" + fields.back());
        }
      }
    }
    EXPECT_EQ(ids, c.entries);
  }
  EXPECT_EQ(folder(*source, prefix + "event/3"), nullptr);  // offline photos only
  EXPECT_EQ(folder(*source, prefix + "tag/3"), nullptr);    // trashed photos only
  auto event = folder(*source, prefix + "event/1");
  EXPECT_EQ(event->name(), "Trip");
  // Tag 1's count is 2: its child tag 2 and photo 1.
  EXPECT_EQ(pictureCount(folder(*source, prefix + "tag/1")), 2);
}

TEST_F(MediaLibraryTest, PictureIdentifiersRoundTripAndAChangedOrMissingFileIsGone) {
  auto database = writeShotwell();
  auto source = makeSource({shotwellAt(database)});
  auto photos = listAll(folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+event/1"));
  // Index 1 of event 1's first slice is photo 1 (a.jpg), since photo 9 is listed first.
  auto beach = photos.front().items[1];
  // The fields are the prefix, the file size, the modification time, the source identifier and the
  // photo id.
  auto fields = identifierFields(beach["id"].get<std::string>());
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "TzMediaLibrarySourcePrefix");
  EXPECT_EQ(fields[1], std::to_string(fs::file_size(pictures_ / "a.jpg")));
  EXPECT_EQ(fields[3], "org.gnome.Shotwell");
  EXPECT_EQ(fields[4], "1");
  EXPECT_EQ(beach["name"], "Beach");
  // Stored 40 x 20 and turned a quarter by the catalogue.
  EXPECT_EQ(beach["dimensionX"], 20);
  EXPECT_EQ(beach["dimensionY"], 40);
  // Dates go to the page in milliseconds: the seconds from localTime times 1000.
  EXPECT_EQ(beach["exifDate"], localTime(2023, 5, 1) * 1000.0);
  EXPECT_EQ(beach["orientation"], 1);

  auto found = image(*source, beach["id"]);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->identifier(), beach["id"]);
  // Absurd catalogue sizes give way to the file's header.
  auto huge = image(*source, photos.front().items.front()["id"]);
  ASSERT_TRUE(huge);
  // Photo 9 is the first item of event 1; its url points at huge.jpg and its size comes from the
  // file, 16 x 8.
  EXPECT_EQ((*huge)->url(), pictures_ / "huge.jpg");
  EXPECT_EQ((*huge)->size(), (PixelSize{16, 8}));

  // The last two are a photo id of 20 digits, past the largest int64 of about 9.22e18, so it
  // cannot be read as a number, and an identifier with too few fields.
  for (const auto& identifier :
       {joinIdentifier({fields[0], fields[1], fields[2], fields[3], "6"}),                 // missing file
        joinIdentifier({fields[0], fields[1], fields[2], fields[3], "4"}),                 // trashed
        joinIdentifier({fields[0], fields[1], fields[2], "org.kde.digikam", fields[4]}),   // unknown source
        joinIdentifier({fields[0], "1", fields[2], fields[3], fields[4]}),                 // other size
        joinIdentifier({fields[0], fields[1], fields[2], fields[3], "99999999999999999999"}),
        std::string("TzMediaLibrarySourcePrefix+1+2+3")}) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(image(*source, identifier).error(), ImageError(GeneralError::pictureNotExists));
  }
  // Touched: the same size, another modification time.
  struct utimbuf times {1600000000, 1600000000};
  // Same bytes, a different modification time: the time field no longer matches, so the old
  // identifier must be refused.
  ASSERT_EQ(::utime((pictures_ / "a.jpg").c_str(), &times), 0);
  EXPECT_EQ(image(*source, beach["id"]).error(), ImageError(GeneralError::pictureNotExists));
}

// A group's count is what its listing delivers: child groups and the
// photos whose files are there, not the photos the catalogue names.
TEST_F(MediaLibraryTest, AGroupsCountIsWhatItsListingDelivers) {
  auto source = makeSource({shotwellAt(writeShotwell())});
  const std::string prefix = "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+";
  // event/1 and photos name photo 6, whose file is gone.
  const std::pair<const char*, int64_t> cases[] = {{"/", 3},      {"photos", 4}, {"events", 2},
                                                   {"event/1", 3}, {"tag/1", 2},  {"tag/2", 1}};
  for (const auto& [group, expected] : cases) {
    SCOPED_TRACE(group);
    auto found = folder(*source, prefix + group);
    ASSERT_TRUE(found);
    EXPECT_EQ(pictureCount(found), expected);
    // The listing must deliver exactly as many ids as the count reported.
    EXPECT_EQ(static_cast<int64_t>(idsOf(listAll(found)).size()), expected);
  }
}

// A catalogue entry that is a symbolic link (to a secret or to a picture)
// is not a picture of the catalogue: not listed, not counted, not found by
// any identifier, so nothing can retain or serve its target's bytes.
// Folders on the way may be links.
TEST_F(MediaLibraryTest, APhotoThatIsALinkIsNeitherListedNorFound) {
  // A file outside the pictures folder, reached only through a link placed inside it.
  auto secret = root_ / "shadow";
  std::ofstream(secret) << "root:$6$secret:19000:0:99999:7:::\n";
  writePicture(pictures_ / "a.jpg", 40, 20);
  writePicture(pictures_ / "elsewhere" / "b.jpg", 40, 20);
  writePicture(pictures_ / "real" / "c.jpg", 40, 20);
  // A link to that outside file, a link to a picture elsewhere in the pictures folder, and a
  // linked folder holding a plain picture.
  fs::create_symlink(secret, pictures_ / "shadow.jpg");
  fs::create_symlink(pictures_ / "elsewhere" / "b.jpg", pictures_ / "linked.jpg");
  fs::create_directory_symlink(pictures_ / "real", pictures_ / "folder-link");
  auto database = root_ / "shotwell/data/photo.db";
  {
    CatalogueFile file(database);
    file.createShotwellTables();
    file.addShotwellPhoto(1, pictures_ / "a.jpg", 40, 20, localTime(2023, 5, 1), 1, 1);
    file.addShotwellPhoto(2, pictures_ / "shadow.jpg", 40, 20, localTime(2023, 5, 2), 1, 1);
    file.addShotwellPhoto(3, pictures_ / "linked.jpg", 40, 20, localTime(2023, 5, 3), 1, 1);
    file.addShotwellPhoto(4, pictures_ / "folder-link" / "c.jpg", 40, 20, localTime(2023, 5, 4), 1, 1);
    // Event 1's key photo is the link to the outside file, yet the listing below must still leave
    // it out.
    file.execute("INSERT INTO EventTable (id, name, primary_source_id) VALUES (1, 'Trip', '" + shotwellSourceId(2) +
                 "')");
  }
  auto source = makeSource({shotwellAt(database)});
  const std::string prefix = "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+";
  for (const auto* group : {"event/1", "photos"}) {
    SCOPED_TRACE(group);
    auto found = folder(*source, prefix + group);
    ASSERT_TRUE(found);
    std::vector<std::string> listed;
    // Keeps the last identifier field, the photo id.
    for (const auto& id : idsOf(listAll(found))) listed.push_back(id.substr(id.rfind('+') + 1));
    // Only photo 1 (a plain file) and photo 4 (a plain file reached through the linked folder)
    // remain; both links are dropped.
    EXPECT_EQ(listed, (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(pictureCount(found), 2);
  }
  // With ownFacts, lstat gives the link's own size and time; otherwise stat follows it to the
  // target, so each link is probed with both sets of facts and neither may match.
  auto identifierOf = [&](const fs::path& file, int64_t photo, bool ownFacts) {
    struct stat facts {};
    EXPECT_EQ(ownFacts ? ::lstat(file.c_str(), &facts) : ::stat(file.c_str(), &facts), 0);
    double modified = double(facts.st_mtim.tv_sec) + double(facts.st_mtim.tv_nsec) / 1e9;
    return joinIdentifier({"TzMediaLibrarySourcePrefix", std::to_string(facts.st_size), formatSeconds(modified),
                           "org.gnome.Shotwell", std::to_string(photo)});
  };
  for (const auto& [file, photo] : {std::pair{pictures_ / "shadow.jpg", 2}, std::pair{pictures_ / "linked.jpg", 3}}) {
    for (bool ownFacts : {false, true}) {
      SCOPED_TRACE(file.string() + (ownFacts ? " (the link's facts)" : " (the target's facts)"));
      EXPECT_EQ(image(*source, identifierOf(file, photo, ownFacts)).error(),
                ImageError(GeneralError::pictureNotExists));
    }
  }
  // A plain file under a linked folder is found with the facts stat gives for it.
  EXPECT_TRUE(image(*source, identifierOf(pictures_ / "folder-link" / "c.jpg", 4, false)));
}

TEST_F(MediaLibraryTest, LargeGroupsComeInSlicesOfFifty) {
  struct Case {
    int photos;
    std::vector<int> missing;  // photos whose file is gone before the listing
    std::vector<size_t> slices;
  };
  // 1,100 photos: files are looked at in chunks, each split across two
  // threads; gone files in both halves of a chunk and in the first one.
  std::vector<size_t> manySlices(21, 50);
  manySlices.push_back(44);
  const std::vector<Case> cases = {
      {120, {}, {50, 50, 20}}, {50, {}, {50, 0}}, {1, {}, {1}}, {1100, {3, 70, 100, 600, 1000, 1100}, manySlices}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photos);
    auto folderOfCase = freshDirectory("slices");
    auto database = folderOfCase / "photo.db";
    std::vector<std::string> expected;
    {
      CatalogueFile file(database);
      file.createShotwellTables();
      // Every photo is a hard link to this one picture, so 1,100 files cost the bytes of one.
      writePicture(pictures_ / "one.jpg", 8, 8);
      // All inserts go into one transaction instead of one per statement.
      file.execute("BEGIN");
      for (int i = 1; i <= c.photos; ++i) {
        auto picture = folderOfCase / ("p" + std::to_string(i) + ".jpg");
        fs::create_hard_link(pictures_ / "one.jpg", picture);
        // Dates rise with i, so listing by date gives id order, which the expected list assumes.
        file.addShotwellPhoto(i, picture, 8, 8, 1600000000 + i);
        if (std::find(c.missing.begin(), c.missing.end(), i) == c.missing.end()) {
          expected.push_back(std::to_string(i));
        } else {
          // Removed after its row was written, so the catalogue names the photo but its file is
          // gone.
          fs::remove(picture);
        }
      }
      file.execute("COMMIT");
    }
    auto source = makeSource({shotwellAt(database)});
    auto slices = listAll(folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+photos"));
    std::vector<size_t> sizes;
    for (size_t i = 0; i < slices.size(); ++i) {
      sizes.push_back(slices[i].items.size());
      // sliceCount counts from 1, and only the final slice may be flagged isLast.
      EXPECT_EQ(slices[i].flags.sliceCount, static_cast<int64_t>(i + 1));
      EXPECT_EQ(slices[i].flags.isLast, i + 1 == slices.size());
    }
    EXPECT_EQ(sizes, c.slices);
    std::vector<std::string> listed;
    for (const auto& id : idsOf(slices)) listed.push_back(id.substr(id.rfind('+') + 1));
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(MediaLibraryTest, DigikamAlbumsNestByPathAndTagsLeaveOutTheInternalOnes) {
  auto collection = root_ / "Photos";
  writePicture(collection / "top.jpg", 10, 10);
  writePicture(collection / "2023/trip.jpg", 10, 10);
  writePicture(collection / "2023/Alps/peak.jpg", 10, 10);
  writePicture(collection / "2023/hidden.jpg", 10, 10);
  auto database = root_ / "digikam/digikam4.db";
  {
    CatalogueFile file(database);
    file.createDigikamTables();
    // Root 2 points at a folder that does not exist yet; album 4 names a root that does not exist,
    // album 6 and image 17 climb with '..', image 13 has another status and image 14 another
    // category; tag 3 and its child are internal.
    file.execute(
        "INSERT INTO AlbumRoots VALUES (1, 'Family', 0, 1, 'volumeid:?path=" + collection.string() + "', '/'),"
        " (2, 'Stick', 0, 2, 'volumeid:?path=" + (root_ / "unmounted").string() + "', '/');"
        "INSERT INTO Albums (id, albumRoot, relativePath, icon) VALUES (1, 1, '/', NULL), (2, 1, '/2023', 12),"
        " (3, 1, '/2023/Alps', NULL), (4, 0, '/stale', NULL), (5, 2, '/gone', NULL), (6, 1, '/../escape', NULL);"
        "INSERT INTO Images (id, album, name, status, category) VALUES (10, 1, 'top.jpg', 1, 1),"
        " (11, 2, 'trip.jpg', 1, 1), (12, 3, 'peak.jpg', 1, 1), (13, 2, 'hidden.jpg', 3, 1),"
        " (14, 2, 'clip.mp4', 1, 2), (15, 4, 'stale.jpg', 1, 1), (16, 5, 'gone.jpg', 1, 1),"
        " (17, 2, '../top.jpg', 1, 1), (18, 6, 'x.jpg', 1, 1);"
        "INSERT INTO ImageInformation (imageid, creationDate, orientation, width, height) VALUES"
        " (10, '2023-01-02T10:00:00', 1, 10, 10), (11, '2023-03-04T10:00:00.123', 8, 30, 10);"
        "INSERT INTO Tags (id, pid, name, icon) VALUES (1, 0, 'People', NULL), (2, 1, 'Anna', NULL),"
        " (3, 0, '_Digikam_Internal_Tags_', NULL), (4, 3, 'Color Label Red', NULL);"
        "INSERT INTO ImageTags VALUES (11, 2), (10, 4), (12, 1);");
  }
  CatalogueLocation location{"org.kde.digikam", PhotoManager::digikam, database, "digiKam", "digikam"};
  auto source = makeSource({location});
  const std::string prefix = "TzMediaLibrarySourcePrefix+org.kde.digikam+";
  struct Case {
    std::string group;
    std::vector<std::string> entries;
  };
  // Album 2 keeps only photo 11: the hidden picture, the clip and the climbing name are left out;
  // tag 1 lists tag 2 and image 12, while image 10, tagged only internally, is absent.
  std::vector<Case> cases{
      {"/", {prefix + "albums", prefix + "tags"}},
      {"albums", {prefix + "collection/1"}},  // the unmounted one is absent
      {"collection/1", {prefix + "album/2", "#10"}},
      {"album/2", {prefix + "album/3", "#11"}},
      {"album/3", {"#12"}},
      {"tags", {prefix + "tag/1"}},
      {"tag/1", {prefix + "tag/2", "#12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    auto group = folder(*source, prefix + c.group);
    ASSERT_TRUE(group);
    std::vector<std::string> ids;
    for (const auto& id : idsOf(listAll(group))) {
      ids.push_back(id.starts_with(prefix) ? id : "#" + identifierFields(id).back());
    }
    EXPECT_EQ(ids, c.entries);
  }
  // The last id listed in album 2 is image 11.
  auto trip = image(*source, idsOf(listAll(folder(*source, prefix + "album/2"))).back());
  ASSERT_TRUE(trip);
  // Stored 30 x 10 with EXIF orientation 8, a quarter turn, so width and height swap to 10 x 30.
  EXPECT_EQ((*trip)->size(), (PixelSize{10, 30}));
  EXPECT_EQ((*trip)->url(), collection / "2023/trip.jpg");

  // Mounted later: the collection appears at the next reload.
  writePicture(root_ / "unmounted/gone/gone.jpg", 10, 10);
  // The load count before the change, so the wait below sees a reload that happens after it.
  auto loads = source->loadCount();
  fs::create_directories(root_ / "unmounted");
  // The mount monitor reports real mounts; the catalogue's change stands in here.
  CatalogueFile(database).execute("UPDATE Albums SET date = '2024-01-01' WHERE id = 5");
  ASSERT_TRUE(MainQueue::runUntil([&] { return source->loadCount() > loads; }, 20));
  // The reload finds the folder of root 2 present now, so its collection can be opened.
  EXPECT_TRUE(folder(*source, prefix + "collection/2"));
}

TEST_F(MediaLibraryTest, ConsentDecidesTheRootsOutsideTestingMode) {
  auto database = writeShotwell();
  auto unreadable = root_ / "broken/photo.db";
  fs::create_directories(unreadable.parent_path());
  { std::ofstream(unreadable) << "not a catalogue at all, but long enough to have a header of one hundred bytes ......................"; }
  auto empty = root_ / "empty/photo.db";
  { CatalogueFile(empty).createShotwellTables(); }
  struct Case {
    const char* label;
    std::vector<CatalogueLocation> catalogues;
    std::optional<int64_t> stored;
    bool testingMode;
    std::optional<GeneralError> error;
    size_t roots;
  };
  auto broken = shotwellAt(unreadable);
  auto nothing = shotwellAt(empty);
  // No manager and an empty catalogue answer with no roots and no error; an unknown or refused
  // stored answer gives its error; with consent but nothing readable the answer is restricted;
  // testing mode needs no consent.
  std::vector<Case> cases{
      {"no manager", {}, std::nullopt, false, std::nullopt, 0},
      {"empty catalogue", {nothing}, std::nullopt, false, std::nullopt, 0},
      {"never asked", {shotwellAt(database)}, std::nullopt, false, GeneralError::pictureAuthorizationNotDetermined, 0},
      {"denied", {shotwellAt(database)}, 2, false, GeneralError::pictureAuthorizationDenied, 0},
      {"allowed", {shotwellAt(database)}, 3, false, std::nullopt, 1},
      {"none readable", {broken}, 3, false, GeneralError::pictureAuthorizationRestricted, 0},
      {"testing mode", {shotwellAt(database)}, std::nullopt, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The defaults are shared by all cases, so each case sets or removes the stored answer before
    // its source is made.
    if (c.stored) {
      defaults_->setInteger(kPhotoLibraryAuthorizationKey, *c.stored);
    } else {
      defaults_->removeObject(kPhotoLibraryAuthorizationKey);
    }
    auto source = makeSource(c.catalogues, c.testingMode);
    bool asked = false;
    // The prompt says yes at once, but only the case with nothing stored should reach it.
    source->askForConsentAtStart([&](auto answer) {
      asked = true;
      answer(true);
    });
    // The roots are read before the main queue runs; in the never asked case the prompt's yes has
    // not taken effect, so the error still shows.
    auto answer = roots(*source);
    MainQueue::runUntilIdle();
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), ImageError(*c.error));
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->size(), c.roots);
    }
    // Only photos never asked about bring the question.
    EXPECT_EQ(asked, std::string(c.label) == "never asked");
  }
  // The last case removes the key and, in testing mode, neither asks nor stores, so nothing is
  // left.
  EXPECT_EQ(defaults_->integerForKey(kPhotoLibraryAuthorizationKey), std::nullopt);
}

TEST_F(MediaLibraryTest, AllowingStoresTheAnswerAndAnnouncesTheRoots) {
  auto source = makeSource({shotwellAt(writeShotwell())}, false);
  int notices = 0;
  auto token = center_.addObserver(notifications::kImageLibraryRootItemsDidChange, [&](const auto&) { ++notices; });
  // The yes is stored and the roots announced; the wait lasts until the notice has been delivered
  // on the main queue.
  source->askForConsentAtStart([](auto answer) { answer(true); });
  ASSERT_TRUE(MainQueue::runUntil([&] { return notices > 0; }, 10));
  EXPECT_EQ(defaults_->integerForKey(kPhotoLibraryAuthorizationKey), 3);
  EXPECT_TRUE(roots(*source));
  center_.removeObserver(token);
}

TEST_F(MediaLibraryTest, DiscoveryNamesTheManagerSoAMovedCatalogueKeepsItsIdentifiers) {
  auto home = freshDirectory("home");
  // The fields are the home, the data folder, the config folder, no testing mode and no extra
  // catalogue list.
  DiscoveryPaths paths{home, home / ".local/share", home / ".config", false, std::nullopt};
  { CatalogueFile(paths.dataHome / "shotwell/data/photo.db").createShotwellTables(); }
  { CatalogueFile(home / "work/data/photo.db").createShotwellTables(); }
  { CatalogueFile(home / ".var/app/org.gnome.Shotwell/data/shotwell/data/photo.db").createShotwellTables(); }
  { CatalogueFile(home / "Pictures/digikam4.db").createDigikamTables(); }
  { CatalogueFile(home / "Moved/digikam4.db").createDigikamTables(); }
  fs::create_directories(paths.configHome / "shotwell");
  // The second profile's name holds '+', the identifier separator, and its folder has no
  // catalogue; no entry comes from it.
  std::ofstream(paths.configHome / "shotwell/profiles.ini")
      << "[work]\nName=Work\nDataDir=" << (home / "work").string() << "\n[bad+id]\nDataDir=/x\n";
  // The [$e] form of the key has $HOME expanded, here to the test home, giving home/Pictures.
  std::ofstream(paths.configHome / "digikamrc")
      << "[Database Settings]\nDatabase Type=QSQLITE\nDatabase Name[$e]=$HOME/Pictures/\n";
  auto found = discoverCatalogues(paths);
  // Expected order: the default data folder, named profiles, the sandboxed copy, then the other
  // manager's catalogue.
  std::vector<std::pair<std::string, fs::path>> expected{
      {"org.gnome.Shotwell", paths.dataHome / "shotwell/data/photo.db"},
      {"org.gnome.Shotwell.profile-work", home / "work/data/photo.db"},
      {"org.gnome.Shotwell.flatpak", home / ".var/app/org.gnome.Shotwell/data/shotwell/data/photo.db"},
      {"org.kde.digikam", home / "Pictures/digikam4.db"},
  };
  std::vector<std::pair<std::string, fs::path>> got;
  for (const auto& location : found.catalogues) got.emplace_back(location.sourceIdentifier, location.database);
  EXPECT_EQ(got, expected);

  // Moved: the settings point at the copy, the identifiers stay.
  std::ofstream(paths.configHome / "digikamrc")
      << "[Database Settings]\nDatabase Type=QSQLITE\nDatabase Name=" << (home / "Moved").string() << "\n";
  auto moved = discoverCatalogues(paths);
  // The moved catalogue keeps its source identifier, so picture identifiers that name it still
  // work.
  EXPECT_EQ(moved.catalogues.back().sourceIdentifier, "org.kde.digikam");
  EXPECT_EQ(moved.catalogues.back().database, home / "Moved/digikam4.db");

  // In testing mode only the variable counts.
  paths.testingMode = true;
  // Entries are kind:path pairs split by ';'; the named catalogue gets the plain identifier, a
  // folder path finds the catalogue inside it, and the relative path is ignored.
  paths.extraLibraries = "shotwell:" + (home / "work/data/photo.db").string() + ";digikam:" + (home / "Moved").string() +
                         ";digikam:relative/path";
  got.clear();
  for (const auto& location : discoverCatalogues(paths).catalogues) got.emplace_back(location.sourceIdentifier, location.database);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, fs::path>>{{"org.gnome.Shotwell", home / "work/data/photo.db"},
                                                                {"org.kde.digikam", home / "Moved/digikam4.db"}}));
}

TEST_F(MediaLibraryTest, AWriterWithoutBusyTimeoutNeverMeetsOurLocks) {
  auto database = writeShotwell();
  auto source = makeSource({shotwellAt(database)});
  ASSERT_TRUE(source->catalogue("org.gnome.Shotwell"));
  std::atomic<bool> stop{false};
  std::atomic<int> busy{0};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    // A busy timeout of 0 makes any lock met return busy at once, so a single lock held by the
    // source would show up in the busy count.
    sqlite3_busy_timeout(db, 0);
    for (int i = 0; !stop; ++i) {
      auto sql = "UPDATE PhotoTable SET title = 'T" + std::to_string(i) + "' WHERE id = 2";
      int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      if (status == SQLITE_BUSY || status == SQLITE_LOCKED) ++busy;
      if (status == SQLITE_OK) ++commits;
    }
    sqlite3_close(db);
  });
  auto start = source->loadCount();
  // Lists for at least 20 rounds and until 3 reloads have followed the writer's commits, stopping
  // after about 400 rounds; each round spins the queue for 50 ms so reloads can run.
  for (int round = 0; round < 20 || source->loadCount() < start + 3; ++round) {
    auto group = folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+photos");
    if (group) listAll(group);
    MainQueue::runUntil([] { return false; }, 0.05);
    if (round > 400) break;
  }
  stop = true;
  writer.join();
  // Not one busy result: reading and reloading never held a lock the writer met, while the commits
  // show the writer really ran.
  EXPECT_EQ(busy.load(), 0);
  EXPECT_GT(commits.load(), 0);
  EXPECT_GE(source->loadCount(), start + 3);
  struct stat facts {};
  ASSERT_EQ(::stat((root_ / "snapshots/org.gnome.Shotwell.db").c_str(), &facts), 0);
  // The snapshot file is named by source identifier and readable and writable by its owner alone
  // (0600).
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

TEST_F(MediaLibraryTest, AChangeReloadsAndTellsOnlyTheWatchersOfChangedGroups) {
  auto database = writeShotwell();
  auto source = makeSource({shotwellAt(database)});
  ASSERT_TRUE(source->catalogue("org.gnome.Shotwell"));
  int notices = 0;
  auto token = center_.addObserver(notifications::kImageLibraryRootItemsDidChange, [&](const auto&) { ++notices; });
  int tripChanges = 0;
  int otherChanges = 0;
  // Event 2, the unnamed 2022 event, holds photo 2; event 1 is the trip.
  MediaLibraryWatcher trip(*source, "org.gnome.Shotwell", "event/2", [&] { ++tripChanges; });
  MediaLibraryWatcher other(*source, "org.gnome.Shotwell", "event/1", [&] { ++otherChanges; });
  writePicture(pictures_ / "new.jpg", 8, 8);
  // Photo 20 joins event 2, so only that group's watcher may be told.
  CatalogueFile(database).addShotwellPhoto(20, pictures_ / "new.jpg", 8, 8, localTime(2022, 1, 2), 1, 2);
  ASSERT_TRUE(MainQueue::runUntil([&] { return tripChanges > 0 && notices > 0; }, 20));
  // Drains the queue so a late notice to the other watcher would be counted.
  MainQueue::runUntilIdle();
  EXPECT_EQ(otherChanges, 0);
  auto listed = idsOf(listAll(folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+event/2")));
  // Photo 2 and the new photo 20.
  EXPECT_EQ(listed.size(), 2u);
  center_.removeObserver(token);
}

TEST_F(MediaLibraryTest, AGroupIconIsMadeAgainWhenItsKeyPhotoChanges) {
  auto database = writeShotwell();
  auto source = makeSource({shotwellAt(database)});
  // The trip's icon shows a picture of this size, within a while.
  auto iconIs = [&](int width, int height) {
    return MainQueue::runUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          auto trip = folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+event/1");
          auto icon = trip ? trip->icon() : std::nullopt;
          auto facts = icon ? test::readPicture(*icon) : std::nullopt;
          return facts && facts->width == width && facts->height == height;
        },
        20);
  };
  ASSERT_TRUE(iconIs(20, 40));  // c.jpg, turned upright
  struct Change {
    const char* what;
    std::function<void(CatalogueFile&)> change;
    int width;
    int height;
  };
  const Change changes[] = {
      {"another key photo",
       [&](CatalogueFile& file) {
         // The new key photo is stored 60 x 20 with no turn, so the icon must change shape.
         writePicture(pictures_ / "d.jpg", 60, 20);
         file.addShotwellPhoto(20, pictures_ / "d.jpg", 60, 20, localTime(2023, 5, 6), 1, 1);
         file.execute("UPDATE EventTable SET primary_source_id = '" + shotwellSourceId(20) + "' WHERE id = 1");
       },
       60, 20},
      {"the key photo's file edited",
       [&](CatalogueFile& file) {
         // The key photo stays the same entry but its file and catalogue size change, so the icon
         // must be made again from the new file.
         writePicture(pictures_ / "d.jpg", 30, 50);
         file.execute("UPDATE PhotoTable SET width = 30, height = 50 WHERE id = 20");
       },
       30, 50},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    {
      // The catalogue file is closed at the end of this block, before the polling starts.
      CatalogueFile file(database);
      c.change(file);
    }
    EXPECT_TRUE(iconIs(c.width, c.height));
  }
}

TEST_F(MediaLibraryTest, RenditionsAreTurnedByTheCatalogueNotTwice) {
  auto source = makeSource({shotwellAt(writeShotwell())});
  // Indexes 1 and 2 are photos 1 and 3, after photo 9.
  auto photos = idsOf(listAll(folder(*source, "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+event/1")));
  // a.jpg: upright file, turned by the catalogue; c.jpg: turned in its EXIF and in the catalogue alike.
  for (const auto& identifier : {photos[1], photos[2]}) {
    SCOPED_TRACE(identifier);
    auto picture = image(*source, identifier);
    ASSERT_TRUE(picture);
    // Each rendition is named by its photo id, so the two do not overwrite each other.
    auto destination = root_ / ("rendition-" + identifierFields(identifier).back() + ".jpg");
    std::promise<std::expected<LocalURL, ImageError>> done;
    (*picture)->renderScaledImage(100, destination, false, [&](auto result) { done.set_value(result); });
    ASSERT_TRUE(done.get_future().get());
    auto facts = readImageMetadata(destination);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 20);
    // Both come out 20 x 40; turning c.jpg by its EXIF and by the catalogue would give a half
    // turn, back to 40 x 20.
    EXPECT_EQ(facts->pixelHeight, 40);
  }
}

TEST_F(MediaLibraryTest, CataloguesComeBeforeUserFoldersAndTheirRefusalOnlyWithoutThem) {
  auto source = makeSource({shotwellAt(writeShotwell())}, false);
  auto environment = std::make_shared<FileSystemEnvironment>();
  environment->context = context_;
  environment->bookmarks = std::make_shared<BookmarkAccess>(root_ / "Bookmarks");
  fs::create_directories(root_ / "Bookmarks");
  auto folders = std::make_shared<FileSystemImageSource>(environment, nullptr);
  // Identifiers are routed by prefix: the catalogue prefix goes to the catalogue source, an
  // unknown prefix to none.
  PlatformPhotoLibrary platform(folders, source);
  EXPECT_EQ(platform.source("TzMediaLibrarySourcePrefix+org.gnome.Shotwell+photos"), source);
  EXPECT_EQ(platform.source("TzPhotoKitSourcePrefix+x+y"), nullptr);

  auto rootsOf = [&] {
    FoldersResult answer = std::unexpected(GeneralError::io);
    platform.rootItems([&](FoldersResult result) { answer = std::move(result); });
    return answer;
  };
  // Never asked and no user folder: the refusal is the answer.
  EXPECT_EQ(rootsOf().error(), ImageError(GeneralError::pictureAuthorizationNotDetermined));
  // With a user folder, that folder alone is the answer and the missing consent is not reported.
  ASSERT_TRUE(environment->bookmarks->addBookmark(pictures_, "PICTURES"));
  auto withFolder = rootsOf();
  ASSERT_TRUE(withFolder);
  ASSERT_EQ(withFolder->size(), 1u);
  EXPECT_TRUE(withFolder->front()->identifier().starts_with("TzFileSystemSourcePrefix+"));

  // Storing the allowed answer puts the catalogue root first, ahead of the user folder.
  defaults_->setInteger(kPhotoLibraryAuthorizationKey, 3);
  auto allowed = rootsOf();
  ASSERT_TRUE(allowed);
  ASSERT_EQ(allowed->size(), 2u);
  EXPECT_EQ(allowed->front()->identifier(), "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+/");
  EXPECT_EQ(allowed->front()->name(), "Shotwell");
  EXPECT_TRUE(allowed->back()->identifier().starts_with("TzFileSystemSourcePrefix+"));
}

// A monitor dropped right after it was made stops even when its thread has
// not yet entered its loop (a quit sent too early used to be lost: a hang).
TEST(CatalogueMonitorTest, AMonitorDroppedAtOnceStops) {
  // Each round makes a monitor and drops it at once; a quit that was lost would hang here, so
  // reaching SUCCEED after 200 rounds is the pass.
  for (int round = 0; round < 200; ++round) {
    CatalogueMonitor monitor(0.0, [](CatalogueMonitor&) {});
  }
  SUCCEED();
}

}  // namespace
}  // namespace atelier
