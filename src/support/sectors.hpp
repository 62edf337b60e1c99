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

// Where a record of `length` bytes placed at `pos` starts: at the next
// sector when it would reach or pass the end of the current one, so that no
// record crosses a sector end (one that would end exactly on it moves too).
constexpr uint64_t fit_in_sector(uint64_t pos, uint64_t length) {
    return pos % SECTOR_SIZE + length >= SECTOR_SIZE ? round_up_to_sector(pos) : pos;
}

// The end of the sector that byte `pos` lies in: where a reader goes on
// when a sector's records end early.
constexpr uint64_t sector_end(uint64_t pos) {
    return (pos / SECTOR_SIZE + 1) * SECTOR_SIZE;
}

// Lays a record of `length` bytes after records that end at `end`, by
// fit_in_sector: returns where it starts and moves `end` past it. Directory
// sizes and directory sectors are both laid out through this.
constexpr uint64_t place_record(uint64_t& end, uint64_t length) {
    uint64_t at = fit_in_sector(end, length);
    end = at + length;
    return at;
}

// `value` rounded up to a multiple of `unit`: the same rounding to units
// other than the sector (cylinders, partition alignment, even lengths).
constexpr uint32_t round_up(uint32_t value, uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}

// A signed count would silently turn a negative value into a huge one:
// callers convert explicitly after checking the sign.
template <std::signed_integral T>
uint64_t sectors_for(T bytes) = delete;
template <std::signed_integral T>
uint64_t round_up_to_sector(T bytes) = delete;

}  // namespace dp
