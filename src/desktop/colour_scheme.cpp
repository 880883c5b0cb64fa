#include "desktop/colour_scheme.h"

#include <gio/gio.h>

#include <optional>

#include "desktop/start_trace.h"

namespace tavo::desktop {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr const char* GNOME_SCHEMA = "org.gnome.desktop.interface";
// A portal that is not running may be started on demand; this is how long
// the app lets that take before it stays with GNOME's setting.
constexpr int PORTAL_TIMEOUT_MS = 5000;

struct Follower {
  std::function<void(ColourScheme)> on_change;
  GSettings* gnome = nullptr;
  gulong gnome_handler = 0;
  bool portal_answered = false;
};

// The portal's "Read" wraps the value once more than "ReadOne".
std::optional<ColourScheme> scheme_in(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<ColourScheme> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = colour_scheme_from_portal(g_variant_get_uint32(v));
  g_variant_unref(v);
  return out;
}

void use_portal(Follower* f, ColourScheme scheme) {
  if (!f->portal_answered && f->gnome) {
    f->portal_answered = true;
    g_signal_handler_disconnect(f->gnome, f->gnome_handler);
  }
  f->portal_answered = true;
  f->on_change(scheme);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, APPEARANCE) == 0 && g_strcmp0(key, COLOR_SCHEME) == 0)
    if (auto scheme = scheme_in(value)) use_portal(f, *scheme);
  g_variant_unref(value);
}

void read_answered(GObject* source, GAsyncResult* result, gpointer data);

void ask_portal(GDBusConnection* bus, Follower* f, const char* method) {
  g_dbus_connection_call(bus, PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, method,
                         g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, PORTAL_TIMEOUT_MS, nullptr, read_answered, f);
}

void read_answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  auto* bus = G_DBUS_CONNECTION(source);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  if (!reply) {
    // Portals before version 2 have only "Read".
    const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (old_portal && !g_object_get_data(source, "tavo-portal-read")) {
      g_object_set_data(source, "tavo-portal-read", GINT_TO_POINTER(1));
      ask_portal(bus, f, "Read");
    }
    return;  // no portal, or it knows no colour scheme: GNOME's setting stays
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A change signalled meanwhile is newer than this answer.
  if (auto scheme = scheme_in(value); scheme && !f->portal_answered) use_portal(f, *scheme);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // no session bus: GNOME's setting, if any, stays
  // Subscribed before asking, so no change falls between answer and
  // subscription. The connection and subscription live with the process.
  g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged", PORTAL_PATH,
                                     APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, f, nullptr);
  ask_portal(bus, f, "ReadOne");
}

void gnome_changed(GSettings* settings, const gchar*, gpointer data) {
  auto* f = static_cast<Follower*>(data);
  gchar* value = g_settings_get_string(settings, COLOR_SCHEME);
  f->on_change(colour_scheme_from_gnome(value ? value : ""));
  g_free(value);
}

// GNOME's setting, where its schema (with the key) is installed.
GSettings* gnome_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, GNOME_SCHEMA, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, COLOR_SCHEME);
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(GNOME_SCHEMA) : nullptr;
}

bool session_bus_named() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

}  // namespace

ColourScheme colour_scheme_from_portal(std::uint32_t value) {
  switch (value) {
    case 1:
      return ColourScheme::dark;
    case 2:
      return ColourScheme::light;
    default:
      return ColourScheme::no_preference;
  }
}

ColourScheme colour_scheme_from_gnome(std::string_view value) {
  if (value == "prefer-dark") return ColourScheme::dark;
  if (value == "prefer-light") return ColourScheme::light;
  return ColourScheme::no_preference;
}

void follow_colour_scheme(std::function<void(ColourScheme)> on_change) {
  auto* f = new Follower{std::move(on_change)};  // lives as long as the process
  f->gnome = gnome_settings();
  trace_mark("colour setting opened");
  if (f->gnome) {
    f->gnome_handler = g_signal_connect(f->gnome, "changed::color-scheme", G_CALLBACK(gnome_changed), f);
    gnome_changed(f->gnome, COLOR_SCHEME, f);
  }
  // Only a session bus that exists: without one GLib would try to launch
  // a bus of its own for the X display.
  if (session_bus_named()) g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, f);
}

}  // namespace tavo::desktop
