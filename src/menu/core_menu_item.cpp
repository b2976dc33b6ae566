/*
 * Builds platform menu items whose title starts as the identifier and whose action is the core
 * menu action. It refreshes them by evaluating a script that asks the page for the item's
 * properties. The answer is decoded and applied to the enabled state and the title, and the
 * completion learns whether anything changed.
 */
#include "menu/core_menu_item.h"

#include "core/logging.h"
#include "core/text_helpers.h"

namespace atelier {

std::shared_ptr<platform::MenuItem> CoreMenuItem::makeItem(MenuItem descriptor,
                                                           std::weak_ptr<JSScriptHandler> evaluator) {
  auto entry = std::shared_ptr<CoreMenuItem>(new CoreMenuItem(std::move(descriptor), std::move(evaluator)));
  return attach(entry, entry->descriptor_.identifier.value_or(""), platform::MenuAction::coreMenuAction);
}

void CoreMenuItem::update(Completion completion) {
  if (!descriptor_.identifier) {
    if (completion) completion(false);
    return;
  }
  auto evaluator = evaluator_.lock();
  // When the evaluator no longer exists, this returns without calling the completion.
  if (!evaluator) return;
  // The identifier goes in as it stands: the description is ours, not the page's.
  evaluator->evaluateScript(
      "ovl.osx.menu.itemProperties(\"" + *descriptor_.identifier + "\")",
      [weak = weak_from_this(), completion = std::move(completion)](std::optional<nlohmann::json> result) {
        auto finish = [&completion](bool changed) {
          if (completion) completion(changed);
        };
        // The item may be gone by the time the script answers. A missing or non-string result
        // counts as no change.
        auto self = weak.lock();
        if (!self || !result || !result->is_string()) return finish(false);
        auto answer = decodeMenuUpdate(result->get_ref<const std::string&>());
        if (!answer) {
          logError("User Interface/Menu/CoreMenuItem", "update(_:)", "Error updating menu item: " + logText(answer.error()));
          return finish(false);
        }
        finish(self->apply(*answer));
      });
}

bool CoreMenuItem::apply(const MenuUpdateDescriptor& answer) {
  bool changed = false;
  platform::MenuItem& item = *menuItem_;
  if (answer.enabled) {
    // Enabled is modelled by the action: the core action means enabled, and none means disabled.
    bool enabled = item.action() == platform::MenuAction::coreMenuAction;
    if (*answer.enabled != enabled) {
      item.setAction(*answer.enabled ? platform::MenuAction::coreMenuAction : platform::MenuAction::none);
      changed = true;
    }
  }
  if (answer.title && *answer.title != item.title()) {
    item.setTitle(*answer.title);
    // The submenu's title follows the item's, so the two stay equal.
    if (item.submenu()) item.submenu()->setTitle(*answer.title);
    changed = true;
  }
  return changed;
}

}  // namespace atelier
