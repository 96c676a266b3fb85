// The one text form of keys and texts: dump prints it, the command line reads it.
#pragma once

#include <string>

namespace dbtool {

// Printable ASCII stays as it is except the backslash and the double quote; every other byte
// becomes \\, \", \n, \t, \r or \xHH (lower-case hex), so any byte string reads back exactly.
std::string escapeBytes(const std::string& bytes);

// A key or text as messages and dump show it: escaped, in double quotes. Past `shown` bytes it
// is cut, and "..." after the closing quote says so.
std::string quoted(const std::string& bytes, std::size_t shown = std::string::npos);
// How much of a long key a message about it shows; the rest is found by its line or offset.
constexpr std::size_t kShownKeyBytes = 64;

// For text that is not a key (a file name inside a message of the store): only the bytes that
// are not printable ASCII are escaped, as escapeBytes escapes them.
std::string escapeUnprintable(const std::string& bytes);

// The inverse of escapeBytes for a command-line argument. Bytes other than the backslash are
// taken as they are (a bare double quote included). On a bad escape returns false and says why
// in `error`.
bool unescapeBytes(const std::string& text, std::string& bytes, std::string& error);

}  // namespace dbtool
