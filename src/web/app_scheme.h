#pragma once

// The app scheme "orvane://localhost": from a request URL to an embedded
// asset and a complete response. Pure logic; the WebKit glue is thin.

#include "base/result.h"
#include "web/assets.h"
#include "web/csp.h"

#include <span>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::web {

inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppOrigin = "orvane://localhost";

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    const std::string* header(std::string_view name) const;
};

struct RoutedAsset {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// Steps from URL to asset key with the three fallbacks; fails with
// "asset not found: " and the path.
Result<RoutedAsset> route_asset(std::string_view url, const AssetTable& table);

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

class AppScheme {
  public:
    AppScheme(const AssetTable& table, std::string csp, NonceSource nonces)
        : table_(table), csp_(std::move(csp)), nonces_(std::move(nonces)) {}

    // Every request gets exactly one answer.
    SchemeResponse respond(std::string_view url) const;

  private:
    const AssetTable& table_;
    std::string csp_;
    NonceSource nonces_;
};

} // namespace orvane::web
