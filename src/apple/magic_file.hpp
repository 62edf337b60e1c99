// The subset of the magic(5) text format (in its 1997 form) that recognises
// file contents for type and creator: parsing the file and matching a file's
// first bytes against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dp {

enum class magic_type {
    byte_,
    short_,
    long_,
    string_,
    date_,
    beshort,
    belong,
    bedate,
    leshort,
    lelong,
    ledate
};

// magic_entry::flags
constexpr unsigned MAGIC_UNSIGNED = 0x01;
constexpr unsigned MAGIC_INDIRECT = 0x02;  // parsed, not used in matching
constexpr unsigned MAGIC_RELATIVE = 0x04;  // parsed, not used in matching

constexpr size_t MAGIC_STRING_MAX = 31;
constexpr size_t MAGIC_DESCRIPTION_MAX = 50;
constexpr size_t MAGIC_LINE_MAX = 8192;
constexpr size_t MAGIC_READ_BYTES = 8192;

struct magic_entry {
    int level = 0;  // number of leading ">"
    unsigned flags = 0;
    uint64_t offset = 0;
    magic_type type = magic_type::byte_;
    uint32_t mask = 0xffffffff;
    char relation = '=';
    uint32_t number = 0;
    std::string text;  // string value, at most MAGIC_STRING_MAX bytes
    std::string description;
};

using magic_table = std::vector<magic_entry>;

// Parses one line (without its line end). Returns false when it does not
// parse; writes "String too long: %s" for a cut string value.
bool parse_magic_line(const std::string& line, magic_entry& out);

// Parses a whole magic file held in memory: lines beginning with "#" and
// lines of at most one character are skipped. False when any line fails.
bool parse_magic_text(const std::string& text, magic_table& out);

// Reads the magic file at `path`; an unopenable or unparsable file is fatal
// ("unable to open magic file").
void read_magic_file(const std::string& path, magic_table& out);

// The description of the first entry matching `data` (the first bytes of a
// file), or none.
std::optional<std::string> magic_match(const magic_table& table, const uint8_t* data, size_t size);

// The same for the file at `path`: a regular file of non-zero size whose
// first bytes are read; none when it cannot be read.
std::optional<std::string> magic_describe(const magic_table& table, const std::string& path);

}  // namespace dp
