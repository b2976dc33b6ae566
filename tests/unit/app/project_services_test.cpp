/*
 * Tests the desktop project dialogs and the export and import of project pictures.
 * DesktopProjectPanels runs save and open panels through FakePanels, which records each request
 * and plays back the chosen path and alert button; the tests check suggested names, the folder
 * each panel starts in and the question before replacing a file. The last test runs ProjectManager
 * over a retained picture store on disk: an export to an archive, then an import into another
 * owner, waiting on the main queue for the asynchronous answers.
 */
#include "app/project_panels.h"
#include "app/project_pictures.h"

#include "core/file_io.h"
#include "core/hashing.h"
#include "core/main_queue.h"
#include "images/image_context.h"
#include "projects/project_manager.h"
#include "support/fake_platform.h"
#include "support/picture_files.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DesktopProjectPanelsTest, TheNameFieldCarriesTheFileTypeAndCancelGivesNothing) {
  auto panels = std::make_shared<FakePanels>();
  DesktopProjectPanels projectPanels(panels);
  // No saved file is set, so the panel counts as cancelled and gives nothing.
  EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Summer"), std::nullopt);
  panels->savedFile = "/home/u/Summer.prj";
  // A suggested name already ending in .PRJ, in any case, is kept as given; "Summer" had ".prj"
  // added.
  EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Old.PRJ"), fs::path("/home/u/Summer.prj"));
  ASSERT_EQ(panels->savePanels.size(), 2u);
  EXPECT_EQ(panels->savePanels[0].suggestedName, "Summer.prj");
  EXPECT_EQ(panels->savePanels[1].suggestedName, "Old.PRJ");
  EXPECT_EQ(panels->savePanels[0].title, "Save Project");
  EXPECT_THAT(panels->savePanels[0].fileTypes, ElementsAre("prj"));

  EXPECT_EQ(projectPanels.runOpenPanel({"prj"}), std::nullopt);
  panels->chosenFiles = std::vector<std::string>{"/home/u/Summer.prj"};
  EXPECT_EQ(projectPanels.runOpenPanel({"prj"}), fs::path("/home/u/Summer.prj"));
  ASSERT_EQ(panels->openPanels.size(), 2u);
  // The open panel picks one file and no folders.
  EXPECT_FALSE(panels->openPanels[0].allowsDirectories);
  EXPECT_FALSE(panels->openPanels[0].allowsMultipleSelection);
  EXPECT_THAT(panels->openPanels[0].fileTypes, ElementsAre("prj"));
}

// The panel opens where the user last saved a project, else in the projects
// folder, else in the pictures folder; a name typed without ".prj" gets it.
TEST(DesktopProjectPanelsTest, SavePanelStartsInAKnownFolderAndTheChosenNameEndsInPrj) {
  const auto work = freshDirectory("project-panels");
  const auto pictures = work / "Pictures";
  const auto projects = pictures / "Atelier";
  fs::create_directories(pictures);
  // The settings keep the last folder saved in between calls.
  UserDefaults settings(work / "settings.json");
  auto panels = std::make_shared<FakePanels>();
  std::vector<fs::path> opened;
  DesktopProjectPanels projectPanels(
      panels, {projects, pictures, &settings, [&](const fs::path& file) { opened.push_back(file); }});

  struct Case {
    const char* typed;
    fs::path answered;
    fs::path expectedFolder;  // where the panel opened
  };
  // The second case opens in pictures, where the first one saved; the third opens where the second
  // saved.
  const Case cases[] = {
      {"Summer", pictures / "Summer.prj", pictures},  // no projects folder yet
      {"Winter.PRJ", work / "elsewhere" / "Winter.PRJ", pictures},
      {"Spring", work / "elsewhere" / "Spring.prj", work / "elsewhere"},  // the last folder used
  };
  // The folder exists while the cases run, so the remembered folder is valid for the third case;
  // removing it later shows the fallback.
  fs::create_directories(work / "elsewhere");
  for (const auto& c : cases) {
    // The fake answers with the typed name in the case's folder; the result gains ".prj" unless it
    // already ends in it, in any case.
    panels->savedFile = (c.answered.parent_path() / c.typed).string();
    EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Title"), c.answered) << c.typed;
    EXPECT_EQ(panels->savePanels.back().folder, c.expectedFolder.string()) << c.typed;
  }
  fs::remove_all(work / "elsewhere");
  fs::create_directories(projects);
  // The remembered folder is gone and the projects folder now exists, so the panel starts there.
  panels->savedFile = (projects / "Autumn").string();
  EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Title"), projects / "Autumn.prj");
  EXPECT_EQ(panels->savePanels.back().folder, projects.string()) << "the last folder is gone: the projects folder";
  EXPECT_THAT(panels->alerts, IsEmpty());

  // "Autumn" typed while "Autumn.prj" exists: the user is asked before it is replaced.
  std::ofstream(projects / "Autumn.prj") << "kept";
  // Button 1 declines, so nothing is returned; with button 0 the same save goes ahead.
  panels->nextButton = 1;
  EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Title"), std::nullopt);
  ASSERT_EQ(panels->alerts.size(), 1u);
  EXPECT_THAT(panels->alerts[0].messageText, ::testing::HasSubstr("Autumn.prj"));
  panels->nextButton = 0;
  EXPECT_EQ(projectPanels.runSavePanel("Save Project", {"prj"}, "Title"), projects / "Autumn.prj");

  panels->chosenFiles = std::vector<std::string>{(projects / "Autumn.prj").string()};
  // Opening hands the file to the callback, and the panel starts in the folder last saved to.
  EXPECT_EQ(projectPanels.runOpenPanel({"prj"}), projects / "Autumn.prj");
  EXPECT_EQ(panels->openPanels.back().title, "Open Project");
  EXPECT_EQ(panels->openPanels.back().folder, projects.string());
  EXPECT_THAT(opened, ElementsAre(projects / "Autumn.prj"));
}

// The real path: pictures found as retained copies, copied on the pool,
// imported as retained pictures of the owner when they open as pictures.
TEST(LibraryProjectPicturesTest, RetainedPicturesRoundTripThroughAnArchive) {
  const auto work = freshDirectory("library-project-pictures");
  const auto store = work / "Retained Images";
  const std::string identifier = "TzFileSystemSourcePrefix+5+1700000000.0+bookmark+trip/beach.jpg";
  // Kept by an earlier version that took any bytes: exported, but not taken in again.
  const std::string page = "TzFileSystemSourcePrefix+5+1700000000.0+bookmark+trip/page.png";
  fs::create_directories(store / "summer");
  // The picture is written under its own name, then renamed to the hashed key of its identifier,
  // the name the store finds it by.
  ASSERT_TRUE(writePicture(store / "summer" / "beach.jpg"));
  fs::rename(store / "summer" / "beach.jpg", store / "summer" / hashedKey(identifier));
  // The bytes kept to compare with the imported copy.
  const auto bytes = readFileContents(store / "summer" / hashedKey(identifier));
  // Bytes that are not a picture, under a second identifier.
  std::ofstream(store / "summer" / hashedKey(page)) << "<!doctype html><p>not a picture</p>";
  fs::create_directories(work / "tmp");

  auto context = std::make_shared<ImageContext>(ImageContext{.renditionsDirectory = work / "renditions"});
  auto retained = std::make_shared<RetainedImageSource>(store, context);
  auto library = std::make_shared<ImageLibrary>(std::make_shared<PlatformPhotoLibrary>(nullptr), retained);
  auto manager = std::make_shared<ProjectManager>(ProjectManager::Services{
      std::make_shared<LibraryProjectPictures>(library, retained), nullptr, std::nullopt, work / "tmp", ZipExtractor()});

  std::optional<std::string> failure;
  bool exported = false;
  // The third identifier has no stored file; the export still succeeds.
  manager->exportProject({"Summer", "{}", "{}", {identifier, page, "TzFileSystemSourcePrefix+gone"}}, work / "Summer.prj",
                         [&](auto) { exported = true; }, [&](const ProjectError& error) { failure = error.message; });
  // Runs the main queue for up to 30 seconds until either callback fires.
  ASSERT_TRUE(MainQueue::runUntil([&] { return exported || failure; }, 30));
  ASSERT_FALSE(failure) << *failure;

  std::optional<ProjectImportResponse> imported;
  // The import goes to the owner "autumn", a different folder of the same store.
  manager->importArchive(work / "Summer.prj", "autumn", [&](auto response) { imported = response; },
                         [&](const ProjectError& error) { failure = error.message; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return imported || failure; }, 30));
  ASSERT_FALSE(failure) << *failure;
  // Only the real picture gets a new id.
  ASSERT_EQ(imported->pictureIdMap.size(), 1u);
  const auto& fresh = imported->pictureIdMap.at(identifier);
  // The fresh id's file in the autumn folder holds the original bytes.
  EXPECT_EQ(readFileContents(store / "autumn" / hashedKey(fresh)), bytes);
  // Nothing else is written to the new owner's folder.
  EXPECT_EQ(directoryEntries(store / "autumn"), std::vector<std::string>{hashedKey(fresh)});
  ASSERT_EQ(imported->pictureItems.size(), 1u);
  EXPECT_EQ(imported->pictureItems[0]["id"], fresh);
  EXPECT_EQ(imported->pictureItems[0]["type"], "picture");
  // The item's name is the hashed key of the fresh id.
  EXPECT_EQ(imported->pictureItems[0]["name"], hashedKey(fresh));
  // The import's temporary files are gone once it answers.
  EXPECT_THAT(directoryEntries(work / "tmp"), IsEmpty());
}

}  // namespace
}  // namespace atelier::test
