/*
 * Builds the font list the page offers from two sources: each face of the .ttf files in the
 * application font folder, then fontconfig's system fonts whose family the application does not
 * supply. Entries gather in an ordered set, which drops exact duplicates. They are then re-sorted
 * by name and traits, and to_json turns them into the JSON objects the page reads.
 */
#include "text/font_catalogue.h"

#include "text/font_library.h"

#include <fontconfig/fontconfig.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace atelier {
namespace {

struct Traits {
  bool bold = false;
  bool italic = false;
};

// A property the face lacks keeps its regular or roman default. Any slant but roman, oblique
// included, counts as italic.
Traits traitsOf(const FcPattern* face) {
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(face, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(face, FC_SLANT, 0, &slant);
  return {isBoldWeight(weight), slant != FC_SLANT_ROMAN};
}

std::string stringAt(const FcPattern* face, const char* property, int index) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(face, property, index, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

// The family name in the language, else in English, else the first one.
std::string localizedFamily(const FcPattern* face, const std::string& language) {
  std::string english;
  // FC_FAMILY and FC_FAMILYLANG are parallel lists, so the same index pairs a name with its
  // language; an empty name ends the list.
  for (int i = 0;; ++i) {
    auto family = stringAt(face, FC_FAMILY, i);
    if (family.empty()) break;
    auto lang = stringAt(face, FC_FAMILYLANG, i);
    if (!language.empty() && lang == language) return family;
    if (english.empty() && lang == "en") english = family;
  }
  return english.empty() ? stringAt(face, FC_FAMILY, 0) : english;
}

}  // namespace

void to_json(nlohmann::json& json, const FontDisplayName& name) { json = {{"c", name.c}}; }

void to_json(nlohmann::json& json, const FontDescriptor& descriptor) {
  json = {{"bold", descriptor.bold},
          {"displayNames", descriptor.displayNames},
          {"italic", descriptor.italic},
          {"name", descriptor.name},
          {"path", descriptor.path}};
}

std::vector<FontDescriptor> buildFontCatalogue(const FontLibrary& fonts, const std::string& dataBaseURL,
                                               const std::string& language) {
  std::set<FontDescriptor> catalogue;
  std::set<std::string> applicationFamilies;

  std::error_code ec;
  const auto& folder = fonts.applicationFontFolder();
  // Errors go to ec, so a missing or unreadable folder ends the loop instead of throwing, and an
  // empty folder path lists nothing.
  for (std::filesystem::directory_iterator entries(folder, ec), end; !folder.empty() && !ec && entries != end;
       entries.increment(ec)) {
    const auto& file = entries->path();
    if (file.extension() != ".ttf" || !entries->is_regular_file(ec)) continue;
    // FcFreeTypeQuery stores the file's face count in `faces`, so a file holding several faces has
    // each one queried.
    int faces = 1;
    for (int id = 0; id < faces; ++id) {
      FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(id),
                                        nullptr, &faces);
      if (!face) break;
      const auto traits = traitsOf(face);
      auto family = stringAt(face, FC_FAMILY, 0);
      FcPatternDestroy(face);
      // Every face of a file shares its address, and the family serves as the display name.
      catalogue.insert({traits.bold, {family}, traits.italic, family, dataBaseURL + "/fonts/" + file.filename().string()});
      applicationFamilies.insert(family);
    }
  }

  if (FcFontSet* system = FcConfigGetFonts(fonts.config(), FcSetSystem)) {
    // One display name per family: the first face's.
    std::map<std::string, std::string> displayNames;
    for (int i = 0; i < system->nfont; ++i) {
      const FcPattern* face = system->fonts[i];
      auto family = stringAt(face, FC_FAMILY, 0);
      // A family the application ships is skipped here, so its entry comes from the application's
      // file.
      if (family.empty() || applicationFamilies.contains(family)) continue;
      auto [displayName, added] = displayNames.try_emplace(family);
      if (added) displayName->second = localizedFamily(face, language);
      const auto traits = traitsOf(face);
      catalogue.insert({traits.bold, {displayName->second}, traits.italic, family, ""});
    }
  }

  // The set's order follows the member-wise comparison, which compares bold first, so the list is
  // sorted again.
  std::vector<FontDescriptor> list(catalogue.begin(), catalogue.end());
  sortFontCatalogue(list);
  return list;
}

void sortFontCatalogue(std::vector<FontDescriptor>& list) {
  // Strings compare their bytes unsigned, and UTF-8 byte order is code point order.
  std::stable_sort(list.begin(), list.end(), [](const FontDescriptor& a, const FontDescriptor& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.bold != b.bold) return !a.bold;
    return !a.italic && b.italic;
  });
}

}  // namespace atelier
