/*
 * Decodes the menu description and the page's answers for core entries with nlohmann::json,
 * limiting how deeply the JSON may nest. JSON exceptions are turned into error strings inside
 * std::expected. Type and modifier names are matched against fixed tables, and modifierMask maps
 * the listed keys to the platform's flags.
 */
#include "menu/menu_item.h"

#include "core/bounded_json.h"
#include "platform/menu.h"

#include <array>
#include <utility>

namespace atelier {
namespace {

// Names must match exactly, including case.
constexpr std::array<std::pair<MenuItemType, const char*>, 3> kTypes{{
    {MenuItemType::container, "container"},
    {MenuItemType::core, "core"},
    {MenuItemType::separator, "separator"},
}};

constexpr std::array<std::pair<ModifierKey, const char*>, 4> kModifiers{{
    {ModifierKey::shift, "TzrShiftKeyMask"},
    {ModifierKey::alternate, "TzrAlternateKeyMask"},
    {ModifierKey::command, "TzrCommandKeyMask"},
    {ModifierKey::control, "TzrControlKeyMask"},
}};

// A value that is not a string makes get_ref throw, and an unknown name throws type_error 302
// quoting the text. Both end up as JSON exceptions that decodeBounded catches.
template <class E, std::size_t N>
E caseNamed(const nlohmann::json& json, const std::array<std::pair<E, const char*>, N>& table, const char* what) {
  const auto& text = json.get_ref<const std::string&>();
  for (auto [value, name] : table) {
    if (text == name) return value;
  }
  throw nlohmann::json::type_error::create(302, std::string("unknown ") + what + " \"" + text + "\"", &json);
}

// A key that is absent or null leaves the member unset; a value of the wrong type throws.
template <class T>
void optionalMember(const nlohmann::json& json, const char* key, std::optional<T>& member) {
  if (auto found = json.find(key); found != json.end() && !found->is_null()) member = found->get<T>();
}

}  // namespace

uint64_t modifierFlag(ModifierKey key) {
  switch (key) {
    case ModifierKey::shift: return platform::modifier::shift;
    case ModifierKey::alternate: return platform::modifier::option;
    case ModifierKey::command: return platform::modifier::command;
    case ModifierKey::control: return platform::modifier::control;
  }
  // Reached only for values outside the enum.
  return 0;
}

uint64_t MenuItem::modifierMask() const {
  uint64_t mask = 0;
  // For [shift, command] the result is 0x20000 | 0x100000 = 0x120000. A key listed twice has no
  // extra effect.
  for (auto key : keyModifier.value_or(std::vector<ModifierKey>{})) mask |= modifierFlag(key);
  return mask;
}

void from_json(const nlohmann::json& json, MenuItemType& type) { type = caseNamed(json, kTypes, "menu item type"); }
void from_json(const nlohmann::json& json, ModifierKey& key) { key = caseNamed(json, kModifiers, "modifier key"); }

void from_json(const nlohmann::json& json, MenuItem& item) {
  // "type" is required, and at() throws when it is missing. A submenu decodes recursively through
  // this same function.
  json.at("type").get_to(item.type);
  optionalMember(json, "identifier", item.identifier);
  optionalMember(json, "keyEquivalent", item.keyEquivalent);
  optionalMember(json, "keyModifier", item.keyModifier);
  optionalMember(json, "submenu", item.submenu);
}

void from_json(const nlohmann::json& json, MenuUpdateDescriptor& descriptor) {
  // Checked explicitly, so a non-object gives an error instead of an empty descriptor.
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "expected an object", &json);
  optionalMember(json, "title", descriptor.title);
  optionalMember(json, "enabled", descriptor.enabled);
}

namespace {

template <class T>
std::expected<T, std::string> decodeBounded(std::string_view text, std::size_t maxDepth) {
  auto parsed = parseBoundedJSON(text, maxDepth);
  if (!parsed) return std::unexpected(parsed.error());
  try {
    // Only JSON exceptions are converted here; any other exception propagates to the caller.
    return parsed->get<T>();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::expected<std::vector<MenuItem>, std::string> decodeMenuDescription(std::string_view text) {
  return decodeBounded<std::vector<MenuItem>>(text, kMaxMenuJSONDepth);
}

std::expected<MenuUpdateDescriptor, std::string> decodeMenuUpdate(std::string_view text) {
  // The page's answer is limited by the general kMaxJSONDepth, not by the menu limit.
  return decodeBounded<MenuUpdateDescriptor>(text, kMaxJSONDepth);
}

}  // namespace atelier
