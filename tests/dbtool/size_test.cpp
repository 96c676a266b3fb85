/*
 * Checks that parseSize accepts decimal bytes with an optional K, M, G or T suffix in either case,
 * scaled by powers of 1024, and that it refuses any other text while leaving its output untouched.
 */
#include <gtest/gtest.h>

#include "dbtool/input.h"

namespace {

using dbtool::parseSize;

TEST(DbtoolParseSize, BytesAndPowersOf1024) {
    const struct {
        const char* text;
        std::uint64_t size;
    } cases[] = {
        {"1", 1},
        {"4096", 4096},
        {"4K", 4096},
        {"4k", 4096},
        {"1M", 1u << 20},
        {"1m", 1u << 20},
        {"1G", 1u << 30},
        {"2T", std::uint64_t{2} << 40},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const auto& c : cases) {
        std::uint64_t size = 0;
        EXPECT_TRUE(parseSize(c.text, size)) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
}

TEST(DbtoolParseSize, RefusesWhatIsNoSize) {
    // 16777216T is 2^24 * 2^40 = 2^64, one past the largest 64-bit value, so it is refused just
    // like the spelled-out 2^64.
    for (const char* text : {"", "K", "-1", "+1", "1.5G", "1KB", "1 K", " 1", "0x10",
                             "18446744073709551616", "16777216T"}) {
        std::uint64_t size = 7;
        EXPECT_FALSE(parseSize(text, size)) << text;
        EXPECT_EQ(size, 7u) << text;
    }
}

}  // namespace
