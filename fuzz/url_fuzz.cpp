// Update URLs: the input is one URL text. Every URL that the start-up check
// takes as already plain is one that libcurl's parser accepts and prints back
// unchanged, with the same scheme; any other text still gets an answer.

#include "fuzz_support.h"

#include "services/updater/url.h"

using namespace orvane::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = orvane::fuzz::as_text(data, size);
    auto parsed = parse_url_with_curl(text);
    if (auto plain = plain_url(text)) {
        FUZZ_CHECK(parsed.ok());
        FUZZ_CHECK(parsed->text == plain->text && plain->text == text);
        FUZZ_CHECK(parsed->scheme == plain->scheme);
    } else if (!parsed.ok()) {
        FUZZ_CHECK(!parsed.error().message.empty());
    }
    return 0;
}
