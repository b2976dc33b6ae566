/*
 * Exercises the web object that serves the page's load and save requests against a projects folder
 * on disk: HEAD, GET, POST and DELETE on container URLs become existence checks, reads, writes,
 * renames, listings and deletes. Each request goes through handleRequest with a ResponseHandler;
 * the tests read back status, body and content type, then check the disk directly. Separate tests
 * pin path containment, plus signs in renames, names that are not UTF-8, overwrites that fail
 * part-way, refusal to delete the folder itself, and behaviour without a folder.
 */
#include "serving/load_save_module_web_object.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;

class LoadSaveModuleTest : public ::testing::Test {
 protected:
  // Status 0 and empty strings remain if the handler got no response.
  struct Answer {
    unsigned status = 0;
    std::string body;
    std::string contentType;
  };
  Answer send(const std::string& method, const std::string& url, std::optional<std::string> body = std::nullopt) {
    Answer answer;
    // answer is captured by reference, so send only sees a response the handler receives before
    // handleRequest returns.
    auto handler = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> response) {
      if (!response) return;
      answer.status = response->statusCode();
      answer.body = response->bytes();
      answer.contentType = response->contentType();
    });
    module.handleRequest(url, method, body, handler);
    return answer;
  }
  std::string read(const std::string& relative) {
    std::ifstream in(folder / relative, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The folder is not created here; the first write creates it, and tests that need it beforehand
  // create it themselves.
  fs::path folder = freshDirectory("projects") / "Atelier";
  LoadSaveModuleWebObject module{folder};
};

TEST_F(LoadSaveModuleTest, SavesReadsListsRenamesAndDeletes) {
  const std::string base = "https://container.projects";
  struct Step {
    std::string method, url;
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
  };
  // The steps share one folder and run in order, so each depends on the ones before: a POST
  // without overwrite onto an existing file gets 422, a rename onto an existing file gets 500,
  // deleting twice still gives 200, and a repeated ext gives 400.
  const std::vector<Step> steps = {
      {"HEAD", base + "/albums/a.tzp", std::nullopt, 404, "/albums/a.tzp"},
      {"POST", base + "/albums/a.tzp", "first", 200, "/albums/a.tzp"},  // creates the folders
      {"POST", base + "/albums/a.tzp", "second", 422, "/albums/a.tzp"},
      {"POST", base + "/albums/a.tzp?overwrite=true", "third", 200, "/albums/a.tzp"},
      {"HEAD", base + "/albums/a.tzp", std::nullopt, 200, ""},
      {"GET", base + "/albums/a.tzp", std::nullopt, 200, "third"},
      {"POST", base + "/albums/b.json", "{}", 200, "/albums/b.json"},
      {"POST", base + "/albums/.hidden", "h", 200, "/albums/.hidden"},
      {"POST", base + "/albums/sub/c.tzp", "c", 200, "/albums/sub/c.tzp"},
      {"GET", base + "/albums/", std::nullopt, 200, ""},  // listing, checked below
      {"GET", base + "/albums/?ext=json&x=/", std::nullopt, 200, R"({"files":["b.json"]})"},
      {"GET", base + "/albums?ext=json", std::nullopt, 404, "/albums"},  // a folder read as a file
      {"GET", base + "/missing/", std::nullopt, 404, "/missing/"},
      {"POST", base + "/albums/a.tzp?rename=albums/b.json", std::nullopt, 500, "/albums/a.tzp"},
      {"POST", base + "/albums/a.tzp?rename=albums/renamed.tzp", std::nullopt, 200, "/albums/a.tzp"},
      {"POST", base + "/albums/a.tzp?rename=x.tzp", std::nullopt, 404, "/albums/a.tzp"},
      {"POST", base + "/albums/empty.tzp", std::nullopt, 500, "Body empty"},
      {"DELETE", base + "/albums/renamed.tzp", std::nullopt, 200, "/albums/renamed.tzp"},
      {"DELETE", base + "/albums/renamed.tzp", std::nullopt, 200, "/albums/renamed.tzp"},
      {"PUT", base + "/albums/b.json", "x", 404, "Not implemented"},
      {"GET", base + "/albums/b.json?ext=a&ext=b", std::nullopt, 400, "Bad Request"},
  };
  for (const auto& step : steps) {
    auto answer = send(step.method, step.url, step.body);
    EXPECT_EQ(answer.status, step.status) << step.method << " " << step.url;
    // The order of the unfiltered listing is not fixed, so it is checked after the loop.
    if (step.url != base + "/albums/") {
      EXPECT_EQ(answer.body, step.answer) << step.method << " " << step.url;
    }
    // Every answer, including errors, uses the octet-stream type.
    EXPECT_EQ(answer.contentType, "application/octet-stream");
  }
  // By now a.tzp has been renamed and deleted while .hidden and sub/c.tzp remain, yet the listing
  // shows only b.json, so hidden files and subfolders are left out.
  auto listing = nlohmann::json::parse(send("GET", base + "/albums/").body);
  EXPECT_THAT(listing["files"].get<std::vector<std::string>>(), ::testing::UnorderedElementsAre("b.json"));
  EXPECT_EQ(read("albums/b.json"), "{}");
  EXPECT_FALSE(fs::exists(folder / "albums/renamed.tzp"));
}

TEST_F(LoadSaveModuleTest, NothingOutsideTheProjectsFolder) {
  // A file beside the projects folder that can only be reached by climbing out of it.
  auto outside = folder.parent_path() / "secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_directories(folder);
  // The link stays inside the folder by name but resolves to its parent.
  fs::create_directory_symlink(folder.parent_path(), folder / "link");
  const std::string base = "https://container.projects";
  LogCapture log;
  // Plain and percent-encoded "..", and reads, deletes and writes through the link, must all
  // answer 403.
  for (const auto& [method, url] : std::vector<std::pair<std::string, std::string>>{
           {"GET", base + "/../secret.txt"},
           {"GET", base + "/%2e%2e/secret.txt"},
           {"GET", base + "/link/secret.txt"},
           {"DELETE", base + "/link/secret.txt"},
           {"POST", base + "/../evil.txt?overwrite=true"},
       }) {
    auto answer = send(method, url, std::string("x"));
    EXPECT_EQ(answer.status, 403u) << method << " " << url;
  }
  ASSERT_EQ(send("POST", base + "/mine.txt", std::string("m")).status, 200u);
  EXPECT_EQ(send("POST", base + "/mine.txt?rename=../moved.txt").status, 403u);
  EXPECT_EQ(send("POST", base + "/mine.txt?rename=link/moved.txt").status, 403u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "moved.txt"));
  // Five refusals in the loop and two refused renames give seven log lines.
  EXPECT_EQ(log.texts().size(), 7u);
}

// Renames and queries as the page writes them: "+" is a plus sign, and a
// rename never makes the folder it moves into.
TEST_F(LoadSaveModuleTest, RenamesKeepPlusSignsAndMakeNoFolders) {
  const std::string base = "https://container.projects";
  struct Case {
    std::string url;
    unsigned status;
    std::string movedTo;  // empty: the file stays
  };
  // An unencoded "+" stays a plus sign while %2B and %20 decode; a move into a missing folder or
  // onto an existing file fails with 500 and leaves both files untouched.
  for (const auto& c : std::vector<Case>{
           {"/dir/a.txt?rename=dir/v1+final.txt", 200, "dir/v1+final.txt"},
           {"/dir/a.txt?rename=dir/v1%2Bfinal%20two.txt", 200, "dir/v1+final two.txt"},
           {"/dir/a.txt?rename=nowhere/a.txt", 500, ""},
           {"/dir/a.txt?rename=dir/taken.txt", 500, ""},
       }) {
    // Both files are rewritten before each case, so earlier moves cannot affect later cases.
    ASSERT_EQ(send("POST", base + "/dir/a.txt?overwrite=true", std::string("a")).status, 200u);
    ASSERT_EQ(send("POST", base + "/dir/taken.txt?overwrite=true", std::string("t")).status, 200u);
    auto answer = send("POST", base + c.url);
    EXPECT_EQ(answer.status, c.status) << c.url;
    // The body names the source path whether or not the rename succeeded.
    EXPECT_EQ(answer.body, "/dir/a.txt") << c.url;
    if (!c.movedTo.empty()) {
      EXPECT_EQ(read(c.movedTo), "a") << c.url;
    } else {
      EXPECT_EQ(read("dir/a.txt"), "a") << c.url;
      EXPECT_EQ(read("dir/taken.txt"), "t") << c.url;
    }
  }
  // The failed rename created no target folder.
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

// A name on disk that is not UTF-8 (the page can make one) is listed with
// U+FFFD instead of stopping the listing.
TEST_F(LoadSaveModuleTest, NamesThatAreNotUTF8AreListed) {
  fs::create_directories(folder / "albums");
  // The lone 0xE9 byte is not valid UTF-8 on its own.
  std::ofstream(folder / "albums" / "caf\xE9.json") << "{}";
  auto answer = send("GET", "https://container.projects/albums/");
  EXPECT_EQ(answer.status, 200u);
  // The replacement character's UTF-8 bytes take the place of the bad byte.
  EXPECT_EQ(answer.body, "{\"files\":[\"caf\xEF\xBF\xBD.json\"]}");
}

// A save that fails half-way (a full disk) leaves the previous project whole.
TEST_F(LoadSaveModuleTest, AFailedSaveKeepsThePreviousProject) {
  const std::string url = "https://container.projects/albums/a.tzp?overwrite=true";
  ASSERT_EQ(send("POST", url, std::string("previous")).status, 200u);
  Answer answer;
  {
    // The 256 KiB write exceeds the 64 KiB limit; the limit ends with this block, so the setup
    // write and the reads after it are unaffected.
    FileSizeLimit fullDisk(64 * 1024);
    answer = send("POST", url, std::string(256 * 1024, 'n'));
  }
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(read("albums/a.tzp"), "previous");
  // No leftover file sits beside the project after the failed write.
  EXPECT_EQ(directoryEntries(folder / "albums"), std::vector<std::string>{"a.tzp"});
}

// The page's items are what is under the projects folder; deleting the
// folder itself took every project.
TEST_F(LoadSaveModuleTest, TheProjectsFolderItselfIsNoItemToDelete) {
  const std::string base = "https://container.projects";
  ASSERT_EQ(send("POST", base + "/albums/a.tzp", std::string("a")).status, 200u);
  // The folder itself, spelled five ways including "." and an empty segment, must be refused each
  // time with exactly one log line.
  for (const auto& url : {base, base + "/", base + "/.", base + "/./", base + "//"}) {
    LogCapture log;
    auto answer = send("DELETE", url);
    EXPECT_EQ(answer.status, 403u) << url;
    EXPECT_EQ(log.texts().size(), 1u) << url;
  }
  EXPECT_EQ(read("albums/a.tzp"), "a");
  // A folder under it, with its files, is deleted whole while the projects folder remains.
  EXPECT_EQ(send("DELETE", base + "/albums/").status, 200u) << "a folder under it is an item";
  EXPECT_FALSE(fs::exists(folder / "albums"));
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(LoadSaveModule, WithoutAPicturesFolder) {
  // Without a folder, a read answers 404 with the path, and writes and deletes answer 500.
  LoadSaveModuleWebObject module(std::nullopt);
  std::vector<std::pair<unsigned, std::string>> answers;
  for (const auto* method : {"GET", "POST", "DELETE"}) {
    // Only non-empty responses are collected, in request order.
    module.handleRequest("https://container.projects/a.tzp", method, std::string("x"),
                         std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> response) {
                           if (response) answers.emplace_back(response->statusCode(), response->bytes());
                         }));
  }
  EXPECT_THAT(answers, ::testing::ElementsAre(std::pair{404u, std::string("/a.tzp")},
                                              std::pair{500u, std::string("No write access to folder")},
                                              std::pair{500u, std::string("No write access to folder")}));
}

}  // namespace
}  // namespace atelier::test
