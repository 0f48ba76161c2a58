// Base64 and Minisign: error texts of malformed input, and verification of
// signatures made by the real minisign tool at test time.

#include "services/updater/base64.h"
#include "services/updater/minisign.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvane;
using namespace orvane::updater;
using orvane::testing::base64_text;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

// Success becomes the fixed text "<ok>", so comparing the result with an expected message fails
// readably when a call unexpectedly succeeds, and error() is never touched on an ok value.
std::string error_of(const Status& s) {
    return s.ok() ? "<ok>" : s.error().message;
}
template <typename T> std::string error_of(const Result<T>& r) {
    return r.ok() ? "<ok>" : r.error().message;
}

const std::string kFixtures = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/minisign";

// ASSERT_EQ returns from a void function only, and it leaves just this helper: after a failed
// command the caller carries on, with the test already marked as failed.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Signs `content` with the fixture key (or another key) in both formats.
struct Signed {
    TempDir dir;
    // At 100014 bytes the content is far longer than one hash block, so both formats are tried on
    // more than a trivial message.
    std::string content = "package bytes\n" + std::string(100000, 'x');
    std::string legacy_sig, prehashed_sig, other_sig, other_pub;

    Signed() {
        auto file = dir.path() / "pkg";
        write_file(file, content);
        // The mode string picks the format, and the comment given with -t is the text that the
        // tests later look for and alter. Input comes from /dev/null, so the tool cannot sit
        // waiting at a prompt.
        auto sign = [&](const std::string& key, const std::string& sig, const char* mode) {
            sh("minisign -S " + std::string(mode) + " -s " + key + " -m " + file.string() + " -x " + sig +
               " -t 'orvane test' >/dev/null 2>&1 </dev/null");
            return read_file(sig);
        };
        legacy_sig = sign(kFixtures + "/test.key", (dir.path() / "legacy.sig").string(), "-l");
        prehashed_sig = sign(kFixtures + "/test.key", (dir.path() / "hashed.sig").string(), "");
        auto other_key = (dir.path() / "other.key").string();
        auto other_pub_path = (dir.path() / "other.pub").string();
        // The second key pair must exist before the next signing. It is made with -W, without a
        // password, because nothing could type one.
        sh("minisign -G -W -p " + other_pub_path + " -s " + other_key + " >/dev/null 2>&1 </dev/null");
        // Same content, different key: this signature is sound in itself, yet must be refused
        // under the fixture's public key.
        other_sig = sign(other_key, (dir.path() / "other.sig").string(), "");
        other_pub = read_file(other_pub_path);
    }
};

} // namespace

TEST(UpdaterBase64, DecodesAndNamesEachFault) {
    EXPECT_EQ(base64_decode("T3J2YW5l").value(), bytes_of("Orvane"));
    EXPECT_EQ(base64_decode("QQ==").value(), bytes_of("A"));
    EXPECT_EQ(base64_decode("QUI=").value(), bytes_of("AB"));
    EXPECT_TRUE(base64_decode("").value().empty());
    struct Case {
        const char* in;
        const char* error;
    } cases[] = {
        {"ab$d", "Invalid symbol 36, offset 2."},
        {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
        {"QQ==QQ==", "Invalid symbol 61, offset 2."},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"QQ=", "Invalid padding"},
        {"QQ", "Invalid padding"},
        {"QUI==", "Invalid padding"},
        {"QUFBQ", "Invalid input length: 5"},
    };
    // Two cases turn on unused bits. In "QR==" the R is 010001: its top two bits complete the byte
    // and the remaining 0001 is not zero, so symbol 82 is refused, whereas the Q in "QQ==" leaves
    // 0000. In "QUJ=" the J is 001001 and leaves 01. "QUFBQ" and "QUI==" both have five
    // characters, but a lone fifth symbol carries six bits, too few for a byte, and is reported as
    // a length error, while surplus '=' is a padding error.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(base64_decode(c.in)), c.error) << c.in;
}

TEST(UpdaterMinisign, KeyAndSignatureParsingErrors) {
    const std::string pub = read_file(kFixtures + "/test.pub");
    ASSERT_TRUE(minisign::parse_public_key(pub).ok());
    Signed s;
    // Parsing has to succeed here because the lines below dereference the result without asking
    // again.
    ASSERT_TRUE(minisign::parse_signature(s.prehashed_sig).ok());
    EXPECT_TRUE(minisign::parse_signature(s.prehashed_sig)->prehashed);
    EXPECT_FALSE(minisign::parse_signature(s.legacy_sig)->prehashed);
    EXPECT_EQ(minisign::parse_signature(s.prehashed_sig)->trusted_comment, "orvane test");

    // Splits at newlines and drops the empty piece after a final one, so a signature file ending
    // in a newline gives four lines, not five. An unterminated last line is kept.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0, nl;
        while ((nl = text.find('\n', start)) != std::string::npos) {
            out.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        if (start < text.size())
            out.push_back(text.substr(start));
        return out;
    };
    auto key_lines = lines(pub);
    auto sig_lines = lines(s.prehashed_sig);
    ASSERT_EQ(sig_lines.size(), 4u);
    auto key_bin = base64_decode(key_lines[1]).value();
    auto sig_bin = base64_decode(sig_lines[1]).value();
    // The binary is taken by value, so key_bin and sig_bin stay intact. Only the two leading
    // bytes, the algorithm mark, are replaced before encoding again, which leaves length and key
    // material valid and isolates the algorithm check.
    auto with_alg = [&](std::vector<std::uint8_t> bin, const char* alg) {
        bin[0] = static_cast<std::uint8_t>(alg[0]);
        bin[1] = static_cast<std::uint8_t>(alg[1]);
        return base64_text(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
    };

    // Cutting the key to 40 characters keeps it well-formed Base64, a multiple of four, but it
    // decodes to only 30 bytes. That reaches the length check rather than a symbol error, as the
    // encoded "short" does with 5 bytes.
    struct KeyCase {
        std::string text;
        std::string_view error;
    } key_cases[] = {
        {key_lines[0] + "\n", minisign::kInvalidEncoding},
        {"", minisign::kInvalidEncoding},
        {key_lines[0] + "\n" + key_lines[1].substr(0, 40) + "\n", minisign::kInvalidEncoding},
        {key_lines[0] + "\n" + base64_text("short") + "\n", minisign::kInvalidEncoding},
        {key_lines[0] + "\n" + with_alg(key_bin, "Xd") + "\n", minisign::kUnsupportedAlgorithm},
    };
    for (const auto& c : key_cases)
        EXPECT_EQ(error_of(minisign::parse_public_key(c.text)), c.error) << c.text;
    // The mark "ED" is accepted for a key as well, and so is a key line without a closing newline.
    EXPECT_TRUE(minisign::parse_public_key(key_lines[0] + "\n" + with_alg(key_bin, "ED")).ok());

    auto join = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const auto& p : parts)
            out += p + "\n";
        return out;
    };
    // Each case spoils one part and keeps the rest genuine. The cuts at 60 and 40 characters
    // decode cleanly to 45 and 30 bytes, so it is the size that is wrong. "Ex" keeps a valid first
    // byte, which shows that the second one is checked too.
    struct SigCase {
        std::string text;
        std::string_view error;
    } sig_cases[] = {
        // Truncated: the global signature line is missing.
        {join({sig_lines[0], sig_lines[1], sig_lines[2]}), minisign::kInvalidEncoding},
        {join({sig_lines[0], sig_lines[1]}), minisign::kInvalidEncoding},
        {join({sig_lines[0], sig_lines[1], "comment: no prefix", sig_lines[3]}), minisign::kInvalidEncoding},
        {join({sig_lines[0], sig_lines[1].substr(0, 60), sig_lines[2], sig_lines[3]}), minisign::kInvalidEncoding},
        {join({sig_lines[0], sig_lines[1], sig_lines[2], sig_lines[3].substr(0, 40)}), minisign::kInvalidEncoding},
        {join({sig_lines[0], with_alg(sig_bin, "Ex"), sig_lines[2], sig_lines[3]}), minisign::kUnsupportedAlgorithm},
    };
    for (const auto& c : sig_cases)
        EXPECT_EQ(error_of(minisign::parse_signature(c.text)), c.error) << c.text;
}

TEST(UpdaterMinisign, VerifiesRealSignaturesAndRejectsForgeries) {
    Signed s;
    // verify_encoded expects the whole key file in Base64, comment line included, so the key line
    // inside ends up encoded twice. Signatures are wrapped in the same way.
    const std::string pub64 = base64_text(read_file(kFixtures + "/test.pub"));
    auto data = bytes_of(s.content);
    EXPECT_TRUE(minisign::verify_encoded(pub64, base64_text(s.legacy_sig), data).ok())
        << error_of(minisign::verify_encoded(pub64, base64_text(s.legacy_sig), data));
    EXPECT_TRUE(minisign::verify_encoded(pub64, base64_text(s.prehashed_sig), data).ok());

    auto tampered = data;
    // Flips the lowest bit of the 'g' in "package", making it "packafe". The length is unchanged,
    // so only the signature check can notice.
    tampered[5] ^= 1;
    EXPECT_EQ(error_of(minisign::verify_encoded(pub64, base64_text(s.legacy_sig), tampered)),
              minisign::kVerificationFailed);
    EXPECT_EQ(error_of(minisign::verify_encoded(pub64, base64_text(s.prehashed_sig), tampered)),
              minisign::kVerificationFailed);
    EXPECT_EQ(error_of(minisign::verify_encoded(pub64, base64_text(s.other_sig), data)), minisign::kKeyMismatch);
    // The counterpart to the mismatch above: the same signature passes under its own key, so the
    // refusal came from the key and not from a bad signature.
    EXPECT_TRUE(minisign::verify_encoded(base64_text(s.other_pub), base64_text(s.other_sig), data).ok());

    // The trusted comment is covered by the global signature.
    std::string forged = s.prehashed_sig;
    auto pos = forged.find("orvane test");
    ASSERT_NE(pos, std::string::npos);
    // The new text has the same 11 characters, so the file still parses and the signature over the
    // content still matches. Only the global signature can expose the change.
    forged.replace(pos, 11, "orvane TEST");
    EXPECT_EQ(error_of(minisign::verify_encoded(pub64, base64_text(forged), data)), minisign::kVerificationFailed);

    // The underscore (code 95) after the six letters of "ORVANE" is outside the standard Base64
    // alphabet, so decoding the key fails at offset 6 before any signature is checked.
    EXPECT_EQ(
        error_of(minisign::verify_encoded("ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER", base64_text(s.prehashed_sig), data)),
        "Invalid symbol 95, offset 6.");
    EXPECT_EQ(error_of(minisign::verify_encoded(pub64, "not*base64", data)), "Invalid symbol 42, offset 3.");
    // This is valid Base64, but the decoded bytes 0xff 0xfe can never occur in UTF-8. The message
    // must quote the encoded text and mention `.sig`; the rest of its wording is left open.
    std::string not_utf8 = base64_text("\xff\xfe signature");
    auto message = error_of(minisign::verify_encoded(pub64, not_utf8, data));
    EXPECT_NE(message.find(not_utf8), std::string::npos) << message;
    EXPECT_NE(message.find("`.sig`"), std::string::npos) << message;
}
