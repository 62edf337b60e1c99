#include "iso9660/path_table_emitter.hpp"

#include <algorithm>

#include "iso9660/directory_record.hpp"
#include "iso9660/partition_copy.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// Directories of the ISO9660 tree in depth-first order; a hidden directory
// is left out with its whole subtree.
void collect_iso_dirs(tree_dir* dir, std::vector<tree_dir*>& out) {
    if (dir->status_flags & DIR_NO_ISO9660) return;
    out.push_back(dir);
    for (tree_dir* child = dir->first_child; child; child = child->next_sibling)
        collect_iso_dirs(child, out);
}

// The identifier a directory has in its parent's record.
struct identifier {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

identifier identifier_of(const tree_dir* dir) {
    if (!dir->self_entry) return {};
    const uint8_t* record = dir->self_entry->iso_record;
    size_t n = std::min<size_t>(record[iso_dr::name_length], dir->self_entry->iso_ident.size());
    return {reinterpret_cast<const uint8_t*>(dir->self_entry->iso_name()), n};
}

int32_t parent_number(const tree_dir* dir) {
    return dir->parent ? dir->parent->path_number : dir->path_number;
}

bool path_table_before(const tree_dir* a, const tree_dir* b) {
    int32_t pa = parent_number(a);
    int32_t pb = parent_number(b);
    if (pa != pb) return pa < pb;
    identifier ia = identifier_of(a);
    identifier ib = identifier_of(b);
    return std::lexicographical_compare(ia.bytes, ia.bytes + ia.length, ib.bytes,
                                        ib.bytes + ib.length);
}

// Slots 1.. by path number; a number outside the range or taken twice
// leaves some slot empty, which the table builder reports.
std::vector<tree_dir*> slots_by_number(const std::vector<tree_dir*>& dirs) {
    std::vector<tree_dir*> slots(dirs.size() + 1, nullptr);
    for (tree_dir* d : dirs)
        if (d->path_number >= 1 && static_cast<size_t>(d->path_number) < slots.size())
            slots[static_cast<size_t>(d->path_number)] = d;
    return slots;
}

}  // namespace

void settle_path_numbers(std::vector<tree_dir*>& slots, int32_t tree_dir::*number,
                         const std::function<bool(const tree_dir*, const tree_dir*)>& before) {
    // A directory whose number drops takes its children along on the next
    // round; the depth of the tree bounds the number of rounds.
    for (size_t round = 0; round <= slots.size() && slots.size() > 1; ++round) {
        std::stable_sort(slots.begin() + 1, slots.end(), before);
        bool changed = false;
        for (size_t i = 1; i < slots.size(); ++i) {
            if (slots[i]->*number != static_cast<int32_t>(i)) {
                slots[i]->*number = static_cast<int32_t>(i);
                changed = true;
            }
        }
        if (!changed) break;
    }
}

std::vector<tree_dir*> order_path_table(build_context& ctx) {
    std::vector<tree_dir*> dirs;
    if (ctx.tree.root_dir) collect_iso_dirs(ctx.tree.root_dir, dirs);
    std::vector<tree_dir*> slots = slots_by_number(dirs);
    for (size_t i = 1; i < slots.size(); ++i)
        if (!slots[i]) fatal("Entry %d not in path tables\n", static_cast<int>(i));

    settle_path_numbers(slots, &tree_dir::path_number, path_table_before);
    return slots;
}

path_tables build_path_tables(build_context& ctx, bool partition_copy, const table_order* only) {
    std::vector<tree_dir*> slots = order_path_table(ctx);
    path_table_writer writer = only ? path_table_writer(ctx.iso.path_table_sectors, *only)
                                    : path_table_writer(ctx.iso.path_table_sectors);
    for (size_t i = 1; i < slots.size(); ++i) {
        tree_dir* dir = slots[i];
        if (!dir->self_entry) fatal("Fatal ISO9660 goof - directory has amnesia\n");
        identifier id = identifier_of(dir);
        uint32_t extent =
            partition_copy ? partition_address(ctx.iso, ctx.opts.partition_offset, dir->iso_extent)
                           : dir->iso_extent;
        writer.add(extent, parent_number(dir), id.bytes, id.length);
    }
    path_tables t = writer.finish();
    // The big-endian table alone is built after the little-endian one was.
    bool second = only && *only == table_order::big_endian;
    if (t.bytes != ctx.iso.path_table_bytes && !second)
        warning("Path table lengths do not match %d expected: %d\n", static_cast<int>(t.bytes),
                static_cast<int>(ctx.iso.path_table_bytes));
    return t;
}

uint32_t reserve_path_tables(uint32_t start, uint32_t sectors, uint32_t& le, uint32_t& be) {
    le = start;
    be = start + sectors;
    return 2 * sectors;
}

void write_path_tables(output_sink& out, path_tables& tables) {
    out.write_bytes_padded(tables.little_endian.data(), tables.little_endian.size(), false);
    out.write_bytes_padded(tables.big_endian.data(), tables.big_endian.size(), false);
    tables = path_tables{};
}

uint32_t path_table_emitter::sectors(uint32_t start) {
    return reserve_path_tables(start, ctx_.iso.path_table_sectors, ctx_.iso.path_table_le,
                               ctx_.iso.path_table_be);
}

// The little-endian table is built with the layout's other records; the
// big-endian one only once the first is written and released, so that the
// two are never held at once (with long names, the tables of a deep tree
// take several hundred kilobytes each).
void path_table_emitter::finalize() {
    table_order first = table_order::little_endian;
    tables_ = build_path_tables(ctx_, false, &first);
}

void path_table_emitter::write(output_sink& out) {
    write_path_tables(out, tables_);
    table_order second = table_order::big_endian;
    path_tables big = build_path_tables(ctx_, false, &second);
    write_path_tables(out, big);
}

}  // namespace dp
