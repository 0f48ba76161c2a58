/*
 * Binds the libcurl functions the updater uses at run time and hands out one table of them for the
 * whole process. curl_library() runs open_library() once under call_once and caches its outcome,
 * so a failed load or initialisation is reported again to later callers and not retried.
 */
#include "services/updater/curl_library.h"

#include "base/shared_library.h"

#include <mutex>
#include <string>

namespace orvane::updater {

namespace {

struct Loaded {
    CurlLibrary functions{};
    std::string failure;
};

Loaded open_library() {
    Loaded out;
    auto opened = SharedLibrary::open(kCurlSoname);
    if (!opened) {
        out.failure = std::string("failed to load ") + kCurlSoname + ": " + opened.error().message;
        return out;
    }
    SharedLibrary& library = *opened;
    auto& f = out.functions;
    decltype(&::curl_global_init) global_init = nullptr;
    library.bind("curl_global_init", global_init);
#define ORVANE_CURL_BIND(slot, symbol) library.bind(#symbol, f.slot);
    ORVANE_CURL_FUNCTIONS(ORVANE_CURL_BIND)
#undef ORVANE_CURL_BIND
    if (!library.missing().empty()) {
        out.failure = std::string("failed to load ") + kCurlSoname + ": missing symbol " + library.missing();
        return out;
    }
    // The table's function pointers are used long after the local handle is gone, so the library
    // has to stay mapped from here on.
    library.keep();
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
