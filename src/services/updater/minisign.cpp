/*
 * Parses minisign key and signature texts and checks data against them with libsodium.
 * verify_encoded is the whole path: it undoes the outer Base64 of both texts, parses each into
 * fixed-size arrays, then hands them to verify. Lines and decode_line serve both parsers, which
 * take lines in strict file order. verify succeeds only when the key ids match, the signature fits
 * the data, and the global signature fits the signature plus trusted comment.
 */
#include "services/updater/minisign.h"

#include "base/text.h"
#include "services/updater/base64.h"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::updater::minisign {

namespace {

// Splits like a line reader: "\n" ends a line, a "\r" before it belongs to
// the line ending, and a final line without "\n" still counts.
class Lines {
  public:
    explicit Lines(std::string_view text) : rest_(text) {}
    // "a\n" yields "a" and then the end, not an extra empty line; "a\n\nb" does yield an empty
    // middle line. The views point into the caller's text, which must outlive them.
    std::optional<std::string_view> next() {
        if (done_)
            return std::nullopt;
        size_t nl = rest_.find('\n');
        std::string_view line;
        if (nl == std::string_view::npos) {
            if (rest_.empty()) {
                done_ = true;
                return std::nullopt;
            }
            line = rest_;
            rest_ = {};
            done_ = true;
        } else {
            line = rest_.substr(0, nl);
            rest_ = rest_.substr(nl + 1);
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

  private:
    std::string_view rest_;
    bool done_ = false;
};

// Base64 inside the minisign files: any fault is an encoding fault.
Result<std::vector<std::uint8_t>> decode_line(std::optional<std::string_view> line, size_t expected) {
    if (!line)
        return make_error(std::string(kInvalidEncoding));
    auto bytes = base64_decode(text::trim(*line));
    // The exact length check keeps the fixed offsets in the callers' index reads and memcpy calls
    // in bounds.
    if (!bytes || bytes->size() != expected)
        return make_error(std::string(kInvalidEncoding));
    return std::move(bytes).value();
}

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so verify
// can call this on every run.
bool init_sodium() {
    return sodium_init() >= 0;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
    Lines lines(file_text);
    if (!lines.next())
        return make_error(std::string(kInvalidEncoding));
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
    auto bin = ORVANE_TRY(decode_line(lines.next(), 42));
    if (bin[0] != 'E' || (bin[1] != 'd' && bin[1] != 'D'))
        return make_error(std::string(kUnsupportedAlgorithm));
    PublicKey key;
    std::memcpy(key.key_id.data(), bin.data() + 2, 8);
    std::memcpy(key.key.data(), bin.data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
    constexpr std::string_view kTrustedPrefix = "trusted comment: ";
    Lines lines(file_text);
    if (!lines.next())
        return make_error(std::string(kInvalidEncoding));
    // 74 bytes: 2 for the algorithm, 8 for the key id at offset 2 and 64 for the signature at
    // offset 10.
    auto bin = ORVANE_TRY(decode_line(lines.next(), 74));
    auto comment = lines.next();
    if (!comment || comment->substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return make_error(std::string(kInvalidEncoding));
    auto global = ORVANE_TRY(decode_line(lines.next(), 64));
    Signature sig;
    if (bin[0] == 'E' && bin[1] == 'd')
        sig.prehashed = false;
    else if (bin[0] == 'E' && bin[1] == 'D')
        sig.prehashed = true;
    else
        return make_error(std::string(kUnsupportedAlgorithm));
    std::memcpy(sig.key_id.data(), bin.data() + 2, 8);
    std::memcpy(sig.signature.data(), bin.data() + 10, 64);
    // Kept byte for byte after the prefix, without trimming, because the global signature covers
    // these bytes.
    sig.trusted_comment = std::string(comment->substr(kTrustedPrefix.size()));
    std::memcpy(sig.global_signature.data(), global.data(), 64);
    return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
    if (!init_sodium())
        return make_error("the cryptography library could not be initialised");
    if (key.key_id != sig.key_id)
        return make_error(std::string(kKeyMismatch));
    int verified;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // The null key makes this a plain hash. The output length is a BLAKE2b parameter, so
        // asking for fewer than 64 bytes would give a different digest, not a prefix.
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (verified != 0)
        return make_error(std::string(kVerificationFailed));
    // The signed message is the 64 signature bytes followed directly by the comment, so a 10-byte
    // comment gives 74 bytes.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0)
        return make_error(std::string(kVerificationFailed));
    return {};
}

namespace {

bool is_utf8(const std::vector<std::uint8_t>& bytes) {
    // The length is passed because the vector has no terminating NUL; a NUL byte inside it makes
    // the check fail.
    return g_utf8_validate_len(reinterpret_cast<const char*>(bytes.data()), bytes.size(), nullptr);
}

Result<std::string> decode_text(std::string_view base64, bool is_signature) {
    auto bytes = ORVANE_TRY(base64_decode(base64));
    if (!is_utf8(bytes)) {
        if (is_signature)
            return make_error("failed to decode signature " + std::string(base64) +
                              " as UTF-8: check that it is valid Base64 text; it must be the contents of the "
                              "`.sig` file produced by the packaging tool, as a string");
        return make_error("failed to decode public key as UTF-8: check that it is valid Base64 text of the "
                          "public key file");
    }
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

Status verify_encoded(std::string_view pubkey_base64, std::string_view signature_base64,
                      std::span<const std::uint8_t> data) {
    // Both texts are decoded before either is parsed, so a signature that is not Base64 is
    // reported ahead of a malformed key file.
    auto key_text = ORVANE_TRY(decode_text(pubkey_base64, false));
    auto sig_text = ORVANE_TRY(decode_text(signature_base64, true));
    auto key = ORVANE_TRY(parse_public_key(key_text));
    auto sig = ORVANE_TRY(parse_signature(sig_text));
    return verify(key, sig, data);
}

} // namespace orvane::updater::minisign
