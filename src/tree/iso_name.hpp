// ISO9660 file identifiers under the conformance options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dp {

struct settings;
struct tree_entry;

// At -iso-level 4 bytes of 0x80 and above go through the character sets:
// `convert` maps an input-set byte to the output-set byte, or to 0 when the
// output set has no such character. Without a converter the byte is kept.
// Where a set takes more than one byte a character, `convert_name` turns
// the whole name into the output set first instead, and its bytes are kept.
struct iso_charset_hook {
    std::function<uint8_t(uint8_t)> convert;
    std::function<std::string(const std::string&)> convert_name;
};

// Converts `name` into the identifier stored in the entry's record (name
// area and identifier length) and sets clash_rank to 0x7fff where it is 0.
// Returns the identifier's length.
int make_iso_name(const settings& opts, const std::string& name, tree_entry& entry,
                  bool is_directory, const iso_charset_hook* charsets = nullptr);

// Reports a name read from a previous session that this session would write
// differently; the entry receives the new name. `record` is the raw
// directory record.
void check_old_name(const settings& opts, const uint8_t* record, tree_entry& entry,
                    const iso_charset_hook* charsets = nullptr);

}  // namespace dp
