/*
 * Checks how a Content-Security-Policy is parsed, extended for one page and composed from
 * deployment values. Parsing and serialising give a normalised text with one entry per directive.
 * apply_csp takes a page, a policy, hashes and a nonce generator, and returns the body with its
 * tokens filled in together with a header that lists the same nonces. The expected policies are
 * compared as exact text, so the order of directives and sources counts.
 */
#include "core/config.h"
#include "web/csp.h"

#include <gtest/gtest.h>

using namespace orvane::web;

TEST(CspPolicy, ParsesAndSerialises) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"default-src 'self'; img-src https: data:;", "default-src 'self'; img-src https: data:"},
        {"  a  x\ty ;; b ;", "a x y; b"}, // white space and empty pieces
        {"a x; b y; a z", "a z; b y"},    // a repeated directive replaces the earlier
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CspPolicy::parse(c.in).serialize(), c.out) << c.in;
}

TEST(CspRewrite, EveryTokenGetsItsOwnNonce) {
    std::string page = std::string("<script nonce=\"") + std::string(kScriptNonceToken) +
                       "\"></script><script nonce=\"" + std::string(kScriptNonceToken) + "\"></script><style nonce=\"" +
                       std::string(kStyleNonceToken) + "\"></style>";
    // A counter as generator makes each nonce distinct and shows the order of the calls: the
    // scripts get 1 and 2, the style 3.
    std::uint64_t next = 0;
    auto out = apply_csp(page, "script-src 'self' https:; style-src https:", {}, [&] { return ++next; });
    EXPECT_EQ(out.body, "<script nonce=\"1\"></script><script nonce=\"2\"></script><style nonce=\"3\"></style>");
    // 'self' is not repeated when present, and is added when absent.
    EXPECT_EQ(out.csp_header, "script-src 'self' https: 'nonce-1' 'nonce-2'; style-src https: 'self' 'nonce-3'");
}

TEST(CspRewrite, HashesAloneAddTheDirective) {
    std::vector<HashSource> hashes = {{HashKind::Script, "'sha256-abc'"}, {HashKind::Style, "'sha256-def'"}};
    // The page holds no token, so the generator's 7 must appear in neither the body nor the
    // header.
    auto out = apply_csp("<p>plain</p>", "default-src 'self'", hashes, [] { return 7ull; });
    EXPECT_EQ(out.body, "<p>plain</p>");
    // A directive of its own replaces the default-src fallback for that type, so each new one
    // starts with 'self' before its hash.
    EXPECT_EQ(out.csp_header, "default-src 'self'; script-src 'self' 'sha256-abc'; style-src 'self' 'sha256-def'");
}

TEST(CspRewrite, NothingToAddLeavesThePolicy) {
    auto out = apply_csp("<p>plain</p>", "default-src 'self' data:;", {}, [] { return 7ull; });
    EXPECT_EQ(out.csp_header, "default-src 'self' data:");
}

TEST(ConfiguredPolicy, ComposedFromTheDeploymentValues) {
    orvane::config::Deployment d{"a.b.c", "https://app.x.test", "https://files.x.test", "https://api.x.test", "x.test",
                                 "KEY"};
    EXPECT_EQ(
        orvane::config::compose_csp(d),
        "default-src 'self' https://app.x.test https://*.x.test https://files.x.test 'unsafe-inline' data: blob:; "
        "img-src 'self' https: data: blob:; "
        "media-src 'self' https: data: blob:; "
        "connect-src 'self' https://app.x.test https://api.x.test https://*.x.test https://files.x.test "
        "wss://*.x.test; "
        "style-src 'self' 'unsafe-inline' https:; "
        "font-src 'self' https: data:;");
}
