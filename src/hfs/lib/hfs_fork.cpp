// Open files of the HFS library: fork selection, reservation of fork space
// and the forks' final extents.
#include <cerrno>
#include <cstring>

#include "hfs/lib/catalog_internal.hpp"

namespace dp {

namespace {

// Rounds up, so 1025 bytes in 512-byte units give 3 and zero bytes give 0. The sum is taken in 64
// bits, so a length near the 32-bit limit does not wrap before the division; `b` must not be zero.
uint32_t ceil_div(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// Selected fork state to and from the catalog record.
void load_fork(hfs_file& file) {
    const catalog_file& r = file.record;
    bool data = file.fork == HFS_DATA_FORK;
    file.length = data ? r.data_length : r.rsrc_length;
    file.space.physical_length = data ? r.data_physical : r.rsrc_physical;
    // The record counts its clump in allocation blocks, while the fork state holds bytes. Zero
    // stays zero, which makes extend_fork fall back on the volume's clump size.
    file.space.clump_size = r.clump != 0 ? uint32_t{r.clump} * file.volume->mdb.alloc_size : 0;
    file.space.extents = data ? r.data_extents : r.rsrc_extents;
    file.position = 0;
}

// Touches only the selected fork's fields, so the other fork's values in the record survive.
void save_fork(hfs_file& file) {
    catalog_file& r = file.record;
    if (file.fork == HFS_DATA_FORK) {
        r.data_length = file.length;
        r.data_physical = file.space.physical_length;
        r.data_extents = file.space.extents;
    } else {
        r.rsrc_length = file.length;
        r.rsrc_physical = file.space.physical_length;
        r.rsrc_extents = file.space.extents;
    }
}

// Allocation block of fork block `fab`, through the three extents.
bool fork_block(hfs_file& file, uint32_t fab, uint32_t& block) {
    for (const hfs_extent& e : file.space.extents) {
        if (fab < e.count) {
            block = e.start + fab;
            return true;
        }
        // Makes `fab` relative to the next extent: with counts 4 and 3, fork block 5 becomes 1 and
        // maps to the second extent's start + 1.
        fab -= e.count;
    }
    return hfs_fail(file.volume->error, EIO, "file extents exceed file physical length");
}

// One more clump for the fork, joined to its last extent when adjacent.
bool extend_fork(hfs_file& file) {
    hfs_volume& volume = *file.volume;
    // Done before blocks are allocated, so a failure here leaves none to hand back.
    if (!make_room(volume.extents_tree, 1)) return false;
    uint32_t clump = file.space.clump_size != 0 ? file.space.clump_size : volume.mdb.clump_size;
    hfs_extent got;
    if (!allocate_blocks(volume, ceil_div(clump, volume.mdb.alloc_size), got)) return false;
    auto& extents = file.space.extents;
    size_t last = 0;
    while (last < extents.size() && extents[last].count != 0) ++last;
    // An extent of 4 blocks at 10 ends at 14, so new blocks starting at 14 only raise its count
    // and use no further slot.
    if (last > 0 && extents[last - 1].start + extents[last - 1].count == got.start) {
        extents[last - 1].count = static_cast<uint16_t>(extents[last - 1].count + got.count);
    } else if (last < extents.size()) {
        extents[last] = got;
    } else {
        // No slot can record these blocks, so they are returned before failing.
        release_blocks(volume, got.start, got.count);
        return hfs_fail(volume.error, EIO, "file extents exceed physical size");
    }
    file.space.physical_length += got.count * volume.mdb.alloc_size;
    return true;
}

// Keeps the allocation blocks the logical length needs, releasing the rest
// from the end of the extents.
bool trim_fork(hfs_file& file) {
    hfs_volume& volume = *file.volume;
    uint32_t keep = ceil_div(file.length, volume.mdb.alloc_size);
    uint32_t have = 0;
    for (hfs_extent& e : file.space.extents) {
        if (e.count == 0 && have < keep) return hfs_fail(volume.error, EIO, "empty file extent");
        if (have >= keep) {
            release_blocks(volume, e.start, e.count);
            e = hfs_extent{};
        } else if (have + e.count > keep) {
            // With counts 4, 3, 2 and 5 blocks to keep, the second extent keeps 1 and releases 2,
            // then the third is released whole and cleared.
            uint32_t kept = keep - have;
            release_blocks(volume, e.start + kept, e.count - kept);
            e.count = static_cast<uint16_t>(kept);
        }
        // Uses the count as just reduced, so `have` never passes `keep`.
        have += e.count;
    }
    if (have < keep) return hfs_fail(volume.error, EIO, "file size exceeds physical length");
    file.space.physical_length = keep * volume.mdb.alloc_size;
    save_fork(file);
    file.changed = true;
    return true;
}

uint32_t grid_block(const hfs_volume& volume, uint32_t position) {
    const hybrid_layout& l = *volume.layout;
    // `position` must not lie before the end of the header and map blocks, as the subtraction is
    // unsigned. With 20 such blocks and 8 blocks per allocation block, position 36 gives 2.
    return (position - l.header_blocks - l.map_blocks) / blocks_per_alloc(volume);
}

}  // namespace

hfs_file* open_file(hfs_volume& volume, const std::string& name) {
    if (volume.layout == nullptr) {
        hfs_fail(volume.error, EINVAL, "no volume is current");
        return nullptr;
    }
    hfs_file file;
    file.volume = &volume;
    if (!open_catalog_file(volume, name, file.key, file.record)) return nullptr;
    load_fork(file);
    // The list holds its own copy, and the caller gets that element's address, which stays valid
    // while other files are opened or closed.
    volume.open_files.push_back(file);
    return &volume.open_files.back();
}

// The outgoing fork must be saved first, because load_fork overwrites the shared state from the
// record. Any value other than HFS_RESOURCE_FORK selects the data fork, and the position returns
// to 0.
bool select_fork(hfs_file& file, int fork) {
    save_fork(file);
    file.fork = fork == HFS_RESOURCE_FORK ? HFS_RESOURCE_FORK : HFS_DATA_FORK;
    load_fork(file);
    return true;
}

bool reserve_fork(hfs_file& file, uint32_t length) {
    hfs_volume& volume = *file.volume;
    if (volume.volume_flags & VOLUME_READ_ONLY) return hfs_fail(volume.error, EROFS);
    // Noted before any allocation, so the pointer set at the end counts from here.
    uint32_t search_start = volume.mdb.alloc_ptr;
    uint32_t lpa = blocks_per_alloc(volume);
    static constexpr uint8_t zeros[HFS_BLOCK] = {};
    uint64_t end = uint64_t{file.length} + length;
    for (uint64_t pos = file.length; pos < end;) {
        uint64_t piece_end = std::min<uint64_t>((pos / HFS_BLOCK + 1) * HFS_BLOCK, end);
        if (piece_end > file.space.physical_length && !extend_fork(file)) return false;
        // One clump may not be enough, so the same position is tried again until the extents cover
        // it.
        if (piece_end > file.space.physical_length) continue;
        uint32_t fork_block_number = static_cast<uint32_t>(pos / HFS_BLOCK);
        uint32_t block = 0;
        // The quotient picks the allocation block and the remainder the block inside it: at 8 per
        // allocation block, fork block 19 is index 2, remainder 3.
        if (!fork_block(file, fork_block_number / lpa, block) ||
            !write_alloc_block(volume, block, fork_block_number % lpa, zeros))
            return false;
        pos = piece_end;
    }
    file.length = static_cast<uint32_t>(end);
    // The length must be set by now, since trim_fork releases whatever it does not need and copies
    // the result into the record to be stored.
    if (!trim_fork(file) || !store_file_record(file)) return false;
    volume.mdb.alloc_ptr =
        static_cast<uint16_t>(search_start + ceil_div(length, volume.mdb.alloc_size));
    volume.volume_flags |= VOLUME_MDB_CHANGED;
    return true;
}

// Changes only the record in memory; a later reserve_fork or close_file stores it.
bool write_file_info(hfs_file& file, const mac_info& info) {
    if (file.volume->volume_flags & VOLUME_READ_ONLY) return hfs_fail(file.volume->error, EROFS);
    fill_file_from_info(info, file.volume->utc_offset, file.record);
    file.changed = true;
    return true;
}

bool close_file(hfs_file& file, uint32_t data_position, uint32_t rsrc_position) {
    hfs_volume& volume = *file.volume;
    bool ok = trim_fork(file);
    // Must follow trim_fork, whose save_fork would overwrite the selected fork's start. A position
    // of 0 leaves the start as it was.
    if (ok && data_position != 0)
        file.record.data_extents[0].start =
            static_cast<uint16_t>(grid_block(volume, data_position));
    if (ok && rsrc_position != 0)
        file.record.rsrc_extents[0].start =
            static_cast<uint16_t>(grid_block(volume, rsrc_position));
    ok = ok && store_file_record(file);
    // Matches by address and runs even after a failure, so `file` and the pointer from open_file
    // are invalid from here on.
    volume.open_files.remove_if([&](const hfs_file& f) { return &f == &file; });
    return ok;
}

}  // namespace dp
