/*
 * Tests escapeBytes and unescapeBytes as a pair. Each byte has exactly one escaped form, and
 * escaping then unescaping any byte string, empty included, gives it back. Unescaping also accepts
 * upper-case hex digits and plain bytes such as a quote. A bad escape makes it return false with
 * an error message, leaving the output string untouched.
 */
#include "dbtool/escape.h"

#include <gtest/gtest.h>

namespace {

using dbtool::escapeBytes;
using dbtool::unescapeBytes;

TEST(DbtoolEscape, EachByteHasOneForm) {
    EXPECT_EQ(escapeBytes(std::string("a Z~\\\"\n\t\r\0\x01\x1f\x7f\x80\xff", 15)),
              "a Z~\\\\\\\"\\n\\t\\r\\x00\\x01\\x1f\\x7f\\x80\\xff");
}

TEST(DbtoolEscape, EveryByteStringReadsBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    for (const std::string& bytes : {all, std::string(all.rbegin(), all.rend()), std::string()}) {
        std::string back;
        std::string error;
        ASSERT_TRUE(unescapeBytes(escapeBytes(bytes), back, error)) << error;
        EXPECT_EQ(back, bytes);
    }
}

TEST(DbtoolUnescape, TakesUpperCaseHexAndBareBytes) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(unescapeBytes("\\xAb\\xfF\"q", bytes, error));
    EXPECT_EQ(bytes, "\xab\xff\"q");
}

TEST(DbtoolUnescape, RejectsBadEscapesAndKeepsTheOutput) {
    // \0 is refused, so a zero byte can only be written as \x00.
    for (const char* bad : {"\\", "a\\", "\\q", "\\0", "\\x", "\\x1", "\\x1g", "\\xg1"}) {
        std::string bytes = "untouched";
        std::string error;
        EXPECT_FALSE(unescapeBytes(bad, bytes, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(bytes, "untouched") << bad;
    }
}

}  // namespace
