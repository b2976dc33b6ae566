#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

enum class MenuItemType { container, core, separator };
enum class ModifierKey { shift, alternate, command, control };

// One entry of the menu description ("menu.json"). A plain value; the
// decoding functions below keep no state and are safe from any thread.
struct MenuItem {
  MenuItemType type = MenuItemType::separator;
  std::optional<std::string> identifier;
  std::optional<std::string> keyEquivalent;
  std::optional<std::vector<ModifierKey>> keyModifier;
  std::optional<std::vector<MenuItem>> submenu;

  // The OR of the listed keys' flags; 0 without any.
  uint64_t modifierMask() const;
};

// The page's answer for a core entry.
struct MenuUpdateDescriptor {
  std::optional<std::string> title;
  std::optional<bool> enabled;
};

uint64_t modifierFlag(ModifierKey key);

// The deepest JSON nesting a menu description may have (submenus nest two
// levels each); decoding and building the menu recurse per level.
inline constexpr std::size_t kMaxMenuJSONDepth = 64;

// "menu.json": an array of entries; the error tells what is wrong.
std::expected<std::vector<MenuItem>, std::string> decodeMenuDescription(std::string_view text);
// The page's answer for a core entry; the error may quote the page's text.
std::expected<MenuUpdateDescriptor, std::string> decodeMenuUpdate(std::string_view text);

// Strict: an unknown type or modifier value, or a member of the wrong type, throws.
void from_json(const nlohmann::json& json, MenuItemType& type);
void from_json(const nlohmann::json& json, ModifierKey& key);
void from_json(const nlohmann::json& json, MenuItem& item);
void from_json(const nlohmann::json& json, MenuUpdateDescriptor& descriptor);

}  // namespace atelier
