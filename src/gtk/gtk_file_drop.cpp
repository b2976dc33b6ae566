/*
 * Claims drags of local files over one widget and hands them to a file-drop handler, leaving every
 * other drag to the widget. During motion, the URI list is fetched once for each new drag context.
 * The handler's accepts answer is then cached in accepted_ and reported on each later motion. On
 * drop, the list is fetched again with dropping_ set, and dataReceived calls perform and finishes
 * the drag.
 */
#include "gtk/gtk_file_drop.h"

#include <string>
#include <vector>

namespace atelier::gtk {
namespace {

GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }

std::vector<std::string> localPaths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

// The widget is referenced so it outlives the handlers connected here; the destructor disconnects
// them before dropping the reference.
GtkFileDrop::GtkFileDrop(GtkWidget* target) : target_(GTK_WIDGET(g_object_ref(target))) {
  // Connected before the widget's own handlers run (they run last).
  g_signal_connect(target_, "drag-motion", G_CALLBACK(dragMotion), this);
  g_signal_connect(target_, "drag-drop", G_CALLBACK(dragDrop), this);
  g_signal_connect(target_, "drag-data-received", G_CALLBACK(dataReceived), this);
}

GtkFileDrop::~GtkFileDrop() {
  g_signal_handlers_disconnect_by_data(target_, this);
  g_object_unref(target_);
}

bool GtkFileDrop::carriesFiles(GdkDragContext* context) const {
  // With either callback unset, no drag is claimed, so the widget handles all of them as usual.
  if (!handler_.accepts || !handler_.perform) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uriList()) return true;
  }
  return false;
}

gboolean GtkFileDrop::dragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 GtkFileDrop* self) {
  if (!self->carriesFiles(context)) return FALSE;
  // Same drag as before: its answer is already known, so no new data request is made.
  if (self->asked_ == context) {
    gdk_drag_status(context, self->accepted_ ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  } else {
    // The answer comes with the data.
    self->asked_ = context;
    self->accepted_ = false;
    self->dropping_ = false;
    gtk_drag_get_data(widget, context, uriList(), time);
  }
  // TRUE claims the motion, so the widget's own drag handling does not run for it.
  return TRUE;
}

gboolean GtkFileDrop::dragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, GtkFileDrop* self) {
  if (!self->carriesFiles(context)) return FALSE;
  self->asked_ = context;
  self->dropping_ = true;
  gtk_drag_get_data(widget, context, uriList(), time);
  return TRUE;
}

void GtkFileDrop::dataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                               guint time, GtkFileDrop* self) {
  if (context != self->asked_ || !self->carriesFiles(context)) return;
  // Keeps the widget from also acting on data that this object asked for.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = localPaths(data);
  if (self->dropping_) {
    self->dropping_ = false;
    self->asked_ = nullptr;
    // The handler's result tells the source whether the drop succeeded; delete is FALSE, so the
    // source does not remove the files.
    gtk_drag_finish(context, self->handler_.perform(paths), FALSE, time);
    return;
  }
  self->accepted_ = self->handler_.accepts(paths);
  gdk_drag_status(context, self->accepted_ ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
}

}  // namespace atelier::gtk
