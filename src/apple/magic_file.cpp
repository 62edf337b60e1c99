// Magic file parsing and matching (the magic(5) subset of file(1), 1997).
#include "apple/magic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// Bytes taken at an entry's offset.
constexpr size_t MAGIC_WINDOW = 32;

struct type_name {
    const char* name;
    magic_type type;
};

constexpr type_name TYPE_NAMES[] = {
    {"byte", magic_type::byte_},      {"short", magic_type::short_},
    {"long", magic_type::long_},      {"string", magic_type::string_},
    {"date", magic_type::date_},      {"beshort", magic_type::beshort},
    {"belong", magic_type::belong},   {"bedate", magic_type::bedate},
    {"leshort", magic_type::leshort}, {"lelong", magic_type::lelong},
    {"ledate", magic_type::ledate},
};

// Width in bytes of a numeric type.
size_t type_width(magic_type t) {
    switch (t) {
        case magic_type::byte_: return 1;
        case magic_type::short_:
        case magic_type::beshort:
        case magic_type::leshort: return 2;
        // Covers the long and date types in each byte order. Strings never get here, as both
        // callers deal with them first.
        default: return 4;
    }
}

// A small cursor over one line.
struct line_cursor {
    // A reference, so the line must outlive the cursor.
    const std::string& s;
    size_t p = 0;
    bool at_end() const { return p >= s.size(); }
    char peek() const { return at_end() ? '\0' : s[p]; }
    void skip_blanks() {
        while (!at_end() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    }
    // A number in C notation (decimal, 0 octal, 0x hexadecimal, signed).
    bool number(int64_t& out) {
        // strtoll skips leading blanks itself and stops at the first character that is not part of
        // the number, so "4)" yields 4 and leaves the cursor on ")".
        const char* start = s.c_str() + p;
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(start, &end, 0);
        if (end == start) return false;
        // Values above the signed range are read again as unsigned to keep their 64 bits:
        // 0xffffffffffffffff comes out as -1, which later narrows to 0xffffffff.
        if (errno == ERANGE) v = static_cast<long long>(std::strtoull(start, nullptr, 0));
        p += static_cast<size_t>(end - start);
        out = v;
        return true;
    }
};

bool is_size_letter(char c) {
    // strchr also finds the terminating NUL, and peek() returns NUL at the end of the line, hence
    // the test before it.
    return c != '\0' && std::strchr("bchls", c) != nullptr;
}

// The indirect part of a continuation offset: ".size" and "+/-displacement",
// parsed and ignored, up to the closing ")".
void skip_indirect(line_cursor& c) {
    // For "(0x3c.l+4)" the cursor arrives at ".l+4)": the dot and size letter go first, then "+4"
    // is read as a signed number, then the parenthesis. Each piece is optional.
    if (c.peek() == '.') {
        ++c.p;
        if (is_size_letter(c.peek())) ++c.p;
    }
    if (c.peek() == '+' || c.peek() == '-') {
        int64_t displacement = 0;
        c.number(displacement);
    }
    if (c.peek() == ')') ++c.p;
}

bool parse_type(line_cursor& c, magic_entry& out) {
    // Only letters belong to the word, so "belong&0xff" stops at "&" and leaves the mask to the
    // caller. The word must equal a table name in full and in lower case.
    size_t start = c.p;
    while (!c.at_end() && std::isalpha(static_cast<unsigned char>(c.peek()))) ++c.p;
    std::string word = c.s.substr(start, c.p - start);
    for (const type_name& t : TYPE_NAMES) {
        if (word == t.name) {
            out.type = t.type;
            return true;
        }
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One escape after a backslash; the cursor is on the escaped character.
char read_escape(line_cursor& c) {
    static constexpr struct {
        char letter, value;
    } simple[] = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
    char e = c.peek();
    // A backslash that ends the line stands for itself.
    if (c.at_end()) return '\\';
    ++c.p;
    for (const auto& s : simple)
        if (e == s.letter) return s.value;
    // Takes one or two digits: "\x414" is the byte 0x41 followed by an ordinary "4". With no
    // hexadecimal digit after it, "\x" falls through and yields "x".
    if (e == 'x' && hex_value(c.peek()) >= 0) {
        int v = 0;
        for (int i = 0; i < 2 && hex_value(c.peek()) >= 0; ++i, ++c.p)
            v = v * 16 + hex_value(c.peek());
        return static_cast<char>(v);
    }
    // Up to three octal digits, the first already consumed: "\101" gives (1 * 8 + 0) * 8 + 1 = 65,
    // the letter "A".
    if (e >= '0' && e <= '7') {
        int v = e - '0';
        for (int i = 0; i < 2 && c.peek() >= '0' && c.peek() <= '7'; ++i, ++c.p)
            v = v * 8 + (c.peek() - '0');
        return static_cast<char>(v);
    }
    return e;
}

void parse_string_value(line_cursor& c, magic_entry& out) {
    std::string value;
    while (!c.at_end() && !std::isspace(static_cast<unsigned char>(c.peek()))) {
        char ch = c.peek();
        ++c.p;
        value += ch == '\\' ? read_escape(c) : ch;
    }
    if (value.size() > MAGIC_STRING_MAX) {
        std::fprintf(message_stream, "String too long: %s\n", value.c_str());
        value.resize(MAGIC_STRING_MAX);
    }
    out.text = value;
}

// A numeric value at the width of the entry's type: sign-extended, or
// zero-extended with "u".
uint32_t to_width(uint64_t v, size_t width, bool is_unsigned) {
    // Both the number in the magic file and the number read from the data pass through here, so
    // that they compare equal. The byte 0xff becomes 0xffffffff when signed and 0xff with "u";
    // widening only one side would break the match.
    switch (width) {
        case 1:
            return is_unsigned ? static_cast<uint8_t>(v)
                               : static_cast<uint32_t>(static_cast<int8_t>(v));
        case 2:
            return is_unsigned ? static_cast<uint16_t>(v)
                               : static_cast<uint32_t>(static_cast<int16_t>(v));
        default: return static_cast<uint32_t>(v);
    }
}

bool parse_relation_and_value(line_cursor& c, magic_entry& out) {
    bool is_string = out.type == magic_type::string_;
    char r = c.peek();
    // "x" is a relation only when it stands alone, before a blank or the end of the line. A string
    // value such as "xyz" is therefore still read as a value.
    bool x_relation = r == 'x' && (c.p + 1 >= c.s.size() ||
                                   std::isspace(static_cast<unsigned char>(c.s[c.p + 1])));
    if (x_relation) {
        out.relation = 'x';
        ++c.p;
        return true;
    }
    // "!" is no relation for strings; there it is the first character of the value. Without a
    // relation character the test is for equality, and the cursor stays on the value.
    if (r != '\0' && std::strchr(is_string ? "=<>&^" : "=<>&^!", r)) {
        out.relation = r;
        ++c.p;
    } else {
        out.relation = '=';
    }
    c.skip_blanks();
    if (is_string) {
        parse_string_value(c, out);
        return true;
    }
    int64_t v = 0;
    if (!c.number(v)) return false;
    out.number =
        to_width(static_cast<uint64_t>(v), type_width(out.type), (out.flags & MAGIC_UNSIGNED) != 0);
    return true;
}

// Reads `width` bytes at p as the type says.
uint32_t read_number(magic_type t, const uint8_t* p) {
    // Types without a "be" or "le" prefix follow the byte order of the machine running the
    // program, so the same entry can match different data on different hosts.
    bool host_little = std::endian::native == std::endian::little;
    switch (t) {
        case magic_type::byte_: return p[0];
        case magic_type::short_: return host_little ? get_le16(p) : get_be16(p);
        case magic_type::long_:
        case magic_type::date_: return host_little ? get_le32(p) : get_be32(p);
        case magic_type::beshort: return get_be16(p);
        case magic_type::belong:
        case magic_type::bedate: return get_be32(p);
        case magic_type::leshort: return get_le16(p);
        default: return get_le32(p);
    }
}

bool compare(const magic_entry& e, uint32_t v, uint32_t l) {
    bool is_unsigned = (e.flags & MAGIC_UNSIGNED) != 0;
    // Signed ordering relies on to_width having extended the sign. "&" wants every bit of l set in
    // v, and "^" wants at least one of them clear: with v 5 and l 4, "&" holds and "^" does not.
    switch (e.relation) {
        case 'x': return true;
        case '!': return v != l;
        case '<': return is_unsigned ? v < l : static_cast<int32_t>(v) < static_cast<int32_t>(l);
        case '>': return is_unsigned ? v > l : static_cast<int32_t>(v) > static_cast<int32_t>(l);
        case '&': return (v & l) == l;
        case '^': return (v & l) != l;
        default: return v == l;
    }
}

bool entry_matches(const magic_entry& e, const uint8_t* data, size_t size) {
    // A value reading "x" matches at once (the old format's "any value").
    bool x_value = e.type == magic_type::string_ ? e.text == "x" : (e.number & 0xffff) == 120;
    if (x_value) {
        std::fprintf(message_stream, "BOINK");
        return true;
    }
    // Bytes past the end of the data read as zero, so an entry whose offset lies beyond it is
    // still compared, against zeros. A negative offset was stored as a huge unsigned one and ends
    // up in the same case.
    uint8_t window[MAGIC_WINDOW + 1] = {};
    if (e.offset < size) {
        size_t n = std::min(MAGIC_WINDOW, size - static_cast<size_t>(e.offset));
        std::copy(data + e.offset, data + e.offset + n, window);
    }
    if (e.type == magic_type::string_) {
        // Strings are compared within one line of the data: the first newline and what follows it
        // in the window become zero.
        uint8_t* newline = std::find(window, window + MAGIC_WINDOW, '\n');
        std::fill(newline, window + MAGIC_WINDOW, 0);
        // The first differing byte decides, as in strncmp, and only the length of the entry's text
        // is looked at, so "PK" equals any data that starts with those two bytes. The text's limit
        // of 31 bytes keeps the index inside the window.
        int diff = 0;
        for (size_t i = 0; i < e.text.size() && diff == 0; ++i)
            diff = static_cast<int>(window[i]) - static_cast<uint8_t>(e.text[i]);
        return compare(e, static_cast<uint32_t>(diff), 0);
    }
    bool is_unsigned = (e.flags & MAGIC_UNSIGNED) != 0;
    // The mask applies to the data only, not to the entry's number: a byte 0x47 under mask 0xf0
    // becomes 0x40 and matches an entry that gives 0x40.
    uint32_t v = to_width(read_number(e.type, window), type_width(e.type), is_unsigned) & e.mask;
    return compare(e, v, e.number);
}

}  // namespace

// Reads the fields strictly from left to right. ">4 ubeshort&0xfff0 =0x10 text" gives level 1,
// offset 4, the unsigned flag, type beshort, mask 0xfff0, relation "=", number 16 and description
// "text". On failure `out` holds whatever was read so far and should not be used.
bool parse_magic_line(const std::string& line, magic_entry& out) {
    out = magic_entry{};
    line_cursor c{line};
    while (c.peek() == '>') {
        ++out.level;
        ++c.p;
    }
    // "&" and "(" before the offset are accepted on continuation lines only; at level 0 the number
    // below fails on them and the line is rejected.
    if (out.level > 0 && c.peek() == '&') {
        out.flags |= MAGIC_RELATIVE;
        ++c.p;
    }
    bool indirect = out.level > 0 && c.peek() == '(';
    if (indirect) {
        out.flags |= MAGIC_INDIRECT;
        ++c.p;
    }
    int64_t offset = 0;
    if (!c.number(offset)) return false;
    out.offset = static_cast<uint64_t>(offset);
    if (indirect) skip_indirect(c);
    c.skip_blanks();
    // No type name starts with "u", so the prefix cannot be mistaken for part of one.
    if (c.peek() == 'u') {
        out.flags |= MAGIC_UNSIGNED;
        ++c.p;
    }
    if (!parse_type(c, out)) return false;
    if (c.peek() == '&') {
        ++c.p;
        int64_t mask = 0;
        if (!c.number(mask)) return false;
        out.mask = static_cast<uint32_t>(mask);
        // Suffix letters on the mask are skipped, or they would be taken for the start of the
        // value.
        if (c.peek() == 'u') ++c.p;
        if (is_size_letter(c.peek())) ++c.p;
    }
    c.skip_blanks();
    if (!parse_relation_and_value(c, out)) return false;
    c.skip_blanks();
    // A leading "\b", written as two characters or as a real backspace, is a marker in the magic
    // format and not part of the description.
    if (c.peek() == '\\' && c.p + 1 < line.size() && line[c.p + 1] == 'b')
        c.p += 2;
    else if (c.peek() == '\b')
        ++c.p;
    // substr throws when the start lies past the end of the string, so the position is capped; a
    // line without a description gives an empty one.
    out.description = line.substr(std::min(c.p, line.size()), MAGIC_DESCRIPTION_MAX);
    return true;
}

bool parse_magic_text(const std::string& text, magic_table& out) {
    out.clear();
    out.reserve(1000);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        // Lines longer than the line buffer read as several lines.
        if (stop - start > MAGIC_LINE_MAX - 1) stop = start + MAGIC_LINE_MAX - 1;
        std::string line = text.substr(start, stop - start);
        start = stop;
        // Runs before the line end is removed: an empty line is "\n", of size 1, and is skipped
        // here. Passed on, it would fail to parse, and one failing line rejects the whole text.
        if (line.empty() || line[0] == '#' || line.size() <= 1) continue;
        if (line.back() == '\n') line.pop_back();
        magic_entry e;
        if (!parse_magic_line(line, e)) return false;
        out.push_back(std::move(e));
    }
    return true;
}

void read_magic_file(const std::string& path, magic_table& out) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) fatal_sys("unable to open magic file\n");
    std::string text;
    char buffer[MAGIC_LINE_MAX];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    if (!parse_magic_text(text, out)) fatal("unable to open magic file\n");
}

// The first match returns at once, so continuation lines add nothing to its description.
// `skipping` is never cleared after a failed entry, so a continuation line is tested only if no
// entry before it has failed, which means at the head of the table.
std::optional<std::string> magic_match(const magic_table& table, const uint8_t* data, size_t size) {
    bool skipping = false;
    for (const magic_entry& e : table) {
        if (e.level > 0 && skipping) continue;
        if (entry_matches(e, data, size)) return e.description;
        skipping = true;
    }
    return std::nullopt;
}

std::optional<std::string> magic_describe(const magic_table& table, const std::string& path) {
    struct stat st;
    // The check comes before open, as opening a FIFO for reading could block until a writer
    // appears.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return std::nullopt;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> data(MAGIC_READ_BYTES);
    // One read is enough: if it returns fewer bytes, the match treats the missing ones as zero.
    ssize_t n = read(fd, data.data(), data.size());
    close(fd);
    if (n <= 0) return std::nullopt;
    return magic_match(table, data.data(), static_cast<size_t>(n));
}

}  // namespace dp
