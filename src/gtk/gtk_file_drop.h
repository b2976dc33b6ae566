#pragma once

#include "platform/main_window.h"

#include <gtk/gtk.h>

namespace atelier::gtk {

// Takes drags of local files over a widget (the web view) away from it when a
// handler is set: the handler decides while the drag hovers and on the drop.
// Other drags (text, links) stay the widget's. Main thread.
class GtkFileDrop {
 public:
  explicit GtkFileDrop(GtkWidget* target);
  ~GtkFileDrop();
  GtkFileDrop(const GtkFileDrop&) = delete;
  GtkFileDrop& operator=(const GtkFileDrop&) = delete;

  void setHandler(platform::FileDropHandler handler) { handler_ = std::move(handler); }

 private:
  bool carriesFiles(GdkDragContext* context) const;
  static gboolean dragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, GtkFileDrop* self);
  static gboolean dragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, GtkFileDrop* self);
  static void dataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, GtkFileDrop* self);

  GtkWidget* target_;
  platform::FileDropHandler handler_;
  GdkDragContext* asked_ = nullptr;  // the drag whose files were asked for
  bool accepted_ = false;            // what the handler said of them
  bool dropping_ = false;
};

}  // namespace atelier::gtk
