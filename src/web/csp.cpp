/*
 * Builds the policy header for one page. The configured text is parsed into an ordered list of
 * directives, each placeholder in the page is swapped for a number from the caller's source, and
 * those numbers, with the hashes of the matching kind, are appended to the script and style
 * directives. The header must go out with the body it was made with, since the nonces in both have
 * to match.
 */
#include "web/csp.h"

#include <algorithm>

namespace orvane::web {

namespace {

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Returns the nonces it drew, in page order.
std::vector<std::uint64_t> replace_tokens(std::string& page, std::string_view token, const NonceSource& next_nonce) {
    std::vector<std::uint64_t> nonces;
    // Each occurrence gets its own nonce, and the search resumes behind the inserted digits, so
    // replaced text is not searched again.
    for (size_t at = page.find(token); at != std::string::npos;) {
        std::uint64_t nonce = next_nonce();
        std::string text = std::to_string(nonce);
        page.replace(at, token.size(), text);
        nonces.push_back(nonce);
        at = page.find(token, at + text.size());
    }
    return nonces;
}

void add_sources(CspPolicy& policy, std::string_view directive, const std::vector<std::uint64_t>& nonces,
                 const std::vector<HashSource>& hashes, HashKind kind) {
    bool has_hashes = std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.kind == kind; });
    // With nothing to add, the directive is not even created: an empty script-src would block all
    // scripts, where an absent one falls back to default-src.
    if (nonces.empty() && !has_hashes)
        return;
    auto& sources = policy.directive(directive);
    // A directive created here no longer falls back to default-src, so it needs 'self' for the
    // page's own files. Nonces 7 and 9 on a new script-src give "'self' 'nonce-7' 'nonce-9'".
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.emplace_back("'self'");
    for (auto nonce : nonces)
        sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    for (const auto& hash : hashes)
        if (hash.kind == kind)
            sources.emplace_back(hash.source);
}

} // namespace

CspPolicy CspPolicy::parse(std::string_view text) {
    CspPolicy policy;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto words = split_whitespace(piece);
        if (!words.empty()) {
            std::vector<std::string> sources(words.begin() + 1, words.end());
            // A repeated name keeps its first position but takes the last sources: "a 1; b 2; a 3"
            // becomes "a 3; b 2".
            policy.directive(words[0]) = std::move(sources);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return policy;
}

// Names are compared exactly, case included. The reference points into directives_ and may dangle
// once a later call appends a directive, so finish with it before asking for a new name.
std::vector<std::string>& CspPolicy::directive(std::string_view name) {
    for (auto& [key, sources] : directives_)
        if (key == name)
            return sources;
    directives_.emplace_back(std::string(name), std::vector<std::string>{});
    return directives_.back().second;
}

const std::vector<std::string>* CspPolicy::find(std::string_view name) const {
    for (const auto& [key, sources] : directives_)
        if (key == name)
            return &sources;
    return nullptr;
}

std::string CspPolicy::serialize() const {
    std::string out;
    for (const auto& [name, sources] : directives_) {
        if (!out.empty())
            out += "; ";
        out += name;
        for (const auto& source : sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

RewrittenPage apply_csp(std::string page, std::string_view configured_policy, const std::vector<HashSource>& hashes,
                        const NonceSource& next_nonce) {
    CspPolicy policy = CspPolicy::parse(configured_policy);
    auto script_nonces = replace_tokens(page, kScriptNonceToken, next_nonce);
    add_sources(policy, "script-src", script_nonces, hashes, HashKind::Script);
    auto style_nonces = replace_tokens(page, kStyleNonceToken, next_nonce);
    add_sources(policy, "style-src", style_nonces, hashes, HashKind::Style);
    return {std::move(page), policy.serialize()};
}

} // namespace orvane::web
