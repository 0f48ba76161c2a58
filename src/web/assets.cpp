/*
 * Finds embedded files and page hashes by scanning for an exact key; the first match decides the
 * result.
 */
#include "web/assets.h"

#include <brotli/decode.h>

namespace orvane::web {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    for (const auto& asset : assets_) {
        if (asset.key != key)
            continue;
        std::vector<std::uint8_t> out(asset.decoded_size);
        // Goes in as the buffer's capacity and comes back as the bytes written, so a stream that
        // decodes to fewer bytes than decoded_size also gives nullopt.
        size_t decoded = out.size();
        auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded, out.data());
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.decoded_size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::vector<HashSource> AssetTable::hashes(std::string_view key) const {
    for (const auto& page : hashes_) {
        if (page.key == key)
            return {page.hashes.begin(), page.hashes.end()};
    }
    return {};
}

} // namespace orvane::web
