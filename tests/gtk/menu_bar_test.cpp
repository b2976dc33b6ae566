// The GTK menu bar and modal window on a real display (Xvfb).
#include "gtk/gtk_menu_bar.h"
#include "gtk/gtk_modal_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

namespace atelier::test {
namespace {

using platform::MenuAction;

// Responds only to the single action it was built with, and records each performed action together
// with its sender.
class RecordingResponder : public platform::MenuResponder {
 public:
  explicit RecordingResponder(MenuAction handled) : handled_(handled) {}
  bool respondsTo(MenuAction action) const override { return action == handled_; }
  void perform(MenuAction action, platform::MenuItem& sender) override { performed.emplace_back(action, &sender); }
  std::vector<std::pair<MenuAction, platform::MenuItem*>> performed;

 private:
  MenuAction handled_;
};

class CountingDelegate : public platform::MenuDelegate {
 public:
  void menuNeedsUpdate(platform::Menu& menu) override { updated.push_back(&menu); }
  std::vector<platform::Menu*> updated;
};

// Builds one menu item; a key equivalent is set only when a key is given.
std::shared_ptr<platform::MenuItem> entry(const std::string& title, MenuAction action, std::string key = {},
                                          uint64_t mask = 0) {
  auto item = std::make_shared<platform::MenuItem>();
  item->setTitle(title);
  item->setAction(action);
  if (!key.empty()) item->setKeyEquivalent(std::move(key), mask);
  return item;
}

// Copies the direct children of a container into a vector and frees the list; the widgets gain no
// reference.
std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> widgets;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* node = list; node; node = node->next) widgets.push_back(GTK_WIDGET(node->data));
  g_list_free(list);
  return widgets;
}

TEST(GtkMenuBarTest, EntriesFollowTheMenuAndActionsTravelTheResponderChain) {
  // The window handles copy and the controller handles the core action; the chain runs from window
  // to controller.
  RecordingResponder window(MenuAction::copy), controller(MenuAction::coreMenuAction);
  window.setNextResponder(&controller);
  CountingDelegate delegate;

  auto edit = std::make_shared<platform::Menu>("Edit");
  edit->delegate = &delegate;
  auto undo = entry("Undo", MenuAction::coreMenuAction, "Z", platform::modifier::command);
  auto copy = entry("Copy", MenuAction::copy, "c", platform::modifier::command | platform::modifier::option);
  auto hide = entry("Hide", MenuAction::hide);
  auto zoom = entry("Zoom In", MenuAction::coreMenuAction, "+", platform::modifier::command);
  // Eight items go in. With Hide and Show All left out and the trailing separator dropped, five
  // widgets are expected: Undo, separator, Copy, separator, Zoom In.
  for (auto& item : {undo, platform::MenuItem::separator(), copy, hide, platform::MenuItem::separator(), zoom,
                     platform::MenuItem::separator(), entry("Show All", MenuAction::unhideAllApplications)}) {
    edit->addItem(item);
  }
  auto top = entry("Edit", MenuAction::none);
  top->setSubmenu(edit);
  auto bar = std::make_shared<platform::Menu>();
  bar->addItem(top);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  {
    gtk::GtkMenuBar rendered(bar, &window, accelerators);
    auto tops = children(rendered.widget());
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops[0])), "Edit");
    // The top entry's action is none, yet it must stay sensitive because it carries a submenu.
    EXPECT_TRUE(gtk_widget_get_sensitive(tops[0])) << "a submenu opens even without an action";
    GtkWidget* shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[0]));
    auto items = children(shell);
    // Hiding applications is left out on Linux, and the separator it would leave at the end with it.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[3]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[4])), "Zoom In");
    EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
    EXPECT_TRUE(gtk_widget_get_sensitive(items[2]));

    // Shortcuts: command becomes Ctrl; an upper-case key implies Shift.
    EXPECT_TRUE(gtk_accel_group_query(accelerators, GDK_KEY_z,
                                      static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), nullptr));
    // Lower-case "c" with command and option is expected as Ctrl+Alt (Mod1), with no Shift.
    EXPECT_TRUE(gtk_accel_group_query(accelerators, GDK_KEY_c,
                                      static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK), nullptr));
    // Zooming in answers Ctrl++ and the unshifted Ctrl+=.
    for (guint key : {GDK_KEY_plus, GDK_KEY_equal}) {
      // Both keyvals must be registered with Ctrl alone.
      EXPECT_TRUE(gtk_accel_group_query(accelerators, key, GDK_CONTROL_MASK, nullptr)) << gdk_keyval_name(key);
    }

    // The page's answers reach the widgets.
    undo->setTitle("Undo Rotate");
    // Model changes are expected on the existing widgets without a rebuild: a new title shows, and
    // the none action makes the entry insensitive.
    undo->setAction(MenuAction::none);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Undo Rotate");
    EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
    undo->setAction(MenuAction::coreMenuAction);
    EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));

    // The window does not respond to the core action, so Undo passes on to the controller. Copy
    // stops at the window.
    gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
    gtk_menu_item_activate(GTK_MENU_ITEM(items[2]));
    ASSERT_EQ(controller.performed.size(), 1u);
    EXPECT_EQ(controller.performed[0].second, undo.get()) << "core entries reach the controller past the window";
    ASSERT_EQ(window.performed.size(), 1u);
    EXPECT_EQ(window.performed[0].first, MenuAction::copy);

    // Showing the submenu must ask the delegate exactly once, for the Edit menu.
    gtk_widget_show(shell);
    EXPECT_EQ(delegate.updated, std::vector<platform::Menu*>{edit.get()}) << "asked just before it shows";
    gtk_widget_hide(shell);
  }
  // After the rendered bar is destroyed, the model item's change hook must be cleared.
  EXPECT_FALSE(undo->onChange) << "no dangling link to destroyed widgets";
  g_object_unref(accelerators);
}

class ClosingDelegate : public platform::ModalWindowDelegate {
 public:
  void windowWillClose() override { ++closes; }
  void otherWindowCameToFront(bool) override {}
  int closes = 0;
};

// Two closes and a show after closing must still notify the delegate once, including when the
// window is destroyed at the end of the scope.
TEST(GtkModalWindowTest, TheDelegateHearsTheCloseOnce) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ClosingDelegate delegate;
  {
    gtk::GtkModalWindow window(GTK_WINDOW(parent));
    window.setDelegate(&delegate);
    window.setContentSize(300, 200);
    window.show();
    window.close();
    window.close();
    window.show();
  }
  EXPECT_EQ(delegate.closes, 1);
  gtk_widget_destroy(parent);
}

}  // namespace
}  // namespace atelier::test
