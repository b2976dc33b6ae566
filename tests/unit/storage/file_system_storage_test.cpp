/*
 * Tests FileSystemStorage on a fresh root directory, checking writes and copies, the
 * protection-level check, lookups and listings, removal and serving, links that point outside the
 * root, hidden in-progress writes, refusal to remove the root, and paths containing NUL. Each test
 * writes through the storage and then checks the real files under baseURL directly, often
 * alongside the captured log lines.
 */
#include "storage/file_system_storage.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Returns the whole file as bytes, or an empty string if it cannot be opened.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileSystemStorageTest : public ::testing::Test {
 protected:
  // The storage is created unprotected, so every write in these tests passes false and a request
  // for a protected item is refused.
  FileSystemStorage storage{FileSystemStorage::AtDirectory{freshDirectory("fs-storage")}, false};
};

TEST_F(FileSystemStorageTest, WritesReplaceCopiesDoNot) {
  // Missing parent directories are created by the write.
  ASSERT_TRUE(storage.createFile("one", "deep/nested/a.json", false));
  EXPECT_EQ(read(storage.baseURL() / "deep/nested/a.json"), "one");
  ASSERT_TRUE(storage.createFile("two", "/deep/nested/a.json", false)) << "a leading slash stays inside";
  EXPECT_EQ(read(storage.baseURL() / "deep/nested/a.json"), "two");

  auto source = freshDirectory("source") / "s.txt";
  std::ofstream(source) << "copy";
  ASSERT_TRUE(storage.createFileFrom(source, "copied/s.txt", false));
  LogCapture log;
  // Copying onto an existing file fails with fileIO and a log line, and the earlier content stays.
  auto again = storage.createFileFrom(source, "deep/nested/a.json", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), FileStorageError::fileIO);
  EXPECT_EQ(read(storage.baseURL() / "deep/nested/a.json"), "two");
  EXPECT_THAT(log.texts()[0], ::testing::StartsWith("Failed to copy file " + source.string() + ": "));
}

TEST_F(FileSystemStorageTest, TheWrongLevelIsRefusedBeforeAnythingIsCreated) {
  LogCapture log;
  // The refusal comes before any directory is made, so "new" never appears under the root.
  auto written = storage.createFile("x", "new/dir/file.txt", true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), FileStorageError::inputInvalid);
  EXPECT_THAT(log.texts(), ElementsAre("You are trying to create a protected file in a unprotected storage."));
  EXPECT_FALSE(fs::exists(storage.baseURL() / "new"));
  EXPECT_FALSE(storage.createDirectory("d", true));
  // A path climbing out with ".." is refused and creates nothing beside the root.
  EXPECT_FALSE(storage.createFile("x", "../outside.txt", false)) << "nothing leaves the root";
  EXPECT_FALSE(fs::exists(storage.baseURL().parent_path() / "outside.txt"));
}

TEST_F(FileSystemStorageTest, LookupsAndListings) {
  ASSERT_TRUE(storage.createDirectory("top/a", false));
  ASSERT_TRUE(storage.createDirectory("top/b/inner", false));
  ASSERT_TRUE(storage.createFile("x", "top/x.txt", false));
  ASSERT_TRUE(storage.createFile("h", "top/.hidden", false));

  // url answers for a directory too, although fileExists says no for one.
  EXPECT_EQ(storage.url("top"), storage.baseURL() / "top");
  EXPECT_FALSE(storage.fileExists("top"));
  EXPECT_TRUE(storage.directoryExists("top"));
  EXPECT_TRUE(storage.fileExists("top/x.txt"));
  EXPECT_FALSE(storage.url("top/missing"));
  // Listings give names relative to the listed directory, and hidden files are included.
  EXPECT_THAT(storage.directoryNames("top"), UnorderedElementsAre("a", "b"));
  EXPECT_THAT(storage.fileNames("top"), UnorderedElementsAre("x.txt", ".hidden"));

  LogCapture log;
  // Each listing of a missing directory logs one line and returns an empty result.
  EXPECT_TRUE(storage.directoryNames("missing").empty());
  EXPECT_TRUE(storage.fileNames("missing").empty());
  ASSERT_EQ(log.texts().size(), 2u);
  EXPECT_THAT(log.texts()[0], ::testing::StartsWith("problems creating directory enumerator with \n url "));
}

TEST_F(FileSystemStorageTest, RemovingAndServing) {
  ASSERT_TRUE(storage.createFile("x", "dir/sub/x.txt", false));
  std::optional<HttpResponse> answered;
  auto handler = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> response) { answered = response; });
  // A directory is answered with 404, like a missing file.
  storage.respondWithContent(*storage.url("dir"), handler, {});
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->statusCode(), 404);
  EXPECT_EQ(answered->bytes(), "File not found");

  auto fileHandler = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> response) { answered = response; });
  // A file is answered with 200, served from an open file with the CORS header.
  storage.respondWithContent(*storage.url("dir/sub/x.txt"), fileHandler, {});
  EXPECT_EQ(answered->statusCode(), 200);
  EXPECT_TRUE(answered->openFile());
  EXPECT_EQ(answered->header("Access-Control-Allow-Origin"), "http://localhost:8080");

  // Removal takes the directory and everything in it; removing it again reports fileNotFound.
  ASSERT_TRUE(storage.removeItem("dir"));
  EXPECT_FALSE(fs::exists(storage.baseURL() / "dir"));
  auto missing = storage.removeItem("dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FileStorageError::fileNotFound);
}

// A link planted in the storage must not serve, list, write or remove
// anything outside it; links within it keep working.
TEST_F(FileSystemStorageTest, PlantedLinksLeadNowhereOutside) {
  auto outside = freshDirectory("outside");
  std::ofstream(outside / "secret.txt") << "secret";
  ASSERT_TRUE(storage.createFile("mine", "inside.txt", false));
  fs::create_symlink(outside / "secret.txt", storage.baseURL() / "leak.txt");
  // A relative link climbing out, a directory link pointing outside and a link inside the root
  // cover each way a link might resolve.
  fs::create_symlink("../" + outside.filename().string() + "/secret.txt", storage.baseURL() / "up.txt");
  fs::create_directory_symlink(outside, storage.baseURL() / "escape");
  fs::create_symlink("inside.txt", storage.baseURL() / "alias.txt");

  struct Case {
    std::string path;
    unsigned status;
  };
  for (const auto& c : std::vector<Case>{
           {"leak.txt", 404}, {"up.txt", 404}, {"escape/secret.txt", 404}, {"alias.txt", 200}, {"inside.txt", 200}}) {
    std::optional<HttpResponse> answered;
    storage.respondWithContent(storage.baseURL() / c.path,
                               std::make_shared<ResponseHandler>([&](auto response) { answered = response; }), {});
    ASSERT_TRUE(answered) << c.path;
    EXPECT_EQ(answered->statusCode(), c.status) << c.path;
    // url must agree with serving: a path has a url only when it is answered with 200.
    EXPECT_EQ(storage.url(c.path).has_value(), c.status == 200) << c.path;
  }
  EXPECT_TRUE(storage.fileNames("escape").empty());
  EXPECT_EQ(storage.createFile("x", "escape/new.txt", false).error(), FileStorageError::inputInvalid);
  EXPECT_EQ(storage.createDirectory("escape/new", false).error(), FileStorageError::inputInvalid);
  EXPECT_EQ(storage.removeItem("escape/secret.txt").error(), FileStorageError::fileNotFound);
  EXPECT_EQ(directoryEntries(outside), std::vector<std::string>{"secret.txt"});
}

TEST_F(FileSystemStorageTest, WritesInProgressAreNotListed) {
  ASSERT_TRUE(storage.createFile("a", "dir/a.json", false));
  // A file named with the .atelier-write- prefix stands for a write still in progress and is left
  // out of listings.
  std::ofstream(storage.baseURL() / "dir" / ".atelier-write-Xy12Ab34Cd56") << "half";
  EXPECT_THAT(storage.fileNames("dir"), ElementsAre("a.json"));
}

// The root is no item of the storage: removing it would take every file and
// the storage's own folder with them.
TEST_F(FileSystemStorageTest, TheRootIsNoItemToRemove) {
  ASSERT_TRUE(storage.createFile("kept", "dir/kept.txt", false));
  // Every spelling here resolves to the root; each is refused with inputInvalid and logged as it
  // was given.
  for (const std::string path : {"", "/", ".", "./", "//", "/./", "dir/.."}) {
    LogCapture log;
    auto removed = storage.removeItem(path);
    ASSERT_FALSE(removed) << '"' << path << '"';
    EXPECT_EQ(removed.error(), FileStorageError::inputInvalid) << '"' << path << '"';
    EXPECT_THAT(log.texts(), ElementsAre("Refused to remove the storage's root: \"" + path + "\""));
    EXPECT_EQ(read(storage.baseURL() / "dir/kept.txt"), "kept") << '"' << path << '"';
  }
  ASSERT_TRUE(storage.removeItem("dir"));
  // Removing a subdirectory still works and leaves the root in place.
  EXPECT_TRUE(fs::is_directory(storage.baseURL()));
}

// A NUL ends the name the kernel sees: "a\0b.txt" must not reach "a".
TEST_F(FileSystemStorageTest, PathsWithANulNameNothing) {
  ASSERT_TRUE(storage.createFile("a", "a", false));
  // The explicit length keeps the NUL inside the string; every operation must refuse the path, and
  // the file "a" must keep its content.
  const std::string path("a\0b.txt", 7);
  LogCapture log;
  auto written = storage.createFile("b", path, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), FileStorageError::inputInvalid);
  EXPECT_THAT(log.texts(), ElementsAre("Refused a path with a NUL character: " + path));
  EXPECT_FALSE(storage.createDirectory(path, false));
  EXPECT_FALSE(storage.url(path));
  EXPECT_FALSE(storage.fileExists(path));
  EXPECT_EQ(storage.removeItem(path).error(), FileStorageError::fileNotFound);
  EXPECT_EQ(read(storage.baseURL() / "a"), "a");
}

}  // namespace
}  // namespace atelier::test
