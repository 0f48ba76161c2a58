#pragma once

// Content security policy for HTML served by the app scheme: the configured
// policy plus fresh nonces and the page's build-time hashes.

#include "web/assets.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::web {

// Directives in first-seen order; a repeated directive replaces the earlier.
class CspPolicy {
  public:
    static CspPolicy parse(std::string_view text);
    std::vector<std::string>& directive(std::string_view name); // created empty if absent
    const std::vector<std::string>* find(std::string_view name) const;
    std::string serialize() const; // "a x y; b z", no trailing semicolon

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> directives_;
};

using NonceSource = std::function<std::uint64_t()>;

struct RewrittenPage {
    std::string body;
    std::string csp_header;
};

// Swaps every nonce token for a fresh nonce and adds the nonces and hashes
// to script-src and style-src.
RewrittenPage apply_csp(std::string page, std::string_view configured_policy, const std::vector<HashSource>& hashes,
                        const NonceSource& next_nonce);

} // namespace orvane::web
