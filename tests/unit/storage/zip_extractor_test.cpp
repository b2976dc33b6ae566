/*
 * Tests ZipExtractor against archives built on the fly. Entry names too long for the file system
 * are skipped and logged in shortened form. Archives over the entry, expansion or free-space
 * limits are refused before a folder is made, and a damaged entry removes a folder the extraction
 * created but not one the caller already had. UpdatedBundleStorage imports must leave the
 * temporary folder as they found it, and small helpers give repeatable random bytes and count skip
 * messages in a log capture.
 */
#include "core/app_paths.h"
#include "storage/bundle_storages.h"
#include "storage/zip_extractor.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(size_t size) {
  // The fixed seed gives the same bytes on every call, so two calls share their start; each 32-bit
  // draw keeps only its low byte.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

size_t skipped(const LogCapture& log) {
  size_t n = 0;
  // Each matching line adds one, since the bool converts to 0 or 1.
  for (const auto& text : log.texts()) n += text.starts_with("Skipped an unsafe archive entry: ");
  return n;
}

// Names as long as the format allows are read whole, never past a buffer,
// and skipped when no folder could hold them.
TEST(ZipExtractor, LongEntryNamesAreSkippedNotOverrun) {
  struct Case {
    std::string name;
    bool unpacked;
  };
  // 65535 is the largest name a 16-bit zip name length can hold; only the last case, made of two
  // 200-character components, fits in a folder.
  for (const auto& c : std::vector<Case>{
           {std::string(4096, 'a'), false},
           {std::string(65535, 'b'), false},
           {std::string(300, 'c') + ".txt", false},  // one component longer than a file name may be
           {std::string(200, 'd') + "/" + std::string(200, 'e'), true},
       }) {
    auto archive = freshDirectory("long-names") / "a.zip";
    // The long entry sits next to a normal one, so skipping it must not end the extraction.
    ASSERT_TRUE(writeZip(archive, {{c.name, "long"}, {"ok.txt", "fine"}}));
    auto destination = freshDirectory("long-names-out") / "out";
    LogCapture log;
    auto result = ZipExtractor().unzipFile(archive, destination, nullptr);
    ASSERT_TRUE(result) << c.name.size() << ": " << result.error();
    EXPECT_TRUE(fs::exists(destination / "ok.txt")) << c.name.size();
    // The error_code overload returns false for a name the system cannot take, instead of
    // throwing.
    std::error_code tooLong;
    EXPECT_EQ(fs::exists(destination / c.name, tooLong), c.unpacked) << c.name.size();
    EXPECT_EQ(skipped(log), c.unpacked ? 0u : 1u) << c.name.size();
    for (const auto& text : log.texts()) EXPECT_LT(text.size(), 1024u) << "a name is cut short in the log";
  }
}

// Archives that would flood the disk are refused before anything is written.
TEST(ZipExtractor, ArchivesBeyondTheLimitsAreRefused) {
  auto folder = freshDirectory("limits");
  auto many = folder / "many.zip";
  ASSERT_TRUE(writeZip(many, {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  auto bomb = folder / "bomb.zip";
  ASSERT_TRUE(writeZip(bomb, {{"zeros.bin", std::string(4 * 1024 * 1024, '\0')}}));
  auto plain = folder / "plain.zip";
  ASSERT_TRUE(writeZip(plain, {{"noise.bin", randomBytes(64 * 1024)}}));
  // Builds a free-space probe that reports n bytes for any path.
  auto freeBytes = [](uint64_t n) { return [n](const fs::path&) { return std::optional<uint64_t>(n); }; };

  struct Case {
    const char* name;
    fs::path archive;
    ZipExtractor::Limits limits;
    std::string error;  // empty: unpacked
  };
  // Default limits unpack the 4 MiB of zeros, and lowering the allowance to 1 MiB refuses the same
  // archive; 64 KiB of noise fits in 1 MiB of free space but not in 1000 bytes.
  const std::vector<Case> cases = {
      {"too many entries", many, {.maxEntries = 2}, "Too many entries in the archive"},
      {"more than 100 times its size", bomb, {.expansionAllowance = 1 << 20}, "more than 100 times its size"},
      {"compressible but small", bomb, {}, ""},
      {"more than the free space", plain, {.freeSpace = freeBytes(1000)}, "bytes free"},
      {"within every limit", plain, {.freeSpace = freeBytes(1 << 20)}, ""},
  };
  for (const auto& c : cases) {
    auto destination = freshDirectory("limits-out") / "out";
    auto result = ZipExtractor(c.limits).unzipFile(c.archive, destination, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      // Each accepted archive holds one entry, so the folder must contain exactly one item.
      EXPECT_EQ(directoryEntries(destination).size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), ::testing::HasSubstr(c.error)) << c.name;
    // A refusal must come before the destination folder is created.
    EXPECT_FALSE(fs::exists(destination)) << c.name;
  }
}

// An archive that breaks half-way leaves nothing of itself behind.
TEST(ZipExtractor, AFailedUnpackRemovesItsFolder) {
  auto archive = freshDirectory("damaged") / "damaged.zip";
  auto noise = randomBytes(16 * 1024);
  ASSERT_TRUE(writeZip(archive, {{"first.txt", "whole"}, {"dir/second.bin", noise}}));
  {
    // Random bytes are stored as they are: flip one in the middle of the second entry.
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // A 32-byte run from the middle of the noise locates the stored entry inside the archive file.
    auto at = bytes.find(noise.substr(8000, 32));
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at));
    // Inverting every bit of one byte keeps the file's length and damages only the second entry.
    file.put(static_cast<char>(~bytes[at]));
  }
  // The stream closed with its block, so the changed byte is on disk before unpacking.
  auto destination = freshDirectory("damaged-out") / "out";
  auto result = ZipExtractor().unzipFile(archive, destination, nullptr);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::HasSubstr("Damaged archive entry dir/second.bin"));
  // first.txt came before the damaged entry, yet the whole new folder is gone.
  EXPECT_FALSE(fs::exists(destination));

  // A folder that was there before is the caller's and stays.
  auto existing = freshDirectory("damaged-existing");
  EXPECT_FALSE(ZipExtractor().unzipFile(archive, existing, nullptr));
  EXPECT_TRUE(fs::is_directory(existing));
}

// Imports unpack into the private temporary folder and leave nothing there,
// whether they went through or not.
TEST(UpdatedBundleStorage, ImportsLeaveNothingInTheTemporaryFolder) {
  UpdatedBundleStorage storage(freshDirectory("import-leftovers"));
  auto good = freshDirectory("import-archives") / "good.zip";
  ASSERT_TRUE(writeZip(good, {{"a/b.json", "{}"}}));
  auto damaged = freshDirectory("import-archives") / "damaged.zip";
  std::ofstream(damaged) << "PK\x03\x04 not an archive after all";
  // The temporary folder is listed before any import, so leftovers from either import show up as
  // new entries.
  auto before = directoryEntries(AppPaths::temporaryDirectory());
  for (const auto& [archive, expected] : std::vector<std::pair<fs::path, std::optional<FileStorageError>>>{
           {good, std::nullopt}, {damaged, FileStorageError::fileIO}}) {
    // The outer optional records that the callback ran before createDB returned; the inner one is
    // its error, empty on success.
    std::optional<std::optional<FileStorageError>> result;
    storage.createDB(archive, nullptr, "map.json", {}, "{}", [&](auto error) { result = error; });
    ASSERT_TRUE(result) << archive;
    EXPECT_EQ(*result, expected) << archive;
    EXPECT_THAT(directoryEntries(AppPaths::temporaryDirectory()), ::testing::IsSubsetOf(before)) << archive;
  }
  // The good import's content is still there after the failed import.
  EXPECT_TRUE(storage.fileExists("a/b.json"));
}

}  // namespace
}  // namespace atelier::test
