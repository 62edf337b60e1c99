// Names as big-endian UCS-2, shared by Joliet and UDF. UTF-8 sequences of two
// and three bytes are decoded; other high bytes go through the input
// character set. In the UTF-8 set only well-formed sequences are decoded,
// and every other high byte is a "_".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dp {

struct charset;

// One character of a name: its 16-bit value and the bytes it takes; length 0
// at the end of the name (a NUL, the end of the bytes, or an incomplete
// UTF-8 sequence).
struct ucs2_char {
    std::uint16_t value = 0;
    std::size_t length = 0;
};

// The character that starts at byte `pos` of `name`.
ucs2_char next_ucs2_char(std::string_view name, std::size_t pos, const charset& set);

// A well-formed UTF-8 sequence of two to four bytes (no overlong form, no
// surrogate): its code point and length; length 0 when the bytes at `pos`
// are no such sequence. Unlike next_ucs2_char, for names whose bytes may
// as well be in an 8-bit set.
struct utf8_char {
    std::uint32_t value = 0;
    std::size_t length = 0;
};
utf8_char well_formed_utf8_at(std::string_view name, std::size_t pos);

// Writes `name` into `out` as big-endian UCS-2, as many whole characters as
// fit, and zero-fills the rest of `out`.
void to_ucs2(std::span<std::uint8_t> out, std::string_view name, const charset& set);

// The same with the buffer's own bytes as the name (converted from a copy).
void to_ucs2_in_place(std::span<std::uint8_t> buffer, const charset& set);

}  // namespace dp
