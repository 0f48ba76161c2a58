// App-scheme requests: the input is the request URL. It is routed against the
// table compiled into the test build and against a small table whose keys
// reach each fallback; the routed key must always name an asset of the
// table with its exact bytes, and every request gets one complete answer.

#include "fuzz_support.h"

#include "core/config.h"
#include "web/app_scheme.h"

#include <brotli/encode.h>

#include <map>
#include <memory>

using namespace orvane;
using namespace orvane::web;

namespace {

// An asset table built the way the generator builds it, from known files.
class KnownTable {
  public:
    explicit KnownTable(std::map<std::string, std::string> files) : files_(std::move(files)) {
        for (const auto& [key, content] : files_) {
            std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            size_t size = packed.size();
            BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const std::uint8_t*>(content.data()), &size, packed.data());
            packed.resize(size);
            packed_.push_back(std::move(packed));
        }
        size_t i = 0;
        for (const auto& [key, content] : files_)
            assets_.push_back({key, packed_[i++], content.size()});
    }
    AssetTable table() const { return AssetTable(assets_, {}); }
    const std::map<std::string, std::string>& files() const { return files_; }

  private:
    std::map<std::string, std::string> files_;
    std::vector<std::vector<std::uint8_t>> packed_;
    std::vector<EmbeddedAsset> assets_;
};

const KnownTable& known() {
    static const KnownTable table({
        {"/index.html", "<p>index</p>"},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
        {"/a b.txt", "space"},
        {"/%41.txt", "a literal percent sign"},
        {"/.html", "a page without a name"},
        {"/deep/er/file.js", "nested"},
        {"/deep/er.html", "nested page"},
        {"/\xc3\xa9t\xc3\xa9.css", "non-ASCII key"},
    });
    return table;
}

const std::string& configured_csp() {
    static const std::string csp = config::compose_csp(
        config::Deployment{"example.orvane.desktoptest", "http://127.0.0.1:47801", "http://127.0.0.1:47802",
                           "http://127.0.0.1:47803", "orvane.test", "", true});
    return csp;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void check_answer(const AssetTable& table, std::string_view url) {
    auto routed = route_asset(url, table);
    // Both tables hold an index page, the last fallback.
    FUZZ_CHECK(routed.ok());
    FUZZ_CHECK(!routed->key.empty() && routed->key.front() == '/');
    auto stored = table.get(routed->key);
    FUZZ_CHECK(stored && *stored == routed->bytes);

    std::uint64_t next = 1000000000000000000ull;
    AppScheme scheme(table, configured_csp(), [&] { return next++; });
    SchemeResponse response = scheme.respond(url);
    FUZZ_CHECK(response.status == 200);
    const std::string* type = response.header("Content-Type");
    FUZZ_CHECK(type && *type == content_type_for(routed->key, routed->bytes));
    const std::string* allow = response.header("Access-Control-Allow-Origin");
    FUZZ_CHECK(allow && *allow == kAppOrigin);
    const std::string* csp = response.header("Content-Security-Policy");
    if (ends_with(routed->key, ".html")) {
        FUZZ_CHECK(csp != nullptr);
        std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        FUZZ_CHECK(body.find(kScriptNonceToken) == std::string_view::npos);
        FUZZ_CHECK(body.find(kStyleNonceToken) == std::string_view::npos);
    } else {
        FUZZ_CHECK(csp == nullptr);
        FUZZ_CHECK(response.body == routed->bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view url = fuzz::as_text(data, size);
    check_answer(embedded_assets(), url);

    const KnownTable& table = known();
    check_answer(table.table(), url);
    // A request that names a key exactly, with nothing to decode, gets it.
    auto routed = route_asset(url, table.table());
    std::string_view origin = kAppOrigin;
    if (fuzz::starts_with(url, origin) && url.size() > origin.size() + 1 &&
        url.find_first_of("?#%", origin.size()) == std::string_view::npos && url.back() != '/' &&
        url.substr(origin.size(), 2) != "//" && table.files().count(std::string(url.substr(origin.size()))))
        FUZZ_CHECK(routed->key == url.substr(origin.size()));
    return 0;
}
