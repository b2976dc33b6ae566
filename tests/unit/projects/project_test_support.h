#pragma once

#include "projects/project_manager.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier::test {

// Pictures held as bytes by identifier; imports are copied into
// root/<owner>/<new id>, as the retained pictures keep them.
class FakeProjectPictures : public ProjectPictures {
 public:
  explicit FakeProjectPictures(std::filesystem::path root) : retainedRoot(std::move(root)) {}
  void pictures(const std::vector<std::string>& identifiers,
                std::function<void(std::vector<ExportPicture>)> completion) const override;
  std::expected<ImportedPicture, GeneralError> importPicture(const std::filesystem::path& file,
                                                             const std::string& owner) const override;

  std::filesystem::path retainedRoot;
  std::map<std::string, std::string> bytes;  // identifier → content
  std::vector<std::string> failingCopies;    // identifiers whose copy fails
};

// Panels answered without a user.
class FakeProjectPanels : public ProjectPanels {
 public:
  std::optional<std::filesystem::path> runSavePanel(const std::string& panelTitle,
                                                   const std::vector<std::string>& fileTypes,
                                                   const std::string& suggestedName) override;
  std::optional<std::filesystem::path> runOpenPanel(const std::vector<std::string>& fileTypes) override;

  std::optional<std::filesystem::path> saveAnswer;
  std::optional<std::filesystem::path> openAnswer;
  std::vector<std::string> savePanels;  // "title|types|name" of each save panel shown
  int openPanels = 0;
};

// One entry of an archive as a reader finds it.
struct ArchiveEntry {
  std::string name;
  int method = -1;  // 0 stored, 8 deflated
  std::string content;
  bool operator==(const ArchiveEntry&) const = default;
};
std::optional<std::vector<ArchiveEntry>> readArchive(const std::filesystem::path& archive);

// Every file below the folder (relative paths, sorted) with its content.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder);

void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace atelier::test
