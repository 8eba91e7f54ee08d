/*
 * Reads the desktop's double-click time from GSettings, keeping the defaults when the schema, the
 * key or a positive value is missing.
 */
#include <gio/gio.h>

#include "platform/desktop/settings.h"

namespace tw::platform {

DoubleClickSettings double_click_settings() {
  DoubleClickSettings out;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return out;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.mouse", TRUE);
  if (!schema) return out;
  // GSettings aborts the process when asked for a key the schema lacks, so the check comes first.
  if (g_settings_schema_has_key(schema, "double-click")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    const gint ms = g_settings_get_int(settings, "double-click");
    if (ms > 0) out.time_ms = std::uint32_t(ms);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return out;
}

}  // namespace tw::platform
