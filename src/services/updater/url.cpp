/*
 * Turns text into a Url by two routes. parse_url first tries plain_url, a strict check that needs
 * no library and hands its input back unchanged. Whatever that check declines goes to
 * parse_url_with_curl, whose answer or error message is final. An empty result from plain_url
 * therefore means undecided, not invalid, and the helpers may refuse good URLs but must not accept
 * one that libcurl would reject or rewrite.
 */
#include "services/updater/url.h"

#include "services/updater/curl_library.h"

#include <charconv>
#include <memory>
#include <vector>

namespace orvane::updater {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c);
}
bool is_unreserved(char c) {
    return is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Empty parts are kept, so "a..b" gives "a", "", "b" and empty text gives one empty part. The
// parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Takes one spelling per number: "0" passes, "010" and "" do not. The length limit also keeps the
// value far from overflow.
std::optional<unsigned> decimal(std::string_view digits, size_t max_length) {
    if (digits.empty() || digits.size() > max_length || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at the first non-digit, so "80a" is caught only by comparing end.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The parser rewrites other numeric forms ("127.1", "0x7f.1", "010.0.0.1")
// into dotted quads, so a host whose labels start with a digit must already
// be one.
bool plain_host(std::string_view host) {
    auto labels = split(host, '.');
    bool numeric = false;
    for (auto label : labels) {
        // An empty label means an empty host or a leading, trailing or doubled dot.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!is_lower_alnum(c) && c != '-')
                return false;
        numeric = numeric || is_digit(label.front());
    }
    if (!numeric)
        return true;
    // One label starting with a digit is enough to get here, so "1.example.com" has three labels
    // and is left to libcurl.
    if (labels.size() != 4)
        return false;
    for (auto label : labels) {
        auto value = decimal(label, 3);
        if (!value || *value > 255)
            return false;
    }
    return true;
}

bool plain_path(std::string_view path) {
    // The loop below lets empty segments through, which "/" and "/a/" need, so doubled slashes are
    // refused here.
    if (path.empty() || path.front() != '/' || path.find("//") != std::string_view::npos)
        return false;
    for (auto segment : split(path.substr(1), '/')) {
        if (segment == "." || segment == "..")
            return false;
        // Percent signs are not unreserved, so an escaped path is left to libcurl.
        for (char c : segment)
            if (!is_unreserved(c))
                return false;
    }
    return true;
}

bool plain_query(std::string_view query) {
    if (query.empty())
        return false;
    for (char c : query)
        if (!is_unreserved(c) && c != '=' && c != '&')
            return false;
    return true;
}

} // namespace

std::optional<Url> plain_url(std::string_view text) {
    constexpr size_t kLongest = 2048;
    if (text.size() > kLongest)
        return std::nullopt;
    std::string_view scheme, default_port;
    if (text.starts_with("https://")) {
        scheme = "https";
        default_port = "443";
    } else if (text.starts_with("http://")) {
        scheme = "http";
        default_port = "80";
    } else {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size() + 3);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = rest.substr(0, slash), path = rest.substr(slash);
    std::string_view host = authority;
    // User names and bracketed IPv6 addresses need no case of their own: in "user:pw@host" the
    // port "pw@host" is not decimal, and "user@host" fails as a host.
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        auto value = decimal(port, 5);
        if (!value || *value == 0 || *value > 65535 || port == default_port)
            return std::nullopt;
    }
    if (!plain_host(host))
        return std::nullopt;
    if (size_t mark = path.find('?'); mark != std::string_view::npos) {
        if (!plain_query(path.substr(mark + 1)))
            return std::nullopt;
        path = path.substr(0, mark);
    }
    if (!plain_path(path))
        return std::nullopt;
    // The query was cut from path only for checking; the result keeps the whole text.
    return Url{std::string(text), std::string(scheme)};
}

Result<Url> parse_url_with_curl(std::string_view text) {
    const CurlLibrary* curl = ORVANE_TRY(curl_library());
    CurlPtr<CURLU, &CurlLibrary::url_cleanup> handle(curl->url(), {curl});
    if (!handle)
        return make_error("out of memory");
    // A view need not end in a null byte, which the C interface requires.
    std::string input(text);
    // Any scheme is a URL here; whether it may be used is decided by the caller.
    CURLUcode rc = curl->url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return make_error(curl->url_strerror(rc));
    char* raw = nullptr;
    rc = curl->url_get(handle.get(), CURLUPART_URL, &raw, 0);
    CurlPtr<char, &CurlLibrary::free> full(raw, {curl});
    if (rc != CURLUE_OK)
        return make_error(curl->url_strerror(rc));
    // full owns the first string now; without the reset, a failing second call could leave scheme
    // holding the same pointer and free it twice.
    raw = nullptr;
    rc = curl->url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
    CurlPtr<char, &CurlLibrary::free> scheme(raw, {curl});
    if (rc != CURLUE_OK)
        return make_error(curl->url_strerror(rc));
    return Url{full.get(), scheme.get()};
}

Result<Url> parse_url(std::string_view text) {
    if (auto plain = plain_url(text))
        return *std::move(plain);
    return parse_url_with_curl(text);
}

} // namespace orvane::updater
