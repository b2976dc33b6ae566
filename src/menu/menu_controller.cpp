/*
 * Builds the application's main menu from "menu.json" once the web view reports it has finished
 * initializing, leaving out entries that "hiddenMenu.json" marks as hidden. Core entries ask the
 * page for their title and enabled state, both when they are built and again each time their
 * submenu is about to open. Submenus get this controller as their non-owning delegate and are
 * tracked only weakly in submenus_, so the destructor can detach them. Choosing a core entry sends
 * its identifier to the page's script.
 */
#include "menu/menu_controller.h"

#include "core/bounded_json.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/notification_names.h"
#include "core/resources.h"
#include "menu/container_menu_item.h"
#include "menu/core_menu_item.h"
#include "menu/menu_item_protocol.h"

namespace atelier {
namespace {

// A missing file gives an empty map. A read or parse failure is logged and also gives an empty
// map, so every entry stays visible instead of startup failing.
std::map<std::string, bool> loadHiddenEntries() {
  auto file = Resources::urlForResource("hiddenMenu", "json", "sync");
  if (!file) return {};
  try {
    auto text = readFileContents(*file);
    if (!text) throw std::runtime_error("cannot read " + file->string());
    auto parsed = parseBoundedJSON(*text);
    if (!parsed) throw std::runtime_error(parsed.error());
    return parsed->get<std::map<std::string, bool>>();
  } catch (const std::exception& error) {
    logError("User Interface/Menu/MenuController", "init(evaluator:)",
             std::string("Error loading hidden menu items: ") + error.what());
    return {};
  }
}

}  // namespace

MenuController::MenuController(std::weak_ptr<JSScriptHandler> evaluator,
                               std::shared_ptr<platform::Application> application)
    : webscriptEvaluator_(std::move(evaluator)), hiddenDict_(loadHiddenEntries()), application_(std::move(application)) {
  // The observer captures this, so the destructor must remove it before the controller goes away.
  initializationObserver_ = NotificationCenter::defaultCenter().addObserver(
      notifications::kWebViewDidCompleteInitialization, [this](const Notification&) { createMenu(); });
}

// The application can keep submenus alive after the controller is gone, so their raw delegate
// pointers are cleared here.
MenuController::~MenuController() {
  NotificationCenter::defaultCenter().removeObserver(initializationObserver_);
  for (auto& weak : submenus_) {
    if (auto menu = weak.lock()) menu->delegate = nullptr;
  }
}

// Loaded on first use and then cached. Any failure goes to fatalError, because no menu can be
// built without the description.
const std::vector<MenuItem>& MenuController::menuDescription() {
  if (!menuDescription_) {
    try {
      auto file = Resources::urlForResource("menu", "json");
      if (!file) throw std::runtime_error("menu.json is missing from the resources");
      auto text = readFileContents(*file);
      if (!text) throw std::runtime_error("cannot read " + file->string());
      auto description = decodeMenuDescription(*text);
      if (!description) throw std::runtime_error(description.error());
      menuDescription_ = std::move(*description);
    } catch (const std::exception& error) {
      fatalError(std::string("Error loading menu: ") + error.what());
    }
  }
  return *menuDescription_;
}

void MenuController::createMenu() {
  // Guards against a repeated initialization notification replacing the menu that was already set.
  if (menuCreated_) return;
  auto menu = std::make_shared<platform::Menu>();
  fill(*menu, menuDescription());
  if (application_) application_->setMainMenu(menu);
  menuCreated_ = true;
}

// Recurses once per submenu level; decoding with kMaxMenuJSONDepth bounds how deep this goes.
void MenuController::fill(platform::Menu& menu, const std::vector<MenuItem>& entries) {
  for (const auto& entry : entries) {
    if (entry.identifier) {
      auto hidden = hiddenDict_.find(*entry.identifier);
      // Only a true value hides an entry, and its whole submenu goes with it. With {"x": false},
      // the entry "x" stays.
      if (hidden != hiddenDict_.end() && hidden->second) continue;
    }
    std::shared_ptr<platform::MenuItem> item;
    switch (entry.type) {
      // Separators skip the submenu handling that follows.
      case MenuItemType::separator: menu.addItem(platform::MenuItem::separator()); continue;
      case MenuItemType::core:
        item = CoreMenuItem::makeItem(entry, webscriptEvaluator_);
        // Without a completion, this only fetches the initial title and state from the page.
        std::static_pointer_cast<CoreMenuItem>(item->representedObject)->update(nullptr);
        break;
      case MenuItemType::container: item = ContainerMenuItem::makeItem(entry); break;
    }
    menu.addItem(item);
    if (entry.submenu) {
      auto submenu = std::make_shared<platform::Menu>(item->title());
      submenu->delegate = this;
      // Held weakly so the controller never keeps a menu alive.
      submenus_.push_back(submenu);
      item->setSubmenu(submenu);
      fill(*submenu, *entry.submenu);
    }
  }
}

// A sender that is not a core entry, or a page evaluator that has gone, makes this do nothing; the
// script's result is not requested.
void MenuController::coreMenuAction(platform::MenuItem& sender) {
  auto entry = std::dynamic_pointer_cast<CoreMenuItem>(sender.representedObject);
  if (!entry) return;
  if (auto evaluator = webscriptEvaluator_.lock()) {
    evaluator->evaluateScript("ovl.osx.menu.action(\"" + entry->descriptor().identifier.value_or("") + "\")", nullptr);
  }
}

// If the menu is not among the tracked submenus, weakMenu stays empty and the completions
// revalidate nothing. Each entry's completion revalidates the menu on its own, and only while the
// menu still exists.
void MenuController::menuNeedsUpdate(platform::Menu& menu) {
  std::weak_ptr<platform::Menu> weakMenu;
  for (auto& candidate : submenus_) {
    if (candidate.lock().get() == &menu) weakMenu = candidate;
  }
  for (const auto& item : menu.items()) {
    if (auto entry = std::dynamic_pointer_cast<MenuItemProtocol>(item->representedObject)) {
      entry->update([weakMenu](bool) {
        if (auto shown = weakMenu.lock()) shown->update();
      });
    }
  }
}

// Only the core action is answered here.
bool MenuController::respondsTo(platform::MenuAction action) const {
  return action == platform::MenuAction::coreMenuAction;
}

void MenuController::perform(platform::MenuAction action, platform::MenuItem& sender) {
  if (action == platform::MenuAction::coreMenuAction) coreMenuAction(sender);
}

}  // namespace atelier
