/*
 * Builds SQLite catalogue files for tests, laid out like the photo managers' databases.
 * CatalogueFile opens or creates the file when constructed and closes it when destroyed. Its
 * execute runs raw SQL and turns any failure into an exception that carries SQLite's message and
 * the statement. A table creator must run before rows are added. writeShotwellCatalogue puts these
 * together: it writes one JPEG, copies it once per photo, and inserts every row inside a single
 * transaction. shotwellSourceId formats a photo id the way tag lists and events name photos.
 */
#include "support/catalogue_fixture.h"

#include "support/picture_files.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace atelier::test {

// sqlite3_open creates a missing file but not missing folders, so the parent path is made first.
CatalogueFile::CatalogueFile(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
}

CatalogueFile::~CatalogueFile() { sqlite3_close(db_); }

void CatalogueFile::execute(const std::string& sql) {
  char* error = nullptr;
  // sqlite3_exec runs each statement of the string in turn, so callers can pass several CREATE
  // TABLEs joined by semicolons. The message it allocates is copied before sqlite3_free releases
  // it; "?" stands in when SQLite gave none.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text + " in " + sql);
  }
}

// Running this a second time on the same file throws, because the CREATE TABLE statements have no
// IF NOT EXISTS. Columns that addShotwellPhoto does not set stay NULL or take their declared
// default of 0.
void CatalogueFile::createShotwellTables() {
  execute(
      "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, height INTEGER,"
      " filesize INTEGER, timestamp INTEGER, exposure_time INTEGER, orientation INTEGER, original_orientation INTEGER,"
      " import_id INTEGER, event_id INTEGER, transformations TEXT, md5 TEXT, flags INTEGER DEFAULT 0,"
      " rating INTEGER DEFAULT 0, file_format INTEGER DEFAULT 0, title TEXT, comment TEXT);"
      "CREATE TABLE EventTable (id INTEGER PRIMARY KEY, name TEXT, primary_photo_id INTEGER, time_created INTEGER,"
      " primary_source_id TEXT, comment TEXT);"
      "CREATE TABLE TagTable (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, photo_id_list TEXT, time_created INTEGER);"
      "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, height INTEGER,"
      " clip_duration REAL, is_interpretable INTEGER, filesize INTEGER, timestamp INTEGER, exposure_time INTEGER,"
      " import_id INTEGER, event_id INTEGER, md5 TEXT, time_created INTEGER, rating INTEGER DEFAULT 0, title TEXT,"
      " backlinks TEXT, time_reimported INTEGER, flags INTEGER DEFAULT 0, comment TEXT);");
}

// Requires createShotwellTables to have run. A repeated id or filename breaks the PRIMARY KEY or
// UNIQUE constraint, so the step fails and this throws with SQLite's message.
void CatalogueFile::addShotwellPhoto(int64_t id, const std::filesystem::path& file, int64_t width, int64_t height,
                                     int64_t exposureTime, int orientation, int64_t eventId, int64_t flags,
                                     const std::string& title) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_,
                     "INSERT INTO PhotoTable (id, filename, width, height, exposure_time, orientation, event_id, flags,"
                     " title) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, id);
  // SQLITE_TRANSIENT makes SQLite keep its own copy of the text, because the path's buffer belongs
  // to the caller.
  sqlite3_bind_text(statement, 2, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 3, width);
  sqlite3_bind_int64(statement, 4, height);
  sqlite3_bind_int64(statement, 5, exposureTime);
  sqlite3_bind_int(statement, 6, orientation);
  sqlite3_bind_int64(statement, 7, eventId);
  sqlite3_bind_int64(statement, 8, flags);
  // An empty title is stored as NULL, not as an empty string.
  if (title.empty()) {
    sqlite3_bind_null(statement, 9);
  } else {
    sqlite3_bind_text(statement, 9, title.c_str(), -1, SQLITE_TRANSIENT);
  }
  // The statement is finalized before the status is checked, so it is released on success and on
  // failure alike. For an INSERT, SQLITE_DONE is the only success.
  int status = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
}

// Only creates the six tables. Tests fill them through execute or through handle().
void CatalogueFile::createDigikamTables() {
  execute(
      "CREATE TABLE AlbumRoots (id INTEGER PRIMARY KEY, label TEXT, status INTEGER NOT NULL, type INTEGER NOT NULL,"
      " identifier TEXT, specificPath TEXT);"
      "CREATE TABLE Albums (id INTEGER PRIMARY KEY, albumRoot INTEGER NOT NULL, relativePath TEXT NOT NULL, date DATE,"
      " caption TEXT, collection TEXT, icon INTEGER);"
      "CREATE TABLE Images (id INTEGER PRIMARY KEY, album INTEGER, name TEXT NOT NULL, status INTEGER NOT NULL,"
      " category INTEGER NOT NULL, modificationDate DATETIME, fileSize INTEGER, uniqueHash TEXT);"
      "CREATE TABLE ImageInformation (imageid INTEGER PRIMARY KEY, rating INTEGER, creationDate DATETIME,"
      " digitizationDate DATETIME, orientation INTEGER, width INTEGER, height INTEGER, format TEXT,"
      " colorDepth INTEGER, colorModel INTEGER);"
      "CREATE TABLE Tags (id INTEGER PRIMARY KEY, pid INTEGER, name TEXT NOT NULL, icon INTEGER, iconkde TEXT);"
      "CREATE TABLE ImageTags (imageid INTEGER NOT NULL, tagid INTEGER NOT NULL, UNIQUE (imageid, tagid));");
}

// For example, two FixturePhoto entries give folder/photo-1.jpg and photo-2.jpg, with rows of id 1
// and 2, size 40 × 20 and orientation 1.
std::filesystem::path writeShotwellCatalogue(const std::filesystem::path& folder,
                                             const std::vector<FixturePhoto>& photos) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  auto original = folder / "original.jpg";
  if (!writePicture(original, {.width = 40, .height = 20})) throw std::runtime_error("cannot write " + original.string());
  // The shotwell/data folders do not need to exist yet, because the CatalogueFile constructor
  // creates them.
  auto database = folder / "shotwell/data/photo.db";
  CatalogueFile file(database);
  file.createShotwellTables();
  // If addShotwellPhoto throws, COMMIT never runs. When the file closes, SQLite drops the open
  // transaction, so no partial set of rows is kept.
  file.execute("BEGIN");
  int64_t id = 0;
  for (const auto& photo : photos) {
    // The id is incremented before use, so files and rows are numbered from 1 and each file name
    // matches its row id.
    auto picture = folder / ("photo-" + std::to_string(++id) + ".jpg");
    fs::copy_file(original, picture, fs::copy_options::overwrite_existing);
    file.addShotwellPhoto(id, picture, 40, 20, photo.exposureTime, 1, photo.eventId);
  }
  file.execute("COMMIT");
  return database;
}

// Example: 26 gives "thumb000000000000001a". A negative id is cast to unsigned first, so -1 gives
// "thumbffffffffffffffff". The 32-byte buffer holds the 22 characters needed, terminator included.
std::string shotwellSourceId(int64_t photoId) {
  char text[32];
  std::snprintf(text, sizeof text, "thumb%016llx", static_cast<unsigned long long>(photoId));
  return text;
}

}  // namespace atelier::test
