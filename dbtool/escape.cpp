/*
 * Converts between raw byte strings and the escaped text form that dump prints and the command
 * line reads back. escapeBytes emits lower-case \xHH, while unescapeBytes accepts hex digits of
 * either case. quoted and escapeUnprintable build on escapeBytes for messages.
 */
#include "dbtool/escape.h"

namespace dbtool {

namespace {

const char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The switch tests c, but the range test uses the unsigned byte, because a plain
                // char may be signed and a high byte would then compare below 0x20. For example,
                // byte 0x01 becomes \x01, and 0x7f, just outside the range, becomes \x7f.
                if (byte >= 0x20 && byte < 0x7f) {
                    out += c;
                } else {
                    out += "\\x";
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0x0f];
                }
        }
    }
    return out;
}

std::string quoted(const std::string& bytes, std::size_t shown) {
    if (bytes.size() <= shown) {
        return "\"" + escapeBytes(bytes) + "\"";
    }
    // Only the first shown bytes are escaped, so a long key costs little in a message.
    return "\"" + escapeBytes(bytes.substr(0, shown)) + "\"...";
}

std::string escapeUnprintable(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // The backslash and the double quote are kept as they are; each other byte is passed alone
        // through escapeBytes.
        out += c == '\\' || c == '"' ? std::string(1, c) : escapeBytes(std::string(1, c));
    }
    return out;
}

bool unescapeBytes(const std::string& text, std::string& bytes, std::string& error) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            error = "a backslash at the end (write \\\\ for a backslash)";
            return false;
        }
        const char kind = text[++i];
        switch (kind) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                // Each digit is read only when its index is inside text; a missing digit gives -1
                // and the same error as a non-hex one.
                const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = "\\x needs two hex digits";
                    return false;
                }
                // For \x4F: high 4, low 15, so 4 * 16 + 15 = 79.
                out += static_cast<char>(high * 16 + low);
                // With the loop's ++i this steps past both hex digits.
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + escapeBytes(std::string(1, kind));
                return false;
        }
    }
    // bytes is assigned only on success; on failure the caller's string is left untouched.
    bytes = out;
    return true;
}

}  // namespace dbtool
