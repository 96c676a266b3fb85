// The checksum of a save's journal: XXH64 (seed 0), fed in pieces of any size. A kill leaves a
// journal cut short or with bytes that never reached the disk; 64 bits tell those from a whole one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/coding.h"

namespace DatabaseCoding {

// Holds fewer than 32 bytes in buffer_ between calls and feeds each full 32-byte stripe to four
// lanes of 8 bytes, so how the input is cut never changes the value.
class Checksum {
  public:
    void add(const unsigned char* bytes, std::size_t size) {
        total_ += size;
        // Example: with 20 bytes held, adding 50 fills the buffer with 12, stripes it, stripes the
        // next 32 directly and keeps the last 6.
        if (buffered_ + size < kStripe) {
            std::memcpy(buffer_ + buffered_, bytes, size);
            buffered_ += size;
            return;
        }
        if (buffered_ != 0) {
            const std::size_t fill = kStripe - buffered_;
            std::memcpy(buffer_ + buffered_, bytes, fill);
            stripe(buffer_);
            bytes += fill;
            size -= fill;
            buffered_ = 0;
        }
        for (; size >= kStripe; bytes += kStripe, size -= kStripe)
            stripe(bytes);
        std::memcpy(buffer_, bytes, size);
        buffered_ = size;
    }

    // Input shorter than one stripe never touches the lanes and starts from kP5 alone. The
    // buffered tail is folded 8, then 4, then 1 byte at a time: 45 bytes leave 13, taken as 8, 4
    // and 1.
    std::uint64_t value() const {
        std::uint64_t h = kP5;
        if (total_ >= kStripe) {
            h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18);
            for (std::uint64_t v : v_)
                h = (h ^ round(0, v)) * kP1 + kP4;
        }
        h += total_;
        const unsigned char* p = buffer_;
        std::size_t left = buffered_;
        for (; left >= 8; p += 8, left -= 8)
            h = rotl(h ^ round(0, decode64(p)), 27) * kP1 + kP4;
        if (left >= 4) {
            h = rotl(h ^ (decode32(p) * kP1), 23) * kP2 + kP3;
            p += 4;
            left -= 4;
        }
        for (; left > 0; ++p, --left)
            h = rotl(h ^ (*p * kP5), 11) * kP1;
        h = (h ^ (h >> 33)) * kP2;
        h = (h ^ (h >> 29)) * kP3;
        return h ^ (h >> 32);
    }

  private:
    static constexpr std::size_t kStripe = 32;
    static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87u;
    static constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Fu;
    static constexpr std::uint64_t kP3 = 0x165667B19E3779F9u;
    static constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63u;
    static constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5u;

    static std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
        return rotl(acc + input * kP2, 31) * kP1;
    }
    void stripe(const unsigned char* p) {
        for (int i = 0; i < 4; ++i)
            v_[i] = round(v_[i], decode64(p + 8 * i));
    }

    // The starting lanes for seed 0.
    std::uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    unsigned char buffer_[kStripe] = {};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace DatabaseCoding
