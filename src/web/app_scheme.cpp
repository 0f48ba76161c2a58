/*
 * Answers requests on the app scheme from an asset table. route_asset reduces the URL to a path
 * and tries a series of keys, content_type_for picks the type from the key or the leading bytes,
 * and AppScheme::respond assembles status, headers and body. HTML pages additionally pass through
 * apply_csp when a policy is set, while other assets go out byte for byte.
 */
#include "web/app_scheme.h"

#include "base/logger.h"
#include "base/text.h"

#include <glib.h>

#include <memory>

namespace orvane::web {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::web::app_scheme";

// A percent sign without two hex digits behind it is kept as it stands: "a%20b%" becomes "a b%".
std::string percent_decode_lossy(std::string_view encoded) {
    std::string bytes;
    bytes.reserve(encoded.size());
    using text::hex_value;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment skips the percent sign.
                i += 2;
                continue;
            }
        }
        bytes.push_back(encoded[i]);
    }
    // Repaired only once all bytes are decoded, because one character may span several escapes:
    // "%C3%A9" is two bytes but a single letter.
    return text::make_valid(bytes);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// Header names compare without regard to ASCII case and the first match wins. The pointer refers
// into headers, so it is good only until that list changes.
const std::string* SchemeResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
            return &value;
    return nullptr;
}

// A request for "/docs/?x=1" under the app origin becomes the path "docs" and tries "/docs",
// "/docs.html", "/docs/index.html" and last "/index.html". The RoutedAsset carries the key that
// matched, not the one requested.
Result<RoutedAsset> route_asset(std::string_view url, const AssetTable& table) {
    // 1. Query and fragment play no part in the lookup.
    std::string_view text = url.substr(0, url.find_first_of("?#"));
    // 2. The path is what follows the app origin.
    std::string_view raw_path;
    // A URL outside the app origin leaves raw_path empty and therefore ends up at the index page.
    if (text.substr(0, kAppOrigin.size()) == kAppOrigin)
        raw_path = text.substr(kAppOrigin.size());
    // 3. One trailing slash goes; then percent-decoding.
    if (!raw_path.empty() && raw_path.back() == '/')
        raw_path.remove_suffix(1);
    std::string path = percent_decode_lossy(raw_path);
    // 4. Empty means the index page.
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    // 5. The asset key has one leading slash. The path can be empty here:
    // "//" loses one slash to step 3 and the other to step 4.
    auto key_of = [](const std::string& p) { return !p.empty() && p.front() == '/' ? p : "/" + p; };

    std::string key = key_of(path);
    if (auto bytes = table.get(key))
        return RoutedAsset{key, std::move(*bytes)};
    ORVANE_DEBUG(kTarget, "Asset `", path, "` not found; fallback to ", path, ".html");
    key = key_of(path + ".html");
    if (auto bytes = table.get(key))
        return RoutedAsset{key, std::move(*bytes)};
    ORVANE_DEBUG(kTarget, "Asset `", path, "` not found; fallback to ", path, "/index.html");
    key = key_of(path + "/index.html");
    if (auto bytes = table.get(key))
        return RoutedAsset{key, std::move(*bytes)};
    ORVANE_DEBUG(kTarget, "Asset `", path, "` not found; fallback to index.html");
    key = "/index.html";
    if (auto bytes = table.get(key))
        return RoutedAsset{key, std::move(*bytes)};
    // Reached only when the index page itself is not in the table.
    return make_error("asset not found: " + path);
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
    struct ByExtension {
        std::string_view extension, type;
    };
    static constexpr ByExtension kTypes[] = {
        {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
        {".svg", "image/svg+xml"},   {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    // A known extension decides before the content is looked at. The comparison is case-sensitive,
    // so "/A.HTML" falls through to the byte checks.
    for (const auto& entry : kTypes)
        if (ends_with(key, entry.extension))
            return std::string(entry.type);
    // The size is compared first so that an asset shorter than the signature is not read past its
    // end.
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}))
        return "image/png";
    if (starts({0xff, 0xd8, 0xff}))
        return "image/jpeg";
    if (starts({'G', 'I', 'F', '8'}))
        return "image/gif";
    // RIFF is a container shared with formats such as WAV, so the four bytes at offset 8 must name
    // WEBP too; that takes at least 12 bytes.
    if (bytes.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
        return "image/webp";
    if (starts({'w', 'O', 'F', '2'}))
        return "font/woff2";
    if (starts({0x00, 0x00, 0x01, 0x00}))
        return "image/x-icon";
    return "application/octet-stream";
}

SchemeResponse AppScheme::respond(std::string_view url) const {
    SchemeResponse response;
    auto routed = route_asset(url, table_);
    if (!routed) {
        ORVANE_ERROR(kTarget, routed.error().message);
        // A failed lookup is answered with status 500 and the error message as plain text.
        response.status = 500;
        response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
        const auto& text = routed.error().message;
        response.body.assign(text.begin(), text.end());
        return response;
    }
    // Must come before the body is filled, since the bytes it examines are moved out of routed
    // below.
    response.headers.emplace_back("Content-Type", content_type_for(routed->key, routed->bytes));
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    if (ends_with(routed->key, ".html") && !csp_.empty()) {
        std::string html = text::make_valid(
            std::string_view(reinterpret_cast<const char*>(routed->bytes.data()), routed->bytes.size()));
        // The hashes are looked up by the matched key, so a route that fell back to "/index.html"
        // gets the hashes of that page. Header and body come from the same call and must be sent
        // together.
        auto page = apply_csp(std::move(html), csp_, table_.hashes(routed->key), nonces_);
        response.headers.emplace_back("Content-Security-Policy", page.csp_header);
        response.body.assign(page.body.begin(), page.body.end());
    } else {
        response.body = std::move(routed->bytes);
    }
    return response;
}

} // namespace orvane::web
