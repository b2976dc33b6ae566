// Large catalogues are read in parts on two threads and their groups sorted
// in halves: the result must be exactly what one reader in rowid order gives.
#include "images/media_library/catalogue_database.h"
#include "images/media_library/catalogue_reader.h"
#include "images/media_library/catalogue_snapshot.h"
#include "support/catalogue_fixture.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <tuple>

namespace atelier {
namespace {

namespace fs = std::filesystem;
using test::CatalogueFile;
using test::freshDirectory;

// The live file is copied into a snapshots folder and the copy is opened. On failure it returns
// nullptr after a failed EXPECT, so the caller's ASSERT stops the test.
std::unique_ptr<CatalogueDatabase> openSnapshot(const fs::path& live, const fs::path& folder) {
  auto snapshot = takeSnapshot(live, folder / "snapshots", "test");
  EXPECT_TRUE(snapshot.has_value());
  auto database = CatalogueDatabase::open(*snapshot);
  EXPECT_TRUE(database.has_value());
  return database ? std::move(*database) : nullptr;
}

TEST(CatalogueReading, PartsTogetherAreTheWholeTableInRowidOrder) {
  struct Case {
    const char* name;
    std::vector<int64_t> rowids;
    bool split;  // the rows are far enough apart to be worth a second thread
    bool writeAheadLog = false;  // read where it lives: one connection, one part
  };
  std::vector<int64_t> dense;
  for (int64_t id = 1; id <= 10'000; ++id) dense.push_back(id);
  const std::vector<Case> cases = {
      {"dense", dense, true},
      // The span of these does not fit a signed number.
      {"extremes", {LLONG_MIN + 1, -5, 0, 7, LLONG_MAX - 1, LLONG_MAX}, true},
      {"few", {3, 9, 4000}, false},
      {"empty", {}, false},
      {"write-ahead log", dense, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = freshDirectory("catalogue-parts");
    {
      CatalogueFile file(folder / "rows.db");
      // The journal mode is set before the table exists, so the whole file is in write-ahead-log
      // mode.
      if (c.writeAheadLog) file.execute("PRAGMA journal_mode=WAL");
      // BEGIN here and COMMIT below put all the inserts into one transaction.
      file.execute("CREATE TABLE T (value INTEGER); BEGIN");
      // Inserted out of order: the file's own order must not matter.
      auto shuffled = c.rowids;
      std::reverse(shuffled.begin(), shuffled.end());
      for (auto rowid : shuffled) {
        // Each value is rowid % 1000, computed the same way for the expected rows, so negative
        // rowids give matching negative values; for example, -5 gives -5.
        file.execute("INSERT INTO T (rowid, value) VALUES (" + std::to_string(rowid) + ", " +
                     std::to_string(rowid % 1000) + ")");
      }
      file.execute("COMMIT");
    }
    auto database = openSnapshot(folder / "rows.db", folder);
    ASSERT_TRUE(database);
    std::array<std::vector<std::pair<int64_t, int64_t>>, 2> parts;
    // The callback gets part 0 or 1; at() throws if the reader uses a third part.
    ASSERT_TRUE(database->queryInParts("rowid, value", "T", 2, [&](size_t part, const CatalogueRow& row) {
      parts.at(part).emplace_back(row.integer(0), row.integer(1));
    }));
    // Part 0 followed by part 1 must equal the ascending rowids, so part 0 has to hold all the
    // lower rowids.
    auto together = parts[0];
    together.insert(together.end(), parts[1].begin(), parts[1].end());
    std::vector<std::pair<int64_t, int64_t>> expected;
    for (auto rowid : c.rowids) expected.emplace_back(rowid, rowid % 1000);
    EXPECT_EQ(together, expected);
    EXPECT_EQ(!parts[1].empty(), c.split);
  }
}

TEST(CatalogueReading, ALargeShotwellCatalogueReadsAsOneReaderWould) {
  constexpr int64_t kPhotos = 20'000;
  auto folder = freshDirectory("catalogue-large");
  struct Expected {
    int64_t date;
    int64_t id;
    bool operator<(const Expected& other) const { return std::tie(date, id) < std::tie(other.date, other.id); }
  };
  std::vector<Expected> listed;
  std::vector<Expected> inEvent;
  {
    CatalogueFile file(folder / "photo.db");
    file.createShotwellTables();
    file.execute("INSERT INTO EventTable (id, name) VALUES (1, 'Every seventh')");
    file.execute("BEGIN");
    for (int64_t id = 1; id <= kPhotos; ++id) {
      // Dates repeat and run against the ids; every 97th is trashed, in both halves.
      int64_t date = 1'600'000'000 + ((id * 7919) % 5000) * 60;
      int64_t flags = id % 97 == 0 ? 0x4 : 0;
      // Every seventh photo goes into event 1; the rest carry -1.
      int64_t event = id % 7 == 0 ? 1 : -1;
      file.addShotwellPhoto(id, "/pictures/p" + std::to_string(id) + ".jpg", 40, 20, date, 1, event, flags);
      // Trashed photos are left out of both expected lists.
      if (flags) continue;
      listed.push_back({date, id});
      if (event == 1) inEvent.push_back({date, id});
    }
    file.execute("COMMIT");
  }
  auto database = openSnapshot(folder / "photo.db", folder);
  ASSERT_TRUE(database);
  CatalogueLocation location{"org.gnome.Shotwell", PhotoManager::shotwell, folder / "photo.db", "Shotwell", "shotwell"};
  auto catalogue = readShotwellCatalogue(*database, location);
  ASSERT_TRUE(catalogue.has_value());

  // Sorting by (date, id) gives the order the groups are expected to list their photo ids in.
  auto idsOf = [](std::vector<Expected> rows) {
    std::sort(rows.begin(), rows.end());
    std::vector<int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  };
  EXPECT_EQ(catalogue->photos.size(), listed.size());
  ASSERT_NE(catalogue->group("photos"), nullptr);
  EXPECT_EQ(catalogue->group("photos")->photos, idsOf(listed));
  auto event = catalogue->group("event/1");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->photos, idsOf(inEvent));
  // 19999 is not a multiple of 97, so this photo is not trashed and must be found with its path.
  auto photo = catalogue->photo(kPhotos - 1);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->file, "/pictures/p" + std::to_string(kPhotos - 1) + ".jpg");
  // Photo 97 is trashed, so the catalogue must not have it.
  EXPECT_EQ(catalogue->photo(97), nullptr);
}

}  // namespace
}  // namespace atelier
