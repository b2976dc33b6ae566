#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace atelier {

class FontLibrary;

struct FontDisplayName {
  std::string c;
  bool operator==(const FontDisplayName&) const = default;
  auto operator<=>(const FontDisplayName&) const = default;
};

// One entry of the font list the page offers.
struct FontDescriptor {
  bool bold = false;
  FontDisplayName displayNames;
  bool italic = false;
  std::string name;  // the family the page asks for
  std::string path;  // the address of an application font's file; empty for a system font
  bool operator==(const FontDescriptor&) const = default;
  auto operator<=>(const FontDescriptor&) const = default;
};

void to_json(nlohmann::json& json, const FontDisplayName& name);
void to_json(nlohmann::json& json, const FontDescriptor& descriptor);

// The application's fonts (every face of the "ttf" files in the library's
// application font folder, addressed as <dataBaseURL>/fonts/<file>) and the
// system's families (display names in `language` where the font has them),
// a family both have listed once, from the application's; each distinct
// entry once, sorted by name (by code point), non-bold first, then
// non-italic first. Built afresh on every call; on the library's thread.
std::vector<FontDescriptor> buildFontCatalogue(const FontLibrary& fonts, const std::string& dataBaseURL,
                                               const std::string& language);

// By name (code point order), then non-bold first, then non-italic first.
void sortFontCatalogue(std::vector<FontDescriptor>& list);

}  // namespace atelier
