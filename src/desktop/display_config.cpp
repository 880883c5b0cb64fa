/*
 * Fetches the compositor's display state in one blocking D-Bus call and reduces it to a single
 * size. The reply keeps physical monitors, which carry the modes, apart from logical ones, which
 * carry scale and primary flag; the connector name joins the two. Child values and iterator items
 * are references of their own, released on every path, while strings read with "&s" are borrowed
 * from the value they came from.
 */
#include "desktop/display_config.h"

#include <gio/gio.h>

#include <cmath>
#include <cstring>

namespace tavo::desktop {
namespace {

constexpr const char* NAME = "org.gnome.Mutter.DisplayConfig";
constexpr const char* PATH = "/org/gnome/Mutter/DisplayConfig";
constexpr int TIMEOUT_MS = 1000;

// The current mode's size of the monitor with this connector, from the
// physical monitors of GetCurrentState: ((ssss) a(siiddada{sv}) a{sv}).
std::optional<MonitorSize> mode_of(GVariant* monitors, const char* connector) {
  GVariantIter iter;
  g_variant_iter_init(&iter, monitors);
  GVariant* monitor;
  std::optional<MonitorSize> found;
  // Testing found first matters: once it is set, no further item is taken that would then go
  // unreleased.
  while (!found && (monitor = g_variant_iter_next_value(&iter))) {
    const char* name = nullptr;
    GVariant* spec = g_variant_get_child_value(monitor, 0);
    g_variant_get_child(spec, 0, "&s", &name);
    if (name && std::strcmp(name, connector) == 0) {
      GVariant* modes = g_variant_get_child_value(monitor, 1);
      GVariantIter mode_iter;
      g_variant_iter_init(&mode_iter, modes);
      GVariant* mode;
      while (!found && (mode = g_variant_iter_next_value(&mode_iter))) {
        gint32 width = 0, height = 0;
        g_variant_get_child(mode, 1, "i", &width);
        g_variant_get_child(mode, 2, "i", &height);
        GVariant* props = g_variant_get_child_value(mode, 6);
        gboolean current = FALSE;
        // A mode without the "is-current" property fails the lookup and is passed over. The size
        // is still in device pixels here.
        if (g_variant_lookup(props, "is-current", "b", &current) && current) found = MonitorSize{width, height};
        g_variant_unref(props);
        g_variant_unref(mode);
      }
      g_variant_unref(modes);
    }
    g_variant_unref(spec);
    g_variant_unref(monitor);
  }
  return found;
}

}  // namespace

std::optional<MonitorSize> compositor_primary_monitor() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  // The flag keeps the bus from starting a service for this name, so a desktop without one gives
  // no reply.
  GVariant* state = g_dbus_connection_call_sync(bus, NAME, PATH, NAME, "GetCurrentState", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, TIMEOUT_MS, nullptr, nullptr);
  g_object_unref(bus);
  if (!state) return std::nullopt;
  std::optional<MonitorSize> out;
  // The fixed child indexes and formats used from here on hold only for this exact type; another
  // layout yields nothing.
  if (g_variant_is_of_type(state, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"))) {
    GVariant* monitors = g_variant_get_child_value(state, 1);
    GVariant* logical = g_variant_get_child_value(state, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, logical);
    GVariant* entry;
    while (!out && (entry = g_variant_iter_next_value(&iter))) {
      gdouble scale = 1;
      gboolean primary = FALSE;
      g_variant_get_child(entry, 2, "d", &scale);
      g_variant_get_child(entry, 4, "b", &primary);
      GVariant* members = g_variant_get_child_value(entry, 5);
      // A scale of zero would break the division, and an empty member list has no first connector.
      if (primary && scale > 0 && g_variant_n_children(members) > 0) {
        const char* connector = nullptr;
        GVariant* first = g_variant_get_child_value(members, 0);
        g_variant_get_child(first, 0, "&s", &connector);
        // With several members the first decides. 2560 × 1440 at scale 1.5 gives 1706 × 960, as
        // 1706.67 is rounded down.
        if (auto mode = mode_of(monitors, connector))
          out = MonitorSize{static_cast<int>(std::floor(mode->width / scale)),
                            static_cast<int>(std::floor(mode->height / scale))};
        g_variant_unref(first);
      }
      g_variant_unref(members);
      g_variant_unref(entry);
    }
    g_variant_unref(logical);
    g_variant_unref(monitors);
  }
  g_variant_unref(state);
  return out;
}

}  // namespace tavo::desktop
