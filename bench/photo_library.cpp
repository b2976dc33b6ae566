// A 50,000-photo Shotwell catalogue of small files: the Photos group listed
// through the picture web object in-process (first slice, all 1,000 slices)
// and the catalogue's snapshot load, beside the sqlite3 shell selecting the
// same rows in order and cp of the catalogue file. Prints times and ratios.
//   bench_photo_library [DIR]    builds the catalogue in DIR (default: a fresh temporary folder)
#include "bridge/js_script_handler.h"
#include "bridge/message_handler.h"
#include "core/main_queue.h"
#include "images/file_system_image_source.h"
#include "images/image_library.h"
#include "images/media_library/catalogue_loader.h"
#include "images/media_library/media_library_image_source.h"
#include "images/picture_web_object.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace atelier;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Rows written into the catalogue, and hard links made in Pictures, one per row.
constexpr int kPhotos = 50'000;
// Runs per measurement; median sorts the five times and takes the middle one.
constexpr int kRounds = 5;

// Counts the page's answers and notes when the first and the last came.
class CountingPage : public JSScriptHandler {
 public:
  // Each statement of an answer on its own, as the counting below expects.
  void evaluateStatements(const std::vector<std::string>& statements) override {
    // Passing nullptr as the completion means none of these statements calls anyone back.
    for (const auto& statement : statements) evaluateScript(statement, nullptr);
  }
  void evaluateScript(const std::string& script, Completion completion) override {
    // Only answers to a call count: the first one sets first_, and the one carrying isLast "true"
    // sets last_ and done_.
    if (script.starts_with("__bridge.callBackWithID")) {
      std::lock_guard lock(mutex_);
      if (answers_++ == 0) first_ = Clock::now();
      // isLast is matched in two spellings, with escaped quotes and with plain ones, so the end is
      // seen whether the payload arrived nested inside a JSON string or not.
      if (script.find("\\\"isLast\\\":\\\"true\\\"") != std::string::npos ||
          script.find("\"isLast\":\"true\"") != std::string::npos) {
        last_ = Clock::now();
        done_ = true;
      }
    }
    // Anyone waiting on the evaluation is answered at once with an empty result.
    if (completion) completion(std::nullopt);
  }
  // Clears the count and the done flag before a listing; first_ and last_ are simply overwritten
  // by the next answers.
  void reset() {
    std::lock_guard lock(mutex_);
    answers_ = 0;
    done_ = false;
  }
  // Read under the mutex, as the runUntil predicate in main polls it while answers arrive.
  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  Clock::time_point first() { return first_; }
  Clock::time_point last() { return last_; }

 private:
  std::mutex mutex_;
  int answers_ = 0;
  bool done_ = false;
  Clock::time_point first_;
  Clock::time_point last_;
};

// SQLITE_DONE counts as success because sqlite3_step returns it when an INSERT completes; any
// other status prints sqlite's message and ends the process.
void check(int status, sqlite3* db) {
  if (status != SQLITE_OK && status != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Writes one seed file, kPhotos hard links to it and a database of Shotwell's table shape with one
// PhotoTable row per link, then returns the database path.
fs::path buildCatalogue(const fs::path& root) {
  auto pictures = root / "Pictures";
  fs::create_directories(pictures);
  // One small JPEG, linked under every name.
  static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
  std::ofstream(pictures / "seed.jpg", std::ios::binary).write(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
  auto database = root / "photo.db";
  sqlite3* db = nullptr;
  check(sqlite3_open(database.c_str(), &db), db);
  // The schema script ends with BEGIN, so every insert below joins one transaction that is
  // committed once at the end.
  check(sqlite3_exec(db,
                     "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER,"
                     " height INTEGER, filesize INTEGER, timestamp INTEGER, exposure_time INTEGER, orientation INTEGER,"
                     " original_orientation INTEGER, import_id INTEGER, event_id INTEGER, transformations TEXT,"
                     " md5 TEXT, flags INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, file_format INTEGER DEFAULT 0,"
                     " title TEXT, comment TEXT);"
                     "CREATE TABLE EventTable (id INTEGER PRIMARY KEY, name TEXT, primary_source_id TEXT);"
                     "CREATE TABLE TagTable (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, photo_id_list TEXT);"
                     "BEGIN",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  // Columns that are not listed take their defaults; flags is written as 0 for every row.
  sqlite3_prepare_v2(db,
                     "INSERT INTO PhotoTable (id, filename, width, height, filesize, exposure_time, orientation,"
                     " event_id, flags, md5) VALUES (?, ?, 4000, 3000, 4, ?, 1, -1, 0, 'd41d8cd98f00b204e9800998ecf8427e')",
                     -1, &insert, nullptr);
  for (int i = 1; i <= kPhotos; ++i) {
    auto file = pictures / ("IMG_" + std::to_string(100000 + i) + ".jpg");
    std::error_code ec;
    // Every name links the same seed, so all the files together take one file's bytes; the error
    // code lets the loop go on if a link fails.
    fs::create_hard_link(pictures / "seed.jpg", file, ec);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_TRANSIENT makes sqlite copy the text, since file is destroyed at the end of each
    // pass.
    sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_TRANSIENT);
    // Imported out of order, as cameras and imports mix.
    sqlite3_bind_int64(insert, 3, 1'500'000'000 + static_cast<int64_t>((i * 7919) % kPhotos) * 60);
    check(sqlite3_step(insert), db);
    // Reset readies the statement for the next row; all three parameters are bound again on each
    // pass.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return database;
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

template <class F>
double median(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) times.push_back(run());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Wall time of a shell command, including the shell's start-up; a non-zero status ends the
// benchmark.
double timedCommand(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  fs::path root;
  // Without a DIR the catalogue goes into a fresh mkdtemp folder, which is the only case that is
  // removed at the end.
  bool temporary = argc < 2;
  if (temporary) {
    std::string pattern = (fs::temp_directory_path() / "bench-photo-library-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  } else {
    root = argv[1];
  }
  auto database = buildCatalogue(root);
  // The 50,000 new links are written out first: their write-back would fall
  // into whichever measurement runs first.
  ::sync();
  CatalogueLocation location{"org.gnome.Shotwell", PhotoManager::shotwell, database, "Shotwell", "shotwell"};

  auto context = std::make_shared<ImageContext>();
  context->renditionsDirectory = root / "cache/imagesv2";
  context->iconsDirectory = root / "cache/icons";
  MediaLibraryEnvironment environment;
  environment.context = context;
  environment.snapshotDirectory = root / "cache/photo-libraries";
  environment.testingMode = true;
  // Discovery reports this one catalogue and nothing else.
  environment.discover = [location] { return Discovery{{location}, {}}; };
  // The load and both anchors are timed before the source exists: its own
  // start-up load and the group icons it then renders in the background
  // would share the cores with them.
  auto load = median([&] {
    auto start = Clock::now();
    // A load that yields nothing ends the benchmark with status 1.
    auto loaded = loadCatalogue(location, environment.snapshotDirectory, {});
    if (!loaded) std::exit(1);
    return seconds(start, Clock::now());
  });
  auto copy = median([&] { return timedCommand("cp '" + database.string() + "' '" + (root / "copy.db").string() + "'"); });
  auto query = median([&] {
    // The shell prints every row; sending them to /dev/null keeps terminal output out of the time.
    return timedCommand("sqlite3 '" + database.string() +
                        "' 'SELECT id, filename, width, height, exposure_time, orientation, title FROM PhotoTable"
                        " WHERE flags & 12 = 0 ORDER BY exposure_time, id' > /dev/null");
  });

  auto photoLibraries = MediaLibraryImageSource::make(environment);
  photoLibraries->catalogue(location.sourceIdentifier);

  auto fileSystem = std::make_shared<FileSystemImageSource>(std::make_shared<FileSystemEnvironment>(), nullptr);
  auto library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(fileSystem, photoLibraries));
  auto webObject = std::make_shared<PictureWebObject>(library, false);
  MessageHandler handler({webObject});
  auto page = std::make_shared<CountingPage>();
  handler.setWebview(page);
  int call = 0;
  double firstSlice = 0;
  // Each round asks for the Photos group's items under fresh callback names and waits for the
  // answer marked last; the time to that answer is the round's result.
  auto total = median([&] {
    page->reset();
    auto id = std::to_string(++call);
    nlohmann::json body = {{"name", "picture.getItems"}, {"success", "s" + id}, {"failure", "f" + id},
                           {"extraCallback", "a" + id},
                           {"parameters", nlohmann::json("TzMediaLibrarySourcePrefix+org.gnome.Shotwell+photos").dump()}};
    auto start = Clock::now();
    handler.userContentController(body);
    // Runs the main queue, where the listing's answers are produced, until done() or 120 seconds.
    MainQueue::runUntil([&] { return page->done(); }, 120);
    // firstSlice keeps the last round's time to the first answer; only the total goes through
    // median.
    firstSlice = seconds(start, page->first());
    return seconds(start, page->last());
  });

  // The slice count printed is the number of answers in the last round.
  std::printf("photo library: %d photos, %d slices per listing\n", kPhotos, page->answers());
  std::printf("  first slice           %8.2f ms   (goal <= 20 ms)\n", firstSlice * 1e3);
  std::printf("  all slices            %8.2f ms   sqlite3 shell query %8.2f ms   ratio %.2f (goal <= 4)\n", total * 1e3,
              query * 1e3, total / query);
  std::printf("  snapshot load + read  %8.2f ms   cp %8.2f ms   ratio %.2f (goal <= 3)\n", load * 1e3, copy * 1e3,
              load / copy);
  if (temporary) fs::remove_all(root);
  return 0;
}
