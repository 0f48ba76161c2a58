/*
 * Checks the path from a requested URL to a finished response: the URL is routed to an asset key
 * with fallbacks, the content type is chosen, and the splash page gets its nonces and content
 * security policy. The routing cases run on a small table compressed here, while the splash and
 * asset cases read the table built into the program, so a change to the real page or badge can
 * break them. AppScheme joins the parts, taking a table, the configured policy and a source of
 * nonces that the tests replace with their own.
 */
#include "web/app_scheme.h"

#include "test_support.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <regex>

using namespace orvane::web;
using orvane::testing::base64_text;

namespace {

// A small asset table built the way the generator builds the real one.
class FakeTable {
  public:
    explicit FakeTable(std::map<std::string, std::string> files) {
        for (auto& [key, content] : files) {
            keys_.push_back(key);
            // BrotliEncoderCompress takes the buffer's capacity in size and writes the compressed
            // length back to it. The buffer therefore starts at the worst case and is cut to the
            // real length afterwards.
            std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            size_t size = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size, packed.data());
            packed.resize(size);
            packed_.push_back(std::move(packed));
            // The uncompressed length is kept beside the packed bytes, since it can no longer be
            // read from the size of the packed vector.
            sizes_.push_back(content.size());
        }
        // The entries are made in a second pass, once the other vectors have stopped growing. A
        // push_back may move their elements, and an entry that referred to a key or its bytes
        // would then be left dangling.
        for (size_t i = 0; i < keys_.size(); ++i)
            assets_.push_back({keys_[i], packed_[i], sizes_[i]});
    }
    AssetTable table() const { return AssetTable(assets_, {}); }

  private:
    std::vector<std::string> keys_;
    std::vector<std::vector<std::uint8_t>> packed_;
    std::vector<size_t> sizes_;
    std::vector<EmbeddedAsset> assets_;
};

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(AssetRouting, RequestsReachTheRightAsset) {
    // The files are chosen so that each fallback has a case of its own: "/docs" exists only with
    // ".html" added, and "/guide" only as a folder with an index.html. A path that matches nothing
    // gets "/index.html", so an unknown page is not an error while that file exists.
    FakeTable files({{"/index.html", "INDEX"},
                     {"/tandel.png", "PNG"},
                     {"/docs.html", "DOCS"},
                     {"/guide/index.html", "GUIDE"},
                     {"/a b.txt", "SPACE"}});
    auto table = files.table();
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"orvane://localhost", "/index.html"},
        {"orvane://localhost/", "/index.html"},
        {"orvane://localhost/index.html?x=1#y", "/index.html"},
        {"orvane://localhost/tandel.png", "/tandel.png"},
        {"orvane://localhost/tandel.png/", "/tandel.png"}, // one trailing slash goes
        {"orvane://localhost/docs", "/docs.html"},         // first fallback
        {"orvane://localhost/guide", "/guide/index.html"}, // second fallback
        {"orvane://localhost/guide/", "/guide/index.html"},
        {"orvane://localhost/nothing", "/index.html"}, // last fallback
        {"orvane://localhost/home", "/index.html"},
        {"orvane://localhost/settings/", "/index.html"},
        {"orvane://localhost/a%20b.txt", "/a b.txt"},             // percent-decoded
        {"orvane://localhost//tandel.png", "/tandel.png"},        // one leading slash dropped, key keeps one
        {"https://app.orvane.example/tandel.png", "/index.html"}, // another origin has no path here
        {"orvane://localhost/%ff%fe", "/index.html"},             // invalid UTF-8 is replaced, not fatal
    };
    for (const auto& c : cases) {
        auto routed = route_asset(c.url, table);
        ASSERT_TRUE(routed.ok()) << c.url;
        EXPECT_EQ(routed->key, c.key) << c.url;
    }
}

// "//" loses one slash as the trailing one and the other as the leading one,
// so the path is empty only after step 4: its key is "/", and the fallbacks
// follow from there. Once read the first byte of an empty string.
TEST(AssetRouting, PathEmptiedBySlashesStillRoutes) {
    // The map type is written out because a single pair in nested braces could also be read as
    // constructor arguments instead of one map entry.
    FakeTable plain(std::map<std::string, std::string>{{"/index.html", "INDEX"}});
    // For the key "/" the first fallback is "/" plus ".html", that is "/.html". This table holds
    // such a file, so it stops there, while the plain one goes on to "/index.html".
    FakeTable nameless({{"/index.html", "INDEX"}, {"/.html", "NAMELESS"}});
    struct Case {
        const FakeTable* files;
        const char* url;
        const char* key;
    } cases[] = {
        {&plain, "orvane://localhost//", "/index.html"},     {&plain, "orvane://localhost/%2F", "/index.html"},
        {&plain, "orvane://localhost//?q#f", "/index.html"}, {&plain, "orvane://localhost///", "/index.html"},
        {&nameless, "orvane://localhost//", "/.html"}, // the path plus ".html"
        {&nameless, "orvane://localhost/%2f", "/.html"},
    };
    for (const auto& c : cases) {
        auto table = c.files->table();
        auto routed = route_asset(c.url, table);
        ASSERT_TRUE(routed.ok()) << c.url;
        EXPECT_EQ(routed->key, c.key) << c.url;
    }
}

// With no assets even the last fallback is missing, which is the one way routing fails in these
// tests. The body names the path without its leading slash and query, and the error still carries
// the origin header but no content security policy.
TEST(AssetRouting, EmptyTableAnswers500WithThePath) {
    AssetTable empty({}, {});
    AppScheme scheme(empty, "default-src 'self';", [] { return 1ull; });
    auto response = scheme.respond("orvane://localhost/nothing?q=1");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(text(response.body), "asset not found: nothing");
    // header returns a pointer that is null for an absent header, hence the check before it is
    // dereferenced.
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), "text/plain");
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "orvane://localhost");
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
}

// A known extension wins over the content: "/index.html" is text/html although its bytes are not
// HTML. The bytes are consulted when there is no extension, and unknown ones fall back to
// application/octet-stream.
TEST(AssetRouting, ContentTypeByExtensionThenBytes) {
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0};
    const std::uint8_t other[] = {1, 2, 3};
    EXPECT_EQ(content_type_for("/index.html", other), "text/html");
    EXPECT_EQ(content_type_for("/app.js", other), "text/javascript");
    EXPECT_EQ(content_type_for("/tandel.png", png), "image/png");
    EXPECT_EQ(content_type_for("/badge", png), "image/png"); // no extension: the bytes decide
    EXPECT_EQ(content_type_for("/blob", other), "application/octet-stream");
}

TEST(EmbeddedAssets, HoldTheSplashPageAndTheBadge) {
    const auto& table = embedded_assets();
    auto page = table.get("/index.html");
    ASSERT_TRUE(page);
    std::string html = text(*page);
    EXPECT_NE(html.find("<title>Orvane</title>"), std::string::npos);
    // The stored page still holds the placeholder for the nonce; it is replaced each time the page
    // is served, as the splash test below checks.
    EXPECT_NE(html.find(std::string("nonce=\"") + std::string(kStyleNonceToken) + "\""), std::string::npos);
    EXPECT_EQ(html.find("%ORVANE_PRODUCTION_ORIGIN%"), std::string::npos); // substituted at build time
    EXPECT_NE(html.find("location.replace(\"http://127.0.0.1:"), std::string::npos);
    // The live site's connection opens while the page holds.
    EXPECT_NE(html.find("<link rel=\"preconnect\" href=\"http://127.0.0.1:"), std::string::npos);

    auto badge = table.get("/tandel.png");
    ASSERT_TRUE(badge);
    ASSERT_GT(badge->size(), 24u);
    // PNG numbers are big-endian: 711 is stored as 00 00 02 C7, and 2 * 256 + 199 gives it back.
    // Each shifted byte is widened to an unsigned 32-bit value first, because a byte of 0x80 or
    // more shifted by 24 would overflow an int.
    auto be32 = [&](size_t at) {
        return (std::uint32_t((*badge)[at]) << 24) | (std::uint32_t((*badge)[at + 1]) << 16) |
               (std::uint32_t((*badge)[at + 2]) << 8) | (*badge)[at + 3];
    };
    // The image data starts with 8 bytes of signature, then 4 of chunk length and 4 of chunk type,
    // so the IHDR fields begin at 16: width, height at 20, bit depth at 24 and colour type at 25.
    EXPECT_EQ(be32(16), 711u);  // IHDR width
    EXPECT_EQ(be32(20), 712u);  // IHDR height
    EXPECT_EQ((*badge)[24], 8); // bit depth
    EXPECT_EQ((*badge)[25], 6); // RGBA
    EXPECT_FALSE(table.get("/missing"));
}

TEST(SplashResponse, CarriesFreshNoncesAndTheScriptHash) {
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so any value from 0 up is fine.
    ASSERT_GE(sodium_init(), 0);
    // The counter stands in for a random source: each call gives a new number, so two responses
    // that share a nonce would mean one was reused.
    std::uint64_t counter = 1000;
    // The configured policy has a style-src to extend but no script-src, so the one found later
    // must have been added by the response.
    AppScheme scheme(embedded_assets(), "default-src 'self'; style-src 'self' 'unsafe-inline' https:; font-src 'self';",
                     [&] { return ++counter; });
    auto first = scheme.respond("orvane://localhost/index.html");
    auto second = scheme.respond("orvane://localhost/");
    ASSERT_EQ(first.status, 200);
    ASSERT_NE(first.header("Content-Security-Policy"), nullptr);
    const std::string csp1 = *first.header("Content-Security-Policy");
    const std::string csp2 = *second.header("Content-Security-Policy");
    EXPECT_EQ(*first.header("Content-Type"), "text/html");

    // The nonce in the style element equals the one in the header, and a
    // second load gets another one.
    std::smatch m1, m2;
    // The bodies are kept in named strings because a match result refers into the text it searched
    // and must not outlive it.
    std::string body1 = text(first.body), body2 = text(second.body);
    ASSERT_TRUE(std::regex_search(body1, m1, std::regex("<style nonce=\"(\\d+)\"")));
    ASSERT_TRUE(std::regex_search(body2, m2, std::regex("<style nonce=\"(\\d+)\"")));
    EXPECT_NE(m1[1].str(), m2[1].str());
    // The nonce goes after the sources already configured for style-src, which must all survive in
    // their order.
    EXPECT_NE(csp1.find("style-src 'self' 'unsafe-inline' https: 'nonce-" + m1[1].str() + "'"), std::string::npos)
        << csp1;
    EXPECT_NE(csp2.find("'nonce-" + m2[1].str() + "'"), std::string::npos);
    EXPECT_EQ(body1.find(kStyleNonceToken), std::string::npos);

    // script-src is added: 'self' and the hash of the inline script as served.
    std::smatch script;
    // [\s\S] is used because a dot does not match line breaks in this regex grammar, and the lazy
    // *? stops at the first closing tag.
    ASSERT_TRUE(std::regex_search(body1, script, std::regex("<script>([\\s\\S]*?)</script>")));
    std::string inline_script = script[1].str();
    unsigned char digest[crypto_hash_sha256_BYTES];
    // A browser hashes the exact text between the script tags, so the digest is taken from the
    // body as served. Any change to the script after hashing would make the browser block it.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(inline_script.data()), inline_script.size());
    // The digest is raw bytes and may contain a zero, so its length is passed explicitly.
    std::string hash = base64_text(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    EXPECT_NE(csp1.find("script-src 'self' 'sha256-" + hash + "'"), std::string::npos) << csp1;
    // Directives of the configuration stay, and nothing ends in a semicolon.
    EXPECT_NE(csp1.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(csp1.find("font-src 'self'"), std::string::npos);
    EXPECT_NE(csp1.back(), ';');

    // An image goes through the same scheme but is sent without a content security policy, unlike
    // the page.
    auto badge = scheme.respond("orvane://localhost/tandel.png");
    EXPECT_EQ(badge.status, 200);
    EXPECT_EQ(*badge.header("Content-Type"), "image/png");
    EXPECT_EQ(badge.header("Content-Security-Policy"), nullptr);
}
