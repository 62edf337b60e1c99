// Unique ISO9660 names within a directory: a clashing entry is renamed to
// the first free base + "000".."ZZZ" + extension.
#include <algorithm>
#include <cstring>
#include <string>

#include "iso9660/iso9660_format.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/finish_common.hpp"
#include "tree/hash_tables.hpp"

namespace dp {

namespace {

// Stores a new identifier and recomputes the record length.
void set_identifier(tree_entry* e, const std::string& name) {
    size_t length = std::min(name.size(), iso_dr::name_area - 1);
    e->set_iso_name(name);
    e->iso_record[iso_dr::name_length] = static_cast<uint8_t>(length);
    int record = static_cast<int>(directory_record_length(
        length, static_cast<size_t>(std::max<int32_t>(e->rr_inline_length, 0))));
    e->iso_record[iso_dr::length] = static_cast<uint8_t>(std::min(record, MAX_RECORD_LENGTH));
}

void copy_identifier(tree_entry* to, const tree_entry* from) {
    to->iso_ident = from->iso_ident;
    to->iso_record[iso_dr::name_length] = from->iso_record[iso_dr::name_length];
    to->iso_record[iso_dr::length] = from->iso_record[iso_dr::length];
}

// A clashing name split for new candidates: base (shortened) and extension
// without the version.
struct name_parts {
    std::string base;
    std::string ext;
};

name_parts split_clashing_name(const settings& opts, const std::string& name) {
    size_t dot = name.find('.');
    if (dot == 0 && name.find('.', 1) != std::string::npos) dot = name.rfind('.');
    name_parts p;
    if (dot != std::string::npos) {
        p.base = name.substr(0, dot);
        p.ext = name.substr(dot);
        p.ext.resize(iso_version_start(p.ext));
    } else {
        p.base = name.substr(0, iso_version_start(name));
    }
    size_t max = static_cast<size_t>(opts.max_iso_name);
    if (!opts.long_iso_names) {
        if (p.base.size() > 5) p.base.resize(5);
    } else {
        // Keep the candidate within the longest name, cutting into the
        // extension only when it alone leaves no room.
        if (p.ext.size() + 3 > max) p.ext.resize(max > 3 ? max - 3 : 0);
        size_t room = max - 3 - p.ext.size();
        if (p.base.size() > room) p.base.resize(room);
    }
    return p;
}

// Candidate number `i` of a split name.
std::string candidate_name(const name_parts& p, int i) {
    return p.base + clash_suffix(i) + p.ext;
}

// Notes a name that left the table.
void note_removed(candidate_cursors& cursors, const char* name) {
    if (cursors.next.empty()) return;  // no cursor it could invalidate
    cursors.removed.emplace_back(name);
}

// Drops every cursor if a name noted as removed is still missing.
void settle_removals(candidate_cursors& cursors, const name_table& names) {
    for (const std::string& key : cursors.removed) {
        if (!names.find_name(key.c_str())) {
            cursors.next.clear();
            break;
        }
    }
    cursors.removed.clear();
}

// The first base + "000".."ZZZ" + extension not in the table, or "". The
// search starts at the pair's cursor.
std::string free_candidate(const name_table& names, candidate_cursors& cursors,
                           const name_parts& p) {
    const int count = CLASH_CANDIDATES;
    settle_removals(cursors, names);
    int& cursor = cursors.next[p.base + std::string(1, '\0') + p.ext];
    for (int i = cursor; i < count; ++i) {
        std::string candidate = candidate_name(p, i);
        if (names.find_name(candidate.c_str())) continue;
        cursor = i;
        return candidate;
    }
    cursor = count;
    return "";
}

// `entry` has the name of `found`, already in the table: one of them gets a
// new name (the lower clash_rank; on a tie, the one already in the table).
// The candidates are made from the name of the one that yields: the two
// names may differ by a final "." (a file's) or by their versions.
void resolve_clash(finisher& f, tree_dir* dir, tree_entry* entry, tree_entry* found) {
    bool entry_yields = entry->clash_rank < found->clash_rank;
    tree_entry* renamed = entry_yields ? entry : found;
    tree_entry* other = entry_yields ? found : entry;

    name_parts parts = split_clashing_name(f.opts, renamed->iso_name());
    std::string fresh = free_candidate(f.names, f.cursors, parts);
    if (fresh.empty())
        fatal("Unable to generate unique name for file %s\n", entry->source_name.c_str());
    if (!renamed->is_directory() && !f.opts.omit_version) fresh += ";1";
    if (f.opts.verbose > 0)
        plain_message("Using %s for  %s%s%s (%s)\n", fresh.c_str(), dir->whole_path().c_str(), "/",
                      renamed->source_name.c_str(), other->source_name.c_str());

    bool was_listed = f.names.remove_name(renamed) == 0;
    if (was_listed) note_removed(f.cursors, renamed->iso_name());
    set_identifier(renamed, fresh);
    if (was_listed) f.names.add_name(renamed);
    if (renamed->companion()) copy_identifier(renamed->companion(), renamed);
}

}  // namespace

std::string clash_suffix(int i) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr int base = sizeof digits - 1;
    static_assert(base * base * base == CLASH_CANDIDATES);
    return {digits[i / (base * base)], digits[(i / base) % base], digits[i % base]};
}

void make_names_unique(finisher& f, tree_dir* dir) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        tree_entry* found = f.names.find_name(e->iso_name());
        if (found) {
            if (found->companion() == e) continue;  // a fork shares its file's name
            if (found == e) fatal("Fatal goof, file '%s' already in hash table.\n", e->iso_name());
            resolve_clash(f, dir, e, found);
        }
        f.names.add_name(e);
    }
}

}  // namespace dp
