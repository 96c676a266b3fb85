// The store file's 4-byte little-endian fields, whatever the host's byte order and size types.
// Save encodes with these and load decodes with them; nothing else touches the file's numbers.
// The 8-byte fields of a save's journal (journal.h) live here too.
#pragma once

#include <cstdint>

namespace DatabaseCoding {

constexpr unsigned kFieldBytes = 4;

inline void encode32(std::uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value & 0xFFu);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    out[2] = static_cast<unsigned char>((value >> 16) & 0xFFu);
    out[3] = static_cast<unsigned char>((value >> 24) & 0xFFu);
}

inline std::uint32_t decode32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

inline void encode64(std::uint64_t value, unsigned char* out) {
    encode32(static_cast<std::uint32_t>(value & 0xFFFFFFFFu), out);
    encode32(static_cast<std::uint32_t>(value >> 32), out + 4);
}

inline std::uint64_t decode64(const unsigned char* in) {
    return static_cast<std::uint64_t>(decode32(in)) |
           (static_cast<std::uint64_t>(decode32(in + 4)) << 32);
}

// The 32 bits of a numeric value as the file holds them, and back; every bit is kept.
inline std::uint32_t valueBits(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
inline std::int32_t valueFromBits(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : static_cast<std::int32_t>(bits - 0x80000000u) + INT32_MIN;
}

}  // namespace DatabaseCoding
