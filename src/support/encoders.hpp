// ISO 9660 numeric fields and dates (ECMA-119 7.1-7.3, 8.4.26.1, 9.1.5).
// Every on-disk structure is built byte by byte through these, so the image
// does not depend on the host byte order.
#pragma once

#include <cstdint>
#include <ctime>

#include "support/field_layout.hpp"

namespace dp {

inline void set_u8(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
}
inline void set_le16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void set_be16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void set_both16(uint8_t* p, unsigned v) {
    set_le16(p, v);
    set_be16(p + 2, v);
}
inline void set_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void set_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void set_both32(uint8_t* p, uint32_t v) {
    set_le32(p, v);
    set_be32(p + 4, v);
}
inline void set_le64(uint8_t* p, uint64_t v) {
    set_le32(p, static_cast<uint32_t>(v));
    set_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline unsigned get_le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
inline unsigned get_be16(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}
inline uint32_t get_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t get_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// Reads the little-endian half of a both-endian field.
inline uint32_t get_both32(const uint8_t* p) {
    return get_le32(p);
}

// A moment in local time as the dates record it.
struct local_date {
    int year;  // since 1900
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int offset_quarters;  // from UTC, in units of 15 minutes
};

// Straight from the C library's localtime_r and gmtime_r.
local_date local_date_of(time_t moment);
// The same, from a per-thread cache of the last moments converted.
local_date cached_local_date_of(time_t moment);

// Offsets of the 7-byte recording date (ECMA-119 9.1.5).
namespace iso_date {
constexpr size_t year = 0;  // since 1900
constexpr size_t month = 1;
constexpr size_t day = 2;
constexpr size_t hour = 3;
constexpr size_t minute = 4;
constexpr size_t second = 5;
constexpr size_t offset = 6;  // signed, 15-minute units
constexpr size_t length = 7;
static_assert(
    misplaced_field(
        {{year, 1}, {month, 1}, {day, 1}, {hour, 1}, {minute, 1}, {second, 1}, {offset, 1}},
        length) == FIELDS_IN_PLACE);
}  // namespace iso_date

// 7-byte recording date, local time.
void iso_date7(uint8_t* p, time_t moment);
// 17-byte volume date, local time: 16 digits and the offset byte.
void iso_date17(uint8_t* p, time_t moment);

}  // namespace dp
