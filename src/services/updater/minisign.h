#pragma once

// Minisign public keys and signatures, verified with libsodium: Ed25519 over
// the bytes ("Ed", legacy) or over their BLAKE2b-512 digest ("ED",
// pre-hashed), then the global signature over the signature and the trusted
// comment.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::updater::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kKeyMismatch = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: untrusted comment line, key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature, trusted
// comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The Base64 texts of the settings and the manifest, decoded and verified.
Status verify_encoded(std::string_view pubkey_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data);

} // namespace orvane::updater::minisign
