#include "services/updater/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace orvane::updater {

namespace {

struct Loaded {
    CurlLibrary functions{};
    std::string failure;
};

template <typename F> void bind(void* handle, const char* name, F& slot, std::string& failure) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (!slot && failure.empty())
        failure = std::string("failed to load ") + kCurlSoname + ": missing symbol " + name;
}

Loaded open_library() {
    Loaded out;
    void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        out.failure = std::string("failed to load ") + kCurlSoname + ": " + (why ? why : "unknown error");
        return out;
    }
    auto& f = out.functions;
    decltype(&::curl_global_init) global_init = nullptr;
    bind(handle, "curl_global_init", global_init, out.failure);
#define ORVANE_CURL_BIND(slot, symbol) bind(handle, #symbol, f.slot, out.failure);
    ORVANE_CURL_FUNCTIONS(ORVANE_CURL_BIND)
#undef ORVANE_CURL_BIND
    if (!out.failure.empty())
        return out;
    // Not thread-safe in libcurl; call_once in curl_library() serialises it.
    if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        out.failure = std::string("failed to initialise ") + kCurlSoname + ": " + f.easy_strerror(rc);
    return out;
}

} // namespace

Result<const CurlLibrary*> curl_library() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = open_library(); });
    if (!loaded.failure.empty())
        return make_error(loaded.failure);
    return &loaded.functions;
}

} // namespace orvane::updater
