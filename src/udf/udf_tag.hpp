// The 16-byte descriptor tag that starts every UDF descriptor (ECMA-167
// 3/7.2, 4/7.2): identifier, version, checksum, CRC and location.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"

namespace dp {

// Tag identifiers (ECMA-167 3/7.2.1, 4/7.2.1).
constexpr uint16_t UDF_TAG_PRIMARY = 1;
constexpr uint16_t UDF_TAG_ANCHOR = 2;
constexpr uint16_t UDF_TAG_IMPLEMENTATION_USE = 4;
constexpr uint16_t UDF_TAG_PARTITION = 5;
constexpr uint16_t UDF_TAG_LOGICAL_VOLUME = 6;
constexpr uint16_t UDF_TAG_UNALLOCATED_SPACE = 7;
constexpr uint16_t UDF_TAG_TERMINATING = 8;
constexpr uint16_t UDF_TAG_INTEGRITY = 9;
constexpr uint16_t UDF_TAG_FILE_SET = 256;
constexpr uint16_t UDF_TAG_FILE_IDENTIFIER = 257;
constexpr uint16_t UDF_TAG_FILE_ENTRY = 261;

constexpr uint16_t UDF_DESCRIPTOR_VERSION = 2;

// Offsets of the tag fields.
namespace udf_tag_field {
constexpr size_t identifier = 0;   // 16 bits
constexpr size_t version = 2;      // 16 bits
constexpr size_t checksum = 4;     // 8 bits, over bytes 0..15 except itself
constexpr size_t reserved = 5;     // 8 bits
constexpr size_t serial = 6;       // 16 bits
constexpr size_t crc = 8;          // 16 bits, over the bytes after the tag
constexpr size_t crc_length = 10;  // 16 bits
constexpr size_t location = 12;    // 32 bits: the descriptor's own block
constexpr size_t length = 16;
static_assert(misplaced_field({{identifier, 2},
                               {version, 2},
                               {checksum, 1},
                               {reserved, 1},
                               {serial, 2},
                               {crc, 2},
                               {crc_length, 2},
                               {location, 4}},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_tag_field

// CRC-ITU-T of ECMA-167 1/7.2.6: polynomial 0x1021, initial value 0, most
// significant bit first, no final inversion.
uint16_t udf_crc(const uint8_t* data, size_t length);

// Sum modulo 256 of the tag's bytes 0..15 other than the checksum byte.
uint8_t udf_tag_checksum(const uint8_t* tag);

// Fills the tag of a descriptor of `length` bytes (tag included) whose body
// is already in place: the CRC covers bytes 16 to `length`.
void udf_tag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length);

}  // namespace dp
