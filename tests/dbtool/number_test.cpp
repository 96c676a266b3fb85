/*
 * Checks dbtool's 32-bit number handling. parseValue takes decimal or 0x text with an optional
 * sign, across both the signed and the unsigned 32-bit range. Values above INT32_MAX come back as
 * the negative with the same bits. Junk and out-of-range text is refused, and the output variable
 * is left as it was. formatValue prints the signed decimal, then eight lowercase hex digits.
 */
#include "dbtool/number.h"

#include <gtest/gtest.h>

namespace {

using dbtool::formatValue;
using dbtool::parseValue;

// Worked example: "4294967295" is 0xffffffff as unsigned and comes back as -1. "-0x80000000" is
// the lowest signed value, INT32_MIN.
TEST(DbtoolParseValue, RangeEdgesAndForms) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0x0", 0},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"-2147483648", INT32_MIN},
        {"0xffffffff", -1},
        {"0x80000000", INT32_MIN},
        {"-0x80000000", INT32_MIN},
        {"-0x1", -1},
        {"00000000000000000000012", 12},
    };
    for (const auto& c : cases) {
        std::int32_t value = 99;
        EXPECT_TRUE(parseValue(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(DbtoolParseValue, RejectsJunkAndOverflow) {
    for (const char* junk :
         {"",     "-",          "+",           "0x",          "-0x",         " 1",
          "1 ",   "1e3",        "12x",         "0x1g",        "--1",         "+-1",
          "0x-1", "4294967296", "-2147483649", "0x100000000", "-0x80000001", "99999999999999999999",
          "1.0",  "\xff"}) {
        // 99 is a sentinel: a refused parse must leave it in place.
        std::int32_t value = 99;
        EXPECT_FALSE(parseValue(junk, value)) << junk;
        EXPECT_EQ(value, 99) << junk;
    }
}

TEST(DbtoolFormatValue, SignedThenHex) {
    EXPECT_EQ(formatValue(5), "5 0x00000005");
    EXPECT_EQ(formatValue(-1), "-1 0xffffffff");
    EXPECT_EQ(formatValue(INT32_MIN), "-2147483648 0x80000000");
}

}  // namespace
