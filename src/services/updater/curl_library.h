#pragma once

// libcurl, opened on first use instead of linked. Loading it maps libcurl and
// the TLS, LDAP, Kerberos and SSH libraries it depends on, several megabytes
// in every process that does so, while the shell needs it only once a page
// asks about updates.

#include "shell/result.h"

#include <curl/curl.h>

namespace orvane::updater {

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The functions the update service calls, by libcurl's own signatures.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_free) free;
};

// Opens the library and initialises it once per process; later calls return
// the same table, or the same failure ("failed to load libcurl.so.4: ...").
// Never closed: its global state lives until exit.
Result<const CurlLibrary*> curl_library();

} // namespace orvane::updater
