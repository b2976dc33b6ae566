#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace atelier::test {

// A catalogue file written the way the photo managers lay theirs out (only
// the tables and columns the library reads, plus a few it must ignore).
class CatalogueFile {
 public:
  explicit CatalogueFile(const std::filesystem::path& file);
  ~CatalogueFile();
  CatalogueFile(const CatalogueFile&) = delete;
  CatalogueFile& operator=(const CatalogueFile&) = delete;

  void execute(const std::string& sql);
  sqlite3* handle() const { return db_; }

  void createShotwellTables();
  void addShotwellPhoto(int64_t id, const std::filesystem::path& file, int64_t width, int64_t height,
                        int64_t exposureTime, int orientation = 1, int64_t eventId = -1, int64_t flags = 0,
                        const std::string& title = "");
  void createDigikamTables();

 private:
  sqlite3* db_ = nullptr;
};

// A Shotwell catalogue at folder/shotwell/data/photo.db of photos numbered
// from 1, each a copy of one small JPEG (folder/photo-<id>.jpg, 40 × 20).
struct FixturePhoto {
  int64_t exposureTime;
  int64_t eventId = -1;
};
std::filesystem::path writeShotwellCatalogue(const std::filesystem::path& folder,
                                             const std::vector<FixturePhoto>& photos);

// "thumb%016llx", Shotwell's name of a photo in tag lists and events.
std::string shotwellSourceId(int64_t photoId);

}  // namespace atelier::test
