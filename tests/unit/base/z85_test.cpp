// Z85, the text form of the invoke keys.

#include "base/z85.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

using namespace orvane;

TEST(Z85, EncodesTheReferenceVectorAndRoundTrips) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85::encode(hello).value(), "HelloWorld");
    EXPECT_EQ(z85::decode("HelloWorld").value(), std::vector<std::uint8_t>(std::begin(hello), std::end(hello)));

    std::vector<std::uint8_t> all(256);
    // Covers each byte value once. Four bytes become five characters, so 256 bytes make 64 groups
    // and 320 characters.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(255 - i);
    auto text = z85::encode(all).value();
    EXPECT_EQ(text.size(), 320u);
    EXPECT_EQ(z85::decode(text).value(), all);

    const std::uint8_t key[16] = {};
    EXPECT_EQ(z85::encode(key).value().size(), 20u); // the invoke key's length
}

TEST(Z85, RejectsBadInput) {
    const std::uint8_t three[] = {1, 2, 3};
    // Input must come in whole groups: three bytes are not a multiple of four, nor four characters
    // of five.
    EXPECT_FALSE(z85::encode(three).ok());
    EXPECT_FALSE(z85::decode("Hell").ok());
    EXPECT_FALSE(z85::decode("Hell\"").ok()); // not in the alphabet
    // '%' has the value 82, so five of them give 4331409002, which does not fit in 32 bits.
    EXPECT_FALSE(z85::decode("%%%%%").ok());  // above 2^32
}
