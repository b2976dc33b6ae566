/*
 * Connects GTK's dark-theme setting to the desktop settings portal over the session bus. A
 * subscription to SettingChanged and an asynchronous Read of the current value both end in apply,
 * which unwraps the value and sets gtk-application-prefer-dark-theme.
 */
#include "gtk/gtk_color_scheme.h"

#include "core/logging.h"

#include <gtk/gtk.h>

namespace atelier::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// Only this value turns dark on; any other number sets the preference back to false.
constexpr guint32 kPreferDark = 1;

// The portal wraps the value in one or two variants, depending on its version.
void apply(GVariant* value) {
  // Referenced first so each pass of the loop, and the final unref, can release inner the same
  // way: v(v(uint32 1)) unwraps twice to 1 and sets dark.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  // A value of another type leaves GTK's setting as it was.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const bool dark = g_variant_get_uint32(inner) == kPreferDark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(inner);
}

// The signal arrives for every setting in every namespace, so it is filtered here; &s borrows the
// two strings from parameters, while the variant is owned and released here.
void changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer) {
  const char* settingNamespace = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &settingNamespace, &key, &value);
  if (g_str_equal(settingNamespace, kNamespace) && g_str_equal(key, kKey)) apply(value);
  g_variant_unref(value);
}

void read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // No portal, or one without the setting: GTK's own theme decides.
    logInfo("General/Appearance", "followDesktopColorScheme()", std::string("No colour preference: ") + error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace

void followDesktopColorScheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, changed, nullptr, nullptr);
  // Subscribed first, so a change made during the Read is not missed; the call gives up after 2000
  // ms and reports to read either way.
  g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, read, nullptr);
  // The reference is kept: the subscription lasts as long as the process.
}

}  // namespace atelier::gtk
