/*
 * Tests the picture web object's functions for keeping pictures through a BridgeHarness: retaining
 * and releasing per project context, setting a project's whole set, importing downloads and
 * watching folders. The fixture builds a RetainedImageSource under root's "Retained Images" and
 * places it beside the platform library in an ImageLibrary. PictureWebObject receives a fake
 * download function. That function records each request, then either fails at once with
 * downloadError or copies downloadable to the destination and completes later on the main queue.
 * Each call numbers its answers, so last() predicts the ids of the most recent call. Failure codes
 * are compared as opaque strings.
 */
#include "core/hashing.h"
#include "core/main_queue.h"
#include "images/image.h"
#include "images/retained_image_source.h"
#include "images/watch_controller.h"
#include "unit/images/library_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

using Answer = BridgeHarness::Answer;
// Binds the harness's answer parser so it can be called without naming the class.
constexpr auto answersIn = &BridgeHarness::answersIn;

// The picture library with a retained store, and the picture web object
// with its retaining, importing and watching functions over a fake
// transfer engine.
class PictureKeepingTest : public LibraryFixture {
 protected:
  PictureKeepingTest() {
    fs::create_directories(photos / "sub");
    // The store sits directly under root, beside photos, so tests can check what root holds.
    retained = std::make_shared<RetainedImageSource>(root / "Retained Images", context);
    library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(source), retained);
    auto download = [this](const std::string& url, const fs::path& destination,
                           const RetainedImageSource::HeaderFields& headers,
                           std::function<void(std::optional<GeneralError>)> completion) {
      // Recorded before anything else, so failed downloads also count in downloads.
      downloads.push_back({url, headers});
      // A failure completes synchronously, while a success completes through the main queue, so
      // callers must handle both.
      if (downloadError) return completion(downloadError);
      // With default options copy_file throws if the destination exists, so each download needs a
      // destination that is not there yet.
      fs::copy_file(downloadable, destination);
      MainQueue::post([completion] { completion(std::nullopt); });
    };
    webObject = std::make_shared<PictureWebObject>(library, false, PictureKeeping{retained, download, &watches});
    bridge = std::make_unique<BridgeHarness>(std::vector<std::shared_ptr<WebObject>>{webObject});
  }

  // Calls picture.<function>; the answers (success "sN", failure "fN", extra
  // "aN") once `count` of them arrived.
  std::vector<Answer> ask(const std::string& function, const nlohmann::json& parameters, size_t count = 1) {
    // Takes the answers the call produced synchronously, then waits only for the missing ones.
    auto answers = answersIn(call(function, parameters));
    if (answers.size() < count) {
      auto more = awaitAnswers(count - answers.size());
      answers.insert(answers.end(), more.begin(), more.end());
    }
    return answers;
  }
  std::vector<Answer> awaitAnswers(size_t count) { return answersIn(awaitStatements(count)); }
  // Matches the number the most recent call put into its answers.
  std::string last(const std::string& prefix) const { return prefix + std::to_string(callCount); }

  std::shared_ptr<RetainedImageSource> retained;
  WatchController watches;
  // What the fake transfer engine was asked and answers.
  struct Download {
    std::string url;
    RetainedImageSource::HeaderFields headers;
  };
  std::vector<Download> downloads;
  std::optional<GeneralError> downloadError;
  // Tests overwrite this file to choose what a download delivers.
  fs::path downloadable = root / "download.jpg";
};

TEST_F(PictureKeepingTest, ARetainedPictureStaysLoadableAfterItsFileIsGone) {
  ASSERT_TRUE(writePicture(photos / "a.jpg"));
  auto id = pictureIdentifier("a.jpg");
  EXPECT_EQ(ask("retainImage", {{"imageID", id}, {"context", "p1"}}), (std::vector<Answer>{{"s1", "true"}}));
  EXPECT_EQ(ask("retainImage", {{"imageID", id}, {"context", "p2"}}), (std::vector<Answer>{{"s2", "true"}}));
  struct stat facts {};
  // The store files the copy under the context's directory with the hashed identifier as its name.
  ASSERT_EQ(::stat((root / "Retained Images" / "p2" / hashedKey(id)).c_str(), &facts), 0);
  // Two names for one file: the p2 entry shares its storage with exactly one other entry rather
  // than making a separate copy.
  EXPECT_EQ(facts.st_nlink, 2u);

  fs::remove(photos / "a.jpg");
  // With the original gone, the check and the scaled load are served from the retained copy.
  EXPECT_EQ(ask("checkImage", id), (std::vector<Answer>{{"s3", "true"}}));
  auto loaded = ask("loadScaledImage", {{"imageID", id}, {"keepPng", false}, {"size", 32}});
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "s4");
  // The payload is JSON, so the slash in the path appears escaped.
  EXPECT_TRUE(loaded[0].payload.ends_with("highquality\\/32.jpg\"")) << loaded[0].payload;
  // Released from one project, the other still has it.
  EXPECT_EQ(ask("releaseImage", {{"imageID", id}, {"context", "p1"}}), (std::vector<Answer>{{"s5", "true"}}));
  EXPECT_EQ(ask("checkImage", id), (std::vector<Answer>{{"s6", "true"}}));
}

TEST_F(PictureKeepingTest, RetainFailuresAnswerTheirCodes) {
  ASSERT_TRUE(writePicture(photos / "a.jpg"));
  auto id = pictureIdentifier("a.jpg");
  struct Case {
    nlohmann::json parameters;
    std::string code;
  };
  // An unknown prefix, or a known one naming no picture, gives "200". A context of ".." or one
  // containing "/" gives "231". A missing context, or an imageID that is not a string, gives "12".
  const std::vector<Case> cases{
      {{{"imageID", "UnknownPrefix+1+2"}, {"context", "p"}}, "200"},
      {{{"imageID", pictureIdentifier("a.jpg") + "x"}, {"context", "p"}}, "200"},
      {{{"imageID", id}, {"context", ".."}}, "231"},
      {{{"imageID", id}, {"context", "a/b"}}, "231"},
      {{{"imageID", id}}, "12"},
      {{{"imageID", 7}, {"context", "p"}}, "12"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.parameters.dump());
    auto answers = ask("retainImage", testCase.parameters);
    EXPECT_EQ(answers, (std::vector<Answer>{{last("f"), testCase.code}}));
  }
  // No failed call leaves a context directory behind.
  EXPECT_TRUE(test::directoryEntries(root / "Retained Images").empty());
  // Root keeps only its two prior entries, so the store's directory appears only once something is
  // kept.
  EXPECT_EQ(test::directoryEntries(root), (std::vector<std::string>{"Bookmarks", "photos"}));
}

TEST_F(PictureKeepingTest, SettingAProjectsPicturesReportsProgressForThoseFound) {
  ASSERT_TRUE(writePicture(photos / "a.jpg"));
  ASSERT_TRUE(writePicture(photos / "b.jpg", {32, 32}));
  auto a = pictureIdentifier("a.jpg");
  auto b = pictureIdentifier("b.jpg");
  // The unknown identifier is skipped: progress counts only the two pictures found. Three answers
  // are awaited, two progress reports and the final success.
  auto answers = ask("setRetainedImages", {{"imageIDs", {a, "UnknownPrefix+x+y", b}}, {"context", "project"}}, 3);
  ASSERT_EQ(answers.size(), 3u);
  // A multiset because the two progress answers may arrive in either order.
  std::multiset<std::string> progress{answers[0].payload, answers[1].payload};
  EXPECT_EQ(progress, (std::multiset<std::string>{R"({"files_retained":0,"total_files":2})",
                                                  R"({"files_retained":1,"total_files":2})"}));
  // Progress answers carry the call's own number, the same as its final answer.
  EXPECT_EQ(answers[0].id, "a1");
  EXPECT_EQ(answers[1].id, "a1");
  EXPECT_EQ(answers[2], (Answer{"s1", "true"}));

  EXPECT_EQ(ask("getRetainedImageContexts", nullptr), (std::vector<Answer>{{"s2", R"(["project"])"}}));
  // Existence is reported per context: b exists under "project", the unknown identifier does not,
  // and b is absent under "elsewhere".
  EXPECT_EQ(ask("getRetainedImageInfo", {{"imageIDs", {b, "UnknownPrefix+x+y"}}, {"context", "project"}}),
            (std::vector<Answer>{{"s3", R"([{"id":")" + b + R"(","exists":true},{"id":"UnknownPrefix+x+y","exists":false}])"}}));
  EXPECT_EQ(ask("getRetainedImageInfo", {{"imageIDs", {b}}, {"context", "elsewhere"}}),
            (std::vector<Answer>{{"s4", R"([{"id":")" + b + R"(","exists":false}])"}}));

  // Only a stays; b's copy goes.
  EXPECT_EQ(ask("setRetainedImages", {{"imageIDs", {a}}, {"context", "project"}}, 2).back(), (Answer{"s5", "true"}));
  // Only a's hashed key remains in the project's directory.
  EXPECT_EQ(test::directoryEntries(root / "Retained Images" / "project"), std::vector<std::string>{hashedKey(a)});
}

TEST_F(PictureKeepingTest, ReleasingWhatWasNeverRetainedAnswersTrue) {
  EXPECT_EQ(ask("releaseImage", {{"imageID", "never"}, {"context", "p"}}), (std::vector<Answer>{{"s1", "true"}}));
  // Releasing succeeds even for the ".." context that retaining rejects, and it creates no
  // context.
  EXPECT_EQ(ask("releaseImage", {{"imageID", "never"}, {"context", ".."}}), (std::vector<Answer>{{"s2", "true"}}));
  EXPECT_EQ(ask("getRetainedImageContexts", nullptr), (std::vector<Answer>{{"s3", "[]"}}));
}

TEST_F(PictureKeepingTest, ImportedPicturesGetAFreshIdentifierAndComeFromTheProxysTarget) {
  ASSERT_TRUE(writePicture(downloadable, {40, 30}));
  // An address through the local proxy is rewritten to https for the host and path that follow the
  // proxy prefix, with its query kept. The header fields pass unchanged.
  auto answers = ask("importImage", {{"url", "http://localhost:8123/__tzr_proxy/pictures.example/a/b.jpg?x=1"},
                                      {"headerFields", {{"Authorization", "Bearer t"}}},
                                      {"context", "imports"}});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].id, "s1") << answers[0].payload;
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].url, "https://pictures.example/a/b.jpg?x=1");
  EXPECT_EQ(downloads[0].headers, (RetainedImageSource::HeaderFields{{"Authorization", "Bearer t"}}));
  auto imported = nlohmann::json::parse(answers[0].payload);
  auto id = imported.at("id").get<std::string>();
  // Imports get a fresh identifier in uppercase hex groups of 8, 4, 4, 4 and 12 characters.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  // The name is the hashed identifier, not the downloaded file's name.
  EXPECT_EQ(imported.at("name"), hashedKey(id));
  EXPECT_EQ(imported.at("type"), "picture");
  // Width read from the 40 by 30 picture that the fake download copied.
  EXPECT_EQ(imported.at("dimensionX"), 40);
  EXPECT_EQ(ask("checkImage", id), (std::vector<Answer>{{"s2", "true"}}));

  // A plain address goes as it is.
  EXPECT_EQ(ask("importImage", {{"url", "https://pictures.example/c.jpg"}, {"headerFields", nlohmann::json::object()},
                                 {"context", "imports"}})[0].id,
            "s3");
  EXPECT_EQ(downloads.back().url, "https://pictures.example/c.jpg");
}

TEST_F(PictureKeepingTest, ImportFailuresAnswerTheirCodesAndLeaveNothing) {
  struct Case {
    std::string url;
    std::optional<GeneralError> downloadError;
    nlohmann::json headerFields;
    std::string code;
  };
  // Only the first case reaches the downloader: its HTTP status error becomes "305". An empty
  // proxy target, a host with a space, text that is no address and a header value that is not a
  // string are all refused with "12" before any download.
  const std::vector<Case> cases{
      {"https://pictures.example/missing.jpg", GeneralError::httpStatusError, nlohmann::json::object(), "305"},
      {"http://localhost:8123/__tzr_proxy/", std::nullopt, nlohmann::json::object(), "12"},
      {"http://localhost:8123/__tzr_proxy/ spaced host/x.jpg", std::nullopt, nlohmann::json::object(), "12"},
      {"not a url", std::nullopt, nlohmann::json::object(), "12"},
      {"https://pictures.example/x.jpg", std::nullopt, {{"Accept", 5}}, "12"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.url);
    // Reset for every case, so only the first case fails inside the downloader.
    downloadError = testCase.downloadError;
    auto answers =
        ask("importImage", {{"url", testCase.url}, {"headerFields", testCase.headerFields}, {"context", "imports"}});
    EXPECT_EQ(answers, (std::vector<Answer>{{last("f"), testCase.code}}));
  }
  // One download, which shows that each refused address never reached the downloader.
  EXPECT_EQ(downloads.size(), 1u);
  // Not even the failed download left a file among the imports.
  EXPECT_TRUE(test::directoryEntries(root / "Retained Images" / "imports").empty());
}

// Bytes that only carry a picture's name are refused wherever the store
// would keep them: retained, set for a project or downloaded.
TEST_F(PictureKeepingTest, FilesThatAreNoPicturesAreNeverKept) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"page.png", "<!doctype html>\n<html><body><img src=x></body></html>\n"},
      {"script.jpg", "#!/bin/sh\necho hello\n"},
      {"empty.png", ""},
      {"drawing.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)"},
      {"table.jpg", "1 2\n3 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written under a picture's name, so the folder offers it even though its bytes are no
    // picture.
    std::ofstream(photos / c.name, std::ios::binary) << c.bytes;
    auto listed = picture(c.name);
    ASSERT_TRUE(listed) << "named like a picture, so the folder offers it";
    auto id = listed->identifier();
    auto kept = ask("retainImage", {{"imageID", id}, {"context", "p"}});
    EXPECT_EQ(kept, (std::vector<Answer>{{last("f"), "231"}}));
    auto set = ask("setRetainedImages", {{"imageIDs", {id}}, {"context", "p"}}, 2);
    ASSERT_EQ(set.size(), 2u);
    // Setting still reports progress with nothing kept out of one file, then fails under the same
    // call's number.
    EXPECT_EQ(set[0], (Answer{last("a"), R"({"files_retained":0,"total_files":1})"}));
    EXPECT_EQ(set[1], (Answer{last("f"), "231"}));
    // Truncated so each case's download delivers exactly these bytes and nothing left from the
    // case before.
    std::ofstream(downloadable, std::ios::binary | std::ios::trunc) << c.bytes;
    auto imported = ask("importImage", {{"url", "https://pictures.example/x.png"},
                                        {"headerFields", nlohmann::json::object()}, {"context", "p"}});
    EXPECT_EQ(imported, (std::vector<Answer>{{last("f"), "231"}}));
  }
  // Nothing was kept, not even under a hidden name.
  EXPECT_EQ(test::directoryEntries(root / "Retained Images"), std::vector<std::string>{"p"});
  // The context directory exists, created by the attempts, but holds nothing.
  EXPECT_TRUE(fs::is_empty(root / "Retained Images" / "p"));
  // A picture still goes in.
  ASSERT_TRUE(writePicture(photos / "real.png", {8, 8}));
  auto kept = ask("retainImage", {{"imageID", pictureIdentifier("real.png")}, {"context", "p"}});
  // The same context still accepts a real picture after the refusals.
  EXPECT_EQ(kept, (std::vector<Answer>{{last("s"), "true"}}));
}

TEST_F(PictureKeepingTest, AWatchedFolderIsSentAtEveryChangeUntilAnotherWatchReplacesIt) {
  // Watching answers nothing at once. Each later change sends an answer under this call's number
  // carrying the folder's JSON.
  EXPECT_TRUE(ask("watchFolder", folderIdentifier(), 0).empty());
  std::ofstream(photos / "new.jpg") << "x";
  auto changed = awaitAnswers(1);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed[0].id, "a1");
  auto folder = nlohmann::json::parse(changed[0].payload);
  EXPECT_EQ(folder.at("type"), "folder");
  EXPECT_EQ(folder.at("id"), folderIdentifier());

  EXPECT_TRUE(ask("watchFolder", folderIdentifier("sub"), 0).empty());
  // Drains the main queue so anything the previous watch queued is handled before the new files
  // appear.
  MainQueue::runUntilIdle();
  std::ofstream(photos / "ignored.jpg") << "x";
  std::ofstream(photos / "sub" / "seen.jpg") << "x";
  changed = awaitAnswers(1);
  // Only the change in sub arrives. The write to the top folder is no longer reported after the
  // second watch replaced the first.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].id, "a2");
  EXPECT_EQ(nlohmann::json::parse(changed[0].payload).at("id"), folderIdentifier("sub"));

  // An identifier with an unknown prefix fails the watch with "12".
  EXPECT_EQ(ask("watchFolder", "UnknownPrefix+a+b"), (std::vector<Answer>{{"f3", "12"}}));
}

}  // namespace
}  // namespace atelier::test
