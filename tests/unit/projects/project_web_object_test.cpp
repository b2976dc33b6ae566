/*
 * Drives the project web object through a bridge harness the way the page does: each test sends a
 * project.* call with success and failure callback names, waits until both callbacks are released,
 * and checks the statements sent back. The object sits on a real ProjectManager with fake pictures
 * and panels, a temporary folder and a zip extractor, plus hooks that say which files were handed
 * to the application and record which were used. The tests cover undecodable parameters, cancelled
 * panels, an export and import round trip, named files, and a failed import.
 */
#include "projects/project_web_object.h"

#include "core/json_writer.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "project_test_support.h"
#include "support/bridge_harness.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Members are initialised in declaration order, so work, temporary and the fakes exist before the
// harness captures them; the constructor body then creates the temporary folder.
class ProjectWebObjectTest : public ::testing::Test {
 protected:
  ProjectWebObjectTest() { fs::create_directories(temporary); }

  // Calls the function and waits until the page has let go of both callbacks.
  std::vector<std::string> call(const std::string& function, const std::string& parameters) {
    // The names "s" and "f" are the ones answer() and removed() build expected statements from.
    bridge.send("project." + function, parameters, {.success = "s", .failure = "f", .extra = ""});
    // A call counts as finished once two removal statements have arrived, one per callback.
    auto both = [](const auto& got) { return BridgeHarness::countOf(got, BridgeHarness::isRemoval) == 2; };
    // Waits up to the limit of 30 and returns whatever arrived, so the check below turns a hang
    // into a test failure.
    auto statements = bridge.awaitUntil(both, 30);
    EXPECT_TRUE(both(statements));
    return statements;
  }
  static std::string removed(const char* callback) { return BridgeHarness::removal(callback); }
  static std::string parameters(const nlohmann::json& body) { return body.dump(); }
  static std::string answer(const char* callback, const std::string& payload) {
    return BridgeHarness::answer(callback, payload);
  }

  fs::path work = freshDirectory("project-web-object");
  fs::path temporary = work / "tmp";
  std::shared_ptr<FakeProjectPictures> pictures = std::make_shared<FakeProjectPictures>(work / "retained");
  std::shared_ptr<FakeProjectPanels> panels = std::make_shared<FakeProjectPanels>();
  // Files the first hook reports as handed to the application; tests insert into it before
  // calling.
  std::set<fs::path> handedOver;
  // Every file the second hook reports as used, in order.
  std::vector<fs::path> used;
  // The hooks capture this, so they read and append to the fixture's own members.
  BridgeHarness bridge{{std::make_shared<ProjectWebObject>(
      std::make_shared<ProjectManager>(
          ProjectManager::Services{pictures, panels, work / "projects", temporary, ZipExtractor()}),
      ProjectWebObject::Hooks{[this](const fs::path& file) { return handedOver.contains(file); },
                              [this](const fs::path& file) { used.push_back(file); }})}};
};

TEST_F(ProjectWebObjectTest, UndecodableParametersAreAnswered12BeforeAnyPanel) {
  // Both parameter sets lack a field that the later calls supply (pictureIds, projectId), and both
  // fail with 12 before any save panel opens.
  EXPECT_THAT(call("writeProjectExport", parameters({{"title", "t"}, {"projectJson", "{}"}, {"metaJson", "{}"}})),
              ElementsAre(answer("f", "12"), removed("s"), removed("f")));
  EXPECT_THAT(call("writeTalvoProjectExport", parameters({{"title", "t"}})),
              ElementsAre(answer("f", "12"), removed("s"), removed("f")));
  EXPECT_THAT(panels->savePanels, IsEmpty());
}

TEST_F(ProjectWebObjectTest, CancelledPanelsAnswerCancelledWithCode0) {
  // saveAnswer and openAnswer start empty, so every panel returns nothing, which counts as
  // cancelling.
  const auto cancelled = answer("f", "{\"message\":\"Cancelled\",\"code\":0}");
  EXPECT_EQ(call("writeProjectExport",
                 parameters({{"title", "Summer"}, {"projectJson", "{}"}, {"metaJson", "{}"}, {"pictureIds", {"a"}}}))
                .front(),
            cancelled);
  EXPECT_EQ(call("writeTalvoProjectExport", parameters({{"title", "Summer"}, {"projectId", "p"}})).front(), cancelled);
  // A bare owner string asks for the open panel.
  EXPECT_EQ(call("readProjectExport", "\"owner\"").front(), cancelled);
  // Only the two exports log a save panel: the localized title, the "prj" type and the project
  // title as the suggested name.
  EXPECT_THAT(panels->savePanels,
              ElementsAre(Resources::localizedString("platform.alert.save") + "|prj|Summer",
                          Resources::localizedString("platform.alert.save") + "|prj|Summer"));
  // A cancelled export leaves nothing behind in the temporary folder.
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
}

TEST_F(ProjectWebObjectTest, ExportAnswersTheChosenPathAndImportTheProject) {
  pictures->bytes = {{"fs:a/b.jpg", "jpeg"}};
  panels->saveAnswer = work / "chosen" / "Summer.prj";
  fs::create_directories(work / "chosen");
  auto exported = call("writeProjectExport", parameters({{"title", "Summer"},
                                                         {"projectJson", "{\"p\":1}"},
                                                         {"metaJson", "{\"m\":2}"},
                                                         {"pictureIds", {"fs:a/b.jpg"}}}));
  // On success the chosen path is answered as a JSON string.
  EXPECT_EQ(exported.front(), answer("s", *writeJSON(panels->saveAnswer->string())));

  // Opening the file just written checks the round trip.
  panels->openAnswer = panels->saveAnswer;
  auto imported = call("readProjectExport", "\"owner\"");
  const std::string prefix = "__bridge.callBackWithID(\"s\", ";
  ASSERT_TRUE(imported.front().starts_with(prefix)) << imported.front();
  // Strips the callback prefix and the closing parenthesis, leaving only the JSON payload.
  auto response = nlohmann::json::parse(imported.front().substr(prefix.size(), imported.front().size() - prefix.size() - 1));
  EXPECT_EQ(response["title"], "Summer");
  EXPECT_EQ(response["projectJson"], "{\"p\":1}");
  EXPECT_EQ(response["metaJson"], "{\"m\":2}");
  // projectType is present and empty, since the export carried none.
  EXPECT_EQ(response["projectType"], "");
  ASSERT_EQ(response["pictureItems"].size(), 1u);
  // The imported picture gets a new identifier, and pictureIdMap ties the old one to it.
  EXPECT_EQ(response["pictureIdMap"]["fs:a/b.jpg"], response["pictureItems"][0]["id"]);
  // The keys in the order the page has always had them.
  EXPECT_LT(imported.front().find("\"title\""), imported.front().find("\"projectJson\""));
  EXPECT_LT(imported.front().find("\"pictureIdMap\""), imported.front().find("\"projectType\""));
}

// A file handed to the application is imported without the panel; any other
// file the page names is refused, so the page cannot read archives at will.
TEST_F(ProjectWebObjectTest, AHandedOverFileIsImportedWithoutThePanel) {
  // A minimal archive the import accepts: mimetype, version, metadata, descriptor and an empty
  // images folder.
  const auto archive = work / "Handed.prj";
  ASSERT_TRUE(writeZip(archive, {{"mimetype", "application/tzr-project+zip"},
                                 {"META-INF/file-version", "1.0.0.0"},
                                 {"META-INF/metadata.json", "{\"m\":2}"},
                                 {"PROJECT/projectDescriptor.json", "{\"p\":1}"},
                                 {"PROJECT/IMAGES/.keep", ""}}));
  const auto other = work / "Other.prj";
  // An identical copy, so the refusal below depends only on the path not being handed over.
  fs::copy_file(archive, other);
  handedOver.insert(archive);

  // The object form names the file, so no open panel is shown.
  auto imported = call("readProjectExport", parameters({{"owner", "owner"}, {"file", archive.string()}}));
  EXPECT_THAT(imported.front(), ::testing::StartsWith("__bridge.callBackWithID(\"s\", {"));
  EXPECT_THAT(imported.front(), ::testing::HasSubstr(R"("projectJson":"{\"p\":1}")"));
  // The used hook fires for the accepted archive only.
  EXPECT_THAT(used, ElementsAre(archive));

  LogCapture log;
  // The message embeds the path, so it is JSON-escaped when compared.
  const auto refusal = "The file " + other.string() + " was not handed to the application";
  EXPECT_EQ(call("readProjectExport", parameters({{"owner", "owner"}, {"file", other.string()}})).front(),
            answer("f", "{\"message\":" + *writeJSON(refusal) + ",\"code\":110}"));
  EXPECT_TRUE(log.contains("Refused to read " + other.string() + ": it was not handed to the application"));
  // Without an owner, the named-file form cannot be decoded and answers 12.
  EXPECT_THAT(call("readProjectExport", parameters({{"file", archive.string()}})),
              ElementsAre(answer("f", "12"), removed("s"), removed("f")));
  EXPECT_EQ(panels->openPanels, 0) << "no panel for a named file";
}

TEST_F(ProjectWebObjectTest, AFailedImportAnswersItsMessageAndCode) {
  const auto archive = work / "Old.prj";
  // Only a mimetype and an older version string; the import reports the version mismatch rather
  // than the missing metadata.
  ASSERT_TRUE(writeZip(archive, {{"mimetype", "application/tzr-project+zip"}, {"META-INF/file-version", "0.9"}}));
  panels->openAnswer = archive;
  EXPECT_EQ(call("readProjectExport", "\"owner\"").front(),
            answer("f", "{\"message\":\"Version mismatch: 0.9\",\"code\":20}"));
}

}  // namespace
}  // namespace atelier::test
