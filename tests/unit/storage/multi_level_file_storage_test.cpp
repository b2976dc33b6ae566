/*
 * Builds a four-level MultiLevelFileStorage over fresh storages and checks, through served
 * responses and direct calls, which level answers a path, how a directory path falls back to its
 * index.json, and which status and X-Storage-Error code a failed lookup carries. It also checks
 * that invalid paths are refused by the changing calls and that the root cannot be removed. The
 * levels are, in order, a protected folder, an unprotected folder, an updated database and a
 * shipped database, and the tests show that the first level holding a path answers it.
 */
#include "core/file_io.h"
#include "storage/bundle_storages.h"
#include "storage/file_system_storage.h"
#include "storage/multi_level_file_storage.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;

// Four real levels on fresh directories: protected and unprotected folders,
// an updated database and a "shipped" one.
class LayeredTest : public ::testing::Test {
 protected:
  LayeredTest() {
    auto shippedDirectory = freshDirectory("shipped");
    {
      // The maker writes its database in its own scope so that it is destroyed before the file is
      // renamed and opened again as the shipped bundle.
      UpdatedBundleStorage maker(shippedDirectory);
      maker.createFile(R"({"from": "shipped"})", "app/index.json", true);
      maker.createFile("shipped", "both.txt", true);
      maker.createDirectory("app", true);
    }
    fs::rename(shippedDirectory / "update.db", shippedDirectory / "bundle.db");
    shipped = std::make_shared<ApplicationBundleStorage>(shippedDirectory / "bundle.db");
    // Order matters: a path found in an earlier storage hides the same path in later ones.
    layers = std::make_unique<MultiLevelFileStorage>(std::vector<std::shared_ptr<FileStorageProtocol>>{
        protectedFiles, unprotectedFiles, updated, shipped});
  }

  struct Answer {
    unsigned status = 0;
    std::string body;
    std::optional<std::string> storageError;
  };
  // Sends one request through the levels and records the status, the body and the storage error
  // header. A response served from an open file is recorded as "(file)" and any other by its
  // bytes, which tells folder files from database entries. The answer is read as soon as
  // respondWithContent returns, so a handler that runs later, or gets no response, leaves status
  // 0.
  Answer serve(const std::string& path) {
    Answer answer;
    auto handler = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> response) {
      if (!response) return;
      answer.status = response->statusCode();
      answer.body = response->openFile() ? "(file)" : response->bytes();
      answer.storageError = response->header("X-Storage-Error");
    });
    layers->respondWithContent(path, handler, {});
    return answer;
  }

  // Members are initialised in declaration order before the constructor body runs, so these
  // storages already exist when it builds layers; the second argument tells the protected folder
  // from the unprotected one.
  std::shared_ptr<FileSystemStorage> protectedFiles =
      std::make_shared<FileSystemStorage>(FileSystemStorage::AtDirectory{freshDirectory("protected")}, true);
  std::shared_ptr<FileSystemStorage> unprotectedFiles =
      std::make_shared<FileSystemStorage>(FileSystemStorage::AtDirectory{freshDirectory("unprotected")}, false);
  std::shared_ptr<UpdatedBundleStorage> updated = std::make_shared<UpdatedBundleStorage>(freshDirectory("updated"));
  std::shared_ptr<ApplicationBundleStorage> shipped;
  std::unique_ptr<MultiLevelFileStorage> layers;
};

TEST_F(LayeredTest, TheFirstLevelHoldingAPathAnswers) {
  EXPECT_EQ(serve("both.txt").body, "shipped");
  // With false, createFile writes into the unprotected folder, which comes before the shipped
  // database.
  ASSERT_TRUE(layers->createFile("mine", "both.txt", false));
  EXPECT_TRUE(fs::exists(unprotectedFiles->baseURL() / "both.txt"));
  EXPECT_EQ(serve("both.txt").body, "(file)") << "the unprotected directory hides the shipped database";
  EXPECT_EQ(layers->resolve("both.txt")->storage, unprotectedFiles);
  // With true the file goes to the protected folder, the first level, which now takes over
  // resolve.
  ASSERT_TRUE(layers->createFile("locked", "both.txt", true));
  EXPECT_EQ(layers->resolve("both.txt")->storage, protectedFiles);

  // One removal clears the path from both folders, so the shipped entry answers again.
  ASSERT_TRUE(layers->removeItem("both.txt"));
  EXPECT_FALSE(fs::exists(protectedFiles->baseURL() / "both.txt"));
  EXPECT_FALSE(fs::exists(unprotectedFiles->baseURL() / "both.txt")) << "removed from both directories";
  EXPECT_EQ(serve("both.txt").body, "shipped");
}

TEST_F(LayeredTest, DirectoriesServeTheirIndex) {
  EXPECT_EQ(serve("app").body, R"({"from": "shipped"})");
  // The updated database has the directory but not its index: not found.
  ASSERT_TRUE(updated->createDirectory("app", true));
  auto answer = serve("app");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "Not Found");
  EXPECT_EQ(answer.storageError, "100");
  ASSERT_TRUE(updated->createFile(R"({"from": "update"})", "app/index.json", true));
  EXPECT_EQ(serve("app").body, R"({"from": "update"})");
}

TEST_F(LayeredTest, FailedLookupsAnswerRealStatusesWithTheStorageCode) {
  LogCapture log;
  struct Case {
    std::string path;
    unsigned status;
    std::string code;
    std::string logged;
  };
  // "a" exists: a path that the kernel would cut at its NUL must not find it.
  ASSERT_TRUE(layers->createFile("a", "a", false));
  // The length is given so that the string keeps its embedded NUL; built from the literal alone it
  // would stop after "a".
  const std::string withNul("a\0b.txt", 7);
  // Missing files give 404 with code 100, while paths with "..", a leading parent step or a NUL
  // give 400 with code 11, and each lookup is logged.
  for (const auto& c : std::vector<Case>{{"missing.js", 404, "100", "Could not find file at missing.js"},
                                         {"a..b/x", 400, "11", "Could not find file at a..b/x"},
                                         {"../etc/passwd", 400, "11", "Could not find file at ../etc/passwd"},
                                         {withNul, 400, "11", "Could not find file at " + withNul}}) {
    auto answer = serve(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, "Not Found");
    EXPECT_EQ(answer.storageError, c.code);
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
  auto source = freshDirectory("layered-source") / "s.txt";
  std::ofstream(source) << "s";
  for (const std::string& path : {std::string("a..b"), withNul}) {
    // All four changing calls run for each path, because the list is built before the loop looks
    // at any result.
    for (const auto& refused : {layers->createFile("x", path, false), layers->createFileFrom(source, path, false),
                                layers->createDirectory(path, false), layers->removeItem(path)}) {
      ASSERT_FALSE(refused) << path;
      EXPECT_EQ(refused.error(), FileStorageError::inputInvalid) << path;
    }
  }
  // No refused call touched "a", which a path cut at its NUL would have named.
  EXPECT_EQ(readFileContents(unprotectedFiles->baseURL() / "a"), "a");
  EXPECT_EQ(layers->fileExists("nothing").error(), FileStorageError::fileNotFound);
}

// Removing "" named the root of both directories and took every file, and
// the storages went on with folders that no longer existed.
TEST_F(LayeredTest, TheRootIsNoItemToRemove) {
  ASSERT_TRUE(layers->createFile("mine", "mine.txt", false));
  ASSERT_TRUE(layers->createFile("locked", "locked.txt", true));
  // Both spellings of the root are refused as invalid input.
  for (const std::string path : {"", "/"}) {
    auto removed = layers->removeItem(path);
    ASSERT_FALSE(removed) << '"' << path << '"';
    EXPECT_EQ(removed.error(), FileStorageError::inputInvalid) << '"' << path << '"';
  }
  // Both folders still serve and accept files afterwards, so neither root was removed.
  EXPECT_EQ(serve("mine.txt").status, 200u);
  EXPECT_EQ(serve("locked.txt").status, 200u);
  ASSERT_TRUE(layers->createFile("new", "new.txt", false));
  EXPECT_EQ(serve("new.txt").status, 200u);
}

}  // namespace
}  // namespace atelier::test
