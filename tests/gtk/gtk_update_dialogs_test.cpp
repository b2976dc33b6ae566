// The application's update offer on a real display.
#include "core/main_queue.h"
#include "gtk/gtk_update_dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace atelier::test {
namespace {

// The text of every label and text view inside the widget.
void collectText(GtkWidget* widget, std::string& text) {
  // Labels add their text and text views their whole buffer, one item per line. The recursion
  // through containers gathers all the text of a dialog.
  if (GTK_IS_LABEL(widget)) text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
  if (GTK_IS_TEXT_VIEW(widget)) {
    GtkTextIter start, end;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out invisible characters. The returned copy is freed once appended.
    char* notes = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    text += std::string(notes) + "\n";
    g_free(notes);
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* node = children; node; node = node->next) collectText(GTK_WIDGET(node->data), text);
  g_list_free(children);
}

// Each row opens a fresh offer. Response 1 must answer true, and both 0 and a closed window must
// answer false. After every answer no dialog may remain shown.
TEST(GtkUpdateDialogsTest, TheOfferShowsNotesAndAnswersItsButtons) {
  gtk::GtkUpdateDialogs dialogs(nullptr);
  const platform::UpdateOffer offer{"Atelier", "1.0", "1.3", "• Faster export", "https://example.com/notes"};
  struct Row {
    int response;
    std::optional<bool> answer;
  };
  // Download, Later, and the window closed without a button.
  for (const Row& row : {Row{1, true}, Row{0, false}, Row{GTK_RESPONSE_DELETE_EVENT, false}}) {
    std::optional<bool> answered;
    dialogs.offerUpdate(offer, [&](bool download) { answered = download; });
    GtkWidget* dialog = dialogs.shownDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(gtk_widget_get_visible(dialog));
    std::string text;
    collectText(dialog, text);
    EXPECT_NE(text.find("1.3"), std::string::npos) << text;
    EXPECT_NE(text.find("• Faster export"), std::string::npos) << text;
    gtk_dialog_response(GTK_DIALOG(dialog), row.response);
    // Drains the main queue before checking, so an answer that is delivered through the queue is
    // seen too.
    MainQueue::runUntilIdle();
    EXPECT_EQ(answered, row.answer);
    EXPECT_FALSE(dialogs.shownDialog());
  }
  dialogs.showMessage("Software Update", "You are running the newest version.");
  ASSERT_TRUE(dialogs.shownDialog());
  // Unlike the offer, the message dialog is expected to be gone right after the response, without
  // running the loop.
  gtk_dialog_response(GTK_DIALOG(dialogs.shownDialog()), GTK_RESPONSE_OK);
  EXPECT_FALSE(dialogs.shownDialog());
}

}  // namespace
}  // namespace atelier::test
