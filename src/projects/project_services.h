#pragma once

#include "bridge/errors.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// A picture of a project, as an export needs it.
struct ExportPicture {
  std::string identifier;
  // Writes the picture's bytes to `destination` (a new file) and answers once, on any thread.
  std::function<void(const std::filesystem::path& destination, std::function<void(bool copied)> completion)> copyTo;
};

// A file taken over as a retained picture of an owner.
struct ImportedPicture {
  std::string identifier;
  nlohmann::json item;  // the picture as the page knows pictures
};

// The picture library as projects use it. Any thread.
class ProjectPictures {
 public:
  virtual ~ProjectPictures() = default;
  // The pictures of these identifiers that can be found (in any order);
  // the completion may run on any thread, also before this returns.
  virtual void pictures(const std::vector<std::string>& identifiers,
                        std::function<void(std::vector<ExportPicture>)> completion) const = 0;
  // Copies the file into the owner's retained pictures under a fresh
  // identifier, on the calling thread.
  virtual std::expected<ImportedPicture, GeneralError> importPicture(const std::filesystem::path& file,
                                                                     const std::string& owner) const = 0;
  // Takes files of an unpacked archive, which are the caller's to give away
  // (they may be moved), into the owner's retained pictures; one answer per
  // file, in order, on the calling thread. By default each is copied.
  virtual std::vector<std::expected<ImportedPicture, GeneralError>> adoptPictures(
      const std::vector<std::filesystem::path>& files, const std::string& owner) const {
    std::vector<std::expected<ImportedPicture, GeneralError>> answers;
    for (const auto& file : files) answers.push_back(importPicture(file, owner));
    return answers;
  }
};

// The desktop's file panels. Main thread only.
class ProjectPanels {
 public:
  virtual ~ProjectPanels() = default;
  // The file to write, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> runSavePanel(const std::string& panelTitle,
                                                           const std::vector<std::string>& fileTypes,
                                                           const std::string& suggestedName) = 0;
  // One existing file of these types, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> runOpenPanel(const std::vector<std::string>& fileTypes) = 0;
};

}  // namespace atelier
