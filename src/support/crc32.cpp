/*
 * Computes a CRC a byte at a time through a 256-entry table built at compile time, so a call needs
 * no setup and changes no shared state.
 */
#include "support/crc32.hpp"

#include <array>

namespace dp {

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ POLYNOMIAL : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    // Empty input skips the loop, and the two inversions cancel to 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace dp
