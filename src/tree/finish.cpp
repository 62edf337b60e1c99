// Directory finishing: unique ISO9660 names and translation tables (each in
// its own file), record lengths and the path-table size, the ISO9660 order,
// and directory sizes.
#include "tree/finish.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iso9660/iso9660_format.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "tree/continuation_areas.hpp"
#include "tree/directories.hpp"
#include "tree/entry_hooks.hpp"
#include "tree/finish_common.hpp"
#include "tree/iso_name.hpp"

namespace dp {

namespace {

// The link between a data file and its companion may be held by either entry, so both directions
// are tested.
bool is_companion_pair(const tree_entry* a, const tree_entry* b) {
    return a->companion() == b || b->companion() == a;
}

// Reads the length byte that set_record_lengths stored, so it is meaningful only after that step
// has run for the directory.
int identifier_length(const tree_entry* e) {
    return e->iso_record[iso_dr::name_length];
}

// ---- record lengths and sizes --------------------------------------------

void set_record_lengths(finisher& f, tree_dir* dir) {
    // A directory that is its own parent counts as a root too, so its "." is added to the path
    // table.
    bool is_root = dir == f.tree.root_dir || dir->parent == dir;
    // This refers to the total shared by the whole run. It grows with each directory, so finishing
    // one directory twice would count its records twice.
    uint32_t& path_bytes = f.out.path_table_bytes;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        // The identifiers of "." and ".." are the single bytes 0 and 1, so strlen would give 0 for
        // ".". Their length is therefore fixed at 1.
        int id_length = is_dot_name(e) ? 1 : static_cast<int>(std::strlen(e->iso_name()));
        e->iso_record[iso_dr::name_length] = static_cast<uint8_t>(id_length);
        // Every directory has a path-table record; the root's is its ".".
        if (e->is_directory() && (!is_dot_name(e) || (is_root && e->source_name == ".")))
            path_bytes += static_cast<uint32_t>(path_table_record_length(id_length));
        int record = static_cast<int>(directory_record_length(
            id_length, static_cast<size_t>(std::max<int32_t>(e->rr_inline_length, 0))));
        // The limit is tested on the int, before the cast to one byte below. A length of 260 would
        // otherwise be stored as 4.
        if (record > MAX_RECORD_LENGTH)
            fatal("Fatal error - RR overflow (reclen %d) for file %s\n", record,
                  e->source_name.c_str());
        e->iso_record[iso_dr::length] = static_cast<uint8_t>(record);
    }
}

// Needs the final record lengths and the final order: a record may not cross a sector boundary, so
// the padding depends on which records precede it.
void size_directory(const settings& opts, tree_dir* dir) {
    uint64_t size = 0;
    dir->continuation_bytes = 0;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        // A file that needs several extents has one record for each, all of the same length.
        for (size_t n = extent_record_count(*e, opts.iso_level); n > 0; --n)
            place_record(size, e->iso_record[iso_dr::length]);
        // Only the part of an area that does not fit inline takes up continuation space.
        if (e->rr_total_length > e->rr_inline_length)
            add_continuation_bytes(*e, dir->continuation_bytes);
    }
    dir->iso_size = static_cast<uint32_t>(size);
}

// ---- sorting ---------------------------------------------------------------

// Rank of the byte at one position: a name's end first, then ";", then ".",
// then the unsigned byte value.
int order_rank(unsigned char c) {
    if (c == '\0') return 0;
    if (c == ';') return 1;
    if (c == '.') return 2;
    // The offset keeps other bytes above the three special ranks, so "A.B" sorts before "A-B"
    // although "-" is the smaller byte.
    return 3 + c;
}

// Versions are not compared: "A;1" and "A;2" give 0, while "A" sorts before "A;1" because rank 0
// is below rank 1.
int compare_names(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ra = order_rank(static_cast<unsigned char>(*a));
        int rb = order_rank(static_cast<unsigned char>(*b));
        if (ra != rb) return ra < rb ? -1 : 1;
        if (ra <= 1) return 0;  // both ended, or both reached their version
    }
}

// 0 for ".", 1 for "..", 2 for any other name.
int dot_rank(const tree_entry* e) {
    if (identifier_length(e) == 1 && e->iso_name_byte(0) < 2) return e->iso_name_byte(0);
    return 2;
}

// What compare_names reads of a name: the rank of each byte, up to and
// including the first end or ";". Two such keys differ first where the
// names' ranks differ first, and are equal where compare_names finds both
// names ended or at their versions together.
void append_order_key(std::vector<uint16_t>& key, const char* name) {
    for (;; ++name) {
        int rank = order_rank(static_cast<unsigned char>(*name));
        // Ranks reach 3 + 255 = 258, which no longer fits in a byte.
        key.push_back(static_cast<uint16_t>(rank));
        // The closing 0 or 1 is already stored here, so a key marks its own end and needs no
        // length.
        if (rank <= 1) return;
    }
}

// Counts (and reports) entries that share an ISO9660 name, or with Rock
// Ridge a source name, other than a file and its companion.
int count_equal_names(const settings& opts, const std::vector<tree_entry*>& sorted,
                      bool in_relocation_dir) {
    int errors = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Sorting has put equal names side by side, so the scan stops at the first difference.
        // Each pair counts: three entries with one name give three errors.
        for (size_t j = i + 1; j < sorted.size() && compare_iso_order(sorted[i], sorted[j]) == 0;
             ++j) {
            tree_entry* a = sorted[i];
            tree_entry* b = sorted[j];
            // The order ignores versions, so the full names are compared before a clash is
            // reported.
            if (is_companion_pair(a, b) || std::strcmp(a->iso_name(), b->iso_name()) != 0) continue;
            warning("Error: '%s' and '%s' have the same ISO9660 name '%s'.\n",
                    a->whole_path().c_str(), b->whole_path().c_str(), a->iso_name());
            ++errors;
        }
    }
    if (!opts.rock_ridge || in_relocation_dir) return errors;

    // Works on a copy, because the caller still links the entries in ISO9660 order from `sorted`.
    std::vector<tree_entry*> by_source = sorted;
    std::stable_sort(
        by_source.begin(), by_source.end(),
        [](const tree_entry* a, const tree_entry* b) { return a->source_name < b->source_name; });
    for (size_t i = 0; i < by_source.size(); ++i) {
        for (size_t j = i + 1;
             j < by_source.size() && by_source[j]->source_name == by_source[i]->source_name; ++j) {
            tree_entry* a = by_source[i];
            tree_entry* b = by_source[j];
            if (is_companion_pair(a, b)) continue;
            warning("Error: '%s' and '%s' have the same Rock Ridge name '%s'.\n",
                    a->whole_path().c_str(), b->whole_path().c_str(), a->source_name.c_str());
            // A clash whose first path lies under "/rr_moved/" is reported but does not count as
            // an error.
            if (a->whole_path().find("/rr_moved/") == std::string::npos) ++errors;
        }
    }
    return errors;
}

// Siblings are handled by the loop and only children by recursion, so the stack grows with the
// depth of the tree and not with its width.
int finish_walk(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                const entry_hooks* hooks) {
    for (; dir; dir = dir->next_sibling) {
        int result = finish_directory(opts, tree, dir, out, hooks);
        if (result != 0) return result;
        if (dir->first_child) {
            result = finish_walk(opts, tree, dir->first_child, out, hooks);
            if (result != 0) return result;
        }
    }
    return 0;
}

}  // namespace

// The companion test comes before any name test: the entry whose companion() is the other one
// sorts after it, whatever their names.
int compare_iso_order(const tree_entry* a, const tree_entry* b) {
    if (a->companion() == b) return 1;
    if (b->companion() == a) return -1;
    int da = dot_rank(a), db = dot_rank(b);
    if (da != db) return da < db ? -1 : 1;
    if (da < 2) return 0;
    return compare_names(a->iso_name(), b->iso_name());
}

void sort_iso_order(std::vector<tree_entry*>& entries) {
    // Each name is read once into a key in one buffer; the comparison
    // answers as compare_iso_order does for every pair, so the stable sort
    // leaves every entry where it would with that comparison.
    struct keyed {
        tree_entry* entry;
        int dots;
        // An index and not a pointer, since `keys` may move its storage while it is still growing.
        uint32_t begin;
    };
    std::vector<keyed> items;
    items.reserve(entries.size());
    std::vector<uint16_t> keys;
    for (tree_entry* e : entries) {
        int dots = dot_rank(e);
        auto begin = static_cast<uint32_t>(keys.size());
        // "." and ".." get no key. The comparison decides on `dots` before it would read one.
        if (dots == 2) append_order_key(keys, e->iso_name());
        items.push_back({e, dots, begin});
    }
    const uint16_t* base = keys.data();
    std::stable_sort(items.begin(), items.end(), [base](const keyed& a, const keyed& b) {
        if (a.entry->companion() == b.entry) return false;
        if (b.entry->companion() == a.entry) return true;
        if (a.dots != b.dots) return a.dots < b.dots;
        if (a.dots < 2) return false;
        const uint16_t* ka = base + a.begin;
        const uint16_t* kb = base + b.begin;
        while (*ka == *kb && *ka > 1) ++ka, ++kb;
        // Both keys now stand at their first difference or at a shared end. "A;1" is {68, 1} and
        // "A.B;1" is {68, 2, 69, 1}, so 1 < 2 puts "A;1" first; equal keys give false.
        return *ka < *kb;
    });
    for (size_t i = 0; i < items.size(); ++i) entries[i] = items[i].entry;
}

int sort_entries(const settings& opts, tree_entry*& head, bool in_relocation_dir) {
    std::vector<tree_entry*> shown, hidden;
    for (tree_entry* e = head; e; e = e->next_in_dir) {
        if (!visible(e)) {
            hidden.push_back(e);
            continue;
        }
        // The name is cut to its recorded length, so the length bytes must be set before sorting.
        e->cut_iso_name(identifier_length(e));
        shown.push_back(e);
    }
    // Every directory needs "." and ".." among its visible entries. The list is left as it was
    // when this fails.
    if (shown.size() < 2) {
        warning("Directory size too small (. or .. missing ?\?\?)\n");
        return 1;
    }
    sort_iso_order(shown);
    int errors = count_equal_names(opts, shown, in_relocation_dir);

    // Hidden entries follow the visible ones in the reverse of their former order: h1, h2 becomes
    // h2, h1.
    std::reverse(hidden.begin(), hidden.end());
    shown.insert(shown.end(), hidden.begin(), hidden.end());
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i]->next_in_dir = i + 1 < shown.size() ? shown[i + 1] : nullptr;
    head = shown.front();
    return errors;
}

// The order of steps matters: names settle first, then record lengths are taken from them, then
// entries are sorted by those names, and sizes come last. Duplicate names left after sorting end
// the run.
int finish_directory(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                     const entry_hooks* hooks) {
    if (dir->status_flags & DIR_NO_ISO9660) {
        if (opts.translation_table) settle_in_memory_contents(dir);
        return 0;
    }

    if (!(dir->status_flags & DIR_DOT_ADDED) || !(dir->status_flags & DIR_DOTDOT_ADDED)) {
        file_attributes& attrs = synthetic_attributes(tree, opts);
        attrs.mode = S_IFDIR | opts.new_dir_mode;
        // Two links are the usual count for a directory without subdirectories: its name in the
        // parent and its own ".".
        attrs.links = 2;
        if (hooks)
            add_dot_entries(opts, tree, *hooks, dir, &attrs);
        else
            add_dot_entries(opts, tree, dir, &attrs);
    }

    // The name table and cursors start empty for each directory, since names must be unique only
    // within one.
    finisher f{opts, tree, out, hooks, {}, {}};
    make_names_unique(f, dir);
    make_rr_names_unique(f, dir);
    // The table entry is made before lengths and sorting, so that it gets a record and a place
    // like any other entry.
    tree_entry* table = maybe_add_translation_table(f, dir);
    set_record_lengths(f, dir);
    if (sort_entries(opts, dir->entries, dir == tree.relocation_dir) != 0)
        fatal("Unable to sort directory %s\n", dir->whole_path().c_str());
    reindex_entries(dir);
    // The lines are written only now, when names and order are final.
    if (table) fill_translation_table(dir, table);
    if (opts.translation_table) settle_in_memory_contents(dir);
    size_directory(opts, dir);
    return 0;
}

int finish_tree(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                const entry_hooks* hooks) {
    int result = finish_walk(opts, tree, dir, out, hooks);
    // "." has the lowest rank, so after sorting it is the head of the root's list.
    if (result == 0 && dir && (dir == tree.root_dir || dir->parent == dir))
        dir->self_entry = dir->entries;
    return result;
}

}  // namespace dp
