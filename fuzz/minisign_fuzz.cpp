// Minisign keys and signatures. Input: a public key file, NUL, a signature
// file, NUL, the signed data. Each text also goes through the Base64 decoder
// on its own: what it accepts is in canonical form, so encoding the bytes
// again gives the very same text. Keys and signatures that parse write out
// and parse back equal; verification agrees with the Base64 road the
// updater uses, and a signature that verifies does not verify other data.

#include "fuzz_support.h"

#include "services/updater/base64.h"
#include "services/updater/minisign.h"

#include <glib.h>
#include <sodium.h>

using namespace orvane;
using namespace orvane::updater;
namespace ms = orvane::updater::minisign;

namespace {

std::string encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

template <size_t N> std::string_view view(const std::array<std::uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

void check_base64(std::string_view text) {
    auto decoded = base64_decode(text);
    if (decoded.ok()) {
        std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
        FUZZ_CHECK(encode(bytes) == text);
        return;
    }
    const std::string& m = decoded.error().message;
    FUZZ_CHECK(fuzz::starts_with(m, "Invalid symbol ") || fuzz::starts_with(m, "Invalid last symbol ") ||
               m == "Invalid padding" || fuzz::starts_with(m, "Invalid input length: "));
}

std::string key_file(const ms::PublicKey& key) {
    return "untrusted comment: written back\n" +
           encode("Ed" + std::string(view(key.key_id)) + std::string(view(key.key))) + "\n";
}

// The comment line ends in CR LF: a comment that itself ends in CR keeps it.
std::string signature_file(const ms::Signature& sig) {
    std::string head = sig.prehashed ? "ED" : "Ed";
    return "untrusted comment: written back\n" +
           encode(head + std::string(view(sig.key_id)) + std::string(view(sig.signature))) +
           "\ntrusted comment: " + sig.trusted_comment + "\r\n" + encode(view(sig.global_signature)) + "\n";
}

bool is_parse_error(const std::string& m) {
    return m == ms::kInvalidEncoding || m == ms::kUnsupportedAlgorithm;
}

bool is_utf8(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(sodium_init() >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_nul(fuzz::as_text(data, size), 3);
    for (auto part : parts)
        check_base64(part);
    std::string_view key_text = parts[0];
    std::string_view sig_text = parts.size() > 1 ? parts[1] : std::string_view();
    std::string_view signed_text = parts.size() > 2 ? parts[2] : std::string_view();
    std::span<const std::uint8_t> signed_data(reinterpret_cast<const std::uint8_t*>(signed_text.data()),
                                              signed_text.size());

    auto key = ms::parse_public_key(key_text);
    if (key.ok()) {
        auto again = ms::parse_public_key(key_file(key.value()));
        FUZZ_CHECK(again.ok() && again->key_id == key->key_id && again->key == key->key);
    } else {
        FUZZ_CHECK(is_parse_error(key.error().message));
    }
    auto sig = ms::parse_signature(sig_text);
    if (sig.ok()) {
        auto again = ms::parse_signature(signature_file(sig.value()));
        FUZZ_CHECK(again.ok() && again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
                   again->signature == sig->signature && again->trusted_comment == sig->trusted_comment &&
                   again->global_signature == sig->global_signature);
    } else {
        FUZZ_CHECK(is_parse_error(sig.error().message));
    }

    if (is_utf8(key_text) && is_utf8(sig_text)) {
        Status encoded = ms::verify_encoded(encode(key_text), encode(sig_text), signed_data);
        // The key is read first, so its fault is the one reported.
        if (!key.ok())
            FUZZ_CHECK(!encoded.ok() && encoded.error().message == key.error().message);
        else if (!sig.ok())
            FUZZ_CHECK(!encoded.ok() && encoded.error().message == sig.error().message);
    }
    if (!key.ok() || !sig.ok())
        return 0;

    Status verified = ms::verify(key.value(), sig.value(), signed_data);
    if (!verified.ok())
        FUZZ_CHECK(verified.error().message == ms::kKeyMismatch || verified.error().message == ms::kVerificationFailed);
    if (is_utf8(key_text) && is_utf8(sig_text)) {
        Status encoded = ms::verify_encoded(encode(key_text), encode(sig_text), signed_data);
        FUZZ_CHECK(encoded.ok() == verified.ok());
        if (!encoded.ok())
            FUZZ_CHECK(encoded.error().message == verified.error().message);
    }
    if (verified.ok() && !signed_text.empty()) {
        std::vector<std::uint8_t> other(signed_data.begin(), signed_data.end());
        other[other.size() / 2] ^= 0x01;
        FUZZ_CHECK(!ms::verify(key.value(), sig.value(), other).ok());
    }
    return 0;
}
