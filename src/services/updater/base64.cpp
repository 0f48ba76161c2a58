#include "services/updater/base64.h"

#include <sodium.h>

#include <string>
#include <string_view>

namespace orvane::updater {

namespace {

int symbol_value(unsigned char c) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto at = c ? kAlphabet.find(static_cast<char>(c)) : std::string_view::npos;
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

Error invalid_symbol(std::string_view text, size_t offset) {
    return make_error("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
                      std::to_string(offset) + ".");
}

// libsodium does the decoding; this pass only names what is wrong, so the
// page gets a precise message instead of a bare failure.
Status diagnose(std::string_view text) {
    size_t pad_start = text.find('=');
    size_t data_len = pad_start == std::string_view::npos ? text.size() : pad_start;
    for (size_t i = 0; i < data_len; ++i) {
        if (symbol_value(static_cast<unsigned char>(text[i])) < 0)
            return invalid_symbol(text, i);
    }
    // Only padding may follow the first '='; a symbol after it means the
    // '=' stood where a symbol belongs.
    for (size_t i = data_len; i < text.size(); ++i) {
        if (text[i] != '=')
            return invalid_symbol(text, data_len);
    }
    size_t pads = text.size() - data_len;
    if (data_len % 4 == 1)
        return make_error("Invalid input length: " + std::to_string(text.size()));
    size_t needed = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
    if (pads != needed)
        return make_error("Invalid padding");
    if (data_len % 4 != 0) {
        // The bits of the last symbol that fall beyond the final byte must be zero.
        size_t last = data_len - 1;
        int value = symbol_value(static_cast<unsigned char>(text[last]));
        int spare_bits = data_len % 4 == 2 ? 4 : 2;
        if (value & ((1 << spare_bits) - 1))
            return make_error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                              ", offset " + std::to_string(last) + ".");
    }
    return {};
}

} // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    ORVANE_TRY_VOID(diagnose(text));
    if (sodium_init() < 0)
        return make_error("the cryptography library could not be initialised");
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return make_error("Invalid padding");
    out.resize(written);
    return out;
}

} // namespace orvane::updater
