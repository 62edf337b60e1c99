// ISO9660 file identifiers under the conformance options.
#pragma once

#include <cstdint>
#include <string>

namespace dp {

struct settings;
struct tree_entry;

// Converts `name` into the identifier stored in the entry's record (name
// area and identifier length) and sets clash_rank to 0x7fff where it is 0.
// Returns the identifier's length.
int make_iso_name(const settings& opts, const std::string& name, tree_entry& entry,
                  bool is_directory);

// Reports a name read from a previous session that this session would write
// differently. `record` is the raw directory record.
void check_old_name(const settings& opts, const uint8_t* record, const tree_entry& entry);

}  // namespace dp
