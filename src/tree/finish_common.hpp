// What the directory-finishing files share: the per-directory finisher
// state, a few entry tests and the steps each file provides.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/entry_hooks.hpp"
#include "tree/finish.hpp"
#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {

inline bool is_dot_name(const tree_entry* e) {
    return e->is_directory() && (e->source_name == "." || e->source_name == "..");
}
inline bool visible(const tree_entry* e) {
    return (e->entry_flags & ENTRY_NO_ISO9660) == 0;
}

// Where the search for a free candidate of each base/extension pair may
// start: every candidate below a pair's cursor is known to be in the name
// table, so the search gives the same name as counting from 000 while the
// table only gains names. A name taken out of the table is noted; if it is
// still missing when the next search starts, every cursor is dropped.
struct candidate_cursors {
    std::unordered_map<std::string, int> next;
    std::vector<std::string> removed;
};

struct finisher {
    const settings& opts;
    image_tree& tree;
    finish_results& out;
    const entry_hooks* hooks;
    name_table names;
    candidate_cursors cursors;

    const iso_charset_hook* charsets() const { return hooks ? hooks->iso_charsets : nullptr; }
};

// A renamed entry's three characters: candidate `i` (0 = "000", 46655 =
// "ZZZ") counting through "0"-"9", "A"-"Z", the last one fastest.
constexpr int CLASH_CANDIDATES = 36 * 36 * 36;
std::string clash_suffix(int i);

// Gives every visible entry of `dir` a name no other entry of it has.
void make_names_unique(finisher& f, tree_dir* dir);
// The same for Rock Ridge names converted to another character set.
void make_rr_names_unique(finisher& f, tree_dir* dir);

// Translation tables: the table entry of `dir` (or null when it gets none),
// its lines once the names are final, and the in-memory contents' move.
tree_entry* maybe_add_translation_table(finisher& f, tree_dir* dir);
void fill_translation_table(tree_dir* dir, tree_entry* table);
void settle_in_memory_contents(tree_dir* dir);

}  // namespace dp
