#include "images/media_library/catalogue.h"

#include "core/side_thread.h"
#include "images/media_library/catalogue_values.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

namespace atelier {

const CatalogueGroup* Catalogue::group(const std::string& identifier) const {
  auto found = groups.find(identifier);
  return found == groups.end() ? nullptr : &found->second;
}

const CataloguePhoto* Catalogue::photo(int64_t identifier) const {
  auto found = photos.find(identifier);
  return found == photos.end() ? nullptr : &found->second;
}

bool Catalogue::isEmpty() const {
  auto root = group(kRootGroup);
  return !root || root->children.empty();
}

bool Catalogue::sameGroup(const Catalogue& a, const Catalogue& b, const std::string& identifier) {
  auto left = a.group(identifier);
  auto right = b.group(identifier);
  if (!left || !right) return left == right;
  if (!(*left == *right)) return false;
  return std::all_of(left->photos.begin(), left->photos.end(),
                     [&](int64_t id) { return *a.photo(id) == *b.photo(id); });
}

bool Catalogue::sameTree(const Catalogue& other) const {
  return location == other.location && groups == other.groups && photos == other.photos;
}

Catalogue Catalogue::started(const CatalogueLocation& location,
                             std::initializer_list<std::pair<const char*, const char*>> topGroups) {
  Catalogue catalogue;
  catalogue.location = location;
  catalogue.addGroup("", kRootGroup, location.name);
  for (const auto& [identifier, name] : topGroups) catalogue.addGroup(kRootGroup, identifier, name);
  return catalogue;
}

CatalogueGroup& Catalogue::addGroup(const std::string& parent, std::string identifier, std::string name) {
  auto [entry, added] = groups.try_emplace(identifier);
  if (added) {
    entry->second.identifier = identifier;
    entry->second.name = std::move(name);
    if (auto owner = groups.find(parent); owner != groups.end() && owner->first != identifier) {
      owner->second.children.push_back(std::move(identifier));
    }
  }
  return entry->second;
}

CataloguePhoto* Catalogue::addPhoto(int64_t id, std::string file) {
  if (!isListablePictureFile(file)) return nullptr;
  return addPhoto(CataloguePhoto{.id = id, .file = std::move(file)});
}

CataloguePhoto* Catalogue::addPhoto(CataloguePhoto&& photo) {
  auto [entry, added] = photos.try_emplace(photo.id, std::move(photo));
  return added ? &entry->second : nullptr;
}

namespace {

using DatedPhoto = std::pair<double, int64_t>;

// Plain comparisons: the pair's three-way one is slower on doubles. A
// closure, not a function, so the sort inlines it.
constexpr auto earlier = [](const DatedPhoto& a, const DatedPhoto& b) {
  return a.first < b.first || (a.first == b.first && a.second < b.second);
};

// The listed ones of `ids` by capture date, then id, without duplicates.
// Keys are taken once, so a group of tens of thousands sorts without a
// lookup per comparison; a large group sorts its halves on two threads.
std::vector<int64_t> byDate(const std::vector<int64_t>& ids, const std::unordered_map<int64_t, CataloguePhoto>& photos) {
  constexpr size_t kTwoThreadsFrom = 8192;
  std::array<std::vector<DatedPhoto>, 2> halves;
  inTwoHalves(0, ids.size(), kTwoThreadsFrom, [&](size_t half, size_t from, size_t to) {
    auto& keyed = halves[half];
    // The lower half ends up holding both.
    keyed.reserve(half == 0 ? ids.size() : to - from);
    for (size_t i = from; i < to; ++i) {
      if (auto found = photos.find(ids[i]); found != photos.end()) keyed.emplace_back(found->second.captureDate.value_or(0), ids[i]);
    }
    std::sort(keyed.begin(), keyed.end(), earlier);
  });
  auto& keyed = halves[0];
  auto middle = static_cast<std::ptrdiff_t>(keyed.size());
  keyed.insert(keyed.end(), halves[1].begin(), halves[1].end());
  std::inplace_merge(keyed.begin(), keyed.begin() + middle, keyed.end(), earlier);
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::vector<int64_t> sorted;
  sorted.reserve(keyed.size());
  for (const auto& [date, id] : keyed) sorted.push_back(id);
  return sorted;
}

}  // namespace

void Catalogue::finish() {
  for (auto& [identifier, entry] : groups) entry.photos = byDate(entry.photos, photos);
  // Depth first from the root: a group stays when it has photos or a child
  // that stays. A group reached twice (a cycle in hostile rows) is cut off.
  std::set<std::string> kept;
  std::set<std::string> visiting;
  std::function<bool(const std::string&)> keep = [&](const std::string& identifier) -> bool {
    auto found = groups.find(identifier);
    if (found == groups.end() || !visiting.insert(identifier).second) return false;
    auto& entry = found->second;
    std::vector<std::string> children;
    for (const auto& child : entry.children) {
      if (keep(child)) children.push_back(child);
    }
    entry.children = std::move(children);
    if (entry.children.empty() && entry.photos.empty()) return false;
    if (!entry.keyPhoto || !photos.contains(*entry.keyPhoto)) {
      entry.keyPhoto.reset();
      if (!entry.photos.empty()) {
        entry.keyPhoto = entry.photos.front();
      } else {
        entry.keyPhoto = groups.at(entry.children.front()).keyPhoto;
      }
    }
    kept.insert(identifier);
    return true;
  };
  if (!keep(kRootGroup)) kept.clear();
  std::erase_if(groups, [&](const auto& entry) { return !kept.contains(entry.first); });
  // Only photos that some group lists are kept; usually one group (all
  // photos) lists every one.
  bool all = std::any_of(groups.begin(), groups.end(),
                         [&](const auto& entry) { return entry.second.photos.size() == photos.size(); });
  if (all) return;
  std::vector<int64_t> listed;
  for (const auto& [identifier, entry] : groups) listed.insert(listed.end(), entry.photos.begin(), entry.photos.end());
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  if (listed.size() == photos.size()) return;
  std::erase_if(photos, [&](const auto& entry) { return !std::binary_search(listed.begin(), listed.end(), entry.first); });
}

}  // namespace atelier
