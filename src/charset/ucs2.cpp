/*
 * Turns the bytes of a name into 16-bit characters one at a time and stores them high byte first.
 * to_ucs2 drives the loop: next_ucs2_char returns a value and the bytes it used, and that length
 * moves the position on, so a length of 0 ends the name. High bytes of a UTF-8 set go through the
 * strict decoder; in other sets the lead byte picks a two- or three-byte reading, with the set's
 * own table for the rest.
 */
#include "charset/ucs2.hpp"

#include <algorithm>
#include <vector>

#include "charset/charset.hpp"

namespace dp {

namespace {

constexpr std::uint16_t underscore = 0x005F;

// Characters no Joliet name may hold: the controls, DEL and * / : ; ? \.
bool is_forbidden(unsigned c) {
    switch (c) {
        case '*':
        case '/':
        case ':':
        case ';':
        case '?':
        case '\\': return true;
        default: return c < 0x20 || c == 0x7F;
    }
}

unsigned byte_at(std::string_view name, std::size_t pos) {
    return pos < name.size() ? static_cast<unsigned char>(name[pos]) : 0;
}

// A high byte that is not UTF-8: its value in the set when it survives the
// round trip through the set and is allowed; otherwise the set's "_".
std::uint16_t from_charset(unsigned byte, const charset& set) {
    std::uint16_t u = set.to_unicode[byte];
    // When two bytes share one Unicode value, only the byte that byte_for returns keeps it; the
    // other becomes the underscore.
    unsigned back = byte_for(set, u);
    if (back == byte && !is_forbidden(back)) return u;
    // A set without an underscore has 0 here, which would be written as a NUL character, hence the
    // fixed fallback.
    std::uint16_t mapped_underscore = set.to_unicode['_'];
    return mapped_underscore ? mapped_underscore : underscore;
}

// A high byte of a name in a UTF-8 set: a well-formed sequence is one
// character ("_" past 16 bits), any other byte a "_" of its own.
ucs2_char from_utf8(std::string_view name, std::size_t pos) {
    utf8_char u = well_formed_utf8_at(name, pos);
    // Length 1, not 0: a 0 would end the name here and drop the rest of it.
    if (u.length == 0) return {underscore, 1};
    // U+1F600 becomes one underscore, yet all four of its bytes are consumed.
    return {static_cast<std::uint16_t>(u.value > 0xFFFF ? underscore : u.value), u.length};
}

}  // namespace

ucs2_char next_ucs2_char(std::string_view name, std::size_t pos, const charset& set) {
    unsigned c = byte_at(name, pos);
    if (c == 0) return {};
    if (c < 0x80) return {static_cast<std::uint16_t>(is_forbidden(c) ? underscore : c), 1};
    if (is_utf8(set)) return from_utf8(name, pos);
    if ((c & 0xE0) == 0xC0) {
        unsigned next = byte_at(name, pos + 1);
        if (next == 0) return {};
        // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        return {static_cast<std::uint16_t>(((c & 0x1F) << 6) | (next & 0x3F)), 2};
    }
    if ((c & 0xF0) == 0xE0) {
        unsigned second = byte_at(name, pos + 1);
        unsigned third = second ? byte_at(name, pos + 2) : 0;
        if (third == 0) return {};
        return {static_cast<std::uint16_t>(((c & 0x0F) << 12) | ((second & 0x3F) << 6) |
                                           (third & 0x3F)),
                3};
    }
    return {from_charset(c, set), 1};
}

utf8_char well_formed_utf8_at(std::string_view name, std::size_t pos) {
    unsigned lead = byte_at(name, pos);
    // C0 and C1 could only start overlong forms of values below 0x80, and leads above F4 only
    // values past 0x10FFFF.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0) return {};
    std::uint32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned next = byte_at(name, pos + i);
        // Past the end byte_at returns 0, which fails this test, so a cut-off sequence is refused
        // too.
        if ((next & 0xC0) != 0x80) return {};
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes need, and is
    // refused.
    static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

void to_ucs2(std::span<std::uint8_t> out, std::string_view name, const charset& set) {
    std::fill(out.begin(), out.end(), 0);
    std::size_t pos = 0;
    // With an odd size the last byte stays zero: five bytes hold two characters.
    for (std::size_t at = 0; at + 2 <= out.size();) {
        ucs2_char ch = next_ucs2_char(name, pos, set);
        if (ch.length == 0) break;
        out[at++] = static_cast<std::uint8_t>(ch.value >> 8);
        out[at++] = static_cast<std::uint8_t>(ch.value & 0xFF);
        pos += ch.length;
    }
}

void to_ucs2_in_place(std::span<std::uint8_t> buffer, const charset& set) {
    // to_ucs2 zeroes its output before it reads the name, so without the copy it would find an
    // empty name.
    std::vector<std::uint8_t> copy(buffer.begin(), buffer.end());
    to_ucs2(buffer, std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()), set);
}

}  // namespace dp
