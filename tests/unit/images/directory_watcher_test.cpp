/*
 * Tests that a DirectoryWatcher reports changes to its folder's own entries, and not deeper or
 * content-only changes, with delivery on the main thread, and that a WatchController keeps one
 * watch at a time. Each test makes fresh folders, changes them, then spins the main queue until
 * the expected number of callbacks arrives or a timeout passes. Callbacks run only while the main
 * queue is spun. So a watcher dropped before the loop runs is expected to lose what its monitor
 * already read, and a watch started on a worker is awaited on the main queue.
 */
#include "images/directory_watcher.h"
#include "images/watch_controller.h"

#include "core/main_queue.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace atelier {
namespace {
namespace fs = std::filesystem;
using test::freshDirectory;

// Creates or truncates the file and writes the bytes, so a second call on an existing file
// rewrites its content without adding or removing a folder entry.
void touch(const fs::path& file, const std::string& bytes = "x") { std::ofstream(file, std::ios::binary) << bytes; }

// Counts deliveries. Changes that must not be reported are followed by one
// that must (a marker file): events arrive in order, so once the marker's
// has arrived, anything the earlier change caused has arrived too.
struct Deliveries {
  int count = 0;
  bool offMainThread = false;
  // The closure captures this, so the Deliveries must outlive every watcher that holds it; any
  // call made off the main thread is noted in offMainThread.
  std::function<void()> recorder() {
    return [this] {
      ++count;
      if (!MainQueue::isMainThread()) offMainThread = true;
    };
  }
  // Spins the main queue for up to 10 seconds until at least expected deliveries have arrived;
  // false means the time ran out first.
  bool awaitCount(int expected) { return MainQueue::runUntil([&] { return count >= expected; }, 10); }
};

struct Case {
  const char* name;
  std::function<void(const fs::path& folder)> change;
  // Deliveries the change itself must cause; the marker written after it always adds one more.
  int reported;
};

TEST(DirectoryWatcher, ReportsEntriesOfTheFolderOnlyOnTheMainThread) {
  const std::vector<Case> cases{
      {"file added", [](const fs::path& folder) { touch(folder / "new.jpg"); }, 1},
      {"file removed", [](const fs::path& folder) { fs::remove(folder / "existing.jpg"); }, 1},
      {"file renamed", [](const fs::path& folder) { fs::rename(folder / "existing.jpg", folder / "renamed.jpg"); }, 1},
      {"file moved out",
       [](const fs::path& folder) { fs::rename(folder / "existing.jpg", folder.parent_path() / "away.jpg"); }, 1},
      {"file moved in", [](const fs::path& folder) { fs::rename(folder.parent_path() / "elsewhere.jpg", folder / "in.jpg"); },
       1},
      {"subfolder added", [](const fs::path& folder) { fs::create_directory(folder / "new-sub"); }, 1},
      {"file added in a subfolder", [](const fs::path& folder) { touch(folder / "sub" / "deep.jpg"); }, 0},
      {"content of a file edited", [](const fs::path& folder) { touch(folder / "existing.jpg", "new content"); }, 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each case gets a fresh tree so one case's events cannot reach the next; the watched folder
    // sits one level down so its parent can hold the files moved in and out.
    auto folder = freshDirectory("watched") / "folder";
    fs::create_directories(folder / "sub");
    touch(folder / "existing.jpg");
    touch(folder.parent_path() / "elsewhere.jpg");
    Deliveries deliveries;
    auto watcher = DirectoryWatcher::make(folder.string(), [record = deliveries.recorder()](DirectoryWatcher&) {
      record();
    });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->isMonitoring());
    testCase.change(folder);
    touch(folder / "marker");
    // For "file removed" this waits for 2 deliveries (removal and marker); for the file added in a
    // subfolder it waits for 1, the marker alone.
    ASSERT_TRUE(deliveries.awaitCount(testCase.reported + 1));
    // Drains whatever is still queued, so a delivery arriving after the marker's would raise the
    // count and fail the next check.
    MainQueue::runUntilIdle();
    EXPECT_EQ(deliveries.count, testCase.reported + 1);
    EXPECT_FALSE(deliveries.offMainThread);
  }
}

TEST(DirectoryWatcher, AcceptsOnlyPaths) {
  // make takes its folder as a std::any: an int or an empty any gives no watcher, while a
  // filesystem path gives one even when nothing is there.
  EXPECT_FALSE(DirectoryWatcher::make(42, nullptr));
  EXPECT_FALSE(DirectoryWatcher::make(std::any(), nullptr));
  EXPECT_TRUE(DirectoryWatcher::make(fs::path("/nonexistent"), nullptr));
}

TEST(DirectoryWatcher, AFolderThatCannotBeOpenedGivesAWatcherThatNeverReports) {
  auto watcher = DirectoryWatcher::make(std::string("/nonexistent/folder"), nullptr);
  ASSERT_TRUE(watcher);
  // A missing folder still gives a watcher object, but one that is not monitoring; a plain file
  // gives the same below.
  EXPECT_FALSE(watcher->isMonitoring());
  auto file = freshDirectory("plain") / "file";
  touch(file);
  EXPECT_FALSE(DirectoryWatcher::make(file.string(), nullptr)->isMonitoring());
}

TEST(DirectoryWatcher, ChangesPendingWhenTheWatcherGoesAreNotDelivered) {
  // Two watchers see the same change at the same time, and one goes before
  // the main loop runs. The one that stays shows that the change was on its
  // way, so the other's silence means it was dropped, not never sent.
  auto goneFolder = freshDirectory("short-lived");
  auto keptFolder = freshDirectory("long-lived");
  Deliveries gone, kept;
  auto goneWatcher = DirectoryWatcher::make(goneFolder.string(), [record = gone.recorder()](DirectoryWatcher&) {
    record();
  });
  auto keptWatcher = DirectoryWatcher::make(keptFolder.string(), [record = kept.recorder()](DirectoryWatcher&) {
    record();
  });
  touch(goneFolder / "a");
  touch(keptFolder / "a");
  // The monitor's own thread reads the events meanwhile; only the main loop delivers them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  goneWatcher.reset();
  ASSERT_TRUE(kept.awaitCount(1));
  // Spins another 0.3 seconds with a condition that never holds, giving any late delivery to the
  // dropped watcher time to show.
  MainQueue::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(gone.count, 0);
}

TEST(WatchController, ASecondWatchEndsTheFirst) {
  WatchController controller;
  auto first = freshDirectory("first");
  auto second = freshDirectory("second");
  Deliveries inFirst, inSecond;
  controller.watchUserFolder(first, inFirst.recorder());
  touch(first / "one");
  ASSERT_TRUE(inFirst.awaitCount(1));

  // Replacing the watch must stop the first watcher: its folder changes again, then the marker in
  // the second folder shows when events have come through.
  controller.watchUserFolder(second, inSecond.recorder());
  touch(first / "two");
  touch(second / "marker");
  ASSERT_TRUE(inSecond.awaitCount(1));
  MainQueue::runUntilIdle();
  EXPECT_EQ(inFirst.count, 1);
  EXPECT_EQ(inSecond.count, 1);
}

TEST(WatchController, AFolderThatCannotBeWatchedStillEndsThePreviousWatch) {
  WatchController controller;
  auto first = freshDirectory("ended");
  Deliveries ended, never, probe;
  controller.watchUserFolder(first, ended.recorder());
  // Watching a folder that does not exist still replaces the first watch; the controller then
  // holds a non-null watcher that reports nothing.
  controller.watchUserFolder("/nonexistent/folder", never.recorder());
  ASSERT_NE(controller.currentWatcher(), nullptr);
  // A watch of its own on the same folder shows when the change has arrived.
  auto probeWatcher = DirectoryWatcher::make(first.string(), [record = probe.recorder()](DirectoryWatcher&) {
    record();
  });
  touch(first / "after");
  ASSERT_TRUE(probe.awaitCount(1));
  MainQueue::runUntilIdle();
  EXPECT_EQ(ended.count, 0);
  EXPECT_EQ(never.count, 0);

  // Setting the current watcher to null leaves the controller without any watch.
  controller.setCurrentWatcher(nullptr);
  EXPECT_EQ(controller.currentWatcher(), nullptr);
}

TEST(WatchController, AWatchStartedOnAnotherThreadReportsOnTheMainThread) {
  WatchController controller;
  auto folder = freshDirectory("from-worker");
  Deliveries deliveries;
  // The worker is joined at once; the test then spins the main queue up to 5 seconds for the new
  // watcher to become current before changing the folder.
  std::thread([&] { controller.watchUserFolder(folder, deliveries.recorder()); }).join();
  ASSERT_TRUE(MainQueue::runUntil([&] { return controller.currentWatcher() != nullptr; }, 5));
  touch(folder / "new");
  ASSERT_TRUE(deliveries.awaitCount(1));
  EXPECT_FALSE(deliveries.offMainThread);
}

}  // namespace
}  // namespace atelier
