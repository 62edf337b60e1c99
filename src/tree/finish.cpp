// Directory finishing: unique ISO9660 names, translation tables, record
// lengths and the path-table size, the ISO9660 order, and directory sizes.
#include "tree/finish.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/hash_tables.hpp"
#include "tree/iso_name.hpp"
#include "tree/scan.hpp"
// Continuation areas are sized by the Rock Ridge module's rule
// (add_continuation_bytes), the one the directory writer places them by.
#include "rock/rock_ridge.hpp"

namespace dp {

namespace {

constexpr uint32_t SECTOR = 2048;
constexpr uint16_t GENERATED_RANK = 0x8000;
constexpr int MAX_RECORD_LENGTH = 255;
// Width of the ISO9660 name column of a translation-table line.
constexpr int TABLE_NAME_WIDTH = 208;
// Fixed part of a table line: type letter, space, name column; the tab,
// source name and newline come from the entry's table_text.
constexpr size_t TABLE_LINE_FIXED = 209;

const char SUFFIX_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int SUFFIX_BASE = 36;

uint32_t round_up(uint32_t value, uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}

bool is_dot_name(const tree_entry* e) {
    return e->is_directory() && (e->source_name == "." || e->source_name == "..");
}
bool visible(const tree_entry* e) {
    return (e->entry_flags & ENTRY_NO_ISO9660) == 0;
}
bool long_names(const settings& opts) {
    return opts.full_iso_names || opts.iso_level >= 2;
}
bool is_companion_pair(const tree_entry* a, const tree_entry* b) {
    return a->companion == b || b->companion == a;
}

int identifier_length(const tree_entry* e) {
    return e->iso_record[iso_dr::name_length];
}

// Stores a new identifier and recomputes the record length.
void set_identifier(tree_entry* e, const std::string& name) {
    size_t length = std::min(name.size(), iso_dr::name_area - 1);
    std::memset(e->iso_record + iso_dr::name, 0, iso_dr::name_area);
    std::memcpy(e->iso_record + iso_dr::name, name.data(), length);
    e->iso_record[iso_dr::name_length] = static_cast<uint8_t>(length);
    int record = iso_record_length(static_cast<int>(length), e->rr_inline_length);
    e->iso_record[iso_dr::length] = static_cast<uint8_t>(std::min(record, MAX_RECORD_LENGTH));
}

void copy_identifier(tree_entry* to, const tree_entry* from) {
    std::memcpy(to->iso_record + iso_dr::name, from->iso_record + iso_dr::name, iso_dr::name_area);
    to->iso_record[iso_dr::name_length] = from->iso_record[iso_dr::name_length];
    to->iso_record[iso_dr::length] = from->iso_record[iso_dr::length];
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
    scan_state* scan;
    name_table names;
    candidate_cursors cursors;

    const iso_charset_hook* charsets() const { return scan ? scan->hooks.iso_charsets : nullptr; }
};

// ---- uniqueness ----------------------------------------------------------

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
        p.ext = p.ext.substr(0, p.ext.find(';'));
    } else {
        p.base = name.substr(0, name.find(';'));
    }
    size_t max = static_cast<size_t>(opts.max_iso_name);
    if (!long_names(opts)) {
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

// Candidate number `i` (0 = "000", 46655 = "ZZZ") of a split name.
std::string candidate_name(const name_parts& p, int i) {
    std::string candidate = p.base;
    candidate += SUFFIX_DIGITS[i / (SUFFIX_BASE * SUFFIX_BASE)];
    candidate += SUFFIX_DIGITS[(i / SUFFIX_BASE) % SUFFIX_BASE];
    candidate += SUFFIX_DIGITS[i % SUFFIX_BASE];
    candidate += p.ext;
    return candidate;
}

// Notes a name that left the table (its part before the version).
void note_removed(candidate_cursors& cursors, const char* name) {
    if (cursors.next.empty()) return;  // no cursor it could invalidate
    std::string key = name;
    cursors.removed.push_back(key.substr(0, key.find(';')));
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
// search starts at the pair's cursor. A base with a ";" makes every
// candidate one name for the table; such a pair is searched from 000.
std::string free_candidate(const name_table& names, candidate_cursors& cursors,
                           const name_parts& p) {
    const int count = SUFFIX_BASE * SUFFIX_BASE * SUFFIX_BASE;
    settle_removals(cursors, names);
    int* cursor = nullptr;
    if (p.base.find(';') == std::string::npos)
        cursor = &cursors.next[p.base + std::string(1, '\0') + p.ext];
    for (int i = cursor ? *cursor : 0; i < count; ++i) {
        std::string candidate = candidate_name(p, i);
        if (names.find_name(candidate.c_str())) continue;
        if (cursor) *cursor = i;
        return candidate;
    }
    if (cursor) *cursor = count;
    return "";
}

// `entry` has the name of `found`, already in the table: one of them gets a
// new name (the lower clash_rank; on a tie, the one already in the table).
void resolve_clash(finisher& f, tree_dir* dir, tree_entry* entry, tree_entry* found) {
    name_parts parts = split_clashing_name(f.opts, entry->iso_name());
    std::string fresh = free_candidate(f.names, f.cursors, parts);
    if (fresh.empty())
        fatal("Unable to generate unique name for file %s\n", entry->source_name.c_str());

    bool entry_yields = entry->clash_rank < found->clash_rank;
    tree_entry* renamed = entry_yields ? entry : found;
    tree_entry* other = entry_yields ? found : entry;
    if (!renamed->is_directory() && !f.opts.omit_version) fresh += ";1";
    if (f.opts.verbose > 0)
        plain_message("Using %s for  %s%s%s (%s)\n", fresh.c_str(), dir->whole_name.c_str(), "/",
                      renamed->source_name.c_str(), other->source_name.c_str());

    bool was_listed = f.names.remove_name(renamed) == 0;
    if (was_listed) note_removed(f.cursors, renamed->iso_name());
    set_identifier(renamed, fresh);
    if (was_listed) f.names.add_name(renamed);
    if (renamed->companion) copy_identifier(renamed->companion, renamed);
}

void make_names_unique(finisher& f, tree_dir* dir) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        tree_entry* found = f.names.find_name(e->iso_name());
        if (found) {
            if (found->companion == e) continue;  // a fork shares its file's name
            if (found == e) fatal("Fatal goof, file '%s' already in hash table.\n", e->iso_name());
            resolve_clash(f, dir, e, found);
        }
        f.names.add_name(e);
    }
}

// ---- translation tables --------------------------------------------------

std::unordered_set<const tree_entry*> companions_of(const tree_dir* dir) {
    std::unordered_set<const tree_entry*> set;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->companion) set.insert(e->companion);
    return set;
}

// The entries that get a line in the directory's translation table.
bool has_table_line(const tree_entry* e, const std::unordered_set<const tree_entry*>& companions) {
    return !is_dot_name(e) && !companions.count(e) && visible(e) && !e->table_text.empty();
}

uint32_t table_size(const tree_dir* dir) {
    auto companions = companions_of(dir);
    uint32_t size = 0;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (has_table_line(e, companions)) size += TABLE_LINE_FIXED + e->table_text.size();
    return size;
}

// Creates the (still empty) table at the head of the directory's entries.
tree_entry* add_translation_table(finisher& f, tree_dir* dir, uint32_t size) {
    file_attributes& attrs = synthetic_attributes(f.tree, f.opts);
    tree_entry* t = f.tree.new_entry();
    t->source_name = f.opts.table_name;
    t->owner_dir = dir;
    t->clash_rank = GENERATED_RANK;
    t->source_inode = GENERATED_INODE;
    t->source_device = NO_INODE;
    t->sort_weight = dir->default_weight;
    iso_date7(t->iso_record + iso_dr::date, attrs.mtime);
    set_both16(t->iso_record + iso_dr::volume_seqno,
               static_cast<unsigned>(f.opts.volume_set_seqno));
    set_both32(t->iso_record + iso_dr::size, size);
    t->byte_size = size;
    if (f.opts.hide_joliet_trans_tbl || (dir->status_flags & DIR_NO_JOLIET))
        t->entry_flags |= ENTRY_NO_JOLIET;
    t->table_text.assign(round_up(size, SECTOR), '\0');
    make_iso_name(f.opts, t->source_name, *t, false, f.charsets());
    if ((f.opts.rock_ridge || f.opts.xa || f.opts.rational_xa) && f.scan &&
        f.scan->hooks.build_rr_area) {
        attrs.mode = S_IFREG | 0444;
        attrs.links = 1;
        f.scan->hooks.build_rr_area("", t->source_name, *t, attrs, attrs, 0);
    }
    t->next_in_dir = dir->entries;
    dir->entries = t;
    return t;
}

tree_entry* maybe_add_translation_table(finisher& f, tree_dir* dir) {
    if (!f.opts.translation_table || dir == f.tree.relocation_dir || dir->iso_extent != 0)
        return nullptr;
    tree_entry probe;
    make_iso_name(f.opts, f.opts.table_name, probe, false, f.charsets());
    if (f.names.find_name(probe.iso_name())) return nullptr;
    uint32_t size = table_size(dir);
    return size > 0 ? add_translation_table(f, dir, size) : nullptr;
}

std::string table_line(const tree_entry* e) {
    size_t tab = e->table_text.find('\t');
    std::string rest = e->table_text.substr(tab == std::string::npos ? 1 : tab);
    return format_string("%c %-*s%s", e->table_text[0], TABLE_NAME_WIDTH, e->iso_name(),
                         rest.c_str());
}

void fill_translation_table(tree_dir* dir, tree_entry* table) {
    auto companions = companions_of(dir);
    std::string lines;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (e == table || !has_table_line(e, companions)) continue;
        lines += table_line(e);
        e->table_text.clear();
    }
    auto size = static_cast<size_t>(table->byte_size);
    if (lines.size() != size)
        fatal("Translation table size mismatch %d %d\n", static_cast<int>(lines.size()),
              static_cast<int>(size));
    std::copy(lines.begin(), lines.end(), table->table_text.begin());
}

// With translation tables an in-memory entry keeps its content in
// whole_name while its line occupies table_text; once the lines are done
// the content moves to table_text, where the file writer reads it.
void settle_in_memory_contents(tree_dir* dir) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!(e->entry_flags & ENTRY_IN_MEMORY) || e->whole_name.empty()) continue;
        e->table_text = std::move(e->whole_name);
        e->whole_name.clear();
    }
}

// ---- record lengths and sizes --------------------------------------------

void set_record_lengths(finisher& f, tree_dir* dir) {
    bool is_root = dir == f.tree.root_dir || dir->parent == dir;
    uint32_t& path_bytes = f.out.path_table_bytes;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        int id_length = is_dot_name(e) ? 1 : static_cast<int>(std::strlen(e->iso_name()));
        e->iso_record[iso_dr::name_length] = static_cast<uint8_t>(id_length);
        if (e->is_directory()) {
            if (!is_dot_name(e))
                path_bytes += 8 + id_length + (id_length % 2);
            else if (is_root && e->source_name == ".")
                path_bytes += 9;
        }
        path_bytes = round_up(path_bytes, 2);
        int record = iso_record_length(id_length, e->rr_inline_length);
        if (record > MAX_RECORD_LENGTH)
            fatal("Fatal error - RR overflow (reclen %d) for file %s\n", record,
                  e->source_name.c_str());
        e->iso_record[iso_dr::length] = static_cast<uint8_t>(record);
    }
}

void size_directory(const settings& opts, tree_dir* dir) {
    dir->iso_size = 0;
    dir->continuation_bytes = 0;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e)) continue;
        uint32_t record = e->iso_record[iso_dr::length];
        if (dir->iso_size % SECTOR + record >= SECTOR)
            dir->iso_size = round_up(dir->iso_size, SECTOR);
        dir->iso_size += record;
        if (opts.rock_ridge && e->rr_total_length > e->rr_inline_length)
            add_continuation_bytes(*e, dir->continuation_bytes);
    }
}

// ---- sorting ---------------------------------------------------------------

// Rank of the byte at one position: a name's end first, then ";", then ".",
// then the unsigned byte value.
int order_rank(unsigned char c) {
    if (c == '\0') return 0;
    if (c == ';') return 1;
    if (c == '.') return 2;
    return 3 + c;
}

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
    if (identifier_length(e) == 1 && e->iso_record[iso_dr::name] < 2)
        return e->iso_record[iso_dr::name];
    return 2;
}

// Counts (and reports) entries that share an ISO9660 name, or with Rock
// Ridge a source name, other than a file and its companion.
int count_equal_names(const settings& opts, const std::vector<tree_entry*>& sorted,
                      bool in_relocation_dir) {
    int errors = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = i + 1; j < sorted.size() && compare_iso_order(sorted[i], sorted[j]) == 0;
             ++j) {
            tree_entry* a = sorted[i];
            tree_entry* b = sorted[j];
            if (is_companion_pair(a, b) || std::strcmp(a->iso_name(), b->iso_name()) != 0) continue;
            warning("Error: '%s' and '%s' have the same ISO9660 name '%s'.\n",
                    a->whole_name.c_str(), b->whole_name.c_str(), a->iso_name());
            ++errors;
        }
    }
    if (!opts.rock_ridge || in_relocation_dir) return errors;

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
                    a->whole_name.c_str(), b->whole_name.c_str(), a->source_name.c_str());
            if (a->whole_name.find("/rr_moved/") == std::string::npos) ++errors;
        }
    }
    return errors;
}

int finish_walk(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                scan_state* scan) {
    for (; dir; dir = dir->next_sibling) {
        int result = finish_directory(opts, tree, dir, out, scan);
        if (result != 0) return result;
        if (dir->first_child) {
            result = finish_walk(opts, tree, dir->first_child, out, scan);
            if (result != 0) return result;
        }
    }
    return 0;
}

}  // namespace

int iso_record_length(int identifier_length, int rr_inline_length) {
    int length = iso_dr::fixed_length + identifier_length;
    length += length % 2;
    length += rr_inline_length;
    return length + length % 2;
}

int compare_iso_order(const tree_entry* a, const tree_entry* b) {
    if (a->companion == b) return 1;
    if (b->companion == a) return -1;
    int da = dot_rank(a), db = dot_rank(b);
    if (da != db) return da < db ? -1 : 1;
    if (da < 2) return 0;
    return compare_names(a->iso_name(), b->iso_name());
}

int sort_entries(const settings& opts, tree_entry*& head, bool in_relocation_dir) {
    std::vector<tree_entry*> shown, hidden;
    for (tree_entry* e = head; e; e = e->next_in_dir) {
        if (!visible(e)) {
            hidden.push_back(e);
            continue;
        }
        e->iso_name()[identifier_length(e)] = '\0';
        shown.push_back(e);
    }
    if (shown.size() < 2) {
        warning("Directory size too small (. or .. missing ?\?\?)\n");
        return 1;
    }
    std::stable_sort(shown.begin(), shown.end(), [](const tree_entry* a, const tree_entry* b) {
        return compare_iso_order(a, b) < 0;
    });
    int errors = count_equal_names(opts, shown, in_relocation_dir);

    std::reverse(hidden.begin(), hidden.end());
    shown.insert(shown.end(), hidden.begin(), hidden.end());
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i]->next_in_dir = i + 1 < shown.size() ? shown[i + 1] : nullptr;
    head = shown.front();
    return errors;
}

int finish_directory(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                     scan_state* scan) {
    if (dir->status_flags & DIR_NO_ISO9660) {
        if (opts.translation_table) settle_in_memory_contents(dir);
        return 0;
    }

    if (!(dir->status_flags & DIR_DOT_ADDED) || !(dir->status_flags & DIR_DOTDOT_ADDED)) {
        file_attributes& attrs = synthetic_attributes(tree, opts);
        attrs.mode = S_IFDIR | opts.new_dir_mode;
        attrs.links = 2;
        if (scan)
            add_dot_entries(opts, tree, *scan, dir, &attrs);
        else
            add_dot_entries(opts, tree, dir, &attrs);
    }

    finisher f{opts, tree, out, scan, {}, {}};
    make_names_unique(f, dir);
    tree_entry* table = maybe_add_translation_table(f, dir);
    set_record_lengths(f, dir);
    if (sort_entries(opts, dir->entries, dir == tree.relocation_dir) != 0)
        fatal("Unable to sort directory %s\n", dir->whole_name.c_str());
    if (table) fill_translation_table(dir, table);
    if (opts.translation_table) settle_in_memory_contents(dir);
    size_directory(opts, dir);
    return 0;
}

int finish_tree(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                scan_state* scan) {
    int result = finish_walk(opts, tree, dir, out, scan);
    if (result == 0 && dir && (dir == tree.root_dir || dir->parent == dir))
        dir->self_entry = dir->entries;
    return result;
}

}  // namespace dp
