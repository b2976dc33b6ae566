/*
 * Builds and drives the application's top-level GTK window. It has a header bar coloured through a
 * reloadable CSS provider, and a vertical box with an optional menu bar above an overlay. The
 * overlay holds the web view and a dimming event box. Window signals feed the delegate: close
 * requests, full-screen transitions, and geometry changes, which reportGeometry filters so that
 * only normal-state sizes are stored and reported. Menu actions this window responds to are
 * performed here. File drops on the web view go through a GtkFileDrop created once content is set.
 */
#include "gtk/gtk_main_window.h"

#include "core/app_info.h"
#include "gtk/application_icon.h"
#include "gtk/gtk_about.h"
#include "gtk/gtk_web_view.h"

#include <gdk/gdkwayland.h>

#include <cmath>
#include <string>

namespace atelier::gtk {

GtkMainWindow::GtkMainWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Sinks the floating reference so the window is owned here and stays valid until the
  // destructor's unref.
  g_object_ref_sink(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);

  headerBar_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(headerBar_), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), headerBar_);
  // Kept so that setTitleBarColor can reload its CSS later; application priority lets these rules
  // override the theme.
  titleBarStyle_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(headerBar_), GTK_STYLE_PROVIDER(titleBarStyle_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  overlay_ = gtk_overlay_new();
  gtk_box_pack_end(GTK_BOX(layout_), overlay_, TRUE, TRUE, 0);
  // A separate group handed to each menu bar for its entries' shortcuts; the destructor releases
  // it after the menu bar is gone.
  menuAccelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), menuAccelerators_);

  // An event box above the content: while visible it takes every click.
  dimmer_ = gtk_event_box_new();
  gtk_widget_set_name(dimmer_, "atelier-dimmer");
  GtkCssProvider* dim = gtk_css_provider_new();
  gtk_css_provider_load_from_data(dim, "#atelier-dimmer { background-color: rgba(0, 0, 0, 0.3); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(dimmer_), GTK_STYLE_PROVIDER(dim),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(dim);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), dimmer_);
  // With no_show_all, the gtk_widget_show_all in setContent leaves the dimmer hidden; only
  // setSimulateDeactivation shows it.
  gtk_widget_set_no_show_all(dimmer_, TRUE);

  g_signal_connect(window_, "delete-event", G_CALLBACK(deleteEvent), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(windowStateEvent), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configureEvent), this);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  // The swapped closure passes this as the lambda's first argument; returning TRUE marks the key
  // as handled.
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new_swap(G_CALLBACK(+[](GtkMainWindow* self) -> gboolean {
                                                if (self->quitRequest_) self->quitRequest_();
                                                return TRUE;
                                              }),
                                              this, nullptr));
  gtk_accel_group_connect(accelerators, GDK_KEY_F11, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE,
                          g_cclosure_new_swap(G_CALLBACK(+[](GtkMainWindow* self) -> gboolean {
                                                auto state = gdk_window_get_state(gtk_widget_get_window(self->window_));
                                                if (state & GDK_WINDOW_STATE_FULLSCREEN) {
                                                  gtk_window_unfullscreen(GTK_WINDOW(self->window_));
                                                } else {
                                                  gtk_window_fullscreen(GTK_WINDOW(self->window_));
                                                }
                                                return TRUE;
                                              }),
                                              this, nullptr));
  // The window's reference keeps this group alive from here on.
  g_object_unref(accelerators);
}

GtkMainWindow::~GtkMainWindow() {
  // Disconnects first so no window signal reaches this object during teardown; the file drop and
  // menu bar go before the widgets they attach to are destroyed.
  g_signal_handlers_disconnect_by_data(window_, this);
  fileDrop_.reset();
  menuBar_.reset();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(menuAccelerators_);
  g_object_unref(titleBarStyle_);
}

void GtkMainWindow::setDelegate(platform::MainWindowDelegate* delegate) { delegate_ = delegate; }

void GtkMainWindow::setFileDropHandler(platform::FileDropHandler handler) {
  fileDropHandler_ = std::move(handler);
  // A drop helper exists only after setContent, which passes the stored handler to it then.
  if (fileDrop_) fileDrop_->setHandler(fileDropHandler_);
}

void GtkMainWindow::setContent(const std::shared_ptr<platform::WebView>& webView) {
  content_ = webView;
  // Only a GTK web view has a widget to place and accept drops on; any other view is kept but not
  // shown.
  if (auto* view = dynamic_cast<GtkWebView*>(webView.get())) {
    gtk_container_add(GTK_CONTAINER(overlay_), view->widget());
    fileDrop_ = std::make_unique<GtkFileDrop>(view->widget());
    fileDrop_->setHandler(fileDropHandler_);
  }
  gtk_widget_show_all(window_);
}

void GtkMainWindow::setTitle(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), title.c_str());
}

void GtkMainWindow::setTitleBarColor(const Color& color) {
  // Clamps each channel to 0..1 and scales to 0..255, e.g. 0.5 gives lround(127.5) = 128.
  auto channel = [](double value) { return std::lround(std::clamp(value, 0.0, 1.0) * 255); };
  // Luminance picks the text colour: pure blue (0,0,1) gives 0.0722, below 0.5, so white text;
  // yellow (1,1,0) gives 0.9278, so black.
  double luminance = 0.2126 * color.red + 0.7152 * color.green + 0.0722 * color.blue;
  std::string css = "headerbar { background-image: none; background-color: rgba(" + std::to_string(channel(color.red)) +
                    "," + std::to_string(channel(color.green)) + "," + std::to_string(channel(color.blue)) + "," +
                    std::to_string(color.alpha) + "); color: " + (luminance < 0.5 ? "white" : "black") + "; }";
  gtk_css_provider_load_from_data(titleBarStyle_, css.c_str(), -1, nullptr);
}

void GtkMainWindow::setSimulateDeactivation(bool simulate) {
  simulateDeactivation_ = simulate;
  // While dimmed, the window also refuses focus, and the dimmer swallows clicks on the content.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), !simulate);
  gtk_widget_set_visible(dimmer_, simulate);
}

void GtkMainWindow::setMinimizeEnabled(bool enabled) {
  // Leaving minimize out of the layout removes its button; nullptr returns to the desktop's
  // default layout.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(headerBar_), enabled ? nullptr : "menu:maximize,close");
}

bool GtkMainWindow::isKeyWindow() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

double GtkMainWindow::backingScaleFactor() const { return gtk_widget_get_scale_factor(window_); }

// Returning TRUE keeps the window open, so it closes only when the delegate agrees or when no
// delegate is set.
gboolean GtkMainWindow::deleteEvent(GtkWidget*, GdkEvent*, GtkMainWindow* self) {
  // The close button never closes by itself: the page is asked.
  return self->delegate_ ? !self->delegate_->windowShouldClose() : FALSE;
}

void GtkMainWindow::restoreGeometry(const platform::WindowGeometry& geometry) {
  // Stored first, so reportGeometry compares later readings against these values and does not
  // report them straight back.
  geometry_ = geometry;
  gtk_window_set_default_size(GTK_WINDOW(window_), geometry.width, geometry.height);
  // Only where the desktop lets a window place itself (not Wayland).
  if (geometry.x && geometry.y) gtk_window_move(GTK_WINDOW(window_), *geometry.x, *geometry.y);
  // Maximizing after setting the default size keeps the restored size as the one to return to on
  // unmaximize.
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window_));
}

void GtkMainWindow::reportGeometry() {
  if (!delegate_) return;
  GdkWindow* shown = gtk_widget_get_window(window_);
  // A window not yet realized has no state or size to read.
  if (!shown) return;
  auto state = gdk_window_get_state(shown);
  // Full screen leaves the stored geometry and its maximized flag untouched.
  if (state & GDK_WINDOW_STATE_FULLSCREEN) return;
  auto geometry = geometry_;
  // The flag is updated even when the size is not, e.g. a maximized window keeps its earlier width
  // and height with maximized true.
  geometry.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A maximized or tiled window's size is not the one to come back to.
  if (!(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED))) {
    gtk_window_get_size(GTK_WINDOW(window_), &geometry.width, &geometry.height);
    // Positions are read only outside Wayland; there, x and y keep whatever values were stored
    // before.
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_window_get_display(shown))) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      geometry.x = x;
      geometry.y = y;
    }
  }
  // Repeated configure events with unchanged geometry reach the delegate only once.
  if (geometry == geometry_) return;
  geometry_ = geometry;
  delegate_->windowDidChangeGeometry(geometry);
}

gboolean GtkMainWindow::configureEvent(GtkWidget*, GdkEventConfigure*, GtkMainWindow* self) {
  self->reportGeometry();
  return FALSE;
}

gboolean GtkMainWindow::windowStateEvent(GtkWidget*, GdkEventWindowState* event, GtkMainWindow* self) {
  // Maximizing and unmaximizing go through reportGeometry so the stored maximized flag follows the
  // state.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) self->reportGeometry();
  if (self->delegate_ && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) {
    if (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) {
      self->delegate_->windowWillEnterFullScreen();
    } else {
      self->delegate_->windowWillExitFullScreen();
    }
  }
  return FALSE;
}

void GtkMainWindow::setMainMenu(std::shared_ptr<platform::Menu> menu) {
  // The old bar's widget leaves the box before the GtkMenuBar that owns it is replaced and
  // destroyed.
  if (menuBar_) gtk_container_remove(GTK_CONTAINER(layout_), menuBar_->widget());
  menuBar_ = std::make_unique<GtkMenuBar>(std::move(menu), this, menuAccelerators_);
  gtk_box_pack_start(GTK_BOX(layout_), menuBar_->widget(), FALSE, FALSE, 0);
  gtk_widget_show_all(menuBar_->widget());
}

bool GtkMainWindow::respondsTo(platform::MenuAction action) const {
  using platform::MenuAction;
  switch (action) {
    case MenuAction::orderFrontStandardAboutPanel:
    case MenuAction::terminate:
    case MenuAction::showLogs:
    case MenuAction::miniaturizeAll: return true;
    case MenuAction::cut:
    case MenuAction::copy:
    case MenuAction::paste:
    // Editing commands need a GTK web view to run on; without one, these entries show as
    // insensitive.
    case MenuAction::selectAll: return dynamic_cast<GtkWebView*>(content_.get()) != nullptr;
    default: return false;  // hiding applications means nothing here
  }
}

void GtkMainWindow::perform(platform::MenuAction action, platform::MenuItem&) {
  using platform::MenuAction;
  auto editing = [this](const char* command) {
    if (auto* view = dynamic_cast<GtkWebView*>(content_.get())) {
      // The command acts on the web view's current focus and selection.
      webkit_web_view_execute_editing_command(view->view(), command);
    }
  };
  switch (action) {
    case MenuAction::orderFrontStandardAboutPanel: showAboutDialog(GTK_WINDOW(window_)); break;
    case MenuAction::showLogs: openLogFolder(GTK_WINDOW(window_)); break;
    case MenuAction::terminate:
      if (quitRequest_) quitRequest_();
      break;
    case MenuAction::cut: editing(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::copy: editing(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::paste: editing(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::selectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case MenuAction::miniaturizeAll: gtk_window_iconify(GTK_WINDOW(window_)); break;
    default: break;
  }
}

}  // namespace atelier::gtk
