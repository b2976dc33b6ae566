/*
 * Checks the helpers that write or move files so that a target is either fully replaced or left
 * untouched. They cover writing bytes, copying a file, committing a temporary file written
 * earlier, renaming without replacing, and removing temporaries left by killed writes. A write
 * goes to a ".atelier-write-" temporary beside the target and then takes its place. A failed write
 * leaves the previous file and no temporary.
 */
#include "core/atomic_file_writer.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace atelier {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileWriter, AFailedWriteLeavesThePreviousFileWhole) {
  auto folder = test::freshDirectory("atomic");
  auto source = test::freshDirectory("atomic-source") / "big.bin";
  // A 256 KiB source, four times the 64 KiB size limit set below.
  std::ofstream(source, std::ios::binary) << std::string(256 * 1024, 'n');
  struct Case {
    const char* name;
    std::function<std::expected<void, std::error_code>(const fs::path&)> write;
  };
  for (const auto& c : std::vector<Case>{
           {"bytes", [](const fs::path& target) { return writeFileAtomically(target, std::string(256 * 1024, 'n')); }},
           {"copy", [&](const fs::path& target) { return copyFileAtomically(source, target); }},
       }) {
    auto target = folder / (std::string(c.name) + ".json");
    ASSERT_TRUE(writeFileAtomically(target, "previous"));
    {
      // FileSizeLimit caps file size for this scope, so the write fails with file_too_large before
      // it completes.
      test::FileSizeLimit fullDisk(64 * 1024);
      auto written = c.write(target);
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error(), std::errc::file_too_large) << c.name;
    }
    std::ifstream in(target);
    // The earlier content is still whole after the failed write.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous") << c.name;
    // Once the limit is lifted, the same write succeeds with the full size.
    ASSERT_TRUE(c.write(target)) << c.name;
    EXPECT_EQ(fs::file_size(target), 256u * 1024) << c.name;
  }
  // The folder holds only the targets, so each failed write removed its temporary.
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"bytes.json", "copy.json"}))
      << "no temporary file is left behind";
}

TEST(AtomicFileWriter, ReplacingIsAChoiceAndTheModeIsKept) {
  auto folder = test::freshDirectory("atomic-options");
  // Mode 0600 applies to the created file, so the group and other bits stay clear.
  ASSERT_TRUE(writeFileAtomically(folder / "settings.json", "{}", {.mode = 0600}));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "private to the user";

  // With replaceExisting false, an existing target is refused with file_exists, and it keeps its
  // two bytes "{}".
  auto kept = writeFileAtomically(folder / "settings.json", "new", {.replaceExisting = false});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), std::errc::file_exists);
  EXPECT_EQ(fs::file_size(folder / "settings.json"), 2u);
  // Missing parent folders are not created, so the write fails.
  EXPECT_FALSE(writeFileAtomically(folder / "missing" / "a.json", "x")) << "folders are the caller's business";

  ASSERT_TRUE(writeFileAtomically(folder / "b.json", "b"));
  struct Move {
    fs::path to;
    std::optional<std::errc> error;
  };
  // b.json moves only in the last case. The first case fails because the target exists, and the
  // second because its folder is missing.
  for (const auto& move : std::vector<Move>{{folder / "settings.json", std::errc::file_exists},
                                            {folder / "missing" / "c.json", std::errc::no_such_file_or_directory},
                                            {folder / "c.json", std::nullopt}}) {
    auto moved = renameWithoutReplacing(folder / "b.json", move.to);
    EXPECT_EQ(moved ? std::nullopt : std::optional(static_cast<std::errc>(moved.error().value())), move.error)
        << move.to;
  }
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"c.json", "settings.json"}));
  // A name with the temporary prefix and a suffix is recognised; an ordinary name is not.
  EXPECT_TRUE(isAtomicWriteTemporary(".atelier-write-Ab12Cd34Ef56"));
  EXPECT_FALSE(isAtomicWriteTemporary("settings.json"));
}

// A file written elsewhere (a download in the temporary folder) goes in
// place whole or not at all; a failed commit leaves it to the caller.
TEST(AtomicFileWriter, ACommittedTemporaryFileIsInPlaceOrStillTheCallers) {
  auto scratch = test::freshDirectory("commit-scratch");
  auto folder = test::freshDirectory("commit");
  ASSERT_TRUE(writeFileAtomically(folder / "taken.bin", "old"));
  struct Case {
    const char* target;
    bool replace;
    std::optional<std::errc> error;
    const char* content;  // of the target afterwards
  };
  // Each row gives the target, the replace option, the expected error and the target's content
  // afterwards.
  for (const auto& c : std::vector<Case>{{"new.bin", false, std::nullopt, "fresh"},
                                         {"taken.bin", false, std::errc::file_exists, "old"},
                                         {"taken.bin", true, std::nullopt, "fresh"},
                                         {"missing/x.bin", true, std::errc::no_such_file_or_directory, nullptr}}) {
    auto temporary = scratch / "download";
    std::ofstream(temporary) << "fresh";
    // The open descriptor is moved into the commit together with the path, so the commit takes
    // ownership of it.
    FileDescriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    auto committed = commitTemporaryFile(std::move(file), temporary, folder / c.target, {.replaceExisting = c.replace});
    EXPECT_EQ(committed ? std::nullopt : std::optional(static_cast<std::errc>(committed.error().value())), c.error)
        << c.target;
    // The temporary still exists afterwards exactly when the commit failed; on success it has
    // become the target.
    EXPECT_EQ(fs::exists(temporary), c.error.has_value()) << c.target;
    if (c.content) {
      std::ifstream in(folder / c.target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.target;
    }
    fs::remove(temporary);
  }
  // The failed missing/x.bin case created no folder.
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"new.bin", "taken.bin"}));
}

// A write killed before its rename leaves its temporary file beside the
// target. Those from before this process started go, at its first write
// into the folder or when asked (the application asks at start); anything
// else stays.
TEST(AtomicFileWriter, TemporariesOfKilledWritesAreRemoved) {
  // Old files get a modification time one hour back, so they predate this process; new ones look
  // like a write still in progress.
  auto makeFile = [](const fs::path& file, bool old) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "half";
    if (old) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  struct Case {
    std::string name;
    bool old, removed;
  };
  // Only an old file with the full temporary name is removed; a new one, an ordinary name and the
  // bare prefix all stay.
  const std::vector<Case> cases = {{".atelier-write-Ab12Cd34Ef56", true, true},
                                   {".atelier-write-Zz99Yy88Xx77", false, false},  // a write going on now
                                   {"project.tzp", true, false},
                                   {".atelier-write", true, false}};
  auto check = [&](const fs::path& folder, const std::string& where) {
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << where << ": " << c.name;
  };

  auto writing = test::freshDirectory("stale-writes");
  for (const auto& c : cases) makeFile(writing / c.name, c.old);
  // The first atomic write into a folder sweeps the stale temporaries there.
  ASSERT_TRUE(writeFileAtomically(writing / "settings.json", "{}"));
  check(writing, "first write into the folder");

  auto started = test::freshDirectory("stale-start");
  for (const auto& c : cases) makeFile(started / "a" / "b" / c.name, c.old);
  makeFile(started / ".atelier-write-Top000000000", true);
  auto elsewhere = test::freshDirectory("stale-elsewhere");
  makeFile(elsewhere / ".atelier-write-Out000000000", true);
  fs::create_directory_symlink(elsewhere, started / "link");
  // Non-recursive: only the top-level stale file goes, so the count is 1.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started, false), 1u);
  EXPECT_TRUE(fs::exists(started / "a" / "b" / cases[0].name)) << "the folder only, unless recursive";
  // Recursive: the stale file in a/b goes; the top one is already gone, so the count is 1 again,
  // and the symlinked folder is not entered.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started, true), 1u);
  check(started / "a" / "b", "recursive");
  EXPECT_TRUE(fs::exists(elsewhere / ".atelier-write-Out000000000")) << "links are not followed";
  // A missing folder gives zero removals instead of an error.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started / "missing", true), 0u);
}

}  // namespace
}  // namespace atelier
