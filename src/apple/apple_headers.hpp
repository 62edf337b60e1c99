// Pure parsers of the fixed headers of Apple side files and containers.
// Each takes the bytes read from the start of a file and checks every
// offset against the count it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apple/apple.hpp"
#include "support/field_layout.hpp"

namespace dp {

constexpr uint32_t APPLE_DOUBLE_MAGIC = 0x00051607;
constexpr uint32_t APPLE_SINGLE_MAGIC = 0x00051600;
constexpr uint32_t APPLE_VERSION_1 = 0x00010000;
constexpr uint32_t APPLE_VERSION_2 = 0x00020000;

// Entry IDs of AppleSingle and AppleDouble entry tables.
constexpr uint32_t APPLE_ID_DATA_FORK = 1;
constexpr uint32_t APPLE_ID_RESOURCE_FORK = 2;
constexpr uint32_t APPLE_ID_REAL_NAME = 3;
constexpr uint32_t APPLE_ID_FILE_INFO = 7;  // version 1 only
constexpr uint32_t APPLE_ID_FILE_DATES = 8;
constexpr uint32_t APPLE_ID_FINDER_INFO = 9;

// Header of AppleSingle and AppleDouble: magic, version, filler, count.
namespace apple_header {
constexpr size_t magic = 0;    // 32 bits
constexpr size_t version = 4;  // 32 bits
constexpr size_t filler = 8;   // 16 bytes
constexpr size_t count = 24;   // 16 bits
constexpr size_t size = 26;
constexpr size_t descriptor_size = 12;  // id, offset, length: 32 bits each
static_assert(misplaced_field({{magic, 4}, {version, 4}, {filler, 16}, {count, 2}}, size) ==
              FIELDS_IN_PLACE);
}  // namespace apple_header

// Descriptors that fit behind the header in the probe buffer.
constexpr size_t APPLE_MAX_DESCRIPTORS =
    (APPLE_PROBE_SIZE - apple_header::size) / apple_header::descriptor_size;

struct double_header {
    uint32_t magic = 0;
    uint32_t version = 0;
    std::vector<apple_entry_descriptor> entries;
};

// AppleDouble: 26 header bytes, the magic and version checked unless
// `any_magic` (Netatalk), then as many of the declared descriptors as the
// bytes hold (at most APPLE_MAX_DESCRIPTORS). False when no descriptor.
bool parse_double_header(const uint8_t* p, size_t n, bool any_magic, double_header& out);

// AppleSingle: magic, version and every declared descriptor within the
// bytes given.
bool parse_single_header(const uint8_t* p, size_t n, double_header& out);

// MacBinary header (128 bytes).
namespace macbinary {
constexpr size_t old_version = 0;   // 8 bits, 0
constexpr size_t name_length = 1;   // 8 bits, 1..63
constexpr size_t name = 2;          // up to 63 bytes
constexpr size_t type = 65;         // 4 characters
constexpr size_t creator = 69;      // 4 characters
constexpr size_t flags_high = 73;   // 8 bits, Finder flags bits 8-15
constexpr size_t zero_1 = 74;       // 8 bits, 0
constexpr size_t icon_v = 75;       // signed 16
constexpr size_t icon_h = 77;       // signed 16
constexpr size_t protected_ = 81;   // 8 bits
constexpr size_t zero_2 = 82;       // 8 bits, 0
constexpr size_t data_length = 83;  // 32 bits
constexpr size_t rsrc_length = 87;  // 32 bits
constexpr size_t created = 91;      // 32 bits, Macintosh date
constexpr size_t modified = 95;     // 32 bits, Macintosh date
constexpr size_t flags_low = 101;   // 8 bits, Finder flags bits 0-7
constexpr size_t size = 128;
constexpr size_t max_name = 63;
static_assert(misplaced_field({{old_version, 1},
                               {name_length, 1},
                               {name, max_name},
                               {type, 4},
                               {creator, 4},
                               {flags_high, 1},
                               {zero_1, 1},
                               {icon_v, 2},
                               {icon_h, 2},
                               unused(2),
                               {protected_, 1},
                               {zero_2, 1},
                               {data_length, 4},
                               {rsrc_length, 4},
                               {created, 4},
                               {modified, 4},
                               unused(2),
                               {flags_low, 1},
                               unused(26)},
                              size) == FIELDS_IN_PLACE);
}  // namespace macbinary

bool probe_macbinary(const uint8_t* p, size_t n);

// CAP ".finderinfo" file.
namespace cap_info {
constexpr size_t finder_info = 0;   // 32 bytes
constexpr size_t magic = 34;        // 0xFF
constexpr size_t version = 36;      // 0xDA
constexpr size_t name_flags = 37;   // bit 0x02: a Macintosh name is stored
constexpr size_t name = 51;         // stored name
constexpr size_t date_flags = 285;  // 0x02 creation, 0x01 modification
constexpr size_t created = 287;     // 32 bits, Macintosh date
constexpr size_t modified = 291;    // 32 bits, Macintosh date
constexpr size_t size = 299;
constexpr uint8_t MAGIC = 0xFF;
constexpr uint8_t VERSION = 0xDA;
constexpr uint8_t NAME_STORED = 0x02;
constexpr uint8_t HAS_CREATED = 0x02;
constexpr uint8_t HAS_MODIFIED = 0x01;
static_assert(misplaced_field({{finder_info, 32},
                               unused(2),
                               {magic, 1},
                               unused(1),
                               {version, 1},
                               {name_flags, 1},
                               unused(13),
                               {name, 33},
                               unused(201),
                               {date_flags, 1},
                               unused(1),
                               {created, 4},
                               {modified, 4},
                               unused(4)},
                              size) == FIELDS_IN_PLACE);
}  // namespace cap_info

bool is_cap_info(const uint8_t* p, size_t n);

// EtherShare and UShare ".rsrc" headers.
namespace ushare {
constexpr size_t magic = 0;         // 32 bits
constexpr size_t version = 8;       // 16 bits
constexpr size_t created = 24;      // 32 bits
constexpr size_t finder_info = 32;  // 32 bytes
constexpr size_t min_size = 64;
constexpr uint32_t MAGIC = 0x03681093;
constexpr uint16_t VERSION = 0x0102;
static_assert(misplaced_field({{magic, 4},
                               unused(4),
                               {version, 2},
                               unused(14),
                               {created, 4},
                               unused(4),
                               {finder_info, 32}},
                              min_size) == FIELDS_IN_PLACE);
}  // namespace ushare
namespace ethershare {
constexpr size_t finder_info = 0;  // 32 bytes
constexpr size_t created = 40;     // 32 bits
constexpr size_t modified = 52;    // 32 bits
constexpr size_t size = 512;
static_assert(
    misplaced_field(
        {{finder_info, 32}, unused(8), {created, 4}, unused(8), {modified, 4}, unused(456)},
        size) == FIELDS_IN_PLACE);
}  // namespace ethershare

enum class share_header { none, ushare, ethershare };
share_header classify_share_header(const uint8_t* p, size_t n);

// SFM ":Afp_AfpInfo" stream.
namespace sfm_info {
constexpr size_t signature = 0;     // "AFP\0"
constexpr size_t version = 4;       // 00 00 01 00
constexpr size_t finder_info = 16;  // 32 bytes
constexpr size_t size = 60;
static_assert(
    misplaced_field({{signature, 4}, {version, 4}, unused(8), {finder_info, 32}, unused(12)},
                    size) == FIELDS_IN_PLACE);
}  // namespace sfm_info

bool is_sfm_info(const uint8_t* p, size_t n);

// PC Exchange "FINDER.DAT" record (92 bytes) and XINET ".HSancillary"
// record (300 bytes).
namespace exchange_record {
constexpr size_t name_length = 0;   // 8 bits
constexpr size_t name = 1;          // characters
constexpr size_t finder_info = 32;  // 32 bytes
constexpr size_t short_name = 80;   // 8 characters, space-padded
constexpr size_t extension = 88;    // 3 characters, space-padded
constexpr size_t size = 92;
static_assert(misplaced_field({{name_length, 1},
                               {name, 31},
                               {finder_info, 32},
                               unused(16),
                               {short_name, 8},
                               {extension, 3},
                               unused(1)},
                              size) == FIELDS_IN_PLACE);
}  // namespace exchange_record
namespace xinet_record {
constexpr size_t finder_info = 8;  // 32 bytes
constexpr size_t name = 254;       // NUL-terminated, at most 31 characters
constexpr size_t size = 300;
static_assert(misplaced_field({unused(8), {finder_info, 32}, unused(214), {name, 32}, unused(14)},
                              size) == FIELDS_IN_PLACE);
}  // namespace xinet_record

// One record of each; false for a PC Exchange record with no name.
bool parse_exchange_record(const uint8_t* p, dir_info_record& out);
void parse_xinet_record(const uint8_t* p, dir_info_record& out);

}  // namespace dp
