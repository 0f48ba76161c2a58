// Policy composition. Input: the configured policy, NUL, the page, then any
// number of NUL-separated inline texts whose hashes the page carries (the
// first byte's low bit says script or style). The composed header must list
// one nonce per token in page order after the configured sources, keep every
// other directive as configured, and read back to itself.

#include "fuzz_support.h"

#include "web/csp.h"

#include <sodium.h>

#include <algorithm>

using namespace orvane;
using namespace orvane::web;

namespace {

// Hash sources in the form the generator writes them.
std::string sha256_source(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// What the directive must hold: the configured sources, 'self' unless
// already there, the nonces drawn, the hashes of its kind.
std::vector<std::string> expected_sources(const std::vector<std::string>* configured, std::uint64_t first_nonce,
                                          size_t nonce_count, const std::vector<HashSource>& hashes, HashKind kind) {
    std::vector<std::string> out = configured ? *configured : std::vector<std::string>{};
    if (std::find(out.begin(), out.end(), "'self'") == out.end())
        out.emplace_back("'self'");
    for (size_t i = 0; i < nonce_count; ++i)
        out.push_back("'nonce-" + std::to_string(first_nonce + i) + "'");
    for (const auto& h : hashes)
        if (h.kind == kind)
            out.emplace_back(h.source);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(sodium_init() >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_nul(fuzz::as_text(data, size), 10);
    std::string_view policy_text = parts[0];
    std::string page = parts.size() > 1 ? std::string(parts[1]) : std::string();
    std::vector<std::string> sources;
    std::vector<HashSource> hashes;
    for (size_t i = 2; i < parts.size(); ++i)
        sources.push_back(sha256_source(parts[i]));
    for (size_t i = 2; i < parts.size(); ++i) {
        bool style = !parts[i].empty() && (static_cast<unsigned char>(parts[i][0]) & 1);
        hashes.push_back({style ? HashKind::Style : HashKind::Script, sources[i - 2]});
    }

    // Nonces of 19 digits: no digit run inside a token is that long, so a
    // nonce can never complete a new token in the page.
    const std::uint64_t first = 1000000000000000000ull;
    std::uint64_t next = first;
    const size_t script_tokens = fuzz::count_of(page, kScriptNonceToken);
    const size_t style_tokens = fuzz::count_of(page, kStyleNonceToken);
    RewrittenPage out = apply_csp(page, policy_text, hashes, [&] { return next++; });
    FUZZ_CHECK(next - first == script_tokens + style_tokens);

    FUZZ_CHECK(out.body.find(kScriptNonceToken) == std::string::npos);
    FUZZ_CHECK(out.body.find(kStyleNonceToken) == std::string::npos);
    for (std::uint64_t n = first; n < next; ++n)
        FUZZ_CHECK(out.body.find(std::to_string(n)) != std::string::npos);

    // The header is in normal form: it reads back to itself.
    CspPolicy composed = CspPolicy::parse(out.csp_header);
    FUZZ_CHECK(composed.serialize() == out.csp_header);
    FUZZ_CHECK(out.csp_header.empty() || out.csp_header.back() != ';');

    const CspPolicy configured = CspPolicy::parse(policy_text);
    // Every configured directive is still there; only the two source lists
    // may grow.
    for (std::string_view name : {"default-src", "img-src", "connect-src", "font-src"})
        if (const auto* before = configured.find(name))
            FUZZ_CHECK(composed.find(name) && *composed.find(name) == *before);

    auto has_kind = [&](HashKind kind) {
        return std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.kind == kind; });
    };
    struct Directive {
        std::string_view name;
        HashKind kind;
        std::uint64_t first_nonce;
        size_t nonces;
    } directives[] = {{"script-src", HashKind::Script, first, script_tokens},
                      {"style-src", HashKind::Style, first + script_tokens, style_tokens}};
    for (const auto& d : directives) {
        const auto* before = configured.find(d.name);
        const auto* after = composed.find(d.name);
        if (d.nonces == 0 && !has_kind(d.kind)) {
            FUZZ_CHECK((before == nullptr) == (after == nullptr));
            FUZZ_CHECK(!before || *before == *after);
        } else {
            FUZZ_CHECK(after && *after == expected_sources(before, d.first_nonce, d.nonces, hashes, d.kind));
        }
    }
    return 0;
}
