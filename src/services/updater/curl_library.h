#pragma once

// libcurl, opened on first use instead of linked. Loading it maps libcurl and
// the TLS, LDAP, Kerberos and SSH libraries it depends on, several megabytes
// in every process that does so, while the shell needs it only once a page
// asks about updates.

#include "base/result.h"

#include <curl/curl.h>

#include <memory>

namespace orvane::updater {

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The functions the update service calls, as (slot, libcurl symbol); one list
// gives both the table's members and what is looked up, so they cannot drift.
#define ORVANE_CURL_FUNCTIONS(X)                                                                                       \
    X(easy_init, curl_easy_init)                                                                                       \
    X(easy_setopt, curl_easy_setopt)                                                                                   \
    X(easy_perform, curl_easy_perform)                                                                                 \
    X(easy_cleanup, curl_easy_cleanup)                                                                                 \
    X(easy_strerror, curl_easy_strerror)                                                                               \
    X(slist_append, curl_slist_append)                                                                                 \
    X(slist_free_all, curl_slist_free_all)                                                                             \
    X(url, curl_url)                                                                                                   \
    X(url_cleanup, curl_url_cleanup)                                                                                   \
    X(url_set, curl_url_set)                                                                                           \
    X(url_get, curl_url_get)                                                                                           \
    X(url_strerror, curl_url_strerror)                                                                                 \
    X(free, curl_free)

// By libcurl's own signatures.
struct CurlLibrary {
#define ORVANE_CURL_SLOT(slot, symbol) decltype(&::symbol) slot;
    ORVANE_CURL_FUNCTIONS(ORVANE_CURL_SLOT)
#undef ORVANE_CURL_SLOT
};

// Owners of libcurl's objects, freed through the loaded library:
// CurlPtr<CURL, &CurlLibrary::easy_cleanup> easy(lib->easy_init(), {lib}).
template <typename T, auto Slot> struct CurlFree {
    const CurlLibrary* lib;
    void operator()(T* p) const { (lib->*Slot)(p); }
};
template <typename T, auto Slot> using CurlPtr = std::unique_ptr<T, CurlFree<T, Slot>>;

// Opens the library and initialises it once per process; later calls return
// the same table, or the same failure ("failed to load libcurl.so.4: ...").
// Never closed: its global state lives until exit.
Result<const CurlLibrary*> curl_library();

} // namespace orvane::updater
