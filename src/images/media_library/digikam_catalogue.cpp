/*
 * Builds a catalogue tree from a digiKam database. The tree holds the collections whose file
 * system is found, their albums nested by relative path, the photos placed in those albums, and a
 * tag tree with its photo links. readDigikamCatalogue first checks every table and column the
 * queries use. It then runs addAlbums, addPhotos and addTags in that order: photos need the album
 * map that addAlbums answers, and all three add into one Catalogue before finish runs. Any failed
 * query makes the whole read unreadable.
 */
#include "images/media_library/album_root.h"
#include "images/media_library/catalogue_reader.h"
#include "images/media_library/catalogue_values.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace atelier {
namespace {

// A top-level tag name; it and everything below it are left out of the tree.
constexpr const char* kInternalTags = "_Digikam_Internal_Tags_";

// Where an album's photos go: the group that lists them and the folder their names are joined to.
struct Album {
  std::string group;  // the group holding its photos
  fs::path folder;
};

// Collections that are here now, then albums nested by relative path ("/"
// is the collection's own photos). Answers the album table by id.
std::optional<std::map<int64_t, Album>> addAlbums(CatalogueDatabase& database, Catalogue& catalogue,
                                                  const MountLookup& mounts) {
  // Maps a collection id to its folder. Only collections that albumRootFolder could resolve
  // through the mount lookup are entered.
  std::map<int64_t, fs::path> roots;
  bool ok = database.query("SELECT id, label, identifier, specificPath FROM AlbumRoots ORDER BY label, id",
                           [&](const CatalogueRow& row) {
                             auto folder = albumRootFolder(row.text(2), row.text(3), mounts);
                             if (!folder) return;
                             auto id = row.integer(0);
                             auto label = row.text(1);
                             roots[id] = *folder;
                             // Each collection becomes a group under "albums"; an empty label
                             // falls back to a name such as "Collection 3".
                             catalogue.addGroup("albums", "collection/" + std::to_string(id),
                                                label.empty() ? "Collection " + std::to_string(id) : label);
                           });
  std::map<int64_t, Album> albums;
  // Keyed by collection id and relative path, so an album can find its nearest ancestor's group.
  std::map<std::pair<int64_t, std::string>, std::string> groupOfPath;
  // By path, so a parent comes before its children.
  ok = ok && database.query(
                 "SELECT id, albumRoot, relativePath, icon FROM Albums ORDER BY albumRoot, relativePath",
                 [&](const CatalogueRow& row) {
                   auto root = roots.find(row.integer(1));  // albumRoot 0 and unmounted ones are left out
                   if (root == roots.end()) return;
                   auto id = row.integer(0);
                   auto path = row.text(2);
                   auto collection = "collection/" + std::to_string(root->first);
                   // The "/" album is the collection's own folder: its photos go straight into the
                   // collection group, and its icon becomes the collection's key photo.
                   if (path == "/") {
                     albums[id] = {collection, root->second};
                     if (!row.isNull(3)) catalogue.groups.at(collection).keyPhoto = row.integer(3);
                     return;
                   }
                   // A path must start with "/" and have no empty, "." or ".." parts, so the
                   // joined folder stays below the collection root.
                   if (!path.starts_with("/") || !isPlainRelativePath(std::string_view(path).substr(1))) return;
                   std::string parent = collection;
                   // Walks back one slash at a time to the nearest ancestor already seen: for
                   // "/2020/trip/day1" it tries "/2020/trip", then "/2020". If none is found, as
                   // for "/2020" itself whose last slash is at 0, the album hangs from the
                   // collection.
                   for (auto slash = path.rfind('/'); slash > 0; slash = path.rfind('/', slash - 1)) {
                     if (auto found = groupOfPath.find({root->first, path.substr(0, slash)}); found != groupOfPath.end()) {
                       parent = found->second;
                       break;
                     }
                   }
                   auto identifier = "album/" + std::to_string(id);
                   // A repeated album id keeps its first group.
                   if (catalogue.groups.contains(identifier)) return;
                   // The group is named by the last path part, for example "day1".
                   auto& group = catalogue.addGroup(parent, identifier, path.substr(path.rfind('/') + 1));
                   if (!row.isNull(3)) group.keyPhoto = row.integer(3);
                   groupOfPath[{root->first, path}] = identifier;
                   albums[id] = {identifier, root->second / path.substr(1)};
                 });
  if (!ok) return std::nullopt;
  return albums;
}

bool addPhotos(CatalogueDatabase& database, Catalogue& catalogue, const std::map<int64_t, Album>& albums) {
  return database.query(
      "SELECT i.id, i.album, i.name, ii.creationDate, ii.orientation, ii.width, ii.height FROM Images i "
      "LEFT JOIN ImageInformation ii ON ii.imageid = i.id WHERE i.status = 1 AND i.category = 1",
      [&](const CatalogueRow& row) {
        auto album = albums.find(row.integer(1));
        auto name = row.text(2);
        // Skips photos outside a known album, and names that are not one plain part (a slash, ".",
        // ".." or empty).
        if (album == albums.end() || name.find('/') != std::string::npos || !isPlainRelativePath(name)) return;
        auto* photo = catalogue.addPhoto(row.integer(0), (album->second.folder / name).string());
        // When addPhoto gives nothing, the row is dropped and the photo is not put in its album.
        if (!photo) return;
        photo->captureDate = parseLocalIsoDate(row.text(3));
        // These values pass the bounding helpers, so a value out of range counts as missing.
        photo->orientation = boundedOrientation(row.integer(4));
        photo->width = boundedDimension(row.integer(5));
        photo->height = boundedDimension(row.integer(6));
        // An album's photos keep the query's order.
        catalogue.groups.at(album->second.group).photos.push_back(photo->id);
      });
}

// Tags nested by parent, by name, without digiKam's internal tags.
bool addTags(CatalogueDatabase& database, Catalogue& catalogue) {
  struct Tag {
    int64_t parent;
    std::string name;
    std::optional<int64_t> icon;
  };
  std::map<int64_t, Tag> tags;
  std::map<int64_t, std::vector<int64_t>> children;
  // Ordered by name, so each children list, and with it the sibling groups, comes out sorted by
  // name.
  bool ok = database.query("SELECT id, pid, name, icon FROM Tags ORDER BY name, id", [&](const CatalogueRow& row) {
    auto id = row.integer(0);
    // Ids of 0 or below are skipped; parent 0 is where the tree starts.
    if (id <= 0) return;
    tags[id] = {row.integer(1), row.text(2), row.isNull(3) ? std::nullopt : std::optional(row.integer(3))};
    children[row.integer(1)].push_back(id);
  });
  std::set<int64_t> seen;
  std::function<void(int64_t, const std::string&)> add = [&](int64_t parent, const std::string& parentGroup) {
    for (auto id : children[parent]) {
      const auto& tag = tags.at(id);
      // Each tag is added at most once. Skipping the internal tag at the top also skips its whole
      // subtree, because add is never called for it. A tag whose parent chain never reaches 0 is
      // never visited.
      if (!seen.insert(id).second || (parent == 0 && tag.name == kInternalTags)) continue;
      auto identifier = "tag/" + std::to_string(id);
      catalogue.addGroup(parentGroup, identifier, tag.name).keyPhoto = tag.icon;
      add(id, identifier);
    }
  };
  add(0, "tags");
  // Links to tags that have no group (internal or unreachable) are dropped; if the Tags query
  // failed, this query is not run.
  return ok && database.query("SELECT imageid, tagid FROM ImageTags", [&](const CatalogueRow& row) {
    auto found = catalogue.groups.find("tag/" + std::to_string(row.integer(1)));
    if (found != catalogue.groups.end()) found->second.photos.push_back(row.integer(0));
  });
}

}  // namespace

std::expected<Catalogue, CatalogueReadError> readDigikamCatalogue(CatalogueDatabase& database,
                                                                  const CatalogueLocation& location,
                                                                  const MountLookup& mounts) {
  // A missing table or column means a database shape this reader does not know, reported before
  // any query runs.
  if (!database.hasColumns("AlbumRoots", {"id", "label", "identifier", "specificPath"}) ||
      !database.hasColumns("Albums", {"id", "albumRoot", "relativePath", "icon"}) ||
      !database.hasColumns("Images", {"id", "album", "name", "status", "category"}) ||
      !database.hasColumns("ImageInformation", {"imageid", "creationDate", "orientation", "width", "height"}) ||
      !database.hasColumns("Tags", {"id", "pid", "name", "icon"}) ||
      !database.hasColumns("ImageTags", {"imageid", "tagid"})) {
    return std::unexpected(CatalogueReadError::unknownShape);
  }
  // The tree starts with the two top groups that the helpers add below.
  auto catalogue = Catalogue::started(location, {{"albums", "Albums"}, {"tags", "Tags"}});
  auto albums = addAlbums(database, catalogue, mounts);
  // The checks short-circuit, so a failed step stops the ones after it.
  if (!albums || !addPhotos(database, catalogue, *albums) || !addTags(database, catalogue)) {
    return std::unexpected(CatalogueReadError::unreadable);
  }
  catalogue.finish();
  return catalogue;
}

}  // namespace atelier
