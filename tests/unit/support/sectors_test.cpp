#include "support/sectors.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Rounding at the sector edges and at sizes whose sector count passes
// 32 bits, where adding 2047 first would have wrapped a 32-bit sum.
TEST(Sectors, RoundingAtTheEdges) {
    constexpr uint64_t S = dp::SECTOR_SIZE;
    constexpr uint64_t FOUR_G_SECTORS = uint64_t{1} << 32;
    struct row {
        uint64_t bytes;
        uint64_t sectors;
    } rows[] = {
        {0, 0},
        {1, 1},
        {S - 1, 1},
        {S, 1},
        {S + 1, 2},
        {UINT32_MAX, (uint64_t{1} << 21)},
        {uint64_t{UINT32_MAX} + 1, uint64_t{1} << 21},
        {uint64_t{UINT32_MAX} + 2, (uint64_t{1} << 21) + 1},
        {(FOUR_G_SECTORS - 1) * S, FOUR_G_SECTORS - 1},
        {(FOUR_G_SECTORS - 1) * S + 1, FOUR_G_SECTORS},
        {FOUR_G_SECTORS * S, FOUR_G_SECTORS},
        {FOUR_G_SECTORS * S + 1, FOUR_G_SECTORS + 1},
        {UINT64_MAX, UINT64_MAX / S + 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        EXPECT_EQ(dp::sectors_for(r.bytes), r.sectors);
        if (r.bytes <= UINT64_MAX - S) {
            EXPECT_EQ(dp::round_up_to_sector(r.bytes), r.sectors * S);
        }
    }
    static_assert(dp::sectors_for(uint32_t{UINT32_MAX}) == uint64_t{1} << 21);
    static_assert(dp::round_up_to_sector(uint64_t{S + 1}) == 2 * S);
}

// A record that would reach the end of its sector starts the next one;
// one that stops short of it stays where it is.
TEST(Sectors, RecordsDoNotCrossASectorEnd) {
    constexpr uint64_t S = dp::SECTOR_SIZE;
    constexpr uint64_t FAR = (uint64_t{1} << 32) * S;
    struct row {
        uint64_t pos, length, start;
    } rows[] = {
        {0, 34, 0},    {0, S - 1, 0}, {S - 35, 34, S - 35},     {S - 34, 34, S},
        {S - 1, 1, S}, {S, 34, S},    {FAR - 34, 33, FAR - 34}, {FAR - 34, 34, FAR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pos << " + " << r.length);
        EXPECT_EQ(dp::fit_in_sector(r.pos, r.length), r.start);
    }
}

}  // namespace
