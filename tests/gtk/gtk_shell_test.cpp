// Panels, quitting and the heads-up message on a real display.
#include "core/main_queue.h"
#include "gtk/application_icon.h"
#include "gtk/gtk_application_services.h"
#include "gtk/gtk_main_window.h"
#include "gtk/gtk_panels.h"
#include "gtk/gtk_shell_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace atelier::test {
namespace {

// The filter gets bare extensions. The rows expect case to be ignored and the extension to be the
// final suffix after a dot, so "xjpg" and "x.jpg.txt" are not shown.
TEST(GtkPanelsTest, TheFileFilterMatchesExtensionsInAnyCase) {
  GtkFileFilter* filter = gtk::makeFileFilter({"png", "jpg", "jpeg", "heic"});
  // Sinks the floating reference, so the unref at the end frees the filter.
  g_object_ref_sink(filter);
  const struct {
    const char* name;
    bool shown;
  } rows[] = {{"x.jpg", true},  {"x.Jpg", true},  {"X.JPEG", true}, {"scan.HeIc", true}, {"a.png", true},
              {"x.gif", false}, {"xjpg", false}, {"x.jpg.txt", false}};
  for (const auto& row : rows) {
    GtkFileFilterInfo info{};
    // Declares both display name and filename present, so the filter may match on either.
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
    info.display_name = row.name;
    info.filename = row.name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info), row.shown) << row.name;
  }
  g_object_unref(filter);
}

// Mixes an exact media type, a wildcard type and a bare extension. x.heic, typed image/heif, is
// expected to match only through its extension. x.jpg is refused because neither its type nor its
// extension is listed.
TEST(GtkPanelsTest, TheFileFilterMatchesMediaTypesToo) {
  GtkFileFilter* filter = gtk::makeFileFilter({"image/png", "video/*", "heic"});
  g_object_ref_sink(filter);
  const struct {
    const char* name;
    const char* type;
    bool shown;
  } rows[] = {{"a.png", "image/png", true},   {"clip.mp4", "video/mp4", true}, {"x.heic", "image/heif", true},
              {"x.jpg", "image/jpeg", false}, {"notes.txt", "text/plain", false}};
  for (const auto& row : rows) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME |
                                                    GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = row.name;
    info.filename = row.name;
    info.mime_type = row.type;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info), row.shown) << row.name;
  }
  g_object_unref(filter);
}

// Depth-first search for the first GtkEntry under a widget. The loop stops as soon as one is
// found, and the child list is freed on every path.
GtkWidget* findEntry(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* node = children; node && !found; node = node->next) found = findEntry(GTK_WIDGET(node->data));
  g_list_free(children);
  return found;
}

// Types into the open dialog's text field, then uses its button.
void answerTextInput(const char* text, int button, std::string& prefilled) {
  // Posted 0.1 s ahead so that it runs inside the nested loop of the dialog the caller is about to
  // open. It answers every visible dialog, first storing the entry's previous text in prefilled.
  // prefilled is captured by reference and must outlive the call.
  MainQueue::postAfter(0.1, [text, button, &prefilled] {
    GList* list = gtk_window_list_toplevels();
    for (GList* node = list; node; node = node->next) {
      if (!GTK_IS_DIALOG(node->data) || !gtk_widget_get_visible(GTK_WIDGET(node->data))) continue;
      if (GtkWidget* entry = findEntry(GTK_WIDGET(node->data))) {
        prefilled = gtk_entry_get_text(GTK_ENTRY(entry));
        gtk_entry_set_text(GTK_ENTRY(entry), text);
      }
      gtk_dialog_response(GTK_DIALOG(node->data), button);
    }
    g_list_free(list);
  });
}

// Button 0 returns the typed text; button 1 gives nullopt even though "Winter" was typed. The
// first run also checks that the default text filled the field.
TEST(GtkPanelsTest, ThePromptPanelAnswersTheTextOrNothing) {
  gtk::GtkPanels panels(nullptr);
  std::string prefilled;
  answerTextInput("Summer", 0, prefilled);
  EXPECT_EQ(panels.runTextInput({"Warning", "Name of the book?", {"OK", "Cancel"}}, "Untitled"), "Summer");
  EXPECT_EQ(prefilled, "Untitled");
  answerTextInput("Winter", 1, prefilled);
  EXPECT_EQ(panels.runTextInput({"Warning", "Name of the book?", {"OK", "Cancel"}}, ""), std::nullopt);
}

// The user answers "Quit anyway" while the page's own question runs its
// nested loop inside the main loop.
TEST(GtkApplicationServicesDeathTest, QuitFromInsideAPageDialogEndsTheProcess) {
  // The block runs in a child process. The test passes only if application.terminate ends that
  // process with code 0 while runAlert's nested loop is still running.
  EXPECT_EXIT(
      {
        auto window = std::make_shared<gtk::GtkMainWindow>();
        gtk::GtkApplicationServices application(window, nullptr);
        gtk::GtkPanels panels(window->window());
        MainQueue::post([&] {
          panels.runAlert({"Warning", "Quit Atelier?", {"OK", "Cancel"}});
          // Reached only if the process survived until the 5-second answer. gtk_main then returns
          // and the block finishes without exiting, which fails the death test.
          gtk_main_quit();
        });
        MainQueue::postAfter(0.2, [&] { application.terminate(); });
        // Were the process still here, the page's question is answered a while later.
        MainQueue::postAfter(5, [] {
          GList* list = gtk_window_list_toplevels();
          for (GList* node = list; node; node = node->next) {
            if (GTK_IS_DIALOG(node->data)) gtk_dialog_response(GTK_DIALOG(node->data), 1);
          }
          g_list_free(list);
        });
        gtk_main();
      },
      ::testing::ExitedWithCode(0), "");
}

// Searches only the direct children by widget name, so the heads-up box is expected to be added
// straight to the overlay.
GtkWidget* findNamed(GtkWidget* container, const char* name) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  GtkWidget* found = nullptr;
  for (GList* node = children; node && !found; node = node->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(node->data)), name) == 0) found = GTK_WIDGET(node->data);
  }
  g_list_free(children);
  return found;
}

TEST(GtkHeadsUpTest, TheBoxLeavesRoomAroundTheTextAndStaysForAHugeDuration) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("the editor"));
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_widget_show_all(window);
  {
    gtk::GtkShellServices shell(GTK_WINDOW(window), GTK_OVERLAY(overlay));
    // A duration beyond any timer (the page may send 1e300).
    shell.showHeadsUp("Saved", 1e300);
    GtkWidget* box = findNamed(overlay, "atelier-heads-up");
    ASSERT_NE(box, nullptr);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(box));
    // A predicate that is never true runs the loop for the full half second, giving layout and any
    // timers time to act.
    MainQueue::runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(gtk_widget_get_visible(box)) << "still shown";
    GtkAllocation outer, inner;
    gtk_widget_get_allocation(box, &outer);
    gtk_widget_get_allocation(label, &inner);
    // The box must leave at least 28 px on each side of the label and 18 px above and below it.
    EXPECT_GE(outer.width, inner.width + 2 * 28);
    EXPECT_GE(outer.height, inner.height + 2 * 18);
  }
  gtk_widget_destroy(window);
}

// The build keeps the icons beside the resources, as an installed copy does.
TEST(ApplicationIconTest, WindowsAndNotificationsShowTheApplicationsOwnIcon) {
  gtk::useApplicationIcon();
  EXPECT_STREQ(gtk_window_get_default_icon_name(), "org.atelier.Atelier");
  GIcon* icon = gtk::applicationIcon();
  ASSERT_TRUE(G_IS_FILE_ICON(icon)) << "the notification service gets the file itself";
  // g_file_icon_get_file does not add a reference, so only the path string is freed here.
  char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
  EXPECT_THAT(path, ::testing::EndsWith("/hicolor/256x256/apps/org.atelier.Atelier.png"));
  EXPECT_TRUE(g_file_test(path, G_FILE_TEST_IS_REGULAR));
  g_free(path);
  // The test owns the icon returned by applicationIcon and drops it here.
  g_object_unref(icon);
}

}  // namespace
}  // namespace atelier::test
