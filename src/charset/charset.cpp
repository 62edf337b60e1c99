#include "charset/charset.hpp"

#include <cctype>
#include <cstring>
#include <memory>
#include <span>

#include "charset/tables/builtin_tables.hpp"
#include "charset/ucs2.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// The identity page: U+0000 to U+00FF are the bytes of the same number.
constexpr std::array<std::uint8_t, 256> identity_page = [] {
    std::array<std::uint8_t, 256> page{};
    for (unsigned i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i);
    return page;
}();

// The ASCII page of a UTF-8 set: U+0000 to U+007F are the bytes of the
// same number, nothing else is one byte.
constexpr std::array<std::uint8_t, 256> ascii_page = [] {
    std::array<std::uint8_t, 256> page{};
    for (unsigned i = 0; i < 0x80; ++i) page[i] = static_cast<std::uint8_t>(i);
    return page;
}();

// The UTF-8 set's row: its name, the others it is found by.
constexpr const char* utf8_name = "utf-8";
constexpr const char* utf8_other_names[] = {"utf8", "UTF-8", "UTF8"};

constexpr std::uint8_t unmapped_replacement = '_';

// The reverse pages of a set, derived from its forward table; the one rule
// for the built-in sets and the loaded ones alike. A later byte wins over an
// earlier one for the same value. Unmapped bytes are left out, so U+0000
// stays byte 0 and a character missing from the set is reported as missing
// rather than as some unmapped byte. The exceptions are then written over
// the derived bytes (0 taking a value out).
void build_reverse_pages(charset_registry& registry, charset& set,
                         std::span<const builtin_reverse_exception> exceptions) {
    std::array<std::uint8_t*, 256> pages{};
    auto page_of = [&](std::uint16_t u) -> std::uint8_t* {
        std::uint8_t*& page = pages[u >> 8];
        if (!page) page = registry.owned_pages.emplace_back().data();
        return page;
    };
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t u = set.to_unicode[b];
        if (u == 0 && b != 0) continue;
        page_of(u)[u & 0xFF] = static_cast<std::uint8_t>(b);
    }
    for (const builtin_reverse_exception& e : exceptions) {
        if (e.byte != 0 || pages[e.unicode >> 8]) page_of(e.unicode)[e.unicode & 0xFF] = e.byte;
    }
    for (unsigned i = 0; i < 256; ++i) set.from_unicode_pages[i] = pages[i];
}

bool is_registered(const charset_registry& registry, const charset* set) {
    for (const charset* s = registry.first_charset; s; s = s->next_charset) {
        if (s == set) return true;
    }
    return false;
}

}  // namespace

std::uint8_t byte_for(const charset& set, std::uint16_t u) {
    const std::uint8_t* page = set.from_unicode_pages[u >> 8];
    return page ? page[u & 0xFF] : 0;
}

charset_registry::charset_registry() {
    default_set.charset_name = "default";
    default_set.from_unicode_pages[0] = identity_page.data();
    for (unsigned i = 0; i < 256; ++i) default_set.to_unicode[i] = static_cast<std::uint16_t>(i);
}

int register_charset(charset_registry& registry, charset* set) {
    if (!set) return CHARSET_INVALID;
    if (set->next_charset || is_registered(registry, set)) return CHARSET_BUSY;
    set->next_charset = registry.first_charset;
    registry.first_charset = set;
    return 0;
}

int unregister_charset(charset_registry& registry, charset* set) {
    for (charset** link = &registry.first_charset; *link; link = &(*link)->next_charset) {
        if (*link == set) {
            *link = set->next_charset;
            set->next_charset = nullptr;
            return 0;
        }
    }
    return CHARSET_INVALID;
}

charset* find_charset(const charset_registry& registry, std::string_view name) {
    for (charset* s = registry.first_charset; s; s = s->next_charset) {
        if (s->charset_name == name) return s;
        for (const std::string& other : s->other_names)
            if (other == name) return s;
    }
    return nullptr;
}

charset* load_charset(charset_registry& registry, std::string_view name) {
    charset* set = find_charset(registry, name);
    if (set && set->acquire) set->acquire(*set);
    return set;
}

void unload_charset(charset* set) {
    if (set && set->release) set->release(*set);
}

charset& default_charset(charset_registry& registry) {
    return registry.default_set;
}

void list_charsets(const charset_registry& registry, FILE* stream) {
    for (const charset* s = registry.first_charset; s; s = s->next_charset) {
        std::fprintf(stream, "%s\n", s->charset_name.c_str());
    }
}

void list_charsets(const charset_registry& registry) {
    list_charsets(registry, message_stream);
}

void register_builtin_charsets(charset_registry& registry) {
    for (const builtin_charset_table* table : builtin_charset_tables) {
        charset& set = registry.owned_sets.emplace_back();
        set.charset_name = table->name;
        for (unsigned i = 0; i < 256; ++i) set.to_unicode[i] = table->to_unicode[i];
        build_reverse_pages(registry, set, table->reverse_exceptions);
        register_charset(registry, &set);
    }
    // UTF-8 last, so that the list shows it first.
    charset& utf8 = registry.owned_sets.emplace_back();
    utf8.charset_name = utf8_name;
    utf8.other_names.assign(std::begin(utf8_other_names), std::end(utf8_other_names));
    utf8.encoding = charset_encoding::utf8;
    utf8.from_unicode_pages[0] = ascii_page.data();
    for (unsigned i = 0; i < 0x80; ++i) utf8.to_unicode[i] = static_cast<std::uint16_t>(i);
    register_charset(registry, &utf8);
}

unsigned char convert_char(unsigned char c, const charset& from, const charset& to) {
    if (&from == &to) return c;
    std::uint8_t b = byte_for(to, from.to_unicode[c]);
    return b ? b : unmapped_replacement;
}

charset_char read_char(std::string_view name, std::size_t pos, const charset& set) {
    auto c = static_cast<unsigned char>(name[pos]);
    if (is_utf8(set) && c >= 0x80) {
        utf8_char u = well_formed_utf8_at(name, pos);
        return u.length ? charset_char{u.value, u.length} : charset_char{0, 1};
    }
    return {set.to_unicode[c], 1};
}

namespace {

void append_utf8(std::string& out, std::uint32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

std::string convert_name(std::string_view name, const charset& from, const charset& to) {
    if (&from == &to) return std::string(name);
    std::string out;
    out.reserve(name.size());
    if (!is_utf8(from) && !is_utf8(to)) {
        for (char c : name)
            out += static_cast<char>(convert_char(static_cast<unsigned char>(c), from, to));
        return out;
    }
    for (std::size_t pos = 0; pos < name.size();) {
        charset_char ch = read_char(name, pos, from);
        pos += ch.length;
        // Byte 0 and unmapped bytes alike: 0 is no character of a name.
        if (ch.value == 0) {
            out += static_cast<char>(unmapped_replacement);
        } else if (is_utf8(to)) {
            append_utf8(out, ch.value);
        } else {
            std::uint8_t b =
                ch.value > 0xFFFF ? 0 : byte_for(to, static_cast<std::uint16_t>(ch.value));
            out += static_cast<char>(b ? b : unmapped_replacement);
        }
    }
    return out;
}

// ---- Mapping files ----

namespace {

// Longest line read at once; the rest of a longer line is read as a line of
// its own.
constexpr std::size_t mapping_line_max = 1024;
// Values above this are out of range anyway; parsing saturates here.
constexpr unsigned long hex_saturation = 0x1000000;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one hexadecimal number as "%x" does: blanks, an optional sign, an
// optional "0x", digits. A negative number reads as out of range.
bool read_hex(const char*& p, unsigned long& value) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    if (hex_digit(*p) < 0) return false;
    value = 0;
    for (; hex_digit(*p) >= 0; ++p) {
        value = value * 16 + static_cast<unsigned long>(hex_digit(*p));
        if (value > hex_saturation) value = hex_saturation;
    }
    if (negative && value != 0) value = hex_saturation;
    return true;
}

// A byte and its Unicode value from one line, cut at "#".
bool parse_mapping_line(char* line, unsigned& byte, std::uint16_t& unicode) {
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    const char* p = line;
    unsigned long b = 0, u = 0;
    if (!read_hex(p, b) || !read_hex(p, u)) return false;
    if (b > 0xFF || u > 0xFFFF) return false;
    byte = static_cast<unsigned>(b);
    unicode = static_cast<std::uint16_t>(u);
    return true;
}

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The byte-to-Unicode table of a mapping file; false when no line was valid.
bool read_mapping_file(FILE* file, std::array<std::uint16_t, 256>& table) {
    table.fill(0);
    for (unsigned b = 0; b < 0x20; ++b) table[b] = static_cast<std::uint16_t>(b);
    table[0x7F] = 0x7F;
    bool any = false;
    char line[mapping_line_max + 1];
    while (std::fgets(line, sizeof line, file)) {
        unsigned byte = 0;
        std::uint16_t unicode = 0;
        if (parse_mapping_line(line, byte, unicode)) {
            table[byte] = unicode;
            any = true;
        }
    }
    return any;
}

}  // namespace

int load_charset_file(charset_registry& registry, const std::string& path) {
    if (find_charset(registry, path)) return -1;
    std::unique_ptr<FILE, file_closer> file(std::fopen(path.c_str(), "r"));
    if (!file) return -1;
    charset set;
    if (!read_mapping_file(file.get(), set.to_unicode)) return -1;
    set.charset_name = path;
    charset& stored = registry.owned_sets.emplace_back(std::move(set));
    build_reverse_pages(registry, stored, {});
    return register_charset(registry, &stored) == 0 ? 0 : -1;
}

// ---- The four sets of a run ----

namespace {

constexpr const char* default_input_name = "iso8859-1";
constexpr const char* default_hfs_name = "cp10000";

// The set of a name: "default" is the unregistered default set.
charset* resolve(charset_registry& registry, const std::string& name) {
    if (name == "default") return &registry.default_set;
    return load_charset(registry, name);
}

// The HFS names: "mac-roman" is another name of cp10000.
std::string hfs_name(const std::string& name) {
    return name == "mac-roman" ? default_hfs_name : name;
}

[[noreturn]] void unknown_charset(const charset_registry& registry, const char* heading) {
    std::fprintf(message_stream, "%s\nKnown charsets are:\n", heading);
    list_charsets(registry);
    std::fflush(message_stream);
    throw program_exit{1};
}

}  // namespace

charset_choice select_charsets(charset_registry& registry, const settings& options) {
    register_builtin_charsets(registry);
    for (const std::string* name : {&options.input_charset, &options.output_charset,
                                    &options.input_hfs_charset, &options.output_hfs_charset}) {
        if (!name->empty()) load_charset_file(registry, *name);
    }

    charset_choice choice;
    choice.input = resolve(registry, options.input_charset.empty() ? std::string(default_input_name)
                                                                   : options.input_charset);
    choice.output =
        options.output_charset.empty() ? choice.input : resolve(registry, options.output_charset);
    if (!choice.input || !choice.output) unknown_charset(registry, "Unknown charset");

    choice.hfs_input =
        resolve(registry, options.input_hfs_charset.empty() ? std::string(default_hfs_name)
                                                            : hfs_name(options.input_hfs_charset));
    if (!options.output_hfs_charset.empty())
        choice.hfs_output = resolve(registry, hfs_name(options.output_hfs_charset));
    else if (choice.hfs_input && is_utf8(*choice.hfs_input))
        choice.hfs_output = resolve(registry, default_hfs_name);
    else
        choice.hfs_output = choice.hfs_input;
    if (!choice.hfs_input || !choice.hfs_output || is_utf8(*choice.hfs_output))
        unknown_charset(registry, "Unknown HFS charset");
    choice.mac_names = is_utf8(*choice.hfs_input) ? choice.hfs_output : choice.hfs_input;
    return choice;
}

}  // namespace dp
