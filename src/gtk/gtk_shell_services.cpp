/*
 * Puts the application's transient feedback on the GTK desktop: a heads-up label overlaid on the
 * main window, desktop notifications that fall back to that label, a launcher badge sent as a
 * session-bus signal, and a modal progress window. The constructor builds the heads-up widgets
 * once, and showHeadsUp only refills and shows them. progress_ and progressCancel_ are shared by
 * showProgress, hideProgress, the Cancel handler and the destructor, and at most one progress
 * window exists because each showProgress first hides the previous one.
 */
#include "gtk/gtk_shell_services.h"

#include "core/app_info.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "gtk/application_icon.h"

#include <charconv>

namespace atelier::gtk {

GtkShellServices::GtkShellServices(GtkWindow* mainWindow, GtkOverlay* overlay, GApplication* application)
    : mainWindow_(mainWindow), application_(application) {
  headsUp_ = gtk_event_box_new();
  gtk_widget_set_name(headsUp_, "atelier-heads-up");
  headsUpLabel_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(headsUpLabel_), TRUE);
  // At most 40 characters per line, so a long message wraps into a block instead of spanning the
  // window.
  gtk_label_set_max_width_chars(GTK_LABEL(headsUpLabel_), 40);
  // An event box takes no CSS padding: the label's margins make the room around the text.
  gtk_widget_set_margin_top(headsUpLabel_, 18);
  gtk_widget_set_margin_bottom(headsUpLabel_, 18);
  gtk_widget_set_margin_start(headsUpLabel_, 28);
  gtk_widget_set_margin_end(headsUpLabel_, 28);
  gtk_container_add(GTK_CONTAINER(headsUp_), headsUpLabel_);
  gtk_widget_set_halign(headsUp_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(headsUp_, GTK_ALIGN_CENTER);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style,
                                  "#atelier-heads-up { background-color: rgba(85, 85, 85, 0.85); border-radius: 6px; }"
                                  " #atelier-heads-up label { color: white; font-size: 15px; }",
                                  -1, nullptr);
  // The provider is added to the whole default screen, but its rules match only the widget named
  // atelier-heads-up and its label; the screen keeps its own reference, so the local one is
  // dropped right after.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  gtk_overlay_add_overlay(overlay, headsUp_);
  // Pass-through lets clicks and pointer motion reach the window beneath while the heads-up is
  // shown.
  gtk_overlay_set_overlay_pass_through(overlay, headsUp_, TRUE);
  // Keeps a later show-all of the main window from revealing the empty heads-up; only showHeadsUp
  // shows it.
  gtk_widget_set_no_show_all(headsUp_, TRUE);
}

// Destroys any progress window still open and drops its cancel callback without calling it.
GtkShellServices::~GtkShellServices() { hideProgress(); }

void GtkShellServices::showHeadsUp(const std::string& message, double seconds) {
  // A call while a message is up replaces its text, and every posted hide still runs when due:
  // with 3-second messages shown at 0 s and 2 s, the first hide takes the second message down at 3
  // s.
  gtk_label_set_text(GTK_LABEL(headsUpLabel_), message.c_str());
  gtk_widget_show(headsUpLabel_);
  gtk_widget_show(headsUp_);
  // Each show schedules its own hide, as the heads-up window always did.
  MainQueue::postAfter(seconds, [this] { gtk_widget_hide(headsUp_); });
}

void GtkShellServices::deliverNotification(const std::string& message) {
  // Without a session bus no notification service can be reached.
  if (!application_ || !g_application_get_dbus_connection(application_)) return showHeadsUp(message, 3.0);
  GNotification* notification = g_notification_new(AppInfo::displayName().c_str());
  g_notification_set_body(notification, message.c_str());
  if (GIcon* icon = applicationIcon()) {
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
  }
  g_application_send_notification(application_, nullptr, notification);
  g_object_unref(notification);
}

void GtkShellServices::setBadge(const std::string& label) {
  // Each call opens the session bus; when none is reachable the badge is left as it was.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  int64_t count = 0;
  // The label counts only when the whole of it is an integer: "7" sends count 7, visible; "" and
  // "7+" send count-visible false (the latter still with count 7); a value too large for int64
  // leaves count at 0, hidden.
  auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), count);
  bool numeric = error == std::errc() && end == label.data() + label.size() && !label.empty();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(numeric));
  auto uri = "application://" + AppInfo::bundleIdentifier() + ".desktop";
  // The builder is consumed by the a{sv} slot of the variant, and the floating variant is taken
  // over by the emit call.
  g_dbus_connection_emit_signal(bus, nullptr, "/org/atelier/Atelier", "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
  g_object_unref(bus);
}

void GtkShellServices::showProgress(const std::string& text, std::function<void()> cancel) {
  // Replaces any progress window already up, together with its cancel callback, so only the latest
  // one can be cancelled.
  hideProgress();
  progressCancel_ = std::move(cancel);
  progress_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(progress_), mainWindow_);
  gtk_window_set_modal(GTK_WINDOW(progress_), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(progress_), 500, 200);
  gtk_window_set_position(GTK_WINDOW(progress_), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_title(GTK_WINDOW(progress_), AppInfo::displayName().c_str());
  // Closing the window is not stopping the work: only Cancel is.
  gtk_window_set_deletable(GTK_WINDOW(progress_), FALSE);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(column), 24);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_icon_name(applicationIconName().c_str(), GTK_ICON_SIZE_DIALOG), FALSE,
                     FALSE, 0);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  // Something moves while the work goes on, so a long wait does not look like a hang.
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 32, 32);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_end(GTK_BOX(box), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), box, TRUE, TRUE, 0);
  // Without a cancel callback there is no button, and since the window cannot be closed, only
  // hideProgress removes it.
  if (progressCancel_) {
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    GtkWidget* button = gtk_button_new_with_label(Resources::localizedString("platform.alert.button.cancel").c_str());
    gtk_widget_set_name(button, "atelier-progress-cancel");
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, GtkShellServices* self) {
                       // The callback is moved out first because hideProgress clears
                       // progressCancel_ and destroys the window holding this button; calling it
                       // last lets it open a new progress window without that being torn down.
                       auto stop = std::move(self->progressCancel_);
                       self->hideProgress();
                       if (stop) stop();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(buttons), button);
    gtk_box_pack_end(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(progress_), column);
  gtk_widget_show_all(progress_);
}

void GtkShellServices::hideProgress() {
  progressCancel_ = nullptr;
  if (!progress_) return;
  gtk_widget_destroy(progress_);
  progress_ = nullptr;
}

}  // namespace atelier::gtk
