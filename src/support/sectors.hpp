// The sector: the unit in which the image is laid out, and the rounding of
// byte counts to whole sectors that every writer uses.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace dp {

// Bytes in one sector of the image (ECMA-119 6.1.2: a logical sector of
// 2048 bytes, which is also the logical block size written here).
constexpr size_t SECTOR_SIZE = 2048;

// Whole sectors needed to hold `bytes`. Computed without adding first, so
// no byte count wraps; the result of any 64-bit count fits.
constexpr uint64_t sectors_for(uint64_t bytes) {
    return bytes / SECTOR_SIZE + (bytes % SECTOR_SIZE != 0 ? 1 : 0);
}

// `bytes` rounded up to a whole number of sectors.
constexpr uint64_t round_up_to_sector(uint64_t bytes) {
    return sectors_for(bytes) * SECTOR_SIZE;
}

// A signed count would silently turn a negative value into a huge one:
// callers convert explicitly after checking the sign.
template <std::signed_integral T>
uint64_t sectors_for(T bytes) = delete;
template <std::signed_integral T>
uint64_t round_up_to_sector(T bytes) = delete;

}  // namespace dp
