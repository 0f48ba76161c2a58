#include "web/web_memory.h"

#include "base/logger.h"

#include <unistd.h>

#include <memory>

namespace orvane::web {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::memory";

struct SettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const { webkit_memory_pressure_settings_free(settings); }
};

} // namespace

std::uint64_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data, const memory_policy::Bounds& bounds) {
    std::unique_ptr<WebKitMemoryPressureSettings, SettingsFree> settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), bounds.limit_mib);
    // The strict threshold first: the engine refuses a conservative one that
    // is not below it.
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), bounds.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), bounds.conservative);
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), bounds.poll_seconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", settings.get(), nullptr));
    // The engine's smaller memory cache, which keeps less of what no page
    // shows any more: images of messages scrolled away go sooner. The
    // back/forward cache keeps its size, so going back stays instant.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    ORVANE_INFO(kTarget, "web pages' memory: checked every ", bounds.poll_seconds, " s; caches dropped past ",
                bounds.conservative_mib(), " MiB, all that can go past ", bounds.strict_mib(),
                " MiB; no page is ended for its memory");
    return context;
}

} // namespace orvane::web
