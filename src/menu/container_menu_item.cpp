/*
 * Maps standard menu identifiers to a platform action and a title through a fixed table, and
 * builds platform menu items from that mapping. A title comes straight from resources, or has the
 * bundle name put in place of its first "%@", or is the bundle name itself. Container items never
 * report a change on update.
 */
#include "menu/container_menu_item.h"

#include "core/app_info.h"
#include "core/resources.h"

#include <map>

namespace atelier {
namespace {

// The localized text with the bundle name in place of its "%@".
std::string withBundleName(const char* key) {
  // Only the first "%@" is replaced, and text without one comes back unchanged. For example,
  // "About %@" with bundle name X becomes "About X".
  auto text = Resources::localizedString(key);
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, AppInfo::bundleName());
  return text;
}

}  // namespace

ContainerMenuItem::Standard ContainerMenuItem::standardEntry(const std::string& identifier) {
  using platform::MenuAction;
  struct Row {
    MenuAction action;
    const char* key;  // null: the bundle name itself
    bool formatted;
  };
  // Built once, on the first call. A null key makes the bundle name the title, and formatted rows
  // go through withBundleName.
  static const std::map<std::string, Row, std::less<>> kTable{
      {"application", {MenuAction::none, nullptr, false}},
      {"application.about", {MenuAction::orderFrontStandardAboutPanel, "platform.menu.application.about", true}},
      {"application.hide", {MenuAction::hide, "platform.menu.application.hide", true}},
      {"application.hideOthers", {MenuAction::hideOtherApplications, "platform.menu.application.hideOthers", false}},
      {"application.showAll", {MenuAction::unhideAllApplications, "platform.menu.application.showAll", false}},
      {"application.quit", {MenuAction::terminate, "platform.menu.application.quit", true}},
      {"edit", {MenuAction::none, "platform.menu.edit.title", false}},
      {"edit.cut", {MenuAction::cut, "platform.menu.edit.cut", false}},
      {"edit.copy", {MenuAction::copy, "platform.menu.edit.copy", false}},
      {"edit.paste", {MenuAction::paste, "platform.menu.edit.paste", false}},
      {"edit.selectAll", {MenuAction::selectAll, "platform.menu.edit.selectAll", false}},
      {"window", {MenuAction::none, "platform.menu.window.title", false}},
      {"window.minimize", {MenuAction::miniaturizeAll, "platform.menu.window.minimize", false}},
      {"help.showLogs", {MenuAction::showLogs, "platform.menu.help.showLogs", false}},
  };
  auto found = kTable.find(identifier);
  // An unknown identifier gives a default Standard: no action and an empty title.
  if (found == kTable.end()) return {};
  const Row& row = found->second;
  if (!row.key) return {row.action, AppInfo::bundleName()};
  return {row.action, row.formatted ? withBundleName(row.key) : Resources::localizedString(row.key)};
}

std::shared_ptr<platform::MenuItem> ContainerMenuItem::makeItem(MenuItem descriptor) {
  auto entry = std::shared_ptr<ContainerMenuItem>(new ContainerMenuItem(std::move(descriptor)));
  // An item without an identifier is looked up as "", which is not in the table, so it gets no
  // action and an empty title.
  auto standard = standardEntry(entry->descriptor_.identifier.value_or(""));
  return attach(entry, standard.title, standard.action);
}

void ContainerMenuItem::update(Completion completion) {
  // Always reports no change, because a container item's action and title are fixed when it is
  // made.
  if (completion) completion(false);
}

}  // namespace atelier
