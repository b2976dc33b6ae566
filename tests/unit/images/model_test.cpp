/*
 * Tests the picture model's identifiers, its listing flags and how folder listings are cut into
 * slices of fifty. Slices collects each slice's item count and flags under a mutex, because
 * completions may arrive from pool threads, and lets a test block until the slice flagged last
 * arrives. The SliceCollector tests drive slicing and cancellation directly. The FolderListing
 * tests write real pictures into the fixture's photos folder and list them. ListingQueues cancels
 * an older operation when a newer one starts for the same folder, which both groups check. The
 * last test requires the slice payload writer to match the generic JSON writer byte for byte.
 */
#include "core/json_writer.h"
#include "core/main_queue.h"
#include "core/work_pool.h"
#include "images/identifier.h"
#include "images/image.h"
#include "images/image_folder.h"
#include "images/image_item.h"
#include "images/item_listing.h"
#include "unit/images/library_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;

// Only the first two "+" separate the parts. Every later "+" stays in the rest, as in "x+y+z". An
// identifier with fewer than two separators, the empty one included, yields no parts.
TEST(Identifier, SplitsIntoPrefixSecondAndTheRest) {
  struct Case {
    const char* identifier;
    std::optional<IdentifierParts> parts;
  };
  const Case cases[] = {
      {"TzFileSystemSourcePrefix+B1+a/b.jpg", IdentifierParts{"TzFileSystemSourcePrefix", "B1", "a/b.jpg"}},
      {"TzFileSystemSourcePrefix+B1+", IdentifierParts{"TzFileSystemSourcePrefix", "B1", ""}},
      {"P+B+x+y+z", IdentifierParts{"P", "B", "x+y+z"}},
      {"P+B+a+b/c+d.jpg", IdentifierParts{"P", "B", "a+b/c+d.jpg"}},
      {"P+B", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the identifier makes a failing case name itself.
  for (const auto& c : cases) EXPECT_EQ(splitIdentifier(c.identifier), c.parts) << c.identifier;
}

// Each value must print as exactly the text shown and must parse back to the identical double. For
// example, 1702400000.123456789 prints as 1702400000.1234567, and the test still requires it to
// read back equal.
TEST(Identifier, SecondsReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0, "0.0"},
      {1.5, "1.5"},
      {1702400000, "1702400000.0"},
      {1702400000.123456789, "1702400000.1234567"},
      // Whole seconds with trailing zeros are no exponents: "+" splits identifiers.
      {1600000000, "1600000000.0"},
      {1e10, "10000000000.0"},
      {-1600000000, "-1600000000.0"},
      {1e22, "10000000000000000000000.0"},
      {0.000001, "0.000001"}};
  for (auto [value, text] : cases) {
    EXPECT_EQ(formatSeconds(value), text);
    EXPECT_EQ(parseSeconds(formatSeconds(value)), value);
  }
  // Trailing characters make both parsers fail rather than return the leading number.
  EXPECT_EQ(parseSeconds("1.5x"), std::nullopt);
  EXPECT_EQ(parseDecimal("12a"), std::nullopt);
  EXPECT_EQ(parseDecimal("4096"), 4096);
}

// sliceCount stays a number, while both booleans become the strings "true" and "false". Keys come
// out sorted because nlohmann::json keeps object keys in order.
TEST(ItemsFlags, TravelAsStrings) {
  EXPECT_EQ(nlohmann::json(ItemsFlags{3, true, false}).dump(),
            R"({"isLast":"true","sliceCount":3,"wasAborted":"false"})");
  // The response nests its flags under "flags" beside an "items" array, which stays an array even
  // when empty.
  EXPECT_EQ(toJSON(ImageItemsResponse{{}, {1, false, true}}).dump(),
            R"({"flags":{"isLast":"false","sliceCount":1,"wasAborted":"true"},"items":[]})");
}

// Collects the slices of a listing.
struct Slices {
  // Guards received, since slice completions may run on worker threads while the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<size_t, ItemsFlags>> received;
  // The callback captures this and keeps only the item count, so the Slices object must outlive
  // every listing it is handed to.
  SliceCompletion completion() {
    return [this](std::vector<ImageItem> items, ItemsFlags flags) {
      std::lock_guard lock(mutex);
      received.emplace_back(items.size(), flags);
      changed.notify_all();
    };
  }
  // Gives up after 20 seconds and returns whatever arrived, so a listing that never ends fails the
  // comparison instead of hanging the test.
  std::vector<std::pair<size_t, ItemsFlags>> untilLast() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20),
                     [&] { return !received.empty() && received.back().second.isLast; });
    return received;
  }
};

// Here a full final slice is followed by an empty last one. Fifty entries give {50, slice 1, not
// last} then {0, slice 2, last}, and 120 give 50, 50 and then 20 flagged last. Zero entries still
// produce one empty last slice.
TEST(SliceCollector, SlicesOfFiftyEndWithALastOne) {
  const std::pair<int, std::vector<std::pair<size_t, ItemsFlags>>> cases[] = {
      {0, {{0, {1, true, false}}}},
      {50, {{50, {1, false, false}}, {0, {2, true, false}}}},
      {120, {{50, {1, false, false}}, {50, {2, false, false}}, {20, {3, true, false}}}},
  };
  for (const auto& [count, expected] : cases) {
    Slices slices;
    SliceCollector collector(50, std::make_shared<ListingOperation>(), slices.completion());
    for (int i = 0; i < count; ++i) {
      // An operation that was not cancelled lets every entry in.
      ASSERT_TRUE(collector.beforeEntry());
      // Null images suffice here, since only counts and flags are compared.
      collector.add(std::shared_ptr<Image>());
    }
    collector.finish();
    // Compared at once, without waiting, so the collector in this test must have called its
    // completion by the time finish returns.
    EXPECT_EQ(slices.received, expected) << count;
  }
}

TEST(SliceCollector, ANewerListingAbortsTheOlder) {
  // Starting a listing cancels only the earlier operation under the same key. The listing for
  // "another folder" keeps running.
  ListingQueues queues;
  auto older = queues.start("folder");
  auto other = queues.start("another folder");
  auto newer = queues.start("folder");
  EXPECT_TRUE(older->isCancelled());
  EXPECT_FALSE(other->isCancelled());
  EXPECT_FALSE(newer->isCancelled());

  Slices slices;
  SliceCollector collector(50, older, slices.completion());
  // On a cancelled operation beforeEntry refuses, which tells the caller to stop adding entries.
  EXPECT_FALSE(collector.beforeEntry());
  collector.finish();  // nothing more after the aborted slice
  // The aborted listing still ends with exactly one empty slice, flagged both last and aborted.
  EXPECT_EQ(slices.received, (std::vector<std::pair<size_t, ItemsFlags>>{{0, {1, true, true}}}));
}

class FolderListing : public LibraryFixture {};

TEST_F(FolderListing, ExactlyFiftyPicturesThenAnEmptyLastSlice) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(writePicture(photos / ("p" + std::to_string(100 + i) + ".png"), {4, 4}));
  std::shared_ptr<ImageFolder> folder;
  // folder is used on the next lines without waiting, so this callback runs before folder()
  // returns.
  source->folder(folderIdentifier(), [&](FolderResult result) { folder = result.value(); });
  Slices slices;
  folder->items(slices.completion());
  EXPECT_EQ(slices.untilLast(), (std::vector<std::pair<size_t, ItemsFlags>>{{50, {1, false, false}}, {0, {2, true, false}}}));
}

TEST_F(FolderListing, AListingStartedWhileAnotherWaitsAbortsIt) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writePicture(photos / ("p" + std::to_string(i) + ".png"), {4, 4}));
  std::shared_ptr<ImageFolder> first, second;
  source->folder(folderIdentifier(), [&](FolderResult result) { first = result.value(); });
  source->folder(folderIdentifier(), [&](FolderResult result) { second = result.value(); });

  // Every pool thread held, so both listings wait to run. The gate outlives
  // the test: the holders may still be waking when it ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
  };
  // Shared ownership lets the holders keep the gate alive after the test's own pointer is gone.
  auto gate = std::make_shared<Gate>();
  // One blocking task per pool thread leaves no thread free. Both items() calls are therefore made
  // before either listing runs, and the second start cancels the first.
  for (unsigned i = 0; i < WorkPool::threadCount(); ++i) {
    WorkPool::post([gate] {
      std::unique_lock lock(gate->mutex);
      gate->released.wait(lock, [&] { return gate->release; });
    });
  }
  Slices older, newer;
  first->items(older.completion());
  second->items(newer.completion());
  {
    // Setting the flag under the mutex keeps a holder from missing it between its predicate check
    // and its wait.
    std::lock_guard lock(gate->mutex);
    gate->release = true;
  }
  gate->released.notify_all();
  // The older listing yields only an empty slice flagged last and aborted, while the newer one
  // delivers all three pictures in one last slice.
  EXPECT_EQ(older.untilLast(), (std::vector<std::pair<size_t, ItemsFlags>>{{0, {1, true, true}}}));
  EXPECT_EQ(newer.untilLast(), (std::vector<std::pair<size_t, ItemsFlags>>{{3, {1, true, false}}}));
}

// A folder that cannot be read fails the listing with a log line naming it,
// never an empty success (here it went away after it was found).
TEST_F(FolderListing, AFolderThatCannotBeReadFailsTheListing) {
  ASSERT_TRUE(writePicture(photos / "a.png", {4, 4}));
  std::shared_ptr<ImageFolder> folder;
  source->folder(folderIdentifier(), [&](FolderResult result) { folder = result.value(); });
  ASSERT_TRUE(folder);
  // Removed after the folder object exists, so only the listing finds the directory missing.
  std::filesystem::remove_all(photos);
  LogCapture log;
  Slices slices;
  folder->items(slices.completion());
  EXPECT_EQ(slices.untilLast(),
            (std::vector<std::pair<size_t, ItemsFlags>>{{0, {.sliceCount = 1, .isLast = true, .unreadable = true}}}));
  auto texts = log.texts();
  // Any captured line containing the folder's path passes.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& text) { return text.find(photos.string()) != std::string::npos; }))
      << "the log line names the folder";
}

TEST_F(FolderListing, SubfoldersWithPicturesOrFoldersAreListedOthersAreNot) {
  std::filesystem::create_directories(photos / "empty");
  std::filesystem::create_directories(photos / "only-folders" / "inner");
  std::filesystem::create_directories(photos / "documents");
  std::ofstream(photos / "documents" / "notes.txt") << "text";
  std::filesystem::create_directories(photos / "holiday");
  ASSERT_TRUE(writePicture(photos / "holiday" / "a.jpg"));
  std::ofstream(photos / "raw.nef") << "nikon";
  std::ofstream(photos / ".hidden.jpg") << "hidden";
  ASSERT_TRUE(writePicture(photos / "b.jpg"));
  // The link points outside the library. Together with raw.nef, .hidden.jpg, the empty folder and
  // the folder holding only a text file, it must stay out of the listing.
  std::filesystem::create_symlink("/etc", photos / "link");

  std::shared_ptr<ImageFolder> folder;
  source->folder(folderIdentifier(), [&](FolderResult result) { folder = result.value(); });
  std::vector<std::string> listed;
  std::mutex mutex;
  Slices slices;
  // The wrapper records each item's id before handing the slice on, so listed keeps the delivery
  // order. Its own mutex guards it against concurrent slices.
  folder->items([&](std::vector<ImageItem> items, ItemsFlags flags) {
    {
      std::lock_guard lock(mutex);
      for (auto& item : items) listed.push_back(toJSON(item).at("id").get<std::string>());
    }
    slices.completion()(std::move(items), flags);
  });
  slices.untilLast();
  EXPECT_THAT(listed, ElementsAre(pictureIdentifier("b.jpg"), folderIdentifier("holiday"),
                                  folderIdentifier("only-folders")));

  std::optional<int64_t> count;
  // The count differs from the listing: it includes the empty and documents folders. The answer
  // arrives through the main queue, which is pumped until it comes, with 20 as the limit.
  folder->pictureCount([&](int64_t n) { count = n; });
  MainQueue::runUntil([&] { return count.has_value(); }, 20);
  EXPECT_EQ(count, 5);  // b.jpg and the four folders (the link is none)
}

TEST_F(FolderListing, FolderAndPictureJSON) {
  std::filesystem::create_directories(photos / "sub");
  ASSERT_TRUE(writePicture(photos / "sub" / "x.jpg"));
  std::shared_ptr<ImageFolder> top, sub;
  source->folder(folderIdentifier(), [&](FolderResult result) { top = result.value(); });
  source->folder(folderIdentifier("sub"), [&](FolderResult result) { sub = result.value(); });
  // The top folder is named after its directory, has an empty icon and reports removable as the
  // string "true". The subfolder reports "false".
  EXPECT_EQ(top->toJSON(), (nlohmann::json{{"type", "folder"}, {"id", folderIdentifier()}, {"name", "photos"},
                                            {"icon", ""}, {"removable", "true"}}));
  EXPECT_EQ(sub->toJSON().at("removable"), "false");
  EXPECT_EQ(sub->toJSON().at("name"), "sub");

  auto picture = this->picture("sub/x.jpg");
  auto json = picture->toJSON();
  EXPECT_EQ(json.at("type"), "picture");
  EXPECT_EQ(json.at("mimeType"), "image/jpeg");
  EXPECT_EQ(json.at("orientation"), 1);
  EXPECT_EQ(json.at("name"), "x.jpg");
  EXPECT_EQ(json.at("filesize"), std::filesystem::file_size(photos / "sub" / "x.jpg"));
  // The JSON carries lastModified() multiplied by 1000.
  EXPECT_EQ(json.at("lastModified").get<double>(), *picture->lastModified() * 1000);
}

TEST_F(FolderListing, ASliceIsWrittenStraightAsItsJSONWouldBe) {
  std::filesystem::create_directories(photos / "sub");
  ASSERT_TRUE(writePicture(photos / "sub" / "x.jpg"));
  // The names hold a quote, a backslash, a control byte, a tab and a lone 0xFF byte, so escaping
  // and non-UTF-8 handling must agree between both writers.
  const std::string names[] = {"x.jpg", "quote \"and\\ back.png", "\x01tab\t\xFF.jpg"};
  std::shared_ptr<ImageFolder> sub;
  source->folder(folderIdentifier("sub"), [&](FolderResult result) { sub = result.value(); });
  // The folder comes first so that slices mix folders and pictures.
  std::vector<ImageItem> items{sub};
  for (const auto& name : names) {
    ASSERT_TRUE(writePicture(photos / name));
    items.emplace_back(picture(name));
  }
  for (auto flags : {ItemsFlags{2, false, false}, ItemsFlags{1, true, true}}) {
    // Each flag combination is checked with an empty prefix, one item and all items.
    for (auto count : {size_t{0}, size_t{1}, items.size()}) {
      ImageItemsResponse response{{items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count)}, flags};
      EXPECT_EQ(toPayload(response), writeJSON(toJSON(response))) << count;
    }
  }
}

}  // namespace
}  // namespace atelier::test
