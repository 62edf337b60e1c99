/*
 * Gives the UDF directories and file entries their sectors and later builds their bytes from those
 * sectors. The two placing functions store each sector in the tree entry's `udf_entry_sector` and
 * keep the counts in the shared layout. The two building functions read those sectors back and
 * turn them into logical blocks, so both placements must be finished before the first build. The
 * ISO9660 records must also be filled by then, because dates, file extents and lengths come from
 * them.
 */
#include "udf/udf_directories.hpp"

#include <cstdint>

#include "iso9660/directory_record.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "udf/udf_file_structures.hpp"
#include "udf/udf_tree.hpp"

namespace dp {

namespace {

// The unique ID of a directory: its file entry sector, 0 for the root.
uint32_t dir_unique_id(const image_tree& tree, const tree_dir* dir) {
    return dir == tree.root_dir ? 0 : udf_dir_sector(dir);
}

}  // namespace

// Each directory takes the next free sectors in the order of udf_directories(), the order in which
// the directory emitter writes them.
uint32_t place_udf_directories(const image_tree& tree, const joliet_naming& naming,
                               udf_layout& layout, uint32_t start) {
    int clashes = 0;
    uint32_t next = start;
    for (tree_dir* dir : udf_directories(tree)) {
        clashes += count_udf_clashes(naming, dir);
        dir->self_entry->udf_entry_sector = static_cast<int32_t>(next);
        // One sector for the file entry plus the identifiers rounded up to whole sectors: 3000
        // bytes of identifiers take 1 + 2 = 3 sectors.
        next += 1 + sectors_for(udf_dir_size(naming, dir));
        ++layout.udf_dir_count;
    }
    // Checked after the loop, so the clashes of all directories are reported before the build
    // stops.
    if (clashes != 0) fatal("UDF names are not unique.\n");
    return next;
}

uint32_t place_udf_file_entries(const image_tree& tree, udf_layout& layout, uint32_t start) {
    uint32_t next = start;
    for (const tree_dir* dir : udf_directories(tree)) {
        for (tree_entry* e = dir->joliet_entries; e; e = e->joliet_next) {
            if (!udf_has_file_entry(*e)) continue;
            // The test for a positive size comes first because a negative one would turn into a
            // huge number in the unsigned comparison.
            if (e->byte_size > 0 && static_cast<uint64_t>(e->byte_size) > UDF_MAX_FILE_BYTES)
                fatal("File %s is too large for UDF (at most %llu bytes).\n",
                      (e->has_whole_path() ? e->whole_path() : e->source_name).c_str(),
                      static_cast<unsigned long long>(UDF_MAX_FILE_BYTES));
            e->udf_entry_sector = static_cast<int32_t>(next++);
            ++layout.udf_file_count;
        }
    }
    // With no file at all this is the sector just before `start`.
    layout.udf_last_file_entry = next - 1;
    return next;
}

std::vector<uint8_t> build_udf_directory(const image_tree& tree, const joliet_naming& naming,
                                         const udf_layout& layout, const tree_dir* dir) {
    uint32_t size = udf_dir_size(naming, dir);
    uint32_t sector = udf_dir_sector(dir);
    uint32_t block = udf_block(layout, sector);
    std::vector<uint8_t> out((1 + sectors_for(size)) * SECTOR_SIZE, 0);

    udf_file_entry_fields fe;
    fe.location = block;
    // The identifiers start in the block right after the file entry, as placement reserved them.
    fe.first_block = block + 1;
    fe.data_length = size;
    fe.date = dir->self_entry->iso_record + iso_dr::date;
    fe.directory = true;
    fe.link_count = udf_dir_link_count(dir);
    fe.unique_id = dir_unique_id(tree, dir);
    build_udf_file_entry(out.data(), fe);

    uint8_t* ids = out.data() + SECTOR_SIZE;
    size_t pos = 0;
    // The identifier's block: the one in which it starts.
    auto at = [&] { return static_cast<uint32_t>(block + 1 + pos / SECTOR_SIZE); };
    const tree_dir* parent = udf_parent(tree, dir);
    pos +=
        build_udf_file_ident(ids + pos, at(), {}, true, udf_block(layout, udf_dir_sector(parent)),
                             dir_unique_id(tree, parent));
    for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next) {
        if (!udf_listed(*e)) continue;
        const tree_entry* target = udf_target(tree, e);
        // The target may be a file or a directory placed after this one, which is why its sector
        // has to be known already. The sector also serves as the unique ID below, matching the one
        // build_udf_file_entry_of() gives a file.
        uint32_t target_sector = static_cast<uint32_t>(target->udf_entry_sector);
        std::vector<uint8_t> id = udf_identifier(naming, *e);
        if (pos + udf_file_ident_length(id.size()) > size) break;  // sizes agree by construction
        pos += build_udf_file_ident(ids + pos, at(), id, target->is_directory(),
                                    udf_block(layout, target_sector), target_sector);
    }
    return out;
}

void build_udf_file_entry_of(uint8_t* sector, const udf_layout& layout, const tree_entry& entry) {
    udf_file_entry_fields fe;
    uint32_t own = static_cast<uint32_t>(entry.udf_entry_sector);
    fe.location = udf_block(layout, own);
    // The data is not stored twice: the UDF entry points at the extent the ISO9660 record already
    // names.
    fe.first_block = udf_block(layout, get_both32(entry.iso_record + iso_dr::extent));
    fe.data_length = get_both32(entry.iso_record + iso_dr::size);
    // A file of 4 GiB or more: the record image holds the first extent's
    // length (see extent_record_count), the entry the whole file's.
    if (entry.byte_size > static_cast<int64_t>(UINT32_MAX))
        fe.data_length = static_cast<uint64_t>(entry.byte_size);
    fe.date = entry.iso_record + iso_dr::date;
    fe.directory = false;
    fe.link_count = 1;
    fe.unique_id = own;
    build_udf_file_entry(sector, fe);
}

}  // namespace dp
