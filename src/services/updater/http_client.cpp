/*
 * Runs one blocking GET through the libcurl table and reports the response through two callbacks.
 * http_get turns the request into curl options, with the proxy read from the environment when the
 * request names none, and easy_perform then drives on_header_line and on_body. Those two share one
 * Transfer: header lines fill its head, and the first piece of body releases that head to the
 * caller before any chunk. A stop asked for by a callback counts as success, and so does an HTTP
 * error status, so callers must look at the status themselves.
 */
#include "services/updater/http_client.h"

#include "base/text.h"
#include "base/xdg.h"
#include "services/updater/curl_library.h"
#include "services/updater/url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace orvane::updater {

namespace {

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// can hold.
bool is_tchar(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Upper case first, then lower case.
std::optional<std::string> env_either(std::string_view upper_name) {
    std::string upper(upper_name), low = text::lower(upper_name);
    if (const char* v = env(upper.c_str()))
        return std::string(v);
    if (const char* v = env(low.c_str()))
        return std::string(v);
    return std::nullopt;
}

// State of one http_get call, reached from libcurl's C callbacks through their user pointer. It
// points at the caller's callbacks without owning them, so it must not outlive that call.
struct Transfer {
    const HeadCallback* on_head;
    const ChunkCallback* on_chunk;
    ResponseHead head;
    bool head_delivered = false;
    bool stopped = false; // a callback asked to stop

    // Hands the head over at most once: the flag is set before the call, and later calls return
    // true without running on_head. http_get also reads the flag to word its error.
    bool deliver_head() {
        if (!head_delivered) {
            head_delivered = true;
            if (!(*on_head)(head))
                return false;
        }
        return true;
    }
};

// libcurl passes one header line at a time, not null-terminated, and takes a return value other
// than the byte count as a failure that ends the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim 1xx) starts afresh.
        t->head = ResponseHead{};
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            auto rest = line.substr(sp + 1);
            t->head.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            // Skips the three digits and the space: "HTTP/1.1 404 Not Found" leaves "404 Not
            // Found" in rest, so the reason starts at index 4. An HTTP/2 status line has no
            // phrase, and the reason stays empty.
            if (rest.size() > 4)
                t->head.reason = std::string(text::trim(rest.substr(4), " \t\r\n"));
        }
        return size * count;
    }
    // The blank line that ends the headers has no colon and falls through. If Content-Length is
    // repeated, the last value stays.
    auto colon = line.find(':');
    if (colon != std::string_view::npos && text::lower(text::trim(line.substr(0, colon))) == "content-length")
        t->head.content_length = std::string(text::trim(line.substr(colon + 1), " \t\r\n"));
    return size * count;
}

// libcurl does not pass on the bodies of redirects it follows, so the first call here belongs to
// the final response and can release the head. When on_head refuses, the short-circuit keeps this
// chunk from on_chunk.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->deliver_head() ||
        !(*t->on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), n))) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::string existing_or_empty(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 ? path : "";
}

} // namespace

// File and directory are chosen independently: with SSL_CERT_FILE alone set, the directory still
// comes from the defaults if it exists.
CaSources choose_ca_sources(const CaDefaults& defaults) {
    CaSources sources;
    sources.file = env("SSL_CERT_FILE") ? env("SSL_CERT_FILE") : existing_or_empty(defaults.file);
    sources.dir = env("SSL_CERT_DIR") ? env("SSL_CERT_DIR") : existing_or_empty(defaults.dir);
    return sources;
}

// Refusing control characters keeps a CR or LF in a value from starting another header line. The
// name is stored in lower case, which HeaderSet's comparisons rely on. An empty value is accepted,
// and http_get has a special form for it.
Result<Header> parse_header(std::string_view name, std::string_view value) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); }))
        return make_error("invalid HTTP header name");
    // As unsigned char, bytes from 0x80 up pass; as a signed char they would be negative and fail
    // the test against 0x20.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return make_error("failed to parse header value");
    }
    return Header{text::lower(name), std::string(value)};
}

// Compares names exactly, so a Header built without parse_header must already have a lower-case
// name or the earlier one stays. The new header goes to the end of the list.
void HeaderSet::set(Header header) {
    std::erase_if(headers_, [&](const Header& h) { return h.name == header.name; });
    headers_.push_back(std::move(header));
}

bool HeaderSet::has(std::string_view name) const {
    auto low = text::lower(name);
    return std::any_of(headers_.begin(), headers_.end(), [&](const Header& h) { return h.name == low; });
}

// Returns an empty view for a code not listed, which status_text takes as the sign to fall back on
// the server's own phrase.
std::string_view canonical_reason(long status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

// The standard phrase wins over the server's: 200 with "Fine" gives "200 OK". An unlisted 299 with
// "Custom" gives "299 Custom", and without a phrase "299 <unknown status code>".
std::string status_text(const ResponseHead& head) {
    std::string_view reason = canonical_reason(head.status);
    if (reason.empty())
        reason = head.reason.empty() ? std::string_view("<unknown status code>") : std::string_view(head.reason);
    return std::to_string(head.status) + " " + std::string(reason);
}

// Expects the scheme in lower case. The scheme's own variable goes before ALL_PROXY, and any other
// scheme, an empty one included, gets ALL_PROXY alone.
EnvironmentProxy proxy_from_environment(std::string_view scheme) {
    EnvironmentProxy out;
    if (scheme == "https")
        out.proxy = env_either("HTTPS_PROXY");
    else if (scheme == "http")
        out.proxy = env_either("HTTP_PROXY");
    if (!out.proxy)
        out.proxy = env_either("ALL_PROXY");
    out.no_proxy = env_either("NO_PROXY");
    return out;
}

Result<ResponseHead> http_get(const HttpRequest& request, const HeadCallback& on_head, const ChunkCallback& on_chunk) {
    const CurlLibrary* lib = ORVANE_TRY(curl_library());
    CurlPtr<CURL, &CurlLibrary::easy_cleanup> curl(lib->easy_init(), {lib});
    if (!curl)
        return make_error("failed to create the HTTP client");
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};

    Transfer transfer{&on_head, &on_chunk, {}};
    CurlPtr<curl_slist, &CurlLibrary::slist_free_all> headers(nullptr, {lib});
    for (const auto& h : request.headers.all()) {
        // "name;" is libcurl's way of sending a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* next = lib->slist_append(headers.get(), line.c_str());
        if (!next)
            return make_error("out of memory");
        // Appending to a non-empty list returns the same head pointer, so reset() without
        // release() would free the list just extended. If the append fails, the old list is still
        // owned and freed on return.
        headers.release();
        headers.reset(next);
    }

    // A URL that does not parse is not refused here; it just counts as having no scheme for the
    // proxy lookup.
    auto scheme = parse_url(request.url);
    std::string proxy, no_proxy;
    if (request.proxy) {
        // no_proxy stays empty here, so the environment's bypass list does not apply to a proxy
        // the request names. An empty string in the request means a direct connection.
        proxy = *request.proxy;
    } else {
        auto from_env = proxy_from_environment(scheme ? scheme->scheme : "");
        proxy = from_env.proxy.value_or("");
        no_proxy = from_env.no_proxy.value_or("");
    }
    // Read per request; a check must not set these for the whole process
    // from a worker thread.
    const CaSources ca = choose_ca_sources(request.ca_defaults);

    lib->easy_setopt(c, CURLOPT_URL, request.url.c_str());
    lib->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    lib->easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without the flag a redirect to http is refused even when the first URL was http itself.
    lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.allow_insecure_redirects ? "http,https" : "https");
    // An empty proxy turns off libcurl's own reading of the environment,
    // which skips the upper-case HTTP_PROXY; the variables are read above.
    lib->easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    lib->easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    // A null here would switch that source off rather than keep libcurl's
    // default: what was not chosen is not set at all.
    if (!ca.file.empty()) {
        // The proxy options cover the certificate of an https proxy, which libcurl checks
        // separately from the server's.
        lib->easy_setopt(c, CURLOPT_CAINFO, ca.file.c_str());
        lib->easy_setopt(c, CURLOPT_PROXY_CAINFO, ca.file.c_str());
    }
    if (!ca.dir.empty()) {
        lib->easy_setopt(c, CURLOPT_CAPATH, ca.dir.c_str());
        lib->easy_setopt(c, CURLOPT_PROXY_CAPATH, ca.dir.c_str());
    }
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall.connect_ms));
    if (request.timeout_ms) {
        // libcurl reads 0 as no limit at all, so a limit of 0 ms from the page is raised to 1 ms.
        lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::uint64_t>(1, *request.timeout_ms)));
    } else {
        // No total limit is set in this case, so a large download may take as long as it needs
        // while it keeps above the low-speed rate.
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.stall.low_speed_bytes);
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall.low_speed_seconds);
    }
    lib->easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = lib->easy_perform(c);
    // Must come before the check of rc: on_body's stop makes easy_perform return a write error,
    // which would otherwise be reported as a failed download.
    if (transfer.stopped)
        return transfer.head;
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(lib->easy_strerror(rc));
        // Once the head is delivered the caller may already hold part of the body, so an error
        // here does not mean that nothing was received.
        if (transfer.head_delivered)
            return make_error("error reading response body from url (" + request.url + "): " + detail);
        return make_error("error sending request for url (" + request.url + "): " + detail);
    }
    // With an empty body on_body never ran, so the head is delivered here. A refusal has nothing
    // left to stop, and the result is the head either way.
    if (!transfer.deliver_head())
        return transfer.head;
    return transfer.head;
}

} // namespace orvane::updater
