/*
 * Test doubles and helpers for the project tests: a picture store that serves preset bytes and
 * files imports under a root folder, panels that return preset answers and log what they were
 * asked, a zip reader that returns each entry's name, method and bytes, and a folder snapshot
 * mapping relative paths to contents. Tests set the fakes' public fields before the code under
 * test runs, then inspect what was written or logged.
 */
#include "project_test_support.h"

#include "core/file_io.h"
#include "core/text_helpers.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <fstream>

namespace atelier::test {
namespace fs = std::filesystem;

// Missing parent folders are created first, so callers can write into fresh nested paths; the
// stream is a temporary, so it is closed before returning, and a failed open goes unreported.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void FakeProjectPictures::pictures(const std::vector<std::string>& identifiers,
                                   std::function<void(std::vector<ExportPicture>)> completion) const {
  std::vector<ExportPicture> found;
  for (const auto& identifier : identifiers) {
    auto known = bytes.find(identifier);
    // Identifiers without preset bytes are dropped rather than reported, so the completion may get
    // fewer pictures than were asked for.
    if (known == bytes.end()) continue;
    // A picture listed in failingCopies still appears in the result; only its copy step fails.
    bool fails = std::ranges::find(failingCopies, identifier) != failingCopies.end();
    // The content is captured by value, so the copy callback does not depend on the map
    // afterwards; a failing copy writes nothing and passes false to done.
    found.push_back({identifier, [content = known->second, fails](const fs::path& destination, auto done) {
                       if (!fails) writeFile(destination, content);
                       done(!fails);
                     }});
  }
  // The completion runs once, synchronously, before pictures returns.
  completion(std::move(found));
}

std::expected<ImportedPicture, GeneralError> FakeProjectPictures::importPicture(const fs::path& file,
                                                                                const std::string& owner) const {
  auto content = readFileContents(file);
  // Unreadable contents and an empty owner give the same reservation error, and nothing is
  // written.
  if (!content || owner.empty()) return std::unexpected(GeneralError::pictureReservationError);
  auto identifier = uuidString();
  // Each call makes a new identifier, so importing one file twice leaves two copies under the
  // owner's folder.
  writeFile(retainedRoot / owner / identifier, *content);
  return ImportedPicture{identifier, {{"id", identifier}, {"type", "picture"}}};
}

std::optional<fs::path> FakeProjectPanels::runSavePanel(const std::string& panelTitle,
                                                       const std::vector<std::string>& fileTypes,
                                                       const std::string& suggestedName) {
  std::string types;
  // Types are joined with no separator, so {"prj"} is logged as "prj".
  for (const auto& type : fileTypes) types += type;
  savePanels.push_back(panelTitle + "|" + types + "|" + suggestedName);
  return saveAnswer;
}

std::optional<fs::path> FakeProjectPanels::runOpenPanel(const std::vector<std::string>&) {
  // Only the count is kept; the file types are ignored.
  ++openPanels;
  return openAnswer;
}

std::optional<std::vector<ArchiveEntry>> readArchive(const fs::path& archive) {
  // The unique_ptr closes the archive on every return path, including the early failures below.
  std::unique_ptr<void, decltype(&unzClose)> zip(unzOpen64(archive.c_str()), &unzClose);
  if (!zip) return std::nullopt;
  std::vector<ArchiveEntry> entries;
  // Entries are visited in archive order; the loop stops at the first step that does not return
  // UNZ_OK.
  for (int result = unzGoToFirstFile(zip.get()); result == UNZ_OK; result = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    char name[1024] = {};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return std::nullopt;
    }
    // The method is kept as minizip reports it, so a test can tell stored from deflated entries.
    ArchiveEntry entry{name, static_cast<int>(info.compression_method), {}};
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) return std::nullopt;
    char buffer[65536];
    int read;
    while ((read = unzReadCurrentFile(zip.get(), buffer, sizeof buffer)) > 0) entry.content.append(buffer, read);
    // The entry is closed before the read result is checked; a close failure such as a CRC
    // mismatch, or a negative last read, discards the whole archive.
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK || read < 0) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code error;
  // An error opening or advancing the walk stops it and returns what was gathered so far.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) {
      // An unreadable file appears with "?" as its content instead of being skipped.
      contents[fs::relative(it->path(), folder).string()] = readFileContents(it->path()).value_or("?");
    } else if (it->is_directory() && fs::is_empty(it->path())) {
      contents[fs::relative(it->path(), folder).string() + "/"] = "";
    }
  }
  // std::map keeps paths sorted, so two snapshots compare equal whatever order the directory walk
  // took.
  return contents;
}

}  // namespace atelier::test
