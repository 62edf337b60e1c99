// The HFS part of the dump: the Apple partition map that locates the
// volume, the master directory block, the B*-tree headers and every
// catalog record in key order.
#include <cstring>
#include <string>

#include "dpdump/dump.hpp"
#include "hfs/lib/hfs_reader.hpp"
#include "hfs/partition_map.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dpdump {

namespace {

namespace ddm = dp::ddm;
namespace pm = dp::pm;

// Upper limit for the walk through the map, whose length is read from the image and could be any
// 32-bit number.
constexpr uint32_t MAX_MAP_ENTRIES = 64;
// Serves both as the size of the first block that is read and as the unit that the map's block
// size must be a multiple of.
constexpr uint32_t MIN_BLOCK = 512;

// For fixed-size fields padded with NULs or blanks. The result includes the quotation marks, which
// a comparison has to allow for.
std::string text(const uint8_t* p, size_t n) {
    return quoted(std::string(reinterpret_cast<const char*>(p), n), true);
}

std::string chars4(const std::array<char, 4>& c) {
    return quoted(std::string(c.data(), c.size()));
}

// Each extent brings its own leading space, so callers write "extents%s" with no space between. A
// record with start 10, count 4 and two empty extents gives " 10+4"; one with no used extent gives
// " none". Empty extents are skipped wherever they stand in the record.
std::string extents(const dp::hfs_extent_record& r) {
    std::string out;
    for (const dp::hfs_extent& e : r)
        if (e.count) out += dp::format_string(" %u+%u", e.start, e.count);
    return out.empty() ? " none" : out;
}

// An HFS volume keeps its master directory block here, after two boot blocks of 512 bytes.
constexpr size_t MDB_OFFSET = 1024;

// The byte offset and size of the HFS volume: the Apple_HFS partition of
// the map, or without a map a volume that starts the image; false when
// there is none.
bool find_volume(dump_writer& out, uint64_t& offset, uint64_t& size) {
    const uint8_t* d = out.image.bytes(0, MIN_BLOCK);
    // Without the "ER" signature there is no driver descriptor to give a block size, so the only
    // other form accepted is a bare volume. Its signature alone decides that; the volume itself is
    // checked later, by read_hfs_image().
    if (!d || d[ddm::signature] != 'E' || d[ddm::signature + 1] != 'R') {
        const uint8_t* mdb = out.image.bytes(MDB_OFFSET, 2);
        if (!mdb || dp::get_be16(mdb) != dp::HFS_SIGNATURE) return false;
        offset = 0;
        size = out.image.size();
        return true;
    }
    uint32_t bs = dp::get_be16(d + ddm::block_size);
    out.line(0, "hfs: partition map, block size %u, %u blocks", bs,
             dp::get_be32(d + ddm::block_count));
    // The block size scales every position taken from the map. Zero would make all entries fall on
    // byte 0, and a size such as 1000 is refused because it is no multiple of 512.
    if (bs < MIN_BLOCK || bs % MIN_BLOCK) out.damage(1, "block size %u", bs);
    bool found = false;
    // One entry is assumed at first, just enough to enter the loop; that entry then tells how many
    // there are.
    uint32_t entries = 1;
    for (uint32_t i = 1; i <= entries && i <= MAX_MAP_ENTRIES; ++i) {
        // Block 0 holds the driver descriptor, so entry i is at block i: with 512-byte blocks
        // entry 3 starts at byte 1536. The product is formed in 64 bits.
        const uint8_t* e = out.image.bytes(uint64_t{i} * bs, pm::entry_size);
        if (!e || e[pm::signature] != 'P' || e[pm::signature + 1] != 'M')
            out.damage(1, "no partition map entry at block %u", i);
        // Taken anew from each entry, so the loop follows the count in the entry read last.
        entries = dp::get_be32(e + pm::map_entries);
        uint32_t start = dp::get_be32(e + pm::start), count = dp::get_be32(e + pm::count);
        std::string type = text(e + pm::type, pm::text_size);
        out.line(1, "entry %u of %u: start %u count %u name %s type %s", i, entries, start, count,
                 text(e + pm::name, pm::text_size).c_str(), type.c_str());
        // The first HFS partition wins, but the walk goes on so that the whole map is shown. The
        // escaped quotation marks are there because text() returns them as part of the string.
        if (!found && type == "\"Apple_HFS\"") {
            found = true;
            // Start and count are in blocks of the map's size, and widening before the
            // multiplication keeps large partitions from overflowing. Start 100 and count 2000
            // with 512-byte blocks give offset 51200 and size 1024000.
            offset = uint64_t{start} * bs;
            size = uint64_t{count} * bs;
        }
    }
    // A map without an HFS partition is a fault, unlike an image with no map and no volume, for
    // which the function returns false.
    if (!found) out.damage(1, "no Apple_HFS partition in the map");
    return true;
}

// Prints values that read_hfs_image() has already decoded, so nothing here touches the image or
// needs a range check.
void dump_mdb(dump_writer& out, const dp::hfs_mdb& m) {
    out.line(1, "volume_name %s attributes 0x%04x", quoted(m.volume_name).c_str(), m.attributes);
    out.line(1,
             "alloc_blocks %u alloc_size %u first_alloc %u free_blocks %u alloc_ptr %u "
             "clump_size %u",
             m.alloc_blocks, m.alloc_size, m.first_alloc, m.free_blocks, m.alloc_ptr, m.clump_size);
    out.line(1, "bitmap_start %u next_node_id %u root_files %u root_dirs %u files %u dirs %u",
             m.bitmap_start, m.next_node_id, m.root_files, m.root_dirs, m.file_count, m.dir_count);
    out.line(1, "backup_seq %u write_count %u xt_clump %u ct_clump %u", m.backup_seq, m.write_count,
             m.xt_clump, m.ct_clump);
    std::string finder;
    for (uint32_t w : m.finder_info) finder += " " + std::to_string(w);
    out.line(1, "finder_info%s", finder.c_str());
    out.line(1, "extents tree size %u extents%s", m.xt_size, extents(m.xt_extents).c_str());
    out.line(1, "catalog tree size %u extents%s", m.ct_size, extents(m.ct_extents).c_str());
    // Dates are kept on a line of their own so that --no-times can drop them without changing the
    // other lines.
    if (out.options.times)
        out.line(1, "created %u modified %u backup %u", m.created, m.modified, m.backup_date);
}

void dump_tree_header(dump_writer& out, const char* name, const dp::btree_header& h) {
    out.line(1,
             "%s header: depth %u root %u leaf_records %u first_leaf %u last_leaf %u "
             "node_size %u max_key %u total_nodes %u free_nodes %u",
             name, h.depth, h.root, h.leaf_records, h.first_leaf, h.last_leaf, h.node_size,
             h.max_key, h.total_nodes, h.free_nodes);
}

// The key comes first on the line for each type, as it is what orders the records. The type
// decides which of the entry's members is read: folder, file or, for the remaining types, thread.
void dump_catalog_entry(dump_writer& out, const dp::hfs_catalog_entry& e) {
    std::string key = dp::format_string("parent %u %s:", e.key.parent, quoted(e.key.name).c_str());
    switch (e.type) {
        case dp::CATALOG_FOLDER: {
            const dp::catalog_folder& f = e.folder;
            out.line(2, "%s folder id %u valence %u flags 0x%04x finder_flags 0x%04x", key.c_str(),
                     f.id, f.valence, f.flags, f.finder_flags);
            if (out.options.times)
                out.line(3, "created %u modified %u backup %u", f.created, f.modified, f.backed_up);
            break;
        }
        case dp::CATALOG_FILE: {
            const dp::catalog_file& f = e.file;
            out.line(2, "%s file id %u type %s creator %s flags 0x%02x finder_flags 0x%04x",
                     key.c_str(), f.id, chars4(f.type).c_str(), chars4(f.creator).c_str(), f.flags,
                     f.finder_flags);
            // Each fork shows its logical length before the space allocated for it, which is why
            // the two numbers usually differ.
            out.line(3, "data %u/%u extents%s", f.data_length, f.data_physical,
                     extents(f.data_extents).c_str());
            out.line(3, "rsrc %u/%u extents%s", f.rsrc_length, f.rsrc_physical,
                     extents(f.rsrc_extents).c_str());
            if (out.options.times)
                out.line(3, "created %u modified %u backup %u", f.created, f.modified, f.backed_up);
            break;
        }
        // Folder threads and file threads share this form: the key holds the item's own id, and
        // the record points back to its parent and name.
        default:
            out.line(2, "%s thread of parent %u %s", key.c_str(), e.thread.parent,
                     quoted(e.thread.name).c_str());
    }
}

}  // namespace

// Finds the volume, cuts its size to what the image holds, and lets read_hfs_image() decode all of
// it before the first structure is printed. A volume that cannot be decoded therefore leaves only
// its position and the error in the dump.
void dump_hfs(dump_writer& out) {
    uint64_t offset = 0, size = 0;
    if (!find_volume(out, offset, size)) {
        if (out.options.explicit_parts) out.line(0, "hfs: none");
        return;
    }
    // An offset past the end gives 0, since the unsigned subtraction would wrap.
    uint64_t available = offset < out.image.size() ? out.image.size() - offset : 0;
    // A partition that is cut short is still worth reading, so this is a problem and not damage.
    // In an image of 1000000 bytes, a partition at 600000 with 500000 bytes is read as 400000.
    if (size > available) {
        out.problem(1, "HFS partition of %llu bytes reaches past the image",
                    static_cast<unsigned long long>(size));
        size = available;
    }
    // Null only when the offset itself is past the end, because the size has been cut to fit by
    // now.
    const uint8_t* volume = out.image.bytes(offset, size);
    out.line(0, "hfs: volume at byte %llu, %llu bytes", static_cast<unsigned long long>(offset),
             static_cast<unsigned long long>(size));
    dp::hfs_image hfs;
    std::string error;
    // The null test comes first so that the reader is not called without data; the message then
    // makes the same distinction, as error is still empty in that case.
    if (!volume || !dp::read_hfs_image(volume, size, hfs, error))
        out.damage(1, "HFS volume: %s", volume ? error.c_str() : "outside the image");
    dump_mdb(out, hfs.mdb);
    dump_tree_header(out, "extents", hfs.extents_header);
    dump_tree_header(out, "catalog", hfs.catalog_header);
    out.line(1, "catalog: %zu records in %u leaf nodes", hfs.catalog.size(),
             hfs.catalog_leaf_nodes);
    // The records are shown in the order in which the reader put them into the list; no sorting is
    // done here.
    for (const dp::hfs_catalog_entry& e : hfs.catalog) dump_catalog_entry(out, e);
}

}  // namespace dpdump
