#include "services/updater/url.h"

#include <curl/curl.h>

#include <memory>

namespace orvane::updater {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

} // namespace

Result<Url> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return make_error("out of memory");
    std::string input(text);
    // Any scheme is a URL here; whether it may be used is decided by the caller.
    CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return make_error(curl_url_strerror(rc));
    char* raw = nullptr;
    rc = curl_url_get(handle.get(), CURLUPART_URL, &raw, 0);
    std::unique_ptr<char, CurlFree> full(raw);
    if (rc != CURLUE_OK)
        return make_error(curl_url_strerror(rc));
    raw = nullptr;
    rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
    std::unique_ptr<char, CurlFree> scheme(raw);
    if (rc != CURLUE_OK)
        return make_error(curl_url_strerror(rc));
    return Url{full.get(), scheme.get()};
}

} // namespace orvane::updater
