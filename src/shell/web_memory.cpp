// Web engine settings for pages that are local, single and long-lived: the
// program's windows load one embedded page each and keep it for the whole
// run, mostly hidden. Browser caches only cost memory here.
#include "shell/app_impl.hpp"

namespace quendaro {

namespace {

// The web process measures itself every poll interval and gives memory back
// (caches, script heap) once it grows past the thresholds; a long interval
// keeps that check from waking an idle program often.
constexpr guint kWebProcessMemoryLimitMiB = 256;
constexpr double kConservativeFraction = 0.35;
constexpr double kStrictFraction = 0.55;
constexpr double kPollIntervalSeconds = 60;

}  // namespace

GRef<WebKitWebContext> make_web_context(WebKitWebsiteDataManager* data_manager) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeFraction);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictFraction);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPollIntervalSeconds);
  auto context = GRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // No memory cache in the web process, the smallest caches elsewhere.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void tune_web_view(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Nothing is ever navigated back to: keep no page for back/forward.
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace quendaro
