/*
 * Keeps the last colour scheme stated by the portal or by setColorScheme and combines it with
 * GTK's setting whenever isDark() is asked. The first isDark() starts one asynchronous read and
 * one signal subscription, and both feed the shared scheme through takeScheme. Callers are not
 * told of a change; they see it at their next isDark().
 */
#include "platform/desktop/DesktopAppearance.h"

#include "platform/desktop/SessionBus.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace DesktopAppearance {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* schemeKey = "color-scheme";

ColorScheme scheme = ColorScheme::noPreference;
bool watching = false;

// The portal wraps the value in one or more variants, depending on its version.
void takeScheme(GVariant* value) {
  // With a reference of its own the loop can release each layer alike, and the caller still
  // releases its value itself.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 raw = g_variant_get_uint32(inner);
    // 1 gives preferDark, 2 preferLight, and 0 or an unknown number such as 3 gives noPreference.
    // A value of another type leaves the scheme as it was.
    scheme = raw == 1 ? ColorScheme::preferDark : raw == 2 ? ColorScheme::preferLight : ColorScheme::noPreference;
  }
  g_variant_unref(inner);
}

void onRead(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;  // no portal, or one without the appearance settings
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (value) {
    takeScheme(value);
    g_variant_unref(value);
  }
  g_variant_unref(reply);
}

void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows the strings from parameters, while "v" hands over a new reference that must be
  // released below.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (value && std::string(space) == appearanceNamespace && std::string(key) == schemeKey) takeScheme(value);
  if (value) g_variant_unref(value);
}

void watchPortal() {
  if (watching) return;
  // Set before the connection is there, so calls made while it is pending start no second one; a
  // failed connection is not tried again.
  watching = true;
  SessionBus::connect(2000, [](GDBusConnection* bus) {
    if (!bus) return;
    // The connection stays for the signal subscription, for the rest of the run.
    g_object_ref(bus);
    // Subscribed before the read, so a change made while the read is under way is not missed.
    g_dbus_connection_signal_subscribe(bus, portalName, settingsInterface, "SettingChanged", portalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onChanged, nullptr, nullptr);
    g_dbus_connection_call(bus, portalName, portalPath, settingsInterface, "Read",
                           g_variant_new("(ss)", appearanceNamespace, schemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, onRead, nullptr);
  });
}

bool gtkPrefersDark() {
  if (!gdk_display_get_default()) return false;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

}  // namespace

bool isDark(ColorScheme stated, bool gtkDark) {
  if (stated == ColorScheme::noPreference) return gtkDark;
  return stated == ColorScheme::preferDark;
}

bool isDark() {
  watchPortal();
  return isDark(scheme, gtkPrefersDark());
}

void setColorScheme(ColorScheme stated) {
  // Marks the portal as watched, so a later isDark() does not connect and replace the given
  // scheme.
  watching = true;
  scheme = stated;
}

}  // namespace DesktopAppearance
