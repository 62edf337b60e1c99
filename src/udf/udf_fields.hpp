// The small UDF field types: character set specifications, entity
// identifiers, dstrings in OSTA compressed Unicode, timestamps and the
// extent and allocation descriptors (ECMA-167 1/7, 3/7, 4/14.14; OSTA UDF
// 1.02 2.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "support/field_layout.hpp"
#include "support/sectors.hpp"

namespace dp {

struct charset;

// UDF revision 1.02, as written in identifier suffixes and the integrity
// descriptor.
constexpr unsigned UDF_REVISION = 0x0102;

constexpr size_t UDF_CHARSPEC_LENGTH = 64;
constexpr size_t UDF_REGID_LENGTH = 32;
constexpr size_t UDF_TIMESTAMP_LENGTH = 12;

// Entity identifier (ECMA-167 1/7.4) offsets.
namespace udf_regid {
constexpr size_t flags = 0;       // 8 bits
constexpr size_t identifier = 1;  // 23 bytes
constexpr size_t suffix = 24;     // 8 bytes
constexpr size_t identifier_length = 23;
static_assert(misplaced_field({{flags, 1}, {identifier, identifier_length}, {suffix, 8}},
                              UDF_REGID_LENGTH) == FIELDS_IN_PLACE);
}  // namespace udf_regid

// Identifier texts.
constexpr const char* UDF_IMPLEMENTATION_ID = "*discpress";
constexpr const char* UDF_DOMAIN_ID = "*OSTA UDF Compliant";
constexpr const char* UDF_LV_INFO_ID = "*UDF LV Info";
constexpr const char* UDF_NSR02_ID = "+NSR02";
// Domain flags: hard and soft write protection.
constexpr uint8_t UDF_DOMAIN_WRITE_PROTECT = 3;

// The CS0 character set specification "OSTA Compressed Unicode".
void udf_put_charspec(uint8_t* field);
// An entity identifier with the given flags byte and identifier, suffix 0.
void udf_put_regid(uint8_t* field, const char* identifier, uint8_t flags = 0);
// This program's implementation identifier.
void udf_put_implementation_id(uint8_t* field);
// The OSTA domain identifier with revision 1.02 and write protection.
void udf_put_domain_id(uint8_t* field);

// A name as big-endian UCS-2 with every character a UDF identifier may
// hold: all but NUL, which ends the name, and "/", which becomes "_". A
// well-formed UTF-8 sequence is one character, any other byte is read in
// `set` ("_" where it has no character); none of Joliet's replacements or
// length limits apply. At most the 254 characters an identifier can hold
// are kept.
std::vector<uint8_t> udf_name_ucs2(std::string_view name, const charset& set);

// OSTA compressed Unicode of `ucs2` (big-endian UCS-2) in a room of `room`
// bytes: compression 8 (one byte per character) when every character used
// fits in 8 bits, otherwise compression 16. Returns the bytes written,
// compression byte included (at most `room`).
size_t udf_compress(uint8_t* out, size_t room, std::span<const uint8_t> ucs2);

// A dstring field of `field_size` bytes: the compressed text in the first
// field_size - 1 bytes, its length in the last byte.
void udf_put_dstring(uint8_t* field, size_t field_size, std::span<const uint8_t> ucs2);

// Timestamp (ECMA-167 1/7.3) from a 7-byte ISO9660 recording date: type 1
// (local time) with its offset from UTC in minutes, year, month, day, hour,
// minute, second; the fractions 0.
void udf_put_timestamp(uint8_t* field, const uint8_t* iso_date);
// The same for a moment, through the 7-byte date of that moment.
void udf_put_timestamp(uint8_t* field, time_t moment);

// Extent descriptor (ECMA-167 3/7.1): length in bytes, then location.
void udf_put_extent(uint8_t* field, uint32_t length, uint32_t location);
// Long allocation descriptor (ECMA-167 4/14.14.2): length, logical block,
// partition reference number; the six implementation use bytes stay 0.
void udf_put_long_ad(uint8_t* field, uint32_t length, uint32_t block, uint16_t partition);
// Short allocation descriptor (ECMA-167 4/14.14.1): length, logical block.
void udf_put_short_ad(uint8_t* field, uint32_t length, uint32_t block);

constexpr size_t UDF_EXTENT_LENGTH = 8;
constexpr size_t UDF_LONG_AD_LENGTH = 16;
constexpr size_t UDF_SHORT_AD_LENGTH = 8;

}  // namespace dp
