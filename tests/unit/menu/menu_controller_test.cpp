/*
 * Checks how MenuController turns a JSON menu description in a temporary resources folder into the
 * platform menu bar, using a scripted page and a fake application. Each test writes menu.json, and
 * optionally sync/hiddenMenu.json, before it builds a controller; the hidden list is already read
 * when the controller is constructed. The bar is built either on the web-view initialization
 * notification or by an explicit createMenu call. While it is built, core entries ask the page for
 * their properties through evaluateScript, and later page answers change their titles and enabled
 * state. Broken menu files must end the process with a logged reason.
 */
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/resources.h"
#include "menu/container_menu_item.h"
#include "menu/core_menu_item.h"
#include "menu/menu_controller.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using platform::MenuAction;
using ::testing::ElementsAre;

// A page whose menu answers are set per statement; unanswered statements get nothing.
class ScriptedPage : public JSScriptHandler {
 public:
  // Records each statement in call order, then answers at once with the stored answer or nullopt;
  // because the completion runs before this returns, tests can check results on the line right
  // after update.
  void evaluateScript(const std::string& script, Completion completion) override {
    statements.push_back(script);
    auto answer = answers.find(script);
    if (completion) completion(answer == answers.end() ? std::nullopt : answer->second);
  }
  // Compared with ElementsAre, so both the order and the count of evaluated statements matter.
  std::vector<std::string> statements;
  // Keyed by the exact statement text; an entry holding nullopt answers the same as a missing key.
  std::map<std::string, std::optional<nlohmann::json>> answers;
};

// Builds the exact statement a core entry evaluates, e.g. "save" gives
// ovl.osx.menu.itemProperties("save"); the id is inserted without escaping.
std::string properties(const std::string& id) { return "ovl.osx.menu.itemProperties(\"" + id + "\")"; }

class MenuTest : public ::testing::Test {
 protected:
  // Each test gets its own folder holding copies of the shared Info.json and Localizable.json,
  // beside the menu files it writes itself.
  MenuTest() : resources(freshDirectory("menu-resources")) {
    fs::copy(ATELIER_TEST_RESOURCES_DIR "/Info.json", resources / "Info.json");
    fs::copy(ATELIER_TEST_RESOURCES_DIR "/Localizable.json", resources / "Localizable.json");
    // The ofstream in write creates no folders, so sync must exist before a test writes
    // sync/hiddenMenu.json.
    fs::create_directories(resources / "sync");
    Resources::setDirectory(resources);
  }
  // Points Resources back at the shared folder so later tests don't read this test's temporary
  // copy.
  ~MenuTest() override { Resources::setDirectory(ATELIER_TEST_RESOURCES_DIR); }

  // Truncates and replaces the file on every call; a failed open is ignored silently.
  void write(const fs::path& relative, const std::string& text) { std::ofstream(resources / relative) << text; }
  // Each call makes a new controller over the same page and application, so one test can load
  // several freshly written files.
  std::unique_ptr<MenuController> controller() {
    return std::make_unique<MenuController>(page, application);
  }
  // items().at throws on a bad index, so a menu that is too short fails the test rather than
  // reading past the end.
  static const platform::MenuItem& at(const platform::Menu& menu, size_t index) { return *menu.items().at(index); }

  fs::path resources;
  // Shared so that a test can reset it and see how the controller behaves once the page is gone.
  std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
};

TEST_F(MenuTest, BuildsTheDescribedMenuOnceThePageHasInitialized) {
  write("menu.json", R"([
    {"type": "container", "identifier": "application", "submenu": [
      {"type": "container", "identifier": "application.about"},
      {"type": "separator", "identifier": "line", "submenu": [{"type": "core", "identifier": "lost"}]},
      {"type": "container", "identifier": "application.quit", "keyEquivalent": "q", "keyModifier": ["TzrCommandKeyMask"]}
    ]},
    {"type": "core", "identifier": "file", "submenu": [
      {"type": "core", "identifier": "save", "keyEquivalent": "s", "keyModifier": ["TzrCommandKeyMask", "TzrShiftKeyMask"]},
      {"type": "core", "identifier": "secret"},
      {"type": "core", "identifier": "shown", "keyModifier": ["TzrControlKeyMask"]},
      {"type": "core"},
      {"type": "container", "identifier": "no.such.entry", "keyEquivalent": "k",
       "keyModifier": ["TzrAlternateKeyMask", "TzrControlKeyMask"]}
    ]},
    {"type": "container", "identifier": "edit", "submenu": []}
  ])");
  // secret is true and is hidden; shown is false and stays in File.
  write("sync/hiddenMenu.json", R"({"secret": true, "shown": false})");
  auto menus = controller();
  EXPECT_FALSE(menus->menuCreated());
  EXPECT_TRUE(application->mainMenus.empty()) << "nothing before the page is ready";

  // Posted twice on purpose: the bar must still be handed to the application only once.
  NotificationCenter::defaultCenter().post(notifications::kWebViewDidCompleteInitialization);
  NotificationCenter::defaultCenter().post(notifications::kWebViewDidCompleteInitialization);
  ASSERT_EQ(application->mainMenus.size(), 1u) << "built once";
  EXPECT_TRUE(menus->menuCreated());
  const platform::Menu& bar = *application->mainMenus[0];
  ASSERT_EQ(bar.items().size(), 3u);

  const auto& app = at(bar, 0);
  EXPECT_EQ(app.title(), "Atelier");
  EXPECT_EQ(app.action(), MenuAction::none);
  ASSERT_TRUE(app.submenu());
  EXPECT_EQ(app.submenu()->title(), "Atelier");
  // Being the submenu's delegate is how menuNeedsUpdate later reaches the controller.
  EXPECT_EQ(app.submenu()->delegate, menus.get());
  ASSERT_EQ(app.submenu()->items().size(), 3u);
  EXPECT_EQ(at(*app.submenu(), 0).title(), "About Atelier");
  EXPECT_EQ(at(*app.submenu(), 0).action(), MenuAction::orderFrontStandardAboutPanel);
  EXPECT_TRUE(at(*app.submenu(), 1).isSeparator());
  // The separator's nested "lost" entry is dropped as well: it never appears in the page
  // statements checked at the end.
  EXPECT_FALSE(at(*app.submenu(), 1).submenu()) << "a separator takes nothing else from its entry";
  EXPECT_EQ(at(*app.submenu(), 2).title(), "Quit Atelier");
  EXPECT_EQ(at(*app.submenu(), 2).keyEquivalent(), "q");
  EXPECT_EQ(at(*app.submenu(), 2).keyEquivalentModifierMask(), 0x100000u);

  const auto& file = *at(bar, 1).submenu();
  // Five entries minus the hidden secret leave four: save, shown, the core entry without
  // identifier, and no.such.entry.
  ASSERT_EQ(file.items().size(), 4u) << "the hidden entry is left out";
  EXPECT_EQ(at(file, 0).title(), "save");
  EXPECT_EQ(at(file, 0).action(), MenuAction::coreMenuAction);
  // Listed modifiers combine by OR: two names give 0x100000 | 0x20000.
  EXPECT_EQ(at(file, 0).keyEquivalentModifierMask(), 0x100000u | 0x20000u);
  EXPECT_EQ(at(file, 1).title(), "shown");
  EXPECT_EQ(at(file, 1).keyEquivalent(), "") << "modifiers alone make no shortcut";
  // The mask is cleared too, so a modifier without a key leaves no trace on the item.
  EXPECT_EQ(at(file, 1).keyEquivalentModifierMask(), 0u);
  EXPECT_EQ(at(file, 2).title(), "") << "a core entry without identifier";
  // A container identifier with no known entry gets an empty title and no action, yet it still
  // takes its key and both modifiers.
  EXPECT_EQ(at(file, 3).title(), "");
  EXPECT_EQ(at(file, 3).action(), MenuAction::none);
  EXPECT_EQ(at(file, 3).keyEquivalentModifierMask(), 0x80000u | 0x40000u);

  const auto& edit = at(bar, 2);
  EXPECT_EQ(edit.title(), "Edit");
  ASSERT_TRUE(edit.submenu()) << "an empty list still makes a submenu";
  EXPECT_TRUE(edit.submenu()->items().empty());

  // Every core entry with an identifier asked the page as it was built.
  EXPECT_THAT(page->statements, ElementsAre(properties("file"), properties("save"), properties("shown")));
}

// Replays page answers through one core entry; each case starts from the state the previous case
// left, so reordering the table changes what is expected.
TEST_F(MenuTest, ThePageAnswersSetTitlesAndEnabledState) {
  write("menu.json", R"([{"type": "core", "identifier": "edit", "submenu": [
    {"type": "core", "identifier": "undo"}, {"type": "container", "identifier": "edit.copy"}]}])");
  auto menus = controller();
  menus->createMenu();
  auto& edit = *application->mainMenus.at(0)->items().at(0);
  auto& undo = *edit.submenu()->items().at(0);
  // The platform item carries its CoreMenuItem as representedObject, which is how the test reaches
  // update.
  auto entry = std::dynamic_pointer_cast<CoreMenuItem>(undo.representedObject);
  ASSERT_TRUE(entry);

  struct Case {
    const char* note;
    std::optional<nlohmann::json> answer;
    // The value update passes to its callback: true only when the title or the enabled state
    // actually moved.
    bool changed;
    MenuAction action;
    const char* title;
    // Only malformed answers are expected to log, so false is the default.
    bool logged = false;
  };
  // Answers are JSON strings whose text is parsed again; "not a string" passes a real object,
  // which is ignored without a log, while unparsable text, a wrong member type, a non-object and
  // 48000-deep nesting each log and change nothing.
  const Case cases[] = {
      {"disabled: the action goes", nlohmann::json(R"({"enabled": false})"), true, MenuAction::none, "undo"},
      {"same state again: no change", nlohmann::json(R"({"enabled": false})"), false, MenuAction::none, "undo"},
      {"a title alone keeps the state", nlohmann::json(R"({"title": "Undo Rotate"})"), true, MenuAction::none,
       "Undo Rotate"},
      {"enabled again", nlohmann::json(R"({"enabled": true, "title": "Undo Rotate"})"), true,
       MenuAction::coreMenuAction, "Undo Rotate"},
      {"not a string", nlohmann::json({{"enabled", false}}), false, MenuAction::coreMenuAction, "Undo Rotate"},
      {"no answer", std::nullopt, false, MenuAction::coreMenuAction, "Undo Rotate"},
      {"not JSON", nlohmann::json("{enabled"), false, MenuAction::coreMenuAction, "Undo Rotate", true},
      {"wrong member type", nlohmann::json(R"({"enabled": "no"})"), false, MenuAction::coreMenuAction, "Undo Rotate",
       true},
      {"not an object", nlohmann::json(R"("Undo")"), false, MenuAction::coreMenuAction, "Undo Rotate", true},
      {"nested too deep", nlohmann::json(R"({"title": )" + std::string(48000, '[') + std::string(48000, ']') + "}"),
       false, MenuAction::coreMenuAction, "Undo Rotate", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.note);
    // Only undo's answer changes; the statement for edit stays unanswered during the loop.
    page->answers[properties("undo")] = test.answer;
    LogCapture log;
    std::optional<bool> changed;
    // The completion runs synchronously, so changed is already set when the expectations below
    // read it.
    entry->update([&](bool didChange) { changed = didChange; });
    EXPECT_EQ(changed, test.changed);
    EXPECT_EQ(undo.action(), test.action);
    EXPECT_EQ(undo.title(), test.title);
    // Only the last log line counts, and only when it carries the update-error prefix.
    bool logged = !log.texts().empty() && log.texts().back().starts_with("Error updating menu item: ");
    EXPECT_EQ(logged, test.logged);
  }

  // A title reaches the entry's submenu too.
  auto editEntry = std::dynamic_pointer_cast<CoreMenuItem>(edit.representedObject);
  page->answers[properties("edit")] = nlohmann::json(R"({"title": "Bearbeiten"})");
  // A null completion is accepted; the new title still reaches the item and its submenu.
  editEntry->update(nullptr);
  EXPECT_EQ(edit.title(), "Bearbeiten");
  EXPECT_EQ(edit.submenu()->title(), "Bearbeiten");
}

TEST_F(MenuTest, ChoosingAndOpeningTalkToThePageWhileItExists) {
  write("menu.json", R"([{"type": "container", "identifier": "edit", "submenu": [
    {"type": "core", "identifier": "undo"}, {"type": "container", "identifier": "edit.copy"}, {"type": "separator"}]}])");
  FakeWindow window;
  auto menus = controller();
  // Placing the controller after the window in the responder chain lets window.target find it for
  // core actions.
  window.setNextResponder(menus.get());
  menus->createMenu();
  auto submenu = application->mainMenus.at(0)->items().at(0)->submenu();
  auto& undo = *submenu->items().at(0);
  // Cleared so that only the statements from choosing and opening are compared below.
  page->statements.clear();

  // A core entry's action travels past the window to the controller.
  auto* target = window.target(undo.action());
  ASSERT_EQ(target, menus.get());
  // Performing undo's action evaluates ovl.osx.menu.action("undo"), the first statement expected
  // below.
  target->perform(undo.action(), undo);
  EXPECT_EQ(window.target(MenuAction::terminate), &window);
  EXPECT_EQ(window.target(MenuAction::hide), nullptr) << "nobody hides applications: the entry stays disabled";

  // Counts revalidations: undo's refresh and the edit.copy container give one each, so 2, and the
  // separator gives none.
  int revalidations = 0;
  submenu->onUpdate = [&] { ++revalidations; };
  menus->menuNeedsUpdate(*submenu);
  EXPECT_THAT(page->statements, ElementsAre("ovl.osx.menu.action(\"undo\")", properties("undo")));
  EXPECT_EQ(revalidations, 2) << "the menu revalidates after each entry's refresh";

  // With the page dropped, only the container still revalidates, so the count moves from 2 to 3;
  // coreMenuAction then runs with no page to reach.
  page.reset();
  menus->menuNeedsUpdate(*submenu);
  menus->coreMenuAction(undo);
  EXPECT_EQ(revalidations, 3) << "a gone page drops core refreshes; containers still answer";
}

TEST_F(MenuTest, BrokenFiles) {
  write("menu.json", R"([{"type": "core", "identifier": "x"}])");
  {
    // "yes" is not a boolean, so loading the hidden list logs and hides nothing.
    write("sync/hiddenMenu.json", R"({"x": "yes"})");
    LogCapture log;
    auto menus = controller();
    EXPECT_TRUE(menus->hiddenDict().empty());
    ASSERT_FALSE(log.texts().empty());
    EXPECT_THAT(log.texts().back(), ::testing::StartsWith("Error loading hidden menu items: "));
  }
  fs::remove(resources / "sync/hiddenMenu.json");
  EXPECT_TRUE(controller()->hiddenDict().empty()) << "no file: nothing hidden, nothing logged";

  // Runs each death check in a re-executed copy of the test binary instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string deep;
  // Each level opens with [{ and the matching }] closes it, so 50000 core entries nest inside each
  // other's submenu around an innermost empty list; loading must refuse this past 64 levels.
  for (int level = 0; level < 50000; ++level) deep += R"([{"type": "core", "submenu": )";
  deep += "[]";
  for (int level = 0; level < 50000; ++level) deep += "}]";
  // An empty reason only requires the prefix: a top-level object and the cut-off "[{" must also be
  // fatal.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {R"([{"type": "submenu"}])", "unknown menu item type"},
      {R"([{"type": "core", "keyModifier": ["TzrHyperKeyMask"]}])", "unknown modifier key"},
      {R"({"type": "core"})", ""},
      {"[{", ""},
      {deep, "nested deeper than 64 levels"},
  };
  for (const auto& [text, reason] : broken) {
    write("menu.json", text);
    // The death regex needs the logged prefix followed by the reason; the first 60 characters of
    // the text label a failing case.
    EXPECT_DEATH(controller()->createMenu(), "Error loading menu: .*" + reason) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace atelier::test
