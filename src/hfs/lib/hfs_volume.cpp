// Volume-level operations of the HFS library: block addressing in the
// layout's buffers, allocation, format, mount, flush and unmount.
#include "hfs/lib/hfs_volume.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hfs/lib/catalog_internal.hpp"
#include "support/diagnostics.hpp"

namespace dp {

// Always returns false, so a caller can record an error and leave in one statement. A non-empty
// text wins; an empty one with a positive code is replaced by the system's message for that code.
bool hfs_fail(hfs_error& error, int code, const char* text) {
    error.code = code;
    error.text = *text != '\0' || code <= 0 ? text : system_error_text(code);
    return false;
}

namespace {

// Block numbers here count 512-byte blocks from the volume start: boot blocks 0 and 1, the master
// directory block at 2, the bitmap from 3 on.
constexpr uint32_t BOOT_BLOCKS = 2;
constexpr uint32_t MDB_BLOCK = 2;
constexpr uint32_t BITMAP_BLOCK = 3;
constexpr uint32_t BITS_PER_BITMAP_BLOCK = 4096;
constexpr uint32_t MIN_VOLUME_BLOCKS = 1600;
// Allocation block counts are held in 16 bits, which sets this ceiling.
constexpr uint32_t MAX_ALLOC_BLOCKS = 65535;

uint32_t ceil_div(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// The first block of a byte is its top bit: block 10 is byte 1, mask 0x20. There is no range
// check, so callers keep n below the allocation block count.
bool bit(const std::vector<uint8_t>& map, uint32_t n) {
    return map[n / 8] & (0x80 >> (n % 8));
}
void set_bit(std::vector<uint8_t>& map, uint32_t n, bool on) {
    if (on)
        map[n / 8] |= 0x80 >> (n % 8);
    else
        map[n / 8] &= ~(0x80 >> (n % 8));
}

time_t unix_now(const hybrid_layout& layout) {
    return layout.clock_override ? *layout.clock_override : time(nullptr);
}

// Counts the bitmap from the whole volume, before the header is taken off, so the result can be
// slightly generous but not too small.
uint32_t bitmap_blocks(uint32_t volume_blocks, uint32_t lpa) {
    return ceil_div(volume_blocks / lpa, BITS_PER_BITMAP_BLOCK);
}

// Where volume block b lies in the layout's buffers, or null outside them.
uint8_t* block_address(hfs_volume& volume, uint32_t b) {
    // The volume is split over two buffers with a gap after them. With 8 header blocks and 100
    // tree blocks, block 7 is in the header buffer, block 8 is at offset 0 of the tail buffer, and
    // block 108 has no address. The tail's desktop area and last allocation block are therefore
    // not reachable through here.
    hybrid_layout& l = *volume.layout;
    uint32_t header = static_cast<uint32_t>(l.header_blocks);
    if (b < header) {
        size_t at = l.volume_start + size_t{HFS_BLOCK} * b;
        return at + HFS_BLOCK <= l.header_buffer.size() ? &l.header_buffer[at] : nullptr;
    }
    if (b - header < static_cast<uint32_t>(l.tree_blocks)) {
        size_t at = size_t{HFS_BLOCK} * (b - header);
        return at + HFS_BLOCK <= l.tail_buffer.size() ? &l.tail_buffer[at] : nullptr;
    }
    return nullptr;
}

bool read_block(hfs_volume& volume, uint32_t b, uint8_t* out) {
    const uint8_t* at = block_address(volume, b);
    // Unlike a write, a read outside the buffers is an error, because there is no data to hand
    // back.
    if (at == nullptr) return hfs_fail(volume.error, EIO, "should not happen!");
    std::memcpy(out, at, HFS_BLOCK);
    return true;
}

// Writes outside the buffers are dropped: they are the reserved file space,
// whose data the image holds elsewhere.
void write_block(hfs_volume& volume, uint32_t b, const uint8_t* in) {
    if (uint8_t* at = block_address(volume, b)) std::memcpy(at, in, HFS_BLOCK);
}

bool check_alloc_block(hfs_volume& volume, uint32_t block, bool writing) {
    // The range test must come first, since bit() indexes the bitmap unchecked.
    if (block >= volume.mdb.alloc_blocks)
        return hfs_fail(volume.error, EIO,
                        writing ? "write nonexistent block" : "read nonexistent block");
    if (!bit(volume.bitmap, block))
        return hfs_fail(volume.error, EIO,
                        writing ? "write unallocated block" : "read unallocated block");
    return true;
}

hfs_fork_space tree_space(uint32_t size, uint32_t clump, const hfs_extent_record& extents) {
    hfs_fork_space space;
    space.physical_length = size;
    space.clump_size = clump;
    space.extents = extents;
    return space;
}

// The trees keep their own size and extents while they are open. Both must be copied back before
// the master directory block is encoded, or the volume would describe the trees as they were at
// mount.
void sync_tree_fields(hfs_volume& volume) {
    volume.mdb.xt_size = volume.extents_tree.tree_file.physical_length;
    volume.mdb.xt_extents = volume.extents_tree.tree_file.extents;
    volume.mdb.ct_size = volume.catalog_tree.tree_file.physical_length;
    volume.mdb.ct_extents = volume.catalog_tree.tree_file.extents;
}

void mark_extent(hfs_volume& volume, const hfs_extent& e) {
    // The sum is taken in 32 bits so that start plus count cannot wrap at 65536. Extents running
    // past the volume are clipped, and a count of 0 marks nothing.
    for (uint32_t b = e.start; b < uint32_t{e.start} + e.count && b < volume.mdb.alloc_blocks; ++b)
        set_bit(volume.bitmap, b, true);
}

// Marks every block the trees and the forks in the catalog use; the free
// count follows the bitmap.
bool rebuild_bitmap(hfs_volume& volume) {
    std::fill(volume.bitmap.begin(), volume.bitmap.end(), 0);
    // The trees' own extents are marked again before the walks, because read_alloc_block refuses
    // blocks whose bit is clear.
    for (const auto& e : volume.mdb.xt_extents) mark_extent(volume, e);
    for (const auto& e : volume.mdb.ct_extents) mark_extent(volume, e);
    bool ok = walk_leaves(volume.extents_tree, [&](const std::vector<uint8_t>& r) {
        // Leaf data in the extents tree is an extent record, and one too short to hold it is
        // skipped. This walk comes before the catalog's, so that any catalog tree extents listed
        // here are marked by the time they are read.
        size_t at = record_data_offset(r.data());
        if (at + HFS_EXTENT_RECORD_SIZE <= r.size())
            for (const auto& e : decode_extent_record(&r[at])) mark_extent(volume, e);
        return true;
    });
    ok = ok && walk_leaves(volume.catalog_tree, [&](const std::vector<uint8_t>& r) {
             catalog_file file;
             size_t at = record_data_offset(r.data());
             // Records that do not decode as files mark nothing.
             if (decode_file_record(&r[at], r.size() - at, file)) {
                 mark_extent(volume, file.data_extents[0]);
                 mark_extent(volume, file.rsrc_extents[0]);
             }
             return true;
         });
    uint32_t used = 0;
    for (uint32_t b = 0; b < volume.mdb.alloc_blocks; ++b) used += bit(volume.bitmap, b);
    volume.mdb.free_blocks = static_cast<uint16_t>(volume.mdb.alloc_blocks - used);
    return ok;
}

// Writes the open files' records, the changed tree headers, the bitmap and
// the master directory block; `clean` marks the volume cleanly unmounted.
bool flush(hfs_volume& volume, bool clean) {
    // The order matters: storing a file record can change the catalog tree, and each write through
    // write_alloc_block changes the date and write count in the master directory block. That block
    // is therefore encoded last. A failure returns early and leaves the remaining changed flags
    // set for another attempt.
    for (hfs_file& file : volume.open_files)
        if (file.changed && !store_file_record(file)) return false;
    for (btree* tree : {&volume.extents_tree, &volume.catalog_tree})
        if (tree->header_changed && !write_tree_header(*tree)) return false;
    sync_tree_fields(volume);
    if (volume.volume_flags & VOLUME_BITMAP_CHANGED) {
        // The bitmap is sized in whole 512-byte blocks by both format and mount, so the last copy
        // does not read past its end.
        for (size_t at = 0; at < volume.bitmap.size(); at += HFS_BLOCK)
            write_block(volume, static_cast<uint32_t>(BITMAP_BLOCK + at / HFS_BLOCK),
                        &volume.bitmap[at]);
        volume.volume_flags &= ~VOLUME_BITMAP_CHANGED;
    }
    // write_alloc_block clears this attribute on each write, so it is set only after the trees are
    // done, and the block is forced out even if nothing else changed.
    if (clean) {
        volume.mdb.attributes |= HFS_ATTR_UNMOUNTED;
        volume.volume_flags |= VOLUME_MDB_CHANGED;
    }
    if (volume.volume_flags & VOLUME_MDB_CHANGED) {
        uint8_t block[HFS_BLOCK] = {};
        encode_mdb(block, volume.mdb);
        write_block(volume, MDB_BLOCK, block);
        hybrid_layout& l = *volume.layout;
        // The second copy goes straight into the tail buffer, at the start of the last allocation
        // block, because block_address does not reach that far.
        if ((volume.volume_flags & VOLUME_ALT_MDB_REFRESH) &&
            l.last_block + HFS_BLOCK <= l.tail_buffer.size())
            std::memcpy(&l.tail_buffer[l.last_block], block, HFS_BLOCK);
        volume.volume_flags &= ~(VOLUME_MDB_CHANGED | VOLUME_ALT_MDB_REFRESH);
    }
    return true;
}

bool check_format(const hybrid_layout& layout, const std::string& name, hfs_error& error) {
    if (name.find(':') != std::string::npos)
        return hfs_fail(error, EINVAL, "volume name may not contain colons");
    if (name.empty() || name.size() > HFS_MAX_VOLUME_NAME)
        return hfs_fail(error, EINVAL, "volume name must be 1-27 chars");
    if (layout.volume_blocks < static_cast<int32_t>(MIN_VOLUME_BLOCKS))
        return hfs_fail(error, EINVAL, "volume size must be >= 800K");
    // The size is tested before it is used as a divisor. The quotient less one is the count
    // format_volume stores in 16 bits: 2097152 blocks with 16384-byte allocation blocks give 65536
    // - 1 = 65535, which just passes.
    if (layout.alloc_size <= 0 || layout.alloc_size % HFS_BLOCK != 0 ||
        layout.volume_blocks / (layout.alloc_size / HFS_BLOCK) - 1 >
            static_cast<int32_t>(MAX_ALLOC_BLOCKS))
        return hfs_fail(error, EINVAL, "bad volume allocation block size");
    // Each tree must fill whole allocation blocks; the catalog does so too, being a whole multiple
    // of the extents tree.
    if (layout.extents_tree_bytes <= 0 || layout.extents_tree_bytes % layout.alloc_size != 0 ||
        layout.catalog_factor <= 0)
        return hfs_fail(error, EINVAL, "bad b*-tree size");
    return true;
}

// Sizes of the header and the tail, and the two zero-filled buffers.
void lay_out_buffers(hybrid_layout& l) {
    uint32_t lpa = l.alloc_size / HFS_BLOCK;
    uint32_t v = bitmap_blocks(l.volume_blocks, lpa);
    // Rounding includes the partition map area, so allocation block 0 starts on an allocation
    // block boundary of the image, not just of the volume. With 8 blocks per allocation block, 1
    // bitmap block and 16 map blocks, 3 + 1 + 16 = 20 rounds up to 24, leaving 8 header blocks.
    l.header_blocks =
        static_cast<int32_t>(ceil_div(3 + v + l.map_blocks, lpa) * lpa) - l.map_blocks;
    // Widened to 64 bits because the product of the two sizes may not fit in 32. With 65536 bytes
    // and a factor of 2, the trees take 196608 / 512 = 384 blocks.
    int64_t catalog = int64_t{l.catalog_factor} * l.extents_tree_bytes;
    l.tree_blocks = static_cast<int32_t>((l.extents_tree_bytes + catalog) / HFS_BLOCK);
    l.desktop_blocks = static_cast<int32_t>(4 * lpa);
    l.tail_blocks = l.tree_blocks + l.desktop_blocks + static_cast<int32_t>(lpa);
    l.tail_buffer.assign(size_t{HFS_BLOCK} * l.tail_blocks, 0);
    l.header_buffer.assign(size_t{HFS_BLOCK} * (l.map_blocks + l.header_blocks), 0);
    l.volume_start = size_t{HFS_BLOCK} * l.map_blocks;
    // The last allocation block follows the trees and the desktop area; flush puts the second
    // master directory block there.
    l.last_block = size_t{HFS_BLOCK} * (l.tree_blocks + l.desktop_blocks);
}

}  // namespace

uint32_t blocks_per_alloc(const hfs_volume& volume) {
    return volume.mdb.alloc_size / HFS_BLOCK;
}

uint32_t mac_now(const hfs_volume& volume) {
    return mac_date(unix_now(*volume.layout), volume.utc_offset);
}

bool read_alloc_block(hfs_volume& volume, uint32_t block, uint32_t sub, uint8_t* out) {
    if (!check_alloc_block(volume, block, false)) return false;
    // With first_alloc 8 and 8 blocks per allocation block, block 2, sub-block 3 is volume block 8
    // + 16 + 3 = 27. The caller keeps `sub` below blocks_per_alloc, or it would reach into the
    // next allocation block.
    return read_block(volume, volume.mdb.first_alloc + block * blocks_per_alloc(volume) + sub, out);
}

bool write_alloc_block(hfs_volume& volume, uint32_t block, uint32_t sub, const uint8_t* in) {
    if (!check_alloc_block(volume, block, true)) return false;
    // A write into the reserved file space still succeeds and is counted, though write_block
    // stores nothing.
    write_block(volume, volume.mdb.first_alloc + block * blocks_per_alloc(volume) + sub, in);
    volume.mdb.attributes &= ~HFS_ATTR_UNMOUNTED;
    volume.mdb.modified = mac_now(volume);
    ++volume.mdb.write_count;
    volume.volume_flags |= VOLUME_MDB_CHANGED;
    return true;
}

// Searches from where the last allocation ended and wraps round once. The result may be shorter
// than `count`, so a caller needing more must look at got.count and call again. A count of 0 is
// reported as a full volume.
bool allocate_blocks(hfs_volume& volume, uint32_t count, hfs_extent& got) {
    hfs_mdb& m = volume.mdb;
    if (m.free_blocks == 0 || count == 0) return hfs_fail(volume.error, ENOSPC, "volume full");
    // After an allocation that reached the volume's end, alloc_ptr equals alloc_blocks, and the
    // search restarts at 0.
    uint32_t start = m.alloc_ptr < m.alloc_blocks ? m.alloc_ptr : 0;
    uint32_t found = m.alloc_blocks;
    for (uint32_t i = 0; i < m.alloc_blocks && found == m.alloc_blocks; ++i) {
        uint32_t b = (start + i) % m.alloc_blocks;
        if (!bit(volume.bitmap, b)) found = b;
    }
    // The free count promised space but no clear bit exists, so the two disagree.
    if (found == m.alloc_blocks)
        return hfs_fail(volume.error, EIO, "bad volume bitmap or free block count");
    uint32_t n = 0;
    // The run ends at the first used block or at the volume's end, without wrapping. If blocks 5
    // to 9 are free, 10 is used and 8 are wanted, the result is start 5, count 5, and the next
    // search begins at 10.
    while (n < count && found + n < m.alloc_blocks && !bit(volume.bitmap, found + n)) {
        set_bit(volume.bitmap, found + n, true);
        ++n;
    }
    got.start = static_cast<uint16_t>(found);
    got.count = static_cast<uint16_t>(n);
    // Clamped so that a free count that is too low stops at 0 instead of wrapping to a huge
    // number.
    m.free_blocks = static_cast<uint16_t>(m.free_blocks - std::min<uint32_t>(n, m.free_blocks));
    m.alloc_ptr = static_cast<uint16_t>(found + n);
    volume.volume_flags |= VOLUME_BITMAP_CHANGED | VOLUME_MDB_CHANGED;
    return true;
}

void release_blocks(hfs_volume& volume, uint32_t start, uint32_t count) {
    for (uint32_t b = start; b < start + count && b < volume.mdb.alloc_blocks; ++b) {
        // Only blocks that were in use raise the free count, so releasing a range twice does not
        // inflate it.
        if (bit(volume.bitmap, b)) {
            set_bit(volume.bitmap, b, false);
            ++volume.mdb.free_blocks;
        }
    }
    volume.volume_flags |= VOLUME_BITMAP_CHANGED | VOLUME_MDB_CHANGED;
}

bool format_volume(hybrid_layout& layout, const std::string& name, hfs_error& error) {
    if (!check_format(layout, name, error)) return false;
    lay_out_buffers(layout);
    hfs_volume volume;
    volume.layout = &layout;
    volume.utc_offset = local_utc_offset(unix_now(layout));
    uint32_t lpa = layout.alloc_size / HFS_BLOCK;
    hfs_mdb& m = volume.mdb;
    m.created = m.modified = mac_now(volume);
    // One allocation block fewer than the volume divides into, matching the limit tested in
    // check_format: 1600 blocks at 8 each give 199.
    m.alloc_blocks = static_cast<uint16_t>(layout.volume_blocks / lpa - 1);
    m.free_blocks = m.alloc_blocks;
    m.alloc_size = layout.alloc_size;
    m.clump_size = 4 * layout.alloc_size;
    m.first_alloc = static_cast<uint16_t>(layout.header_blocks);
    // Holds the root's ID while the root folder is added; once that has succeeded, it moves on to
    // the first ID for user items.
    m.next_node_id = HFS_ROOT_ID;
    m.volume_name = name;
    m.xt_clump = layout.extents_tree_bytes;
    m.ct_clump = layout.catalog_factor * layout.extents_tree_bytes;
    // Becomes 0xFFFFFFFF, so that one increment for the root folder brings the count to 0.
    m.dir_count = static_cast<uint32_t>(-1);
    volume.bitmap.assign(size_t{HFS_BLOCK} * bitmap_blocks(layout.volume_blocks, lpa), 0);
    // The bitmap must be sized before this, since allocation indexes it. The extents tree is made
    // first: unmount_volume overwrites its start but adds to the catalog's, which holds only if
    // the extents tree begins at allocation block 0.
    bool ok = create_tree(volume.extents_tree, volume, HFS_EXTENTS_FILE_ID, m.xt_clump) &&
              create_tree(volume.catalog_tree, volume, HFS_CATALOG_FILE_ID, m.ct_clump) &&
              add_folder(volume, HFS_ROOT_PARENT_ID, name, nullptr);
    if (ok) {
        m.next_node_id = HFS_FIRST_USER_ID;
        uint8_t zero[HFS_BLOCK] = {};
        for (uint32_t b = 0; b < BOOT_BLOCKS; ++b) write_block(volume, b, zero);
        volume.volume_flags |= VOLUME_MDB_CHANGED | VOLUME_ALT_MDB_REFRESH | VOLUME_BITMAP_CHANGED;
        ok = flush(volume, true);
    }
    // The volume is local and vanishes on return, so its error is copied out to the caller.
    if (!ok) error = volume.error;
    return ok;
}

bool mount_volume(hybrid_layout& layout, hfs_volume& volume) {
    volume.layout = &layout;
    volume.error = {};
    volume.open_files.clear();
    volume.volume_flags = 0;
    volume.current_folder = HFS_ROOT_ID;
    volume.utc_offset = local_utc_offset(unix_now(layout));
    // Two boot blocks and the master directory block must fit before the latter is decoded.
    if (layout.volume_start + 3 * HFS_BLOCK > layout.header_buffer.size())
        return hfs_fail(volume.error, EINVAL, "not a Macintosh HFS volume");
    volume.mdb = decode_mdb(&layout.header_buffer[layout.volume_start + MDB_BLOCK * HFS_BLOCK]);
    hfs_mdb& m = volume.mdb;
    if (m.signature != HFS_SIGNATURE)
        return hfs_fail(volume.error, EINVAL, "not a Macintosh HFS volume");
    // Later arithmetic divides by the allocation block size in 512-byte blocks, so zero must be
    // turned away here.
    if (m.alloc_size == 0 || m.alloc_size % HFS_BLOCK != 0)
        return hfs_fail(volume.error, EINVAL, "bad volume allocation block size");
    uint32_t v = ceil_div(m.alloc_blocks, BITS_PER_BITMAP_BLOCK);
    if (m.bitmap_start + v > m.first_alloc)
        return hfs_fail(volume.error, EIO, "volume bitmap collides with volume data");
    volume.bitmap.assign(size_t{HFS_BLOCK} * v, 0);
    for (uint32_t i = 0; i < v; ++i)
        if (!read_block(volume, m.bitmap_start + i, &volume.bitmap[size_t{HFS_BLOCK} * i]))
            return false;
    // The trees' own blocks must be readable before the bitmap is rebuilt.
    for (const auto& e : m.xt_extents) mark_extent(volume, e);
    // These marks are temporary; rebuild_bitmap clears the map and derives it afresh from the
    // trees.
    for (const auto& e : m.ct_extents) mark_extent(volume, e);
    bool ok = open_tree(volume.extents_tree, volume, HFS_EXTENTS_FILE_ID,
                        tree_space(m.xt_size, m.xt_clump, m.xt_extents)) &&
              open_tree(volume.catalog_tree, volume, HFS_CATALOG_FILE_ID,
                        tree_space(m.ct_size, m.ct_clump, m.ct_extents)) &&
              rebuild_bitmap(volume);
    if (!ok) return false;
    // A relocating unmount sets this attribute; it is dropped here for the mounted copy.
    m.attributes &= ~HFS_ATTR_HW_LOCKED;
    ++volume.mount_count;
    return true;
}

bool flush_volume(hfs_volume& volume) {
    if (volume.layout == nullptr) return hfs_fail(volume.error, EINVAL, "no volume is current");
    return flush(volume, false);
}

bool unmount_volume(hfs_volume& volume, uint32_t relocation_point, bool lock) {
    if (volume.layout == nullptr) return hfs_fail(volume.error, EINVAL, "no volume is current");
    // Relies on close_file taking the file off the list, or the loop would not end.
    while (!volume.open_files.empty())
        if (!close_file(volume.open_files.front(), 0, 0)) return false;
    // Trees are written while they still map into the tail buffer.
    if (!flush(volume, false)) return false;
    if (relocation_point != 0) {
        hybrid_layout& l = *volume.layout;
        // Turns an image position into an allocation block number. For relocation point 100024, 8
        // header blocks, 16 map blocks and 8 blocks per allocation block, r = 100000 / 8 = 12500,
        // and a catalog that started at 128 then starts at 12628.
        uint32_t r = (relocation_point - l.header_blocks - l.map_blocks) / blocks_per_alloc(volume);
        volume.extents_tree.tree_file.extents[0].start = static_cast<uint16_t>(r);
        volume.catalog_tree.tree_file.extents[0].start =
            static_cast<uint16_t>(volume.catalog_tree.tree_file.extents[0].start + r);
        // A full bitmap and a free count of 0 leave no room for new allocations in the finished
        // image. The set bits also let check_alloc_block accept the trees' new block numbers.
        std::fill(volume.bitmap.begin(), volume.bitmap.end(), 0xFF);
        volume.mdb.free_blocks = 0;
        volume.mdb.attributes |= HFS_ATTR_HW_LOCKED | (lock ? HFS_ATTR_SW_LOCKED : 0);
        volume.extents_tree.header_changed = volume.catalog_tree.header_changed = true;
        volume.volume_flags |= VOLUME_BITMAP_CHANGED | VOLUME_MDB_CHANGED;
    }
    bool ok = flush(volume, true);
    --volume.mount_count;
    // With no layout, a later flush or unmount reports that no volume is current. This happens
    // even if the final flush failed, whereas the earlier failures return with the volume still
    // mounted.
    volume.layout = nullptr;
    return ok;
}

}  // namespace dp
