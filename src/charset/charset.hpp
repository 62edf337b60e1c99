// Character sets: table-driven 8-bit sets, the registry that finds them by
// name, sets loaded from mapping files, the choice of the four sets of a run
// and byte-to-byte conversion between two sets.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace dp {

struct settings;

struct charset;
using charset_hook = void (*)(charset&);

// How a set writes a name: one byte a character through its tables, or as
// UTF-8 sequences. A UTF-8 set's tables hold ASCII alone, so that a caller
// that reads them byte by byte meets "no mapping" for every other byte.
enum class charset_encoding : std::uint8_t { single_byte, utf8 };

// One character set.
struct charset {
    std::string charset_name;
    // Further names the set is found by (not listed).
    std::vector<std::string> other_names;
    charset_encoding encoding = charset_encoding::single_byte;
    // By Unicode high byte: a 256-byte page giving the set's byte for each
    // low byte (0 for none), or null when no character of that range exists.
    std::array<const std::uint8_t*, 256> from_unicode_pages{};
    // Unicode value of each byte (0 for unmapped).
    std::array<std::uint16_t, 256> to_unicode{};
    // Called when the set is taken into use and given back; null does nothing.
    charset_hook acquire = nullptr;
    charset_hook release = nullptr;
    charset* next_charset = nullptr;
};

// The registry: a singly linked list, most recently registered first. It owns
// the records of the built-in and loaded sets and the "default" set, and
// hands out pointers into itself, so it neither copies nor moves.
struct charset_registry {
    charset* first_charset = nullptr;
    std::deque<charset> owned_sets;
    std::deque<std::array<std::uint8_t, 256>> owned_pages;
    charset default_set;

    charset_registry();
    charset_registry(const charset_registry&) = delete;
    charset_registry& operator=(const charset_registry&) = delete;
};

// Return codes of register_charset / unregister_charset.
constexpr int CHARSET_INVALID = -22;
constexpr int CHARSET_BUSY = -16;

int register_charset(charset_registry& registry, charset* set);
int unregister_charset(charset_registry& registry, charset* set);
charset* find_charset(const charset_registry& registry, std::string_view name);
charset* load_charset(charset_registry& registry, std::string_view name);
void unload_charset(charset* set);
charset& default_charset(charset_registry& registry);
// Each registered name and a newline, most recent first.
void list_charsets(const charset_registry& registry, FILE* stream);
void list_charsets(const charset_registry& registry);
void register_builtin_charsets(charset_registry& registry);

// Registers a set read from the mapping file `path` under that path as its
// name. Returns 0 when a set was registered, -1 otherwise (already known,
// unreadable, or no valid line).
int load_charset_file(charset_registry& registry, const std::string& path);

// The byte of `set` for the Unicode value `u`; 0 when the set has none.
std::uint8_t byte_for(const charset& set, std::uint16_t u);

// Byte `c` of set `from` as a byte of set `to`; "_" when `to` lacks it.
unsigned char convert_char(unsigned char c, const charset& from, const charset& to);

inline bool is_utf8(const charset& set) {
    return set.encoding == charset_encoding::utf8;
}

// One character of a name read in a set: its Unicode value (0 when the set
// gives it none) and the bytes it takes. In a UTF-8 set a well-formed
// sequence is one character, any other byte a character without value.
struct charset_char {
    std::uint32_t value = 0;
    std::size_t length = 0;
};
charset_char read_char(std::string_view name, std::size_t pos, const charset& set);

// A name of set `from` in set `to`: unchanged when they are one set;
// between two 8-bit sets convert_char on every byte; otherwise character by
// character, "_" for each character that has no value or that `to` lacks.
std::string convert_name(std::string_view name, const charset& from, const charset& to);

// The four sets of a run.
struct charset_choice {
    charset* input = nullptr;
    charset* output = nullptr;
    charset* hfs_input = nullptr;
    charset* hfs_output = nullptr;
    // The set Macintosh names are read in: the HFS input set, but the HFS
    // output set (which they are made in) when the HFS input set is UTF-8,
    // which then only names the local names.
    charset* mac_names = nullptr;
};

// Registers the built-in sets, offers each given name to the mapping-file
// loader and selects the four sets. An unknown name writes "Unknown charset"
// (or "Unknown HFS charset"), "Known charsets are:" and the list to the
// message stream and raises program_exit{1}. HFS names take one byte a
// character: with a UTF-8 HFS input set the HFS output set defaults to
// cp10000, and a UTF-8 HFS output set counts as unknown.
charset_choice select_charsets(charset_registry& registry, const settings& options);

}  // namespace dp
