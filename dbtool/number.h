// Numbers as the command line gives them and as dump prints them.
#pragma once

#include <cstdint>
#include <string>

namespace dbtool {

// Reads a 32-bit value: an optional sign, then decimal digits or 0x and hex digits. Anything
// from -2147483648 to 4294967295 (or -0x80000000 to 0xffffffff) is taken; values above
// 2147483647 name the same 32 bits as their negative counterpart (4294967295 is -1). Leading
// zeros are decimal, not octal. Returns false for anything else: junk, blanks, no digits,
// out of range.
bool parseValue(const std::string& text, std::int32_t& value);

// The value as dump shows it: signed decimal, a blank, 0x and eight hex digits.
std::string formatValue(std::int32_t value);

}  // namespace dbtool
