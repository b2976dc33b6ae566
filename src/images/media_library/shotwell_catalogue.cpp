/*
 * Reads a Shotwell database into a Catalogue with three top groups: all photos, events under their
 * year, and tags nested by path. The table shapes are checked first. Then events are read, then
 * photos, each added to the photos group and to its event, then tags. Events become groups only
 * after the photos have given them start dates, and finish() completes the catalogue. Any failed
 * query makes the whole catalogue unreadable. Rows that are trashed, offline or not listable
 * pictures are skipped.
 */
#include "images/media_library/catalogue_reader.h"

#include "core/text_helpers.h"
#include "images/media_library/catalogue_values.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <tuple>

namespace atelier {
namespace {

// Bits of a photo row's flags column; a row with either bit set is left out.
constexpr int64_t kTrashed = 0x4;
constexpr int64_t kOffline = 0x8;

// "thumb%016llx": the photo's id in hex; videos and anything else give nothing.
std::optional<int64_t> photoOfSourceId(std::string_view text) {
  // For example, thumb000000000000001a gives 26; any other length, or a character that is not a
  // hex digit, gives nothing.
  text = trimmedBlanks(text);
  if (!text.starts_with("thumb") || text.size() != 21) return std::nullopt;
  int64_t value = 0;
  for (char c : text.substr(5)) {
    int digit = g_ascii_xdigit_value(c);
    if (digit < 0) return std::nullopt;
    // This is checked before the shift, because a value above INT64_MAX/16 would overflow; an id
    // that does not fit gives nothing.
    if (value > (INT64_MAX >> 4)) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// keyPhoto comes from the event's primary source id; photos are filled while photos are read, and
// start is filled in addEvents.
struct Event {
  int64_t id;
  std::string name;
  std::optional<int64_t> keyPhoto;
  std::vector<int64_t> photos;
  std::optional<double> start;
};

// Read in two parts at once: the table scan is most of a load. The first
// part goes straight into the catalogue; the later ones wait in rows of
// their own until it is done, so the first row of an id still wins.
bool readPhotos(CatalogueDatabase& database, Catalogue& catalogue, std::map<int64_t, Event>& events) {
  struct Row {
    CataloguePhoto photo;
    int64_t event;
  };
  constexpr size_t kParts = 2;
  // This caps the reserve for a huge or bogus count; more photos still fit, and the vectors then
  // grow.
  constexpr int64_t kMostPhotosReserved = 10'000'000;
  auto& all = catalogue.groups.at("photos");
  std::array<std::vector<Row>, kParts> waiting;
  // Sized once, with room for uneven halves: growing step by step would
  // touch twice the memory, and a first pass over fresh memory costs about
  // as much as the scan.
  database.query("SELECT count(*) FROM PhotoTable", [&](const CatalogueRow& row) {
    // A negative count reserves nothing. For 1000 photos, the second part reserves 500 + 62 = 562
    // rows.
    auto count = static_cast<size_t>(std::clamp<int64_t>(row.integer(0), 0, kMostPhotosReserved));
    catalogue.photos.reserve(count);
    all.photos.reserve(count);
    for (size_t part = 1; part < kParts; ++part) waiting[part].reserve(count / kParts + count / 16);
  });
  // When addPhoto does not take the photo it gives null, and the row then joins neither the photos
  // group nor its event.
  auto add = [&](CataloguePhoto&& read, int64_t event) {
    auto* photo = catalogue.addPhoto(std::move(read));
    if (!photo) return;
    all.photos.push_back(photo->id);
    // A photo whose event id is not in EventTable is still listed under photos.
    if (auto found = events.find(event); found != events.end()) found->second.photos.push_back(photo->id);
  };
  bool ok = database.queryInParts(
      "id, filename, width, height, exposure_time, orientation, event_id, flags, title", "PhotoTable", kParts,
      [&](size_t part, const CatalogueRow& row) {
        if (row.integer(7) & (kTrashed | kOffline)) return;
        auto file = row.text(1);
        if (!isListablePictureFile(file)) return;
        CataloguePhoto photo{.id = row.integer(0),
                             .file = std::move(file),
                             .title = row.isNull(8) ? std::string() : row.text(8),
                             .width = boundedDimension(row.integer(2)),
                             .height = boundedDimension(row.integer(3)),
                             .orientation = boundedOrientation(row.integer(5)),
                             .captureDate = boundedSeconds(row.integer(4))};
        // First-part rows are added as they arrive. The rest wait in waiting and are added after
        // the scan, in part order.
        if (part == 0) {
          add(std::move(photo), row.integer(6));
        } else {
          waiting[part].push_back({std::move(photo), row.integer(6)});
        }
      });
  // A failed scan returns false, and the caller reports the catalogue as unreadable.
  if (!ok) return false;
  for (auto& part : waiting) {
    for (auto& row : part) add(std::move(row.photo), row.event);
  }
  return true;
}

// Events under their year, by start; an event without photos disappears in finish().
void addEvents(Catalogue& catalogue, std::map<int64_t, Event>& events) {
  // start becomes the earliest capture date among the event's photos; undated photos do not count.
  std::vector<Event*> ordered;
  for (auto& [id, event] : events) {
    for (auto photo : event.photos) {
      auto date = catalogue.photos.at(photo).captureDate;
      if (date && (!event.start || *date < *event.start)) event.start = date;
    }
    ordered.push_back(&event);
  }
  // Sorted by start, then by id; an event without a start sorts as if it began at time 0.
  std::sort(ordered.begin(), ordered.end(), [](const Event* a, const Event* b) {
    return std::tuple(a->start.value_or(0), a->id) < std::tuple(b->start.value_or(0), b->id);
  });
  for (auto* event : ordered) {
    // Undated events share the events/undated group, shown as Undated.
    auto year = event->start ? std::to_string(localYear(*event->start)) : std::string("undated");
    catalogue.addGroup("events", "events/" + year, event->start ? year : "Undated");
    // The name falls back to the start date, then to Event followed by the id.
    auto name = !event->name.empty() ? event->name
                : event->start       ? localDateText(*event->start)
                                     : "Event " + std::to_string(event->id);
    auto& group = catalogue.addGroup("events/" + year, "event/" + std::to_string(event->id), name);
    group.photos = event->photos;
    group.keyPhoto = event->keyPhoto;
  }
}

bool addTags(CatalogueDatabase& database, Catalogue& catalogue) {
  struct Tag {
    int64_t id;
    std::string name;
    std::vector<int64_t> photos;
  };
  std::vector<Tag> tags;
  bool ok = database.query("SELECT id, name, photo_id_list FROM TagTable", [&](const CatalogueRow& row) {
    // photo_id_list is comma separated; entries that are not photo source ids give nothing and are
    // dropped.
    Tag tag{row.integer(0), row.text(1), {}};
    auto list = row.text(2);
    size_t start = 0;
    while (start < list.size()) {
      auto end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      if (auto photo = photoOfSourceId(std::string_view(list).substr(start, end - start))) tag.photos.push_back(*photo);
      start = end + 1;
    }
    // Tags with an empty name are left out.
    if (!tag.name.empty()) tags.push_back(std::move(tag));
  });
  // A parent's name is a prefix of its children's, so it sorts first.
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.name < b.name; });
  std::map<std::string, std::string> groupOfName;
  for (auto& tag : tags) {
    std::string parent = "tags";
    std::string leaf = tag.name;
    // For /a/b, the leaf is b and the parent is the group made for /a. When /a has no group, or
    // the name has no leading slash, the tag goes straight under tags.
    if (tag.name.starts_with("/")) {
      auto slash = tag.name.rfind('/');
      leaf = tag.name.substr(slash + 1);
      if (slash > 0) {
        if (auto found = groupOfName.find(tag.name.substr(0, slash)); found != groupOfName.end()) parent = found->second;
      }
    }
    // A repeated name, or one ending in a slash, adds no group; a second tag with the same id adds
    // none either.
    if (leaf.empty() || groupOfName.contains(tag.name)) continue;
    auto identifier = "tag/" + std::to_string(tag.id);
    if (catalogue.groups.contains(identifier)) continue;
    catalogue.addGroup(parent, identifier, leaf).photos = std::move(tag.photos);
    groupOfName[tag.name] = identifier;
  }
  // ok is false when the query failed, even though groups were added, and the caller then rejects
  // the whole catalogue.
  return ok;
}

}  // namespace

std::expected<Catalogue, CatalogueReadError> readShotwellCatalogue(CatalogueDatabase& database,
                                                                   const CatalogueLocation& location) {
  // A missing column means a table shape this reader does not know, which is reported apart from a
  // read failure.
  if (!database.hasColumns("PhotoTable", {"id", "filename", "width", "height", "exposure_time", "orientation",
                                          "event_id", "flags", "title"}) ||
      !database.hasColumns("EventTable", {"id", "name", "primary_source_id"}) ||
      !database.hasColumns("TagTable", {"id", "name", "photo_id_list"})) {
    return std::unexpected(CatalogueReadError::unknownShape);
  }
  auto catalogue = Catalogue::started(location, {{"photos", "Photos"}, {"events", "Events"}, {"tags", "Tags"}});

  std::map<int64_t, Event> events;
  bool ok = database.query("SELECT id, name, primary_source_id FROM EventTable", [&](const CatalogueRow& row) {
    auto id = row.integer(0);
    // A null name becomes empty, so addEvents falls back to the date; a primary source that is not
    // a photo leaves no key photo.
    events[id] = Event{id, row.isNull(1) ? "" : row.text(1), photoOfSourceId(row.text(2)), {}, std::nullopt};
  });
  if (!ok || !readPhotos(database, catalogue, events) || !addTags(database, catalogue)) {
    return std::unexpected(CatalogueReadError::unreadable);
  }
  // Events are added last, once photos have given them their dates.
  addEvents(catalogue, events);
  catalogue.finish();
  return catalogue;
}

}  // namespace atelier
