#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace atelier {

// Which photo manager wrote a catalogue.
enum class PhotoManager { shotwell, digikam };

// Where one catalogue lives and what it is called. The source identifier
// names the manager (and profile), never the path, so a moved catalogue
// keeps the identifiers of its pictures and groups.
struct CatalogueLocation {
  std::string sourceIdentifier;  // "org.gnome.Shotwell", "org.kde.digikam.flatpak", ...; never holds "+"
  PhotoManager manager = PhotoManager::shotwell;
  std::filesystem::path database;
  std::string name;      // "Shotwell", "digiKam (Flatpak)", ...
  std::string iconName;  // the manager's theme icon
  bool operator==(const CatalogueLocation&) const = default;
};

// A photo as listed: its file and the catalogue's facts about it.
struct CataloguePhoto {
  int64_t id = 0;
  std::string file;                    // absolute; kept as text, parsed only where a path is needed
  std::string title;                   // empty: the file's name is shown
  int64_t width = 0;                   // as stored, before orientation
  int64_t height = 0;
  int orientation = 1;                 // EXIF values 1 ... 8; user rotations included
  std::optional<double> captureDate;   // seconds since 1970
  bool operator==(const CataloguePhoto&) const = default;
};

// A group of the tree: child groups first, then its own photos.
struct CatalogueGroup {
  std::string identifier;  // "/", "events/2023", "tag/4", ...
  std::string name;
  std::vector<std::string> children;
  std::vector<int64_t> photos;  // by capture date, then id, after finish()
  std::optional<int64_t> keyPhoto;
  bool operator==(const CatalogueGroup&) const = default;
};

// One catalogue read into memory, built on one thread. Immutable once
// published, and then read from any thread.
struct Catalogue {
  static constexpr const char* kRootGroup = "/";

  CatalogueLocation location;
  std::map<std::string, CatalogueGroup> groups;
  std::unordered_map<int64_t, CataloguePhoto> photos;

  const CatalogueGroup* group(const std::string& identifier) const;
  const CataloguePhoto* photo(int64_t identifier) const;
  bool isEmpty() const;
  // True when the group, its child groups or the facts of its photos differ.
  static bool sameGroup(const Catalogue& a, const Catalogue& b, const std::string& identifier);
  bool sameTree(const Catalogue& other) const;

  // A catalogue with its root and the given top groups (identifier, name).
  static Catalogue started(const CatalogueLocation& location,
                           std::initializer_list<std::pair<const char*, const char*>> topGroups);
  // Adds a group below parent (created by the reader before). A group
  // that already exists is kept.
  CatalogueGroup& addGroup(const std::string& parent, std::string identifier, std::string name);
  // A new photo with its id and file set; nothing for a file the library
  // does not list or an id read before (the first row wins).
  CataloguePhoto* addPhoto(int64_t id, std::string file);
  // The same for a photo read elsewhere whose file passed isListablePictureFile.
  CataloguePhoto* addPhoto(CataloguePhoto&& photo);
  // Sorts every group's photos, drops unknown photos and duplicates, and
  // removes groups without photos anywhere below; a key photo that is not
  // listed gives way to the first photo.
  void finish();
};

}  // namespace atelier
