#include "joliet/joliet_tree.hpp"

#include <algorithm>
#include <unordered_map>

#include "charset/charset.hpp"
#include "charset/ucs2.hpp"
#include "iso9660/directory_record.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

// "." and ".." have a one-byte identifier, also in the Joliet tree.
constexpr size_t DOT_IDENTIFIER_LENGTH = 1;
constexpr const char* DVD_VIDEO_FIRST = "VIDEO_TS.IFO";
// The order key's value for ";", below every character's (value + 1).
constexpr uint32_t ORDER_KEY_SEMICOLON = 0;
// Positions of a name the sort converts ahead; names alike for longer are
// compared in full. Names in a directory mostly differ within these.
constexpr size_t ORDER_KEY_PREFIX = 32;
// Clashes among relocated copies are resolved through their stubs.
constexpr std::string_view RELOCATED_PREFIX = "/rr_moved/";

bool is_special(const tree_entry& e) {
    return is_dot_record(e) || is_dotdot_record(e);
}

// Which special rank an entry has: "." 0, ".." 1, with -dvd-video
// VIDEO_TS.IFO 2, anything else 3.
int special_rank(const joliet_naming& naming, const tree_entry& e, std::string_view name) {
    if (is_dot_record(e)) return 0;
    if (is_dotdot_record(e)) return 1;
    if (naming.opts.dvd_video && name == DVD_VIDEO_FIRST) return 2;
    return 3;
}

std::string shown_name(const tree_entry& e) {
    return e.has_whole_path() ? e.whole_path() : e.source_name;
}

// Appends the identifier of a name: big-endian UCS-2, at most `limit_chars`
// characters (the characters joliet_name_bytes counts).
void append_identifier(std::vector<uint8_t>& out, std::string_view name, const charset& set,
                       int limit_chars) {
    int count = 0;
    for (size_t pos = 0; count < limit_chars; ++count) {
        ucs2_char ch = next_ucs2_char(name, pos, set);
        if (ch.length == 0) break;
        out.push_back(static_cast<uint8_t>(ch.value >> 8));
        out.push_back(static_cast<uint8_t>(ch.value & 0xFF));
        pos += ch.length;
    }
}

// The identifiers of a directory's Joliet entries (empty for "." and ".."),
// made once for the record lengths and the clash check.
struct entry_identifiers {
    std::vector<uint8_t> bytes;  // one after the other
    std::vector<uint32_t> ends;  // where each entry's identifier ends in bytes

    std::string_view of(size_t i) const {
        uint32_t begin = i == 0 ? 0 : ends[i - 1];
        return {reinterpret_cast<const char*>(bytes.data()) + begin, ends[i] - begin};
    }
};

// Counts the entries whose identifiers equal an earlier one's in Joliet
// order, warning once per pair. The identifiers as written are compared,
// so names that differ only in characters Joliet replaces, or beyond the
// limit, clash too.
int count_clashes(const std::vector<tree_entry*>& listed, const std::vector<uint32_t>& order,
                  const entry_identifiers& ids) {
    std::unordered_map<std::string_view, const tree_entry*> seen;
    seen.reserve(order.size());
    int clashes = 0;
    for (uint32_t i : order) {
        const tree_entry* e = listed[i];
        if (is_special(*e)) continue;
        auto [at, fresh] = seen.emplace(ids.of(i), e);
        if (fresh) continue;
        const tree_entry* first = at->second;
        if (first->whole_path().compare(0, RELOCATED_PREFIX.size(), RELOCATED_PREFIX) == 0)
            continue;
        warning("Error: %s and %s have the same Joliet name\n", shown_name(*first).c_str(),
                shown_name(*e).c_str());
        ++clashes;
    }
    return clashes;
}

// Identifiers, record lengths and the directory's part of the path-table
// size of the entries `listed`; the root's path-table record is its ".".
entry_identifiers measure_entries(const joliet_naming& naming, image_tree& tree, tree_dir* dir,
                                  const std::vector<tree_entry*>& listed, joliet_results& out) {
    int limit = naming.limit();
    entry_identifiers ids;
    ids.ends.reserve(listed.size());
    for (tree_entry* e : listed) {
        if (is_special(*e)) {
            ids.ends.push_back(static_cast<uint32_t>(ids.bytes.size()));
            e->joliet_record_length =
                static_cast<uint8_t>(directory_record_length(DOT_IDENTIFIER_LENGTH, 0));
            if (dir == tree.root_dir && is_dot_record(*e))
                out.path_table_bytes +=
                    static_cast<uint32_t>(path_table_record_length(DOT_IDENTIFIER_LENGTH));
            continue;
        }
        joliet_source src = joliet_name_of(naming, *e);
        size_t begin = ids.bytes.size();
        append_identifier(ids.bytes, src.name, src.set, limit);
        ids.ends.push_back(static_cast<uint32_t>(ids.bytes.size()));
        size_t n = ids.bytes.size() - begin;
        // Only the UDF limit of 255 characters can pass the record's limit;
        // UDF does not write these records.
        e->joliet_record_length = static_cast<uint8_t>(
            std::min<size_t>(directory_record_length(n, 0), MAX_RECORD_LENGTH));
        if (e->is_directory())
            out.path_table_bytes += static_cast<uint32_t>(path_table_record_length(n));
    }
    return ids;
}

uint32_t joliet_directory_size(const tree_entry* first, int iso_level) {
    uint64_t size = 0;
    for (const tree_entry* e = first; e; e = e->joliet_next)
        for (size_t n = extent_record_count(*e, iso_level); n > 0; --n)
            place_record(size, e->joliet_record_length);
    return static_cast<uint32_t>(size);
}

}  // namespace

int joliet_naming::limit() const {
    return opts.max_joliet_name;
}

joliet_source joliet_name_of(const joliet_naming& naming, const tree_entry& entry) {
    if (naming.opts.mac_name && naming.mac_name && naming.hfs_input) {
        if (const std::string* mac = naming.mac_name(entry)) return {*mac, *naming.hfs_input};
    }
    return {entry.source_name, naming.input};
}

int joliet_name_bytes(std::string_view name, const charset& set, int limit_chars) {
    int count = 0;
    for (size_t pos = 0; count < limit_chars;) {
        ucs2_char ch = next_ucs2_char(name, pos, set);
        if (ch.length == 0) break;
        pos += ch.length;
        ++count;
    }
    return 2 * count;
}

std::vector<uint8_t> joliet_identifier(const joliet_naming& naming, const tree_entry& entry) {
    if (is_dot_record(entry)) return {DOT_IDENTIFIER};
    if (is_dotdot_record(entry)) return {DOTDOT_IDENTIFIER};
    joliet_source src = joliet_name_of(naming, entry);
    std::vector<uint8_t> id;
    append_identifier(id, src.name, src.set, naming.limit());
    return id;
}

int compare_joliet_order(const joliet_naming& naming, const tree_entry* a, const tree_entry* b) {
    joliet_source na = joliet_name_of(naming, *a);
    joliet_source nb = joliet_name_of(naming, *b);
    int ra = special_rank(naming, *a, na.name);
    int rb = special_rank(naming, *b, nb.name);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra < 2) return 0;

    size_t common = std::min(na.name.size(), nb.name.size());
    for (size_t pos = 0; pos < common; ++pos) {
        bool semi_a = na.name[pos] == ';';
        bool semi_b = nb.name[pos] == ';';
        if (semi_a || semi_b) {
            if (semi_a && semi_b) return 0;
            return semi_a ? -1 : 1;
        }
        uint16_t ca = next_ucs2_char(na.name, pos, na.set).value;
        uint16_t cb = next_ucs2_char(nb.name, pos, nb.set).value;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (na.name.size() == nb.name.size()) return 0;
    return na.name.size() < nb.name.size() ? -1 : 1;
}

bool append_joliet_order_key(std::vector<uint32_t>& key, std::string_view name, const charset& set,
                             size_t max_positions) {
    size_t end = std::min(name.size(), max_positions);
    for (size_t pos = 0; pos < end; ++pos) {
        if (name[pos] == ';') {
            key.push_back(ORDER_KEY_SEMICOLON);
            return true;
        }
        key.push_back(uint32_t{next_ucs2_char(name, pos, set).value} + 1);
    }
    return end == name.size();
}

namespace {

// The positions of `entries` in Joliet order.
std::vector<uint32_t> joliet_order(const joliet_naming& naming,
                                   const std::vector<tree_entry*>& entries) {
    // Each name is converted once, as far as ORDER_KEY_PREFIX positions;
    // the sort compares these keys and goes back to the names only where
    // two cut keys are equal. The comparison answers as compare_joliet_order
    // does for every pair, so std::sort moves the entries exactly as it
    // would with that comparison, ties included.
    struct keyed {
        tree_entry* entry;
        uint32_t index;  // in entries
        int rank;
        uint32_t begin;
        uint32_t length;
        bool whole;  // the key is not cut
    };
    std::vector<keyed> items;
    items.reserve(entries.size());
    std::vector<uint32_t> keys;
    for (tree_entry* e : entries) {
        joliet_source src = joliet_name_of(naming, *e);
        int rank = special_rank(naming, *e, src.name);
        auto begin = static_cast<uint32_t>(keys.size());
        bool whole = rank < 2 || append_joliet_order_key(keys, src.name, src.set, ORDER_KEY_PREFIX);
        items.push_back({e, static_cast<uint32_t>(items.size()), rank, begin,
                         static_cast<uint32_t>(keys.size()) - begin, whole});
    }
    const uint32_t* base = keys.data();
    std::sort(items.begin(), items.end(), [&naming, base](const keyed& a, const keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        const uint32_t* ka = base + a.begin;
        const uint32_t* kb = base + b.begin;
        auto [at_a, at_b] = std::mismatch(ka, ka + a.length, kb, kb + b.length);
        if (at_a != ka + a.length && at_b != kb + b.length) return *at_a < *at_b;
        // One key starts the other. The shorter one is whole (a cut key
        // has the full length and ends in no ";"), so its name is first.
        if (a.length != b.length) return a.length < b.length;
        if (a.whole && b.whole) return false;
        return compare_joliet_order(naming, a.entry, b.entry) < 0;
    });
    std::vector<uint32_t> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
    return order;
}

}  // namespace

void sort_joliet_order(const joliet_naming& naming, std::vector<tree_entry*>& entries) {
    std::vector<uint32_t> order = joliet_order(naming, entries);
    std::vector<tree_entry*> listed = entries;
    for (size_t i = 0; i < order.size(); ++i) entries[i] = listed[order[i]];
}

int finish_joliet_directory(const joliet_naming& naming, image_tree& tree, tree_dir* dir,
                            joliet_results& out) {
    std::vector<tree_entry*> listed;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (!(e->entry_flags & ENTRY_NO_JOLIET)) listed.push_back(e);
    entry_identifiers ids = measure_entries(naming, tree, dir, listed, out);
    // relocation_dir is not part of the Joliet tree; its entries only count
    // for the path table, where relocated directories keep their places.
    if (dir == tree.relocation_dir) return 0;

    std::vector<uint32_t> order = joliet_order(naming, listed);
    tree_entry** link = &dir->joliet_entries;
    for (uint32_t i : order) {
        *link = listed[i];
        link = &listed[i]->joliet_next;
    }
    *link = nullptr;

    dir->joliet_size = joliet_directory_size(dir->joliet_entries, naming.opts.iso_level);
    // Without -J only UDF reads this order, and checks its own names.
    return naming.opts.joliet ? count_clashes(listed, order, ids) : 0;
}

int finish_joliet_tree(const joliet_naming& naming, image_tree& tree, joliet_results& out) {
    int first_failure = 0;
    if (!tree.root_dir) return 0;
    walk_dirs(tree.root_dir, [&](tree_dir* dir) {
        if ((dir->status_flags & DIR_NO_JOLIET) && dir != tree.relocation_dir) return;
        int result = finish_joliet_directory(naming, tree, dir, out);
        if (first_failure == 0) first_failure = result;
    });
    return first_failure;
}

}  // namespace dp
