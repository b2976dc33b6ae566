/*
 * Exercises ProjectManager's export and import of project archives, using fake picture and panel
 * services, a real ZipExtractor and a per-test work tree. Results and failures come back through
 * callbacks run on the main queue, so calls go through await, which runs MainQueue until one
 * callback fires. Exported archives are read back with readArchive or checked with the unzip tool.
 * Imports are judged by what they place under the retained pictures folder and the projects
 * folder. Failure cases compare that state before and after, and most tests end by requiring the
 * temporary folder to be empty.
 */
#include "projects/project_manager.h"

#include "core/file_io.h"
#include "core/main_queue.h"
#include "project_test_support.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Expected as the mimetype entry of ordinary exports; import refuses an archive whose mimetype is
// neither this nor kTalvoType.
constexpr const char* kProjectType = "application/tzr-project+zip";
constexpr const char* kTalvoType = "application/tzr-talvo-project+zip";

// The entries of a minimal project archive, before the case at hand changes them.
std::vector<std::pair<std::string, std::string>> projectEntries() {
  // Each pair is entry name and content; the empty .DS_Store keeps PROJECT/IMAGES present, since
  // import refuses an archive without that folder.
  return {{"mimetype", kProjectType},
          {"META-INF/file-version", "1.0.0.0"},
          {"META-INF/metadata.json", "{\"meta\":1}"},
          {"PROJECT/projectDescriptor.json", "{\"project\":1}"},
          {"PROJECT/IMAGES/.DS_Store", ""}};
}

// Removes every entry whose name starts with prefix, so dropping "PROJECT/IMAGES" removes the
// placeholder and with it the folder.
std::vector<std::pair<std::string, std::string>> without(std::vector<std::pair<std::string, std::string>> entries,
                                                        const std::string& prefix) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  return entries;
}

// Only entries named exactly name change; an absent name leaves the list as it was.
std::vector<std::pair<std::string, std::string>> replacing(std::vector<std::pair<std::string, std::string>> entries,
                                                          const std::string& name, const std::string& content) {
  for (auto& entry : entries) {
    if (entry.first == name) entry.second = content;
  }
  return entries;
}

class ProjectManagerTest : public ::testing::Test {
 protected:
  using ExportResult = std::expected<std::optional<fs::path>, ProjectError>;
  using ImportResult = std::expected<ProjectImportResponse, ProjectError>;

  // These folders must exist before the tests list them or write archives into them.
  ProjectManagerTest() {
    fs::create_directories(temporary);
    fs::create_directories(projectsFolder);
    fs::create_directories(destinations);
  }

  // Turns a callback-style call into a value: start receives a success and a failure callback, the
  // main queue runs until one of them fires, with 30 as runUntil's limit.
  template <class Result, class Start>
  Result await(Start start) {
    std::optional<Result> result;
    // auto lets one lambda take either an optional path or an import response, whichever the call
    // reports.
    start([&](auto value) { result = Result(std::move(value)); },
          [&](ProjectError error) { result = Result(std::unexpected(std::move(error))); });
    EXPECT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 30));
    // If the queue times out, value_or yields an unknown "no answer" error instead of throwing;
    // the EXPECT above has already recorded the failure.
    return result.value_or(Result(std::unexpected(ProjectError{"no answer", GeneralError::unknown})));
  }
  ExportResult exportProject(const ProjectExport& project, const fs::path& destination) {
    return await<ExportResult>([&](auto done, auto failed) { manager->exportProject(project, destination, done, failed); });
  }
  ExportResult exportTalvo(const std::string& title, const std::string& id, const fs::path& destination) {
    return await<ExportResult>(
        [&](auto done, auto failed) { manager->exportTalvoProject(title, id, destination, done, failed); });
  }
  ImportResult importArchive(const fs::path& archive, const std::string& owner = "owner") {
    return await<ImportResult>([&](auto done, auto failed) { manager->importArchive(archive, owner, done, failed); });
  }

  // What must be as it was after a failed import.
  std::map<std::string, std::string> keptState() {
    // Retained keys stay as they are while project files gain a projects/ prefix, so both trees
    // fit in one map without clashing.
    auto state = folderContents(retained);
    for (auto& [name, content] : folderContents(projectsFolder)) state["projects/" + name] = content;
    return state;
  }

  // Declared first because the members below are initialized in declaration order from it.
  fs::path work = freshDirectory("projects");
  fs::path temporary = work / "tmp";
  fs::path retained = work / "retained";
  fs::path projectsFolder = work / "Pictures" / "Atelier";
  fs::path destinations = work / "chosen";
  // Imported pictures are written under retained/<owner>, where the round-trip test reads them
  // back.
  std::shared_ptr<FakeProjectPictures> pictures = std::make_shared<FakeProjectPictures>(retained);
  std::shared_ptr<FakeProjectPanels> panels = std::make_shared<FakeProjectPanels>();
  // Declared last, so the services it receives are already constructed.
  std::shared_ptr<ProjectManager> manager = std::make_shared<ProjectManager>(
      ProjectManager::Services{pictures, panels, projectsFolder, temporary, ZipExtractor()});
};

TEST_F(ProjectManagerTest, ExportWithoutPicturesHoldsAnEmptyImagesFolderAndMimetypeFirstStored) {
  const auto destination = destinations / "Empty.prj";
  // The é checks that non-ASCII text in the project JSON is stored byte for byte.
  auto result = exportProject({"Empty", "{\"project\":\"é\"}", "{\"meta\":true}", {}}, destination);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, destination);

  auto entries = readArchive(destination);
  ASSERT_TRUE(entries && !entries->empty());
  // The middle field is the ZIP compression method: mimetype must come first and be stored (0),
  // while the rest may come in any order.
  EXPECT_EQ(entries->front(), (ArchiveEntry{"mimetype", 0, kProjectType}));
  std::vector<ArchiveEntry> rest(entries->begin() + 1, entries->end());
  EXPECT_THAT(rest, UnorderedElementsAre(ArchiveEntry{"META-INF/file-version", 0, "1.0.0.0"},
                                         ArchiveEntry{"META-INF/metadata.json", 0, "{\"meta\":true}"},
                                         ArchiveEntry{"PROJECT/projectDescriptor.json", 0, "{\"project\":\"é\"}"},
                                         ArchiveEntry{"PROJECT/IMAGES/.DS_Store", 8, ""}));
  // The staging folder is gone and nothing but the archive was left beside it.
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
  // Only the archive is left in the chosen folder: writing it leaves no side files behind.
  EXPECT_THAT(directoryEntries(destinations), ElementsAre("Empty.prj"));
  // unzip -tqq quietly tests every entry; exit status 0 means the archive is intact.
  EXPECT_EQ(std::system(("unzip -tqq '" + destination.string() + "' >/dev/null").c_str()), 0);
}

TEST_F(ProjectManagerTest, PicturesRoundTripWithTheirIdentifiersMapped) {
  // Maps picture id to the bytes the fake returns; "gone" has none.
  pictures->bytes = {{"fs:Pictures/trip/beach.jpg", "jpeg bytes"}, {"plain", "png bytes"}};
  const auto destination = destinations / "My trip.prj";
  // An older file at the destination must be replaced by the export.
  writeFile(destination, "the archive of an earlier save");
  auto exported = exportProject(
      {"My trip", "{\"pages\":[]}", "{}", {"fs:Pictures/trip/beach.jpg", "plain", "plain", "gone"}}, destination);
  ASSERT_TRUE(exported) << exported.error().message;

  auto entries = readArchive(destination);
  ASSERT_TRUE(entries);
  EXPECT_EQ(std::ranges::count_if(*entries, [](const auto& e) { return e.name.starts_with("PROJECT/IMAGES/"); }), 2);
  // Entry names percent-encode the slashes, so fs:Pictures/trip/beach.jpg becomes
  // fs:Pictures%2Ftrip%2Fbeach.jpg and stays one file inside IMAGES.
  EXPECT_NE(std::ranges::find(*entries, ArchiveEntry{"PROJECT/IMAGES/fs:Pictures%2Ftrip%2Fbeach.jpg", 0, "jpeg bytes"}),
            entries->end());
  EXPECT_NE(std::ranges::find(*entries, ArchiveEntry{"PROJECT/IMAGES/plain", 0, "png bytes"}), entries->end());

  auto imported = importArchive(destination, "owner-7");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->title, "My trip");
  EXPECT_EQ(imported->projectJson, "{\"pages\":[]}");
  EXPECT_EQ(imported->metaJson, "{}");
  // Ordinary projects report an empty type; only talvo archives set it.
  EXPECT_EQ(imported->projectType, "");
  ASSERT_EQ(imported->pictureIdMap.size(), 2u);
  ASSERT_EQ(imported->pictureItems.size(), 2u);
  // Each old id maps to a new one that names the copy under retained/owner-7 and is the id of one
  // picture item.
  for (const auto& [old, fresh] : imported->pictureIdMap) {
    EXPECT_EQ(readFileContents(retained / "owner-7" / fresh), pictures->bytes.at(old)) << old;
    EXPECT_TRUE(std::ranges::any_of(imported->pictureItems, [&](const auto& item) { return item["id"] == fresh; }));
  }
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
}

TEST_F(ProjectManagerTest, ArchivesMadeByZipAreRead) {
  const auto folder = work / "made-by-zip";
  for (const auto& [name, content] : projectEntries()) writeFile(folder / name, content);
  // %2F decodes back to a slash, so the picture id read back is a/b.jpg.
  writeFile(folder / "PROJECT/IMAGES/a%2Fb.jpg", std::string(5000, 'x'));
  const auto archive = destinations / "Zipped.prj";
  // The zip tool writes its own headers and chooses its own compression, so this checks the reader
  // against an archive writeZip didn't make.
  ASSERT_EQ(std::system(("cd '" + folder.string() + "' && zip -qr '" + archive.string() + "' mimetype META-INF PROJECT")
                            .c_str()),
            0);
  auto imported = importArchive(archive);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->projectJson, "{\"project\":1}");
  ASSERT_EQ(imported->pictureIdMap.count("a/b.jpg"), 1u);
  EXPECT_EQ(readFileContents(retained / "owner" / imported->pictureIdMap["a/b.jpg"]), std::string(5000, 'x'));
}

TEST_F(ProjectManagerTest, ArchivesThatAreNotProjectsAreRefusedAndChangeNothing) {
  writeFile(retained / "owner" / "kept", "a picture retained before");
  writeFile(projectsFolder / "p.json", "{}");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // none: not a ZIP file at all
    std::string message;
    GeneralError code;
  };
  // " 2.0\r\n" shows that the version is trimmed of surrounding whitespace both before it is
  // compared and before it is quoted in the message.
  const std::vector<Case> cases = {
      {"other version", replacing(projectEntries(), "META-INF/file-version", "1.0.0.1"), "Version mismatch: 1.0.0.1",
       GeneralError::versionMismatch},
      {"padded other version", replacing(projectEntries(), "META-INF/file-version", " 2.0\r\n"),
       "Version mismatch: 2.0", GeneralError::versionMismatch},
      {"no version", without(projectEntries(), "META-INF/file-version"),
       "The file \"META-INF/file-version\" couldn't be read", GeneralError::io},
      {"no mimetype", without(projectEntries(), "mimetype"), "The file \"mimetype\" couldn't be read",
       GeneralError::io},
      {"unknown type", replacing(projectEntries(), "mimetype", "application/zip"), "Unknown project archive type",
       GeneralError::io},
      {"no images folder", without(projectEntries(), "PROJECT/IMAGES"),
       "The folder \"PROJECT/IMAGES\" couldn't be listed: No such file or directory", GeneralError::io},
      {"no project document", without(projectEntries(), "PROJECT/projectDescriptor.json"),
       "The file \"PROJECT/projectDescriptor.json\" couldn't be read", GeneralError::io},
      {"not an archive", {}, "Unzip error", GeneralError::io},
  };
  const auto before = keptState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = destinations / (std::string(c.name) + ".prj");
    // An empty entry list stands for a plain text file that the extractor can't open.
    if (c.entries.empty()) {
      writeFile(archive, "not a zip file");
    } else {
      ASSERT_TRUE(writeZip(archive, c.entries));
    }
    LogCapture log;
    auto imported = importArchive(archive);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().message, c.message);
    EXPECT_EQ(imported.error().code, c.code);
    // Only I/O failures from a readable archive are checked for the import-error log line.
    if (c.code == GeneralError::io && c.entries.size() > 0) {
      EXPECT_TRUE(log.contains("Error importing project: " + c.message));
    }
    // Checked after every case, so a partial import from any case shows up as a difference.
    EXPECT_EQ(keptState(), before);
    EXPECT_THAT(directoryEntries(temporary), IsEmpty());
  }
}

TEST_F(ProjectManagerTest, AVersionWithALineEndIsAccepted) {
  const auto archive = destinations / "Line end.prj";
  ASSERT_TRUE(writeZip(archive, replacing(projectEntries(), "META-INF/file-version", "1.0.0.0\n")));
  auto imported = importArchive(archive);
  ASSERT_TRUE(imported) << imported.error().message;
  // The title comes from the archive's file name, here Line end.prj.
  EXPECT_EQ(imported->title, "Line end");
  EXPECT_THAT(imported->pictureItems, IsEmpty());
}

TEST_F(ProjectManagerTest, HostileEntriesWriteNothingOutsideTheUnpackingFolder) {
  auto entries = projectEntries();
  entries.emplace_back("PROJECT/IMAGES/fine.jpg", "fine");
  entries.emplace_back("../escaped-1", "x");
  entries.emplace_back("PROJECT/IMAGES/../../../escaped-2", "x");
  entries.emplace_back(work.string() + "/escaped-3", "x");
  // With symlinkLast, writeZip stores the final entry as a symbolic link whose content is its
  // target.
  entries.emplace_back("PROJECT/IMAGES/link.jpg", "/etc/passwd");  // a symbolic link
  const auto archive = destinations / "Hostile.prj";
  ASSERT_TRUE(writeZip(archive, entries, /*symlinkLast=*/true));

  auto imported = importArchive(archive);
  ASSERT_TRUE(imported) << imported.error().message;
  // Only fine.jpg becomes a picture: neither the link nor the entries outside IMAGES yield ids.
  EXPECT_THAT(imported->pictureIdMap, ElementsAre(::testing::Key("fine.jpg")));
  for (const auto& [name, content] : folderContents(work)) EXPECT_EQ(name.find("escaped"), std::string::npos) << name;
  EXPECT_FALSE(fs::exists(temporary.parent_path() / "escaped-1"));
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
}

TEST_F(ProjectManagerTest, TalvoProjectsRoundTripAsIndependentCopies) {
  // The document names its own id inside a path, which import must rewrite.
  writeFile(projectsFolder / "p-1.json", "{\"id\":\"p-1\",\"pages\":\"p-1/pages.json\"}");
  writeFile(projectsFolder / "p-1/pages.json", "[1,2]");
  // An empty folder is exported as its own .DS_Store placeholder, deflated (8).
  fs::create_directories(projectsFolder / "p-1/empty");
  const auto destination = destinations / "Trip.prj";
  auto exported = exportTalvo("Trip", "p-1", destination);
  ASSERT_TRUE(exported) << exported.error().message;

  auto entries = readArchive(destination);
  ASSERT_TRUE(entries && !entries->empty());
  EXPECT_EQ(entries->front(), (ArchiveEntry{"mimetype", 0, kTalvoType}));
  std::vector<ArchiveEntry> rest(entries->begin() + 1, entries->end());
  EXPECT_THAT(rest, UnorderedElementsAre(
                        ArchiveEntry{"META-INF/file-version", 0, "1.0.0.0"}, ArchiveEntry{"META-INF/project-id", 0, "p-1"},
                        ArchiveEntry{"PROJECT/p-1.json", 0, "{\"id\":\"p-1\",\"pages\":\"p-1/pages.json\"}"},
                        ArchiveEntry{"PROJECT/p-1/pages.json", 0, "[1,2]"},
                        ArchiveEntry{"PROJECT/p-1/empty/.DS_Store", 8, ""}));

  std::set<std::string> ids;
  // Imported twice: each import must get its own fresh id, and neither copy may touch p-1.
  for (int round = 0; round < 2; ++round) {
    auto imported = importArchive(destination);
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(imported->title, "Trip");
    EXPECT_EQ(imported->projectType, "talvo");
    // A talvo import fills none of the ordinary fields; its files go into the projects folder
    // instead.
    EXPECT_TRUE(imported->projectJson.empty() && imported->metaJson.empty() && imported->pictureIdMap.empty());
  }
  // Every name but p-1's must be a lowercase UUID, with .json for the document; taking the stem
  // merges one copy's folder and document into one id.
  for (const auto& name : directoryEntries(projectsFolder)) {
    if (name.starts_with("p-1")) continue;
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.json)?")))
        << name;
    ids.insert(fs::path(name).stem().string());
  }
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) {
    // Both occurrences of p-1 in the document are replaced by the copy's new id.
    EXPECT_EQ(readFileContents(projectsFolder / (id + ".json")),
              "{\"id\":\"" + id + "\",\"pages\":\"" + id + "/pages.json\"}");
    EXPECT_EQ(readFileContents(projectsFolder / id / "pages.json"), "[1,2]");
    EXPECT_TRUE(fs::is_directory(projectsFolder / id / "empty"));
  }
  EXPECT_EQ(readFileContents(projectsFolder / "p-1.json"), "{\"id\":\"p-1\",\"pages\":\"p-1/pages.json\"}");
}

TEST_F(ProjectManagerTest, TalvoIdsThatAreNoPlainNamesAreRefused) {
  writeFile(projectsFolder / "kept.json", "{}");
  // x.json and the x folder sit where ../x from the projects folder would point, so following such
  // an id would overwrite them.
  writeFile(work / "Pictures" / "x.json", "outside");
  fs::create_directories(work / "Pictures" / "x");
  const auto before = keptState();
  // Each id either leaves the projects folder or names no plain file; both import and export must
  // refuse it with an io error.
  for (const std::string id : {"../x", "a/b", "", "..", ".", "../../Pictures/x"}) {
    SCOPED_TRACE(id);
    const auto archive = destinations / "Talvo.prj";
    ASSERT_TRUE(writeZip(archive, {{"mimetype", kTalvoType},
                                   {"META-INF/file-version", "1.0.0.0"},
                                   {"META-INF/project-id", id},
                                   {"PROJECT/" + id + ".json", "{\"id\":\"" + id + "\"}"},
                                   {"PROJECT/" + id + "/page.json", "{}"}}));
    auto imported = importArchive(archive);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().code, GeneralError::io);
    EXPECT_EQ(keptState(), before);

    auto exported = exportTalvo("Talvo", id, destinations / "out.prj");
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().code, GeneralError::io);
    // A refused export must not leave even a partial archive behind.
    EXPECT_FALSE(fs::exists(destinations / "out.prj"));
  }
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
}

TEST_F(ProjectManagerTest, TitlesNeverLeadOutOfTheTemporaryFolder) {
  struct Case {
    std::string title;
    bool exported;
  };
  // Titles containing slashes or leading dots still export without leaving the temporary folder;
  // "..", "." and the empty title are refused with io.
  for (const auto& c : std::vector<Case>{{"../../escaped", true}, {"/escaped", true}, {".hidden", true},
                                         {"a/b/../..", true}, {"..", false}, {".", false}, {"", false}}) {
    SCOPED_TRACE(c.title);
    const auto destination = destinations / "titled.prj";
    // Removes the previous case's archive so that exists reflects only this case.
    fs::remove(destination);
    auto exported = exportProject({c.title, "{}", "{}", {}}, destination);
    EXPECT_EQ(exported.has_value(), c.exported);
    if (!exported) {
      EXPECT_EQ(exported.error().code, GeneralError::io);
    }
    EXPECT_EQ(fs::exists(destination), c.exported);
    EXPECT_THAT(directoryEntries(temporary), IsEmpty());
  }
  for (const auto& [name, content] : folderContents(work)) EXPECT_EQ(name.find("escaped"), std::string::npos) << name;
}

TEST_F(ProjectManagerTest, AFailedExportLeavesThePreviousArchive) {
  const auto destination = destinations / "Kept.prj";
  writeFile(destination, "the archive saved yesterday");
  {
    pictures->bytes = {{"a", "a"}, {"b", "b"}};
    // The fake fails to copy b, so one of the two images is missing and the whole export fails.
    pictures->failingCopies = {"b"};
    LogCapture log;
    auto exported = exportProject({"Kept", "{}", "{}", {"a", "b"}}, destination);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().message, "Could not write all images");
    EXPECT_EQ(exported.error().code, GeneralError::io);
    EXPECT_TRUE(log.contains("Could not write all images"));
  }
  {
    // The disk fills up while the archive is written.
    const auto folder = work / "big";
    writeFile(folder / "PROJECT/IMAGES/big.jpg", std::string(2 * 1024 * 1024, 'b'));
    std::optional<ExportResult> result;
    LogCapture log;
    {
      // Caps file writes at 512 KiB, below the 2 MiB image; the limit is lifted when this block
      // ends, before the queue is run for the result.
      FileSizeLimit limit(512 * 1024);
      // zipDir is called directly on a folder staged by hand, skipping picture copying.
      manager->zipDir(folder, destination, kProjectType, [&](auto url) { result = ExportResult(url); },
                      [&](ProjectError error) { result = ExportResult(std::unexpected(error)); });
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 30));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, GeneralError::io);
    EXPECT_THAT(result->error().message, ::testing::HasSubstr("File too large"));
    EXPECT_TRUE(std::ranges::any_of(log.texts(), [](const auto& text) {
      return text.starts_with("Error when zipping project: ");
    }));
  }
  // Neither failure touched the archive already at the destination.
  EXPECT_EQ(readFileContents(destination), "the archive saved yesterday");
  EXPECT_THAT(directoryEntries(destinations), ElementsAre("Kept.prj"));
  EXPECT_THAT(directoryEntries(temporary), IsEmpty());
}

TEST_F(ProjectManagerTest, PanelsAnswerCancelled) {
  std::optional<ProjectError> failure;
  // The fake panels answer cancel, so importProject fails before it returns; FAIL in the success
  // callback catches any success.
  manager->importProject("owner", [](auto) { FAIL(); }, [&](ProjectError error) { failure = error; });
  ASSERT_TRUE(failure) << "a cancelled panel fails before the call returns";
  EXPECT_EQ(failure->message, "Cancelled");
  // A cancel reports noError, which separates it from a real failure.
  EXPECT_EQ(failure->code, GeneralError::noError);
  EXPECT_EQ(panels->openPanels, 1);
  EXPECT_EQ(manager->saveURL("Title"), std::nullopt);
  ASSERT_EQ(panels->savePanels.size(), 1u);
  // The fake records each save panel as text; its ending checks that prj and the title reached the
  // panel.
  EXPECT_THAT(panels->savePanels[0], ::testing::EndsWith("|prj|Title"));
}

}  // namespace
}  // namespace atelier::test
