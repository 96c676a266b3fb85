/*
 * Reads and prints the 32-bit values that variables hold. parseValue checks each character with
 * digitValue, builds a 64-bit magnitude capped by the sign's limit, then wraps it into
 * two's-complement bits; formatValue shows both the signed and the hex reading.
 */
#include "dbtool/number.h"

#include <cinttypes>
#include <cstdio>

namespace dbtool {

namespace {

int digitValue(char c, int base) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
        digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
    }
    return digit < base ? digit : -1;
}

}  // namespace

bool parseValue(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return false;
    }
    // A minus sign allows one more than the largest positive int32, so -2147483648 fits; without a
    // sign, unsigned values up to 0xffffffff are taken.
    const std::uint64_t limit = negative ? 0x80000000u : 0xffffffffu;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        // Checking after every digit keeps the magnitude below 2^36, so the 64-bit sum never
        // overflows.
        if (magnitude > limit) {
            return false;
        }
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        // Negation wraps modulo 2^32: "-1" gives 0xffffffff (-1), and "-0x80000000" gives
        // 0x80000000 (-2147483648).
        bits = 0u - bits;
    }
    value = static_cast<std::int32_t>(bits);
    return true;
}

std::string formatValue(std::int32_t value) {
    char buffer[32];
    // The longest result, "-2147483648 0x80000000", is 22 characters, well within 32.
    std::snprintf(buffer, sizeof buffer, "%" PRId32 " 0x%08" PRIx32, value,
                  static_cast<std::uint32_t>(value));
    return buffer;
}

}  // namespace dbtool
