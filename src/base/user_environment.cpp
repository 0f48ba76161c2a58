/*
 * Keeps the user's value of each overridden variable in one locked map, while the process
 * environment holds the replacement. Lookups try the map first and then the live environment; the
 * environment for child programs is a copy with the map laid over it.
 */
#include "base/user_environment.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::user_environment {

namespace {

struct Remembered {
    std::mutex lock;
    // Never erased, so the texts handed out stay valid.
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Remembered& remembered() {
    static Remembered* r = new Remembered; // outlives every thread that reads it
    return *r;
}

} // namespace

void override_for_engine(const char* name, const char* value) {
    Remembered& r = remembered();
    {
        std::lock_guard guard(r.lock);
        // A second override must not record the first replacement as the user's value.
        if (!r.values.contains(name)) {
            const char* now = g_getenv(name);
            // An empty optional means the user had it unset, which differs from having no entry.
            r.values.emplace(name, now ? std::optional<std::string>(now) : std::nullopt);
        }
    }
    if (value)
        g_setenv(name, value, TRUE);
    else
        g_unsetenv(name);
}

const char* get(const char* name) {
    Remembered& r = remembered();
    {
        std::lock_guard guard(r.lock);
        if (auto it = r.values.find(name); it != r.values.end())
            return it->second ? it->second->c_str() : nullptr;
    }
    return g_getenv(name);
}

GStrvPtr for_programs() {
    char** out = g_get_environ();
    Remembered& r = remembered();
    std::lock_guard guard(r.lock);
    // Both calls consume the array and may return a moved one, so the result must replace the old
    // pointer.
    for (const auto& [name, value] : r.values)
        out = value ? g_environ_setenv(out, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(out, name.c_str());
    return GStrvPtr(out);
}

} // namespace orvane::user_environment
