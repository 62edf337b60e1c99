/*
 * Encodes the small UDF fields into caller-provided buffers, with multi-byte numbers in
 * little-endian order. Names take two steps: udf_name_ucs2 turns the bytes of a name into
 * big-endian UCS-2, and udf_compress packs that text into 8-bit or 16-bit form, which
 * udf_put_dstring wraps into a fixed field with a length byte. The functions share no state, but
 * those that clear their field first must run before a caller adds anything inside it.
 */
#include "udf/udf_fields.hpp"

#include <algorithm>
#include <cstring>

#include "charset/charset.hpp"
#include "charset/ucs2.hpp"
#include "support/encoders.hpp"
#include "support/field_layout.hpp"

namespace dp {

namespace {

constexpr const char* CS0_TEXT = "OSTA Compressed Unicode";
constexpr uint8_t CS0_TYPE = 0;
constexpr uint8_t COMPRESSION_8 = 8;
constexpr uint8_t COMPRESSION_16 = 16;
// OSTA UDF 2.1.1: at most 1024 bytes of Unicode text per name.
constexpr size_t MAX_UCS2_BYTES = 1024;
// The most characters an identifier can hold: 254 after its compression
// byte in 255 bytes.
constexpr size_t MAX_UDF_NAME_CHARS = 254;
// Type 1 timestamps hold local time (ECMA-167 1/7.3.1).
constexpr unsigned TIMESTAMP_LOCAL = 0x1000;
constexpr unsigned OFFSET_MASK = 0xfff;

// Timestamp field offsets (ECMA-167 1/7.3).
namespace udf_time {
constexpr size_t type_and_zone = 0;  // 16 bits
constexpr size_t year = 2;           // 16 bits
constexpr size_t month = 4;
constexpr size_t day = 5;
constexpr size_t hour = 6;
constexpr size_t minute = 7;
constexpr size_t second = 8;
static_assert(misplaced_field({{type_and_zone, 2},
                               {year, 2},
                               {month, 1},
                               {day, 1},
                               {hour, 1},
                               {minute, 1},
                               {second, 1},
                               unused(3)},
                              UDF_TIMESTAMP_LENGTH) == FIELDS_IN_PLACE);
}  // namespace udf_time

// Looks at the high byte of each big-endian pair. Empty text counts as 8-bit, and an odd last byte
// is ignored.
bool all_8bit(std::span<const uint8_t> ucs2) {
    for (size_t i = 0; i + 1 < ucs2.size(); i += 2)
        if (ucs2[i] != 0) return false;
    return true;
}

}  // namespace

void udf_put_charspec(uint8_t* field) {
    memset(field, 0, UDF_CHARSPEC_LENGTH);
    set_u8(field, CS0_TYPE);
    memcpy(field + 1, CS0_TEXT, strlen(CS0_TEXT));
}

void udf_put_regid(uint8_t* field, const char* identifier, uint8_t flags) {
    memset(field, 0, UDF_REGID_LENGTH);
    set_u8(field + udf_regid::flags, flags);
    // Longer identifiers are cut at 23 bytes; shorter ones keep the zeros from memset as padding.
    memcpy(field + udf_regid::identifier, identifier,
           std::min(strlen(identifier), udf_regid::identifier_length));
}

void udf_put_implementation_id(uint8_t* field) {
    udf_put_regid(field, UDF_IMPLEMENTATION_ID);
}

void udf_put_domain_id(uint8_t* field) {
    udf_put_regid(field, UDF_DOMAIN_ID);
    // The suffix can only be filled after udf_put_regid, which zeroes it. Its first three bytes
    // become 02 01 03.
    set_le16(field + udf_regid::suffix, UDF_REVISION);
    set_u8(field + udf_regid::suffix + 2, UDF_DOMAIN_WRITE_PROTECT);
}

std::vector<uint8_t> udf_name_ucs2(std::string_view name, const charset& set) {
    std::vector<uint8_t> text;
    for (size_t pos = 0; pos < name.size() && text.size() < 2 * MAX_UDF_NAME_CHARS;) {
        auto c = static_cast<unsigned char>(name[pos]);
        if (c == 0) break;
        uint32_t value = c;
        size_t taken = 1;
        if (c == '/') {
            value = '_';
        } else if (c >= 0x80) {
            // A well-formed sequence is consumed whole, so C3 A9 becomes the one character 00 E9.
            // A byte that starts none is mapped through the charset alone, and the scan resumes at
            // the next byte.
            utf8_char u = well_formed_utf8_at(name, pos);
            if (u.length) {
                value = u.value;
                taken = u.length;
            } else {
                value = set.to_unicode[c];
            }
            // UCS-2 holds neither unmapped bytes nor characters past 16 bits.
            if (value == 0 || value > 0xFFFF) value = '_';
        }
        text.push_back(static_cast<uint8_t>(value >> 8));
        text.push_back(static_cast<uint8_t>(value & 0xFF));
        pos += taken;
    }
    return text;
}

size_t udf_compress(uint8_t* out, size_t room, std::span<const uint8_t> ucs2) {
    if (room == 0) return 0;
    // This limit suits the 8-bit form: one byte for the compression code, then one per two-byte
    // character. A room of 31 allows 60 bytes of UCS-2, or 30 characters.
    size_t used = std::min({ucs2.size() & ~size_t{1}, MAX_UCS2_BYTES, 2 * room - 2});
    std::span<const uint8_t> part = ucs2.first(used);
    size_t pos = 0;
    // Only the part that could fit is tested, so a wide character beyond the cut does not force
    // the 16-bit form.
    if (all_8bit(part)) {
        out[pos++] = COMPRESSION_8;
        for (size_t i = 0; i < used; i += 2) out[pos++] = part[i + 1];
        return pos;
    }
    out[pos++] = COMPRESSION_16;
    // The 16-bit form holds about half as many characters, so the text is cut again, to an even
    // count that never splits one. A room of 31 leaves 30 bytes, or 15 characters.
    size_t bytes = std::min(used, (room - 1) & ~size_t{1});
    memcpy(out + pos, part.data(), bytes);
    return pos + bytes;
}

void udf_put_dstring(uint8_t* field, size_t field_size, std::span<const uint8_t> ucs2) {
    if (field_size < 2) return;
    memset(field, 0, field_size);
    // An empty text stays all zero, without a compression byte (OSTA UDF
    // 2.1.3).
    if (ucs2.size() < 2) return;
    size_t n = udf_compress(field, field_size - 1, ucs2);
    // The length counts the compression byte: five 8-bit characters in a 32-byte field store 6 in
    // its last byte.
    set_u8(field + field_size - 1, static_cast<unsigned>(n));
}

void udf_put_timestamp(uint8_t* field, const uint8_t* date) {
    memset(field, 0, UDF_TIMESTAMP_LENGTH);
    // The ISO9660 offset is a signed count of quarter hours: -20 becomes -300 minutes, which is
    // 0xED4 in 12-bit two's complement and gives 0x1ED4 with the type bits.
    int offset_minutes = static_cast<int8_t>(date[iso_date::offset]) * 15;
    set_le16(field + udf_time::type_and_zone,
             TIMESTAMP_LOCAL | (static_cast<unsigned>(offset_minutes) & OFFSET_MASK));
    // ISO9660 stores years since 1900, so 124 becomes 2024.
    set_le16(field + udf_time::year, date[iso_date::year] + 1900u);
    set_u8(field + udf_time::month, date[iso_date::month]);
    set_u8(field + udf_time::day, date[iso_date::day]);
    set_u8(field + udf_time::hour, date[iso_date::hour]);
    set_u8(field + udf_time::minute, date[iso_date::minute]);
    set_u8(field + udf_time::second, date[iso_date::second]);
}

void udf_put_timestamp(uint8_t* field, time_t moment) {
    uint8_t date[iso_date::length] = {};
    iso_date7(date, moment);
    udf_put_timestamp(field, date);
}

void udf_put_extent(uint8_t* field, uint32_t length, uint32_t location) {
    set_le32(field, length);
    set_le32(field + 4, location);
}

void udf_put_long_ad(uint8_t* field, uint32_t length, uint32_t block, uint16_t partition) {
    // Clears the implementation use bytes too, so a caller that stores something there must do so
    // after this call.
    memset(field, 0, UDF_LONG_AD_LENGTH);
    set_le32(field, length);
    set_le32(field + 4, block);
    set_le16(field + 8, partition);
}

void udf_put_short_ad(uint8_t* field, uint32_t length, uint32_t block) {
    set_le32(field, length);
    set_le32(field + 4, block);
}

}  // namespace dp
