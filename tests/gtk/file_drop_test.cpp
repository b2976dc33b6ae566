// A real drag between two X clients' windows: the pointer is moved and its
// button pressed through XTest, so GTK runs the whole XDND exchange.
#include "core/main_queue.h"
#include "core/notification_center.h"
#include "gtk/gtk_main_window.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "images/bookmark_access.h"
#include "images/file_system_environment.h"
#include "images/file_system_image_source.h"
#include "images/folder_drop.h"
#include "images/image_context.h"
#include "images/image_notifications.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace atelier::test {
namespace {

// A small always-on-top window offering URIs when dragged, as a file manager does.
class DragSource {
 public:
  // A popup window is not placed by a window manager, so it appears at the given screen position.
  DragSource(std::string uri, int x, int y) : uri_(std::move(uri)) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window_), kSize, kSize);
    // The event box is the drag handle, offering text/uri-list for button 1 with a copy action.
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), handle);
    GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
    // Both handlers get this, so the source must stay alive until its drag has ended.
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(dataGet), this);
    g_signal_connect(handle, "drag-end", G_CALLBACK(dragEnd), this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }
  bool mapped() const { return gtk_widget_get_mapped(window_); }
  bool ended() const { return ended_; }

  static constexpr int kSize = 60;

 private:
  static void dataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, DragSource* self) {
    // gtk_selection_data_set_uris takes a NULL-terminated list; here it holds the one URI.
    gchar* uris[] = {self->uri_.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
  // drag-end fires whether the drop was taken or refused, so ended() tells only that the exchange
  // is over.
  static void dragEnd(GtkWidget*, GdkDragContext*, DragSource* self) { self->ended_ = true; }

  std::string uri_;
  GtkWidget* window_;
  bool ended_ = false;
};

// A FolderDrop over a file system image source whose bookmarks live in root/Bookmarks; the main
// window's drop handler records what it is asked and counts what it performs.
class FileDropTest : public ::testing::Test {
 protected:
  FileDropTest() {
    // The root holds a folder, "dropped", and a file, "photo.jpg", as the two things to drag.
    fs::create_directories(root / "Bookmarks");
    fs::create_directories(root / "dropped");
    std::ofstream(root / "photo.jpg") << "x";
    auto environment = std::make_shared<FileSystemEnvironment>();
    environment->bookmarks = bookmarks;
    environment->context = std::make_shared<ImageContext>();
    environment->notificationCenter = &NotificationCenter::defaultCenter();
    drop = std::make_shared<FolderDrop>(std::make_shared<FileSystemImageSource>(environment, nullptr));
    // The observer captures this, so the destructor must remove it from the default center, which
    // outlives the fixture.
    token = NotificationCenter::defaultCenter().addObserver(notifications::kImageLibraryRootItemsDidChange,
                                                            [this](const Notification&) { ++rootChanges; });

    context = std::make_shared<gtk::GtkWebContext>(root / "data", root / "cache");
    view = std::dynamic_pointer_cast<gtk::GtkWebView>(context->createWebView({}));
    window.setContent(view);
    // The first function answers while a drag hovers and records every path offered; the second
    // counts a performed drop and carries it out.
    window.setFileDropHandler({[this](const auto& paths) {
                                 asked.insert(asked.end(), paths.begin(), paths.end());
                                 return drop->accepts(paths);
                               },
                               [this](const auto& paths) {
                                 ++performed;
                                 return drop->perform(paths);
                               }});
  }
  ~FileDropTest() override { NotificationCenter::defaultCenter().removeObserver(token); }

  // The predicate never holds, so the main loop runs the full 0.02 seconds and handles the X and
  // GTK events queued by the last fake event.
  static void settle() { MainQueue::runUntil([] { return false; }, 0.02); }

  void pointerTo(int x, int y) {
    // Screen -1 is XTest's current screen; XFlush sends the event now, before settle runs the
    // loop.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    settle();
  }
  void button(bool down) {
    // Button 1 matches the GDK_BUTTON1_MASK the source's handle was set up with.
    XTestFakeButtonEvent(display, 1, down, CurrentTime);
    XFlush(display);
    settle();
  }

  // Presses on a source window near the web view's corner, drags it to the
  // view's middle, lingers so the view can answer, and lets go.
  void dragOntoTheView(const std::string& uri) {
    GtkWidget* target = view->widget();
    // The allocation and window origin are only meaningful once the view is mapped.
    ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(target); }, 30));
    GtkAllocation area;
    gtk_widget_get_allocation(target, &area);
    // The window's screen origin plus the allocation gives the view's screen corner: origin
    // (100,40) and allocation (0,10) place it at (100,50).
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(target), &left, &top);
    left += area.x;
    top += area.y;
    DragSource source(uri, left + 10, top + 10);
    ASSERT_TRUE(MainQueue::runUntil([&] { return source.mapped(); }, 10));
    settle();
    // The source sits 10 pixels inside the view's corner, so the press lands on its centre: with
    // the view at (100,50) and 800 by 600, it goes from (140,90) to (500,350).
    int fromX = left + 10 + DragSource::kSize / 2, fromY = top + 10 + DragSource::kSize / 2;
    int toX = left + area.width / 2, toY = top + area.height / 2;
    pointerTo(fromX, fromY);
    button(true);
    constexpr int kSteps = 30;
    // Thirty evenly spaced moves; at step 30 the integer division gives exactly the target.
    for (int step = 1; step <= kSteps; ++step) {
      pointerTo(fromX + (toX - fromX) * step / kSteps, fromY + (toY - fromY) * step / kSteps);
    }
    // Alternating between toX and toX+1 keeps motion events arriving over the target while the
    // view answers.
    for (int wiggle = 0; wiggle < 10; ++wiggle) pointerTo(toX + wiggle % 2, toY);
    button(false);
    EXPECT_TRUE(MainQueue::runUntil([&] { return source.ended(); }, 10)) << uri;
    // Whatever the drop does has happened once the source heard the end; more would come now.
    MainQueue::runUntil([] { return false; }, 0.5);
  }

  static std::string uriOf(const fs::path& path) {
    // GLib builds a file URI from the absolute path, and its string is freed after copying.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri;
    g_free(uri);
    return text;
  }

  // Members are set in declaration order, so root exists before bookmarks uses it.
  fs::path root = freshDirectory("file-drop");
  std::shared_ptr<BookmarkAccess> bookmarks = std::make_shared<BookmarkAccess>(root / "Bookmarks");
  std::shared_ptr<FolderDrop> drop;
  NotificationCenter::Token token = 0;
  int rootChanges = 0;
  int performed = 0;
  std::vector<std::string> asked;  // the paths the hovering drags carried
  std::shared_ptr<gtk::GtkWebContext> context;
  std::shared_ptr<gtk::GtkWebView> view;
  gtk::GtkMainWindow window;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
};

TEST_F(FileDropTest, ADraggedFolderIsAddedOnceAndADraggedFileRefused) {
  // A file is offered to the handler but refused: nothing performed, no root change, no bookmark.
  dragOntoTheView(uriOf(root / "photo.jpg"));
  EXPECT_THAT(asked, ::testing::Contains((root / "photo.jpg").string()));
  EXPECT_EQ(performed, 0);
  EXPECT_EQ(rootChanges, 0);
  EXPECT_TRUE(bookmarks->bookmarkNames().empty());

  // A folder is taken: one perform, one root change notification, and one bookmark for that path.
  dragOntoTheView(uriOf(root / "dropped"));
  EXPECT_EQ(performed, 1);
  EXPECT_EQ(rootChanges, 1);
  ASSERT_EQ(bookmarks->bookmarkNames().size(), 1u);
  EXPECT_TRUE(bookmarks->existingBookmarkName(root / "dropped").has_value());
}

}  // namespace
}  // namespace atelier::test
