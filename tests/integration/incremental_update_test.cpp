/*
 * Drives IncrementalUpdateManager through its two phases against local HTTP servers set up by
 * UpdateFixture. updateFileList downloads the served file map, keeps the previous map and writes
 * the missing-files list and the deletion plist into the base folder. updateMissingFiles posts
 * that list, downloads a zip and installs it into the updated storage. The helpers wrap these
 * callback APIs and pump MainQueue until a result arrives. The tests cover version changes at
 * start-up, cancellation, refused archive entries, failing imports and a failed write.
 */
#include "core/app_paths.h"
#include "core/file_io.h"
#include "core/main_queue.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "support/test_environment.h"
#include "support/update_fixture.h"
#include "support/zip_builder.h"
#include "updates/string_list_plist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Version 2 changes index.html, keeps js/app.js, adds js/new.js and data/cfg.json, and drops
// old.css. Going from 1 to 2 therefore misses three files and deletes one.
const WebFiles kVersion1 = {{"index.html", "<p>one</p>"}, {"js/app.js", "one()"}, {"old.css", "p{}"}};
const WebFiles kVersion2 = {{"index.html", "<p>two</p>"}, {"js/app.js", "one()"}, {"js/new.js", "two()"},
                            {"data/cfg.json", "{\"v\":2}"}};

struct FileListResult {
  // The -1 defaults are what fileList returns when no callback arrived before the wait ran out.
  int64_t timestamp = -1, size = -1;
  std::optional<GeneralError> error;
};

// The callback writes under the mutex and the wait reads under it. The result is handed over
// between whatever thread calls back and the thread pumping MainQueue.
FileListResult fileList(IncrementalUpdateManager& manager, const std::string& url) {
  std::optional<FileListResult> result;
  std::mutex mutex;
  manager.updateFileList(url, [&](int64_t ts, int64_t size, std::optional<GeneralError> error) {
    std::lock_guard lock(mutex);
    result = FileListResult{ts, size, error};
  });
  EXPECT_TRUE(MainQueue::runUntil([&] { std::lock_guard lock(mutex); return result.has_value(); }, 30));
  return result.value_or(FileListResult{});
}

struct MissingFilesResult {
  std::vector<double> download, install;
  std::optional<GeneralError> error;
  bool done = false;
};

// Returns at once. The three callbacks capture the shared result by value, so it outlives this
// call and collects progress fractions in arrival order. Completion is asserted to run on the main
// thread.
std::shared_ptr<MissingFilesResult> startMissingFiles(IncrementalUpdateManager& manager, const std::string& url) {
  auto result = std::make_shared<MissingFilesResult>();
  manager.updateMissingFiles(
      url, [result](double fraction) { result->download.push_back(fraction); },
      [result](double fraction) { result->install.push_back(fraction); },
      [result](std::optional<GeneralError> error) {
        EXPECT_TRUE(MainQueue::isMainThread());
        result->error = error;
        result->done = true;
      });
  return result;
}

// Blocks, pumping MainQueue, until completion has set done or the wait of 60 runs out.
std::shared_ptr<MissingFilesResult> missingFiles(IncrementalUpdateManager& manager, const std::string& url) {
  auto result = startMissingFiles(manager, url);
  EXPECT_TRUE(MainQueue::runUntil([&] { return result->done; }, 60));
  return result;
}

// Counts the change notifications while it lives.
struct ChangeCounter {
  ChangeCounter()
      : token(NotificationCenter::defaultCenter().addObserver(notifications::kIncrementalUpdateManagerDidChange,
                                                               [this](const Notification&) { ++count; })) {}
  // Removes the observer before the count it increments is destroyed.
  ~ChangeCounter() { NotificationCenter::defaultCenter().removeObserver(token); }
  std::atomic<int> count = 0;
  NotificationCenter::Token token;
};

// Matches captured log lines by prefix, since the messages go on with error details.
bool logged(const LogCapture& log, const std::string& start) {
  auto texts = log.texts();
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(start); });
}

// A missing file reads as "<missing>", so comparisons fail with a visible value.
std::string contentOf(const fs::path& file) { return readFileContents(file).value_or("<missing>"); }

TEST(IncrementalUpdate, StartDropsUpdatesOfAnotherVersionAndPublishesTheInstalledTimestamp) {
  UpdateFixture fixture(kVersion1, kVersion2);
  // Written before any version is stored, so the first start drops it as belonging to another
  // version.
  fixture.updated->createFile("stale", "index.html", true);
  {
    auto manager = fixture.makeManager("1.0");  // first start: no version stored yet
    EXPECT_EQ(fixture.defaults->stringForKey("TzVersionNumber"), "1.0");
    // li holds the installed map's timestamp. After the first start it is the shipped map's, 1.
    EXPECT_EQ(fixture.defaults->integerForKey("li"), 1);
    EXPECT_FALSE(storedFile(*fixture.updated, "index.html"));
  }
  fixture.updated->createFile("kept", "index.html", true);
  // A stored map with ts 7 and the same version makes the start publish 7 instead of the shipped
  // 1.
  fixture.updated->createFile(R"({"ts":7,"files":[]})", "ovl-filemap.json", true);
  fixture.makeManager("1.0");
  EXPECT_EQ(storedFile(*fixture.updated, "index.html"), "kept") << "same version: updates stay";
  EXPECT_EQ(fixture.defaults->integerForKey("li"), 7);

  ChangeCounter changes;
  // A different version drops the stored updates, stores the new version, and posts exactly one
  // change notification.
  fixture.makeManager("1.1");  // the application was upgraded
  EXPECT_FALSE(storedFile(*fixture.updated, "index.html"));
  EXPECT_EQ(fixture.defaults->stringForKey("TzVersionNumber"), "1.1");
  EXPECT_EQ(fixture.defaults->integerForKey("li"), 1) << "the shipped map is in force again";
  EXPECT_EQ(changes.count, 1);
}

TEST(IncrementalUpdate, FileListPhasesKeepThePreviousMapAndListWhatIsMissing) {
  // The third argument is the served map's timestamp, which the listing reports back as 5.
  UpdateFixture fixture(kVersion1, kVersion2, 5);
  auto manager = fixture.makeManager();
  auto folder = manager->baseURL();
  ChangeCounter changes;

  auto first = fileList(*manager, fixture.server->fileMapURL());
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.timestamp, 5);
  // 22 bytes: "<p>two</p>" is 10, "two()" is 5 and {"v":2} is 7. The unchanged js/app.js is not
  // counted.
  EXPECT_EQ(first.size, 10 + 5 + 7) << "index.html, js/new.js, data/cfg.json";
  EXPECT_EQ(fixture.defaults->integerForKey("kTzrLatestTimeStampKey"), 5);
  EXPECT_EQ(changes.count, 1);
  // Before the download, the previous map is the manager's installed map.
  EXPECT_EQ(contentOf(folder / "previous-ovl-filemap.json"), manager->currentFilemap().encode());
  auto served = contentOf(folder / "ovl-filemap.json");
  EXPECT_EQ(served, fixture.server->fileMap().encode());
  auto missing = OVLFilemap::decode(contentOf(folder / "missingFilesList.json"));
  ASSERT_TRUE(missing);
  std::vector<std::string> paths;
  for (const auto& file : *missing->files) paths.push_back(file.path);
  EXPECT_THAT(paths, UnorderedElementsAre("index.html", "js/new.js", "data/cfg.json"));
  EXPECT_EQ(missing->ts, 5);
  EXPECT_EQ(decodeStringListPlist(contentOf(folder / "filesToDelete.plist")), std::vector<std::string>{"old.css"});

  // Serving version 1 again while version 1 is still installed makes the second listing miss
  // nothing.
  writeWebFolder(fixture.servedFolder, kVersion1);
  auto second = fileList(*manager, fixture.server->fileMapURL());
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.size, 0) << "the installed map is compared, not the last download";
  EXPECT_EQ(contentOf(folder / "previous-ovl-filemap.json"), served) << "rotated";
  EXPECT_EQ(contentOf(folder / "missingFilesList.json"), R"({"ts":5,"files":[]})");
  // After both listings the folder holds only these files and the database's files, with no
  // leftover temporaries.
  EXPECT_THAT(directoryEntries(folder), ElementsAre("filesToDelete.plist", "missingFilesList.json",
                                                    "ovl-filemap.json", "previous-ovl-filemap.json", "update.db",
                                                    "update.db-shm", "update.db-wal"));
}

TEST(IncrementalUpdate, EqualMapsNeedNoRequest) {
  // Installed and served maps are equal, so nothing is missing.
  UpdateFixture fixture(kVersion1, kVersion1, 1);
  auto manager = fixture.makeManager();
  auto listed = fileList(*manager, fixture.server->fileMapURL());
  EXPECT_FALSE(listed.error);
  EXPECT_EQ(listed.size, 0);
  EXPECT_EQ(listed.timestamp, 1);
  // Nothing listens there: any request would fail with 300.
  auto result = missingFiles(*manager, "http://localhost:1/missing");
  // With an empty missing list the phase succeeds without downloading and without writing the
  // request body.
  EXPECT_FALSE(result->error);
  EXPECT_THAT(result->download, IsEmpty());
  EXPECT_FALSE(fs::exists(manager->baseURL() / "requestData.json"));
}

TEST(IncrementalUpdate, BothPhasesInstallTheServedVersion) {
  UpdateFixture fixture(kVersion1, kVersion2, 9);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  ChangeCounter changes;
  auto result = missingFiles(*manager, fixture.server->missingFilesURL());
  ASSERT_FALSE(result->error);
  EXPECT_FALSE(result->download.empty());
  ASSERT_FALSE(result->install.empty());
  EXPECT_EQ(result->install.back(), 1.0);
  // The posted request body is the missing-files list as written by the first phase.
  EXPECT_EQ(contentOf(manager->baseURL() / "requestData.json"), contentOf(manager->baseURL() / "missingFilesList.json"));

  for (const auto& [path, content] : kVersion2) {
    // js/app.js is unchanged, so it is not part of the update and is not stored.
    if (path != "js/app.js") {
      EXPECT_EQ(storedFile(*fixture.updated, path), content) << path;
    }
  }
  EXPECT_FALSE(storedFile(*fixture.updated, "old.css"));
  EXPECT_TRUE(fixture.updated->directoryExists("js"));
  EXPECT_EQ(manager->currentFilemap().encode(), fixture.server->fileMap().encode());
  // The installed timestamp becomes the served map's 9 once the install finishes.
  EXPECT_EQ(fixture.defaults->integerForKey("li"), 9);
  EXPECT_GE(changes.count, 1);
  // The downloaded zip under the fixture's tmp folder is deleted after installation.
  EXPECT_THAT(directoryEntries(fixture.root / "tmp"), IsEmpty()) << "the archive is removed";
}

TEST(IncrementalUpdate, ServerAndDownloadFailuresEndThePhaseWithTheirCodes) {
  UpdateFixture fixture(kVersion1, kVersion2);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  {
    LogCapture log;
    ChangeCounter changes;
    // A path the server does not know yields an HTTP status error, one change notification, and a
    // logged request error.
    auto result = missingFiles(*manager, fixture.server->fileMapURL() + "/nowhere");
    EXPECT_EQ(result->error, GeneralError::httpStatusError);
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(logged(log, "Error during update request: "));
  }
  // Nothing listens on port 1, so the connection fails and the size is reported as 0.
  auto unreachable = fileList(*manager, "http://localhost:1/filemap.json");
  EXPECT_EQ(unreachable.error, GeneralError::httpConnectionFailure);
  EXPECT_EQ(unreachable.size, 0);

  // Without the missing-files list there is nothing to post. The phase ends with an io error and
  // the manager stops requesting.
  fs::remove(manager->baseURL() / "missingFilesList.json");
  LogCapture log;
  EXPECT_EQ(missingFiles(*manager, fixture.server->missingFilesURL())->error, GeneralError::io);
  EXPECT_TRUE(logged(log, "Unknown error when updating missing files: "));
  EXPECT_FALSE(manager->isRequesting());
}

TEST(IncrementalUpdate, FileMapThatDoesNotDecodeIsAnIoError) {
  // The served folder's ovl.json lacks a timestamp and complete file entries, so it cannot decode
  // as a file map.
  UpdateFixture fixture(kVersion1, {{"ovl.json", R"({"files":[{"path":"a"}]})"}});
  auto manager = fixture.makeManager();
  LogCapture log;
  // The folder's own file served as the map: not a complete map.
  HttpServer files;
  files.addDirectoryHandler("/", fixture.servedFolder, 0);
  auto port = files.start(0);
  ASSERT_TRUE(port);
  auto result = fileList(*manager, "http://localhost:" + std::to_string(*port) + "/ovl.json");
  EXPECT_EQ(result.error, GeneralError::io);
  EXPECT_TRUE(logged(log, "Error during filelist update: "));
  files.stop();
}

// Answers the missing-files request with the given bytes, or never.
class ArchiveServer {
 public:
  // Only POST requests reach the handler. With bytes it answers at once as a zip. Without bytes it
  // keeps the completion unanswered under the mutex, so the download never finishes until
  // cancelled. arrived is set before either path.
  explicit ArchiveServer(std::optional<std::string> archive) {
    server_.addHandler([](const HttpRequest& request) { return request.method == "POST"; },
                       [this, archive](std::shared_ptr<HttpRequest>, HttpServer::Completion completion) {
                         arrived = true;
                         if (archive) return completion(HttpResponse::data(*archive, "application/zip"));
                         std::lock_guard lock(mutex_);
                         held_.push_back(std::move(completion));  // a server that stalls
                       });
    // If the server fails to start the port stays 0, and requests to url() then fail.
    port_ = server_.start(0).value_or(0);
  }
  ~ArchiveServer() {
    // Stops the server before the held completions are destroyed along with the members.
    server_.stop();
  }
  std::string url() const { return "http://localhost:" + std::to_string(port_) + "/missing"; }
  std::atomic<bool> arrived = false;

 private:
  HttpServer server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<HttpServer::Completion> held_;
};

TEST(IncrementalUpdate, CancellingDuringTheDownloadEndsWith301) {
  UpdateFixture fixture(kVersion1, kVersion2);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  ArchiveServer stalling(std::nullopt);
  auto result = startMissingFiles(*manager, stalling.url());
  // Waiting until the request has arrived makes the cancel happen during the download rather than
  // before it.
  ASSERT_TRUE(MainQueue::runUntil([&] { return stalling.arrived.load(); }, 30));
  manager->cancel();
  ASSERT_TRUE(MainQueue::runUntil([&] { return result->done; }, 30));
  EXPECT_EQ(result->error, GeneralError::httpCancelled);
  EXPECT_TRUE(manager->isCancelled());
  // A cancelled download installs nothing.
  EXPECT_FALSE(storedFile(*fixture.updated, "js/new.js"));
}

// Writes the entries to a fresh zip and returns its bytes for ArchiveServer. symlinkLast is passed
// through to writeZip, and the refusal test sets it for its final link entry.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries, bool symlinkLast = false) {
  auto file = freshDirectory("archive") / "a.zip";
  EXPECT_TRUE(writeZip(file, entries, symlinkLast));
  return contentOf(file);
}

TEST(IncrementalUpdate, ArchiveEntriesOutsideTheUpdateAreRefused) {
  UpdateFixture fixture(kVersion1, kVersion2);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  ArchiveServer hostile(archiveOf({{"../escaped.txt", "x"}, {"/absolute.txt", "x"}, {"js/new.js", "two()"},
                                   {"link", "/etc/passwd"}},
                                  true));
  auto result = missingFiles(*manager, hostile.url());
  // Refused entries are skipped rather than failing the phase, so the one valid entry is still
  // installed.
  EXPECT_FALSE(result->error);
  EXPECT_EQ(storedFile(*fixture.updated, "js/new.js"), "two()");
  for (const char* refused : {"escaped.txt", "absolute.txt", "link", "../escaped.txt"}) {
    EXPECT_FALSE(storedFile(*fixture.updated, refused)) << refused;
  }
  // Nothing is written outside the update, neither beside the fixture root nor in the temporary
  // directory.
  EXPECT_FALSE(fs::exists(fixture.root / "escaped.txt"));
  EXPECT_FALSE(fs::exists(AppPaths::temporaryDirectory() / "escaped.txt"));
}

TEST(IncrementalUpdate, AnImportThatFailsIsReportedAs110) {
  UpdateFixture fixture(kVersion1, kVersion2);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  // The bytes begin with a zip local-header signature but hold no valid archive, so unzipping
  // fails.
  ArchiveServer broken(std::string("PK\x03\x04 this is no archive"));
  LogCapture log;
  auto result = missingFiles(*manager, broken.url());
  EXPECT_EQ(result->error, GeneralError::io);
  EXPECT_TRUE(logged(log, "Unzip error: "));
  // A failed import leaves li at the shipped map's timestamp.
  EXPECT_EQ(fixture.defaults->integerForKey("li"), 1) << "the installed map is still the shipped one";
}

// An entry that claims a gigabyte (a bomb's claim; it holds ten bytes) is
// more than a database row holds: the page hears 110, and neither the file
// nor the new version counts as installed.
TEST(IncrementalUpdate, AnUpdateWithAFileNoRowCanHoldIsNotInstalled) {
  UpdateFixture fixture(kVersion1, kVersion2);
  auto manager = fixture.makeManager();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  auto archive = freshDirectory("archive") / "a.zip";
  // data/cfg.json holds 7 bytes but declares 1 << 30 = 1073741824, the number the logged error
  // repeats.
  ASSERT_TRUE(writeZipDeclaring(archive, {{"js/new.js", "two()"}}, "data/cfg.json", "{\"v\":2}", uint64_t{1} << 30));
  ArchiveServer bomb(contentOf(archive));
  LogCapture log;
  auto result = missingFiles(*manager, bomb.url());
  EXPECT_EQ(result->error, GeneralError::io);
  EXPECT_TRUE(logged(log, "Error reading zip entry into db: The archive entry data/cfg.json declares 1073741824 bytes"));
  EXPECT_FALSE(storedFile(*fixture.updated, "data/cfg.json"));
  // The valid js/new.js is not stored either: one oversized entry keeps the whole archive from
  // being installed.
  EXPECT_FALSE(storedFile(*fixture.updated, "js/new.js"));
  EXPECT_EQ(fixture.defaults->integerForKey("li"), 1) << "the installed map is still the shipped one";
}

TEST(IncrementalUpdate, AFailedWriteLeavesTheEarlierFileWhole) {
  WebFiles many;
  // 200 long names make the deletion list of the next listing exceed 4000 bytes, checked below.
  for (int i = 0; i < 200; ++i) many["file-with-a-long-name-" + std::to_string(i) + ".js"] = "x";
  UpdateFixture fixture(many, {{"a.js", "1"}});
  auto manager = fixture.makeManager();
  auto folder = manager->baseURL();
  ASSERT_FALSE(fileList(*manager, fixture.server->fileMapURL()).error);
  auto deletions = contentOf(folder / "filesToDelete.plist");
  ASSERT_GT(deletions.size(), 4000u);

  writeWebFolder(fixture.servedFolder, {{"a.js", "2"}});
  LogCapture log;
  FileListResult result;
  {
    // The new deletion list cannot be written; the small map can.
    FileSizeLimit limit(2000);
    // The limit lives only in this block, so the later reads run without it.
    result = fileList(*manager, fixture.server->fileMapURL());
  }
  EXPECT_EQ(result.error, GeneralError::io);
  EXPECT_TRUE(logged(log, "Error during filelist update: "));
  // The earlier deletion list stays byte-for-byte as it was.
  EXPECT_EQ(contentOf(folder / "filesToDelete.plist"), deletions);
  // No dot-prefixed file, such as a partly written copy, is left behind in the folder.
  for (const auto& name : directoryEntries(folder)) EXPECT_FALSE(name.starts_with('.')) << name;
}

}  // namespace
}  // namespace atelier::test
