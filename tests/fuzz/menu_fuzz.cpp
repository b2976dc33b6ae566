// Menu descriptions ("menu.json") and the page's answers for core entries.
#include "menu/menu_item.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto description = atelier::decodeMenuDescription(text)) {
    // Walk every entry as building the menu does.
    std::vector<const atelier::MenuItem*> pending;
    for (const auto& item : *description) pending.push_back(&item);
    while (!pending.empty()) {
      const auto* item = pending.back();
      pending.pop_back();
      (void)item->modifierMask();
      if (item->submenu) {
        for (const auto& child : *item->submenu) pending.push_back(&child);
      }
    }
  }
  (void)atelier::decodeMenuUpdate(text);
  return 0;
}
