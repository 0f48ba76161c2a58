#pragma once

// The embedded asset table: files of the frontend directory, stored
// Brotli-compressed at build time and decompressed afresh on every lookup.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// Written into HTML pages at build time; the app scheme swaps each for a
// fresh nonce per request.
inline constexpr std::string_view kStyleNonceToken = "orvane-style-nonce-9c4e2b71d0a8f356";
inline constexpr std::string_view kScriptNonceToken = "orvane-script-nonce-5b13f8e6a247c09d";

enum class HashKind { Script, Style };

struct HashSource {
    HashKind kind;
    std::string_view source; // 'sha256-...'
};

struct EmbeddedAsset {
    std::string_view key; // "/index.html"
    std::span<const std::uint8_t> compressed;
    std::size_t decoded_size;
};

struct PageHashes {
    std::string_view key;
    std::span<const HashSource> hashes;
};

class AssetTable {
  public:
    AssetTable(std::span<const EmbeddedAsset> assets, std::span<const PageHashes> hashes)
        : assets_(assets), hashes_(hashes) {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::vector<HashSource> hashes(std::string_view key) const;
    std::size_t size() const { return assets_.size(); }

  private:
    std::span<const EmbeddedAsset> assets_;
    std::span<const PageHashes> hashes_;
};

// The table compiled into this binary.
const AssetTable& embedded_assets();

} // namespace orvane::web
