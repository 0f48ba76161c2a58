/*
 * Converts between binary and Z85 by treating each four-byte group as one big-endian number
 * written in five base-85 digits. Both directions share one alphabet, from which the reverse table
 * is built at compile time, and bad input returns an error instead of partial output.
 */
#include "base/z85.h"

#include <array>

namespace orvane::z85 {

namespace {

// A character's position is its digit value, so the order must not change.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> make_decoder() {
    std::array<int, 256> table{};
    // Zero is a valid digit, so unknown bytes need -1.
    for (auto& v : table)
        v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto kDecoder = make_decoder();

} // namespace

Result<std::string> encode(std::span<const std::uint8_t> data) {
    if (data.size() % 4 != 0)
        return make_error("z85 input length must be a multiple of 4");
    std::string out;
    out.reserve(data.size() / 4 * 5);
    for (size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t value = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                              (std::uint32_t(data[i + 2]) << 8) | std::uint32_t(data[i + 3]);
        char block[5];
        // Remainders come lowest digit first, so the block fills from the back: bytes 0, 0, 0, 86
        // give digits 0, 0, 0, 1, 1, written "00011".
        for (int j = 4; j >= 0; --j) {
            block[j] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(block, 5);
    }
    return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 5 != 0)
        return make_error("z85 input length must be a multiple of 5");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        // Five digits reach 4437053124, more than 32 bits hold; the wider type keeps the range
        // check below meaningful. "#####" is refused there.
        std::uint64_t value = 0;
        for (size_t j = 0; j < 5; ++j) {
            int digit = kDecoder[static_cast<unsigned char>(text[i + j])];
            if (digit < 0)
                return make_error("invalid z85 character");
            value = value * 85 + static_cast<std::uint64_t>(digit);
        }
        if (value > 0xffffffffULL)
            return make_error("z85 block out of range");
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

} // namespace orvane::z85
