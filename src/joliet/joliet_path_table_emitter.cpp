/*
 * Builds the Joliet path tables, for the image and for partition 1's copy, from the directory
 * numbers and extents already stored in the tree. Each build first settles the numbering, then
 * adds one record per directory in that order, so a record's position is the number its children
 * name as parent. The image's emitter builds one table in finalize and the other during write,
 * while the partition emitter builds both in finalize. Path numbers, extents and
 * path_table_sectors must be set before a build.
 */
#include "joliet/joliet_path_table_emitter.hpp"

#include "charset/ucs2.hpp"
#include "iso9660/directory_record.hpp"
#include "iso9660/partition_copy.hpp"
#include "joliet/joliet_directory_emitter.hpp"
#include "joliet/joliet_state.hpp"
#include "joliet/joliet_tree.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

int32_t parent_number(const image_tree& tree, const tree_dir* dir) {
    return joliet_parent(tree, dir)->joliet_path_number;
}

// Names compared character by character at each byte position; a name
// that ends first sorts first.
bool name_before(const joliet_naming& naming, const tree_dir* a, const tree_dir* b) {
    // Directories without a self entry sort ahead of those with one, and two of them tie, which
    // keeps the ordering consistent for a sort.
    if (!a->self_entry || !b->self_entry) return a->self_entry == nullptr && b->self_entry;
    joliet_source na = joliet_name_of(naming, *a->self_entry);
    joliet_source nb = joliet_name_of(naming, *b->self_entry);
    size_t common = std::min(na.name.size(), nb.name.size());
    for (size_t pos = 0; pos < common; ++pos) {
        uint16_t ca = next_ucs2_char(na.name, pos, na.set).value;
        uint16_t cb = next_ucs2_char(nb.name, pos, nb.set).value;
        // A ";" gets no special place here, unlike in compare_joliet_order.
        if (ca != cb) return ca < cb;
    }
    return na.name.size() < nb.name.size();
}

}  // namespace

std::vector<tree_dir*> order_joliet_path_table(build_context& ctx, const joliet_state& joliet) {
    const image_tree& tree = ctx.tree;
    std::vector<tree_dir*> dirs = joliet_directories(tree);
    // Slot 0 stays unused because path numbers start at 1.
    std::vector<tree_dir*> slots(dirs.size() + 1, nullptr);
    for (tree_dir* d : dirs)
        if (d->joliet_path_number >= 1 && static_cast<size_t>(d->joliet_path_number) < slots.size())
            slots[static_cast<size_t>(d->joliet_path_number)] = d;
    // There are as many slots as directories, so a duplicate or out-of-range number always leaves
    // a gap: three directories numbered 1, 2, 2 leave slot 3 empty and end the run here.
    for (size_t i = 1; i < slots.size(); ++i)
        if (!slots[i]) fatal("Entry %d not in path tables\n", static_cast<int>(i));

    const joliet_naming& naming = *joliet.naming;
    settle_path_numbers(slots, &tree_dir::joliet_path_number,
                        [&](const tree_dir* a, const tree_dir* b) {
                            // The root compared with itself gives false, as a strict ordering
                            // requires.
                            if (a == tree.root_dir || b == tree.root_dir)
                                return a == tree.root_dir && b != tree.root_dir;
                            // Parent numbers are read as they stand at each comparison, so
                            // renumbering a parent can change the order of its children. Children
                            // of directory 2 precede those of directory 3 whatever their names.
                            int32_t pa = parent_number(tree, a);
                            int32_t pb = parent_number(tree, b);
                            if (pa != pb) return pa < pb;
                            return name_before(naming, a, b);
                        });
    return slots;
}

path_tables build_joliet_path_tables(build_context& ctx, const joliet_state& joliet,
                                     bool partition_copy, const table_order* only) {
    std::vector<tree_dir*> slots = order_joliet_path_table(ctx, joliet);
    uint32_t sectors = joliet.path_table_sectors;
    path_table_writer writer =
        only ? path_table_writer(sectors, *only) : path_table_writer(sectors);
    for (size_t i = 1; i < slots.size(); ++i) {
        tree_dir* dir = slots[i];
        if (!dir->self_entry) fatal("Fatal Joliet goof - directory has amnesia\n");
        // The root's identifier is one byte, the length measure_entries counted for its "."
        // record, so the byte totals can agree.
        std::vector<uint8_t> id = dir == ctx.tree.root_dir
                                      ? std::vector<uint8_t>{DOT_IDENTIFIER}
                                      : joliet_identifier(*joliet.naming, *dir->self_entry);
        // Only the extent differs in the partition's copy; order, parent numbers and identifiers
        // are the same.
        uint32_t extent = partition_copy ? partition_address(ctx.iso, ctx.opts.partition_offset,
                                                             dir->joliet_extent)
                                         : dir->joliet_extent;
        writer.add(extent, parent_number(ctx.tree, dir), id.data(), id.size());
    }
    path_tables t = writer.finish();
    // The big-endian table alone is built after the little-endian one was.
    bool second = only && *only == table_order::big_endian;
    // A mismatch is only reported, and the table is still returned.
    if (t.bytes != joliet.path_table_bytes && !second)
        warning("Joliet path table lengths do not match %d expected: %d\n",
                static_cast<int>(t.bytes), static_cast<int>(joliet.path_table_bytes));
    return t;
}

uint32_t joliet_path_table_emitter::sectors(uint32_t start) {
    return reserve_path_tables(start, joliet_.path_table_sectors, joliet_.path_table_le,
                               joliet_.path_table_be);
}

// One table at a time, as the ISO9660 path tables are.
void joliet_path_table_emitter::finalize() {
    table_order first = table_order::little_endian;
    tables_ = build_joliet_path_tables(ctx_, joliet_, false, &first);
}

void joliet_path_table_emitter::write(output_sink& out) {
    write_path_tables(out, tables_);
    // This build orders the directories again, starting from the numbers finalize left in the
    // tree.
    table_order second = table_order::big_endian;
    path_tables big = build_joliet_path_tables(ctx_, joliet_, false, &second);
    write_path_tables(out, big);
}

// Room for both tables: 3 sectors each gives 6. The start is not recorded in the shared state,
// which keeps the locations of the image's own tables.
uint32_t partition_joliet_path_table_emitter::sectors(uint32_t /*start*/) {
    return 2 * joliet_.path_table_sectors;
}

void partition_joliet_path_table_emitter::finalize() {
    tables_ = build_joliet_path_tables(ctx_, joliet_, true);
}

void partition_joliet_path_table_emitter::write(output_sink& out) {
    write_path_tables(out, tables_);
}

}  // namespace dp
