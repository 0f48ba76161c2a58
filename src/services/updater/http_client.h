#pragma once

// The update service's HTTP client, over libcurl: one GET with the page's
// headers, a time limit and a proxy, the body handed over chunk by chunk.
// Certificates are checked against SSL_CERT_FILE / SSL_CERT_DIR (the Debian
// bundle and directory when unset and present, else libcurl's own default
// trust store), passed to libcurl per request so that no worker thread has
// to change the process environment.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::updater {

inline constexpr std::string_view kUserAgent = "orvane-updater/1.0.0";
inline constexpr std::string_view kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr std::string_view kDefaultCaDir = "/etc/ssl/certs";

struct Header {
    std::string name; // lower case
    std::string value;
};

// Validates one [name, value] pair as the page gives it.
Result<Header> parse_header(std::string_view name, std::string_view value);

// Headers of one request. set() replaces every earlier header of the same
// name; append() keeps them.
class HeaderSet {
  public:
    void set(Header header);
    void append(Header header) { headers_.push_back(std::move(header)); }
    bool has(std::string_view name) const;
    const std::vector<Header>& all() const { return headers_; }

  private:
    std::vector<Header> headers_;
};

// Where the trusted certificates are looked up. An empty member is left to
// libcurl's own default; a source is never switched off.
struct CaSources {
    std::string file;
    std::string dir;
    bool operator==(const CaSources&) const = default;
};

// The Debian bundle and directory, used when the environment names none.
struct CaDefaults {
    std::string file{kDefaultCaFile};
    std::string dir{kDefaultCaDir};
};

// SSL_CERT_FILE / SSL_CERT_DIR when set (a missing file named there then
// fails the request with libcurl's message naming it); else each default
// that exists; else nothing, so that distributions keeping their bundle
// elsewhere (Fedora, openSUSE, Arch) use libcurl's built-in one.
CaSources choose_ca_sources(const CaDefaults& defaults);

// What ends a request that the page gave no time limit: a server that has
// not accepted the connection after 30 s, or a transfer that stays below
// 1 KiB/s for 60 s (one that accepted and then says nothing). Without them
// a stalled server would hold a worker for ever.
struct StallLimits {
    std::uint64_t connect_ms = 30000;
    long low_speed_bytes = 1024; // per second
    long low_speed_seconds = 60;
};

struct HttpRequest {
    std::string url;
    HeaderSet headers;
    // The page's own limit for the whole request; it replaces the low-speed
    // limit, and the connect limit still applies within it.
    std::optional<std::uint64_t> timeout_ms;
    StallLimits stall;
    std::optional<std::string> proxy;      // else the proxy variables of the environment
    bool allow_insecure_redirects = false; // https may be redirected to http
    CaDefaults ca_defaults;
};

struct ResponseHead {
    long status = 0;
    std::string reason;                        // the status code's reason phrase
    std::optional<std::string> content_length; // raw header value
};

// "404 Not Found": the code and its reason phrase.
std::string status_text(const ResponseHead& head);
std::string_view canonical_reason(long status);

// Return false from a callback to stop reading the body.
using HeadCallback = std::function<bool(const ResponseHead&)>;
using ChunkCallback = std::function<bool(std::span<const std::uint8_t>)>;

// Sends a GET. on_head runs once the final response's headers are in (also
// for an empty body); on_chunk for every piece of the body. The result is
// the head, or the client's error text (a failure to connect, a time limit,
// a failure while reading the body).
Result<ResponseHead> http_get(const HttpRequest& request, const HeadCallback& on_head, const ChunkCallback& on_chunk);

// The proxy the environment names for a URL of this scheme (upper or lower
// case), and the hosts that bypass it.
struct EnvironmentProxy {
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
};
EnvironmentProxy proxy_from_environment(std::string_view scheme);

} // namespace orvane::updater
