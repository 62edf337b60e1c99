/*
 * Makes the second set of descriptors, path tables and directories, with addresses counted from
 * the partition's start. During layout the sectors() calls record in ctx.iso where the mirrored
 * run begins and ends and where its copies start. partition_address() reads those bounds, so
 * addresses can be mapped only once they are set. Descriptors and directory bytes wait in buffers
 * in ctx.iso, which must be filled before the matching write() and are emptied by it.
 */
#include "iso9660/partition_copy.hpp"

#include <cstring>

#include "output/output_sink.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "iso9660/iso9660_format.hpp"

namespace dp {

namespace {

// The partition's descriptors begin at its sector 16.
constexpr uint32_t DESCRIPTORS_IN_PARTITION = 16;
// A chain of continuation pieces longer than this is a fault of the areas.
constexpr int MAX_CONTINUATION_DEPTH = 64;

struct address_mapper {
    const build_context& ctx;
    uint8_t* continuation;
    size_t continuation_size;
    uint32_t continuation_sector;

    uint32_t map(uint32_t sector) const {
        return partition_address(ctx.iso, ctx.opts.partition_offset, sector);
    }

    // A field must pass through here once: a second pass would subtract the partition offset
    // again.
    void map_both32(uint8_t* field) const { set_both32(field, map(get_both32(field))); }

    // The "CE", "CL" and "PL" of one area; a "CE" whose piece lies in the
    // directory's continuation sectors is followed there.
    void map_area(uint8_t* area, size_t length, int depth) const {
        // Depth 0 is the area inside the record; pieces at depths 1 to 64 are followed and deeper
        // ones stay unmapped.
        if (depth > MAX_CONTINUATION_DEPTH) return;
        walk_susp_entries(area, length, [&](const susp_entry_view& e) {
            uint8_t* entry = area + e.offset;
            // A both-endian location takes 8 bytes, so an entry too short to hold it is left as it
            // is.
            if ((e.is("CL") || e.is("PL")) && e.length >= susp::LINK_LOCATION + 8) {
                map_both32(entry + susp::LINK_LOCATION);
            } else if (e.is("CE") && e.length >= susp::CE_LENGTH) {
                uint32_t block = get_both32(entry + susp::ce::block);
                // With 2048-byte sectors, block 102, first sector 100 and offset 40 give 2 * 2048
                // + 40 = 4136. A block before the first sector wraps this value, which the test of
                // block below keeps from being used.
                uint64_t at = (uint64_t{block} - continuation_sector) * SECTOR_SIZE +
                              get_both32(entry + susp::ce::offset);
                uint32_t piece = get_both32(entry + susp::ce::length);
                bool here = block >= continuation_sector && at + piece <= continuation_size;
                // The position is worked out from the image's address first, since this overwrites
                // it. The entry is mapped even when its piece lies elsewhere and is not followed.
                map_both32(entry + susp::ce::block);
                if (here) map_area(continuation + at, piece, depth + 1);
            }
            return true;
        });
    }
};

}  // namespace

// The run is half open and a sector keeps its distance from the run's start. With tree_first 34,
// tree_end and copy_first 60 and offset 16, sector 40 becomes 66 and then 50, while sector 200
// becomes 184.
uint32_t partition_address(const iso_volume_state& iso, uint32_t offset, uint32_t sector) {
    if (sector >= iso.tree_first && sector < iso.tree_end)
        sector = sector - iso.tree_first + iso.copy_first;
    return sector >= offset ? sector - offset : 0;
}

void add_partition_descriptor(build_context& ctx, std::vector<uint8_t> sector) {
    sector.resize(SECTOR_SIZE, 0);
    auto map = [&](uint32_t s) { return partition_address(ctx.iso, ctx.opts.partition_offset, s); };
    uint8_t* d = sector.data();
    // The size is mapped as the address just past the volume: 1000 sectors with offset 16 leave
    // 984, as long as that end lies outside the mirrored run.
    set_both32(d + iso_pvd::space_size, map(get_both32(d + iso_pvd::space_size)));
    set_le32(d + iso_pvd::l_table, map(get_le32(d + iso_pvd::l_table)));
    set_be32(d + iso_pvd::m_table, map(get_be32(d + iso_pvd::m_table)));
    uint8_t* root = d + iso_pvd::root_record + iso_dr::extent;
    set_both32(root, map(get_both32(root)));
    add_mapped_partition_descriptor(ctx, std::move(sector));
}

// The order of these calls is the order of the descriptors in the partition, since write() goes
// through the set from front to back.
void add_mapped_partition_descriptor(build_context& ctx, std::vector<uint8_t> sector) {
    ctx.iso.partition_descriptors.push_back(std::move(sector));
}

void map_directory_addresses(const build_context& ctx, uint8_t* records, size_t size,
                             bool system_use, uint8_t* continuation, size_t continuation_size,
                             uint32_t continuation_sector) {
    address_mapper mapper{ctx, continuation, continuation_size, continuation_sector};
    size_t at = 0;
    while (at < size) {
        size_t length = records[at];
        // No record crosses a sector's end; zeros fill each sector's rest.
        if (length == 0 || at + length > size) {
            // Goes to the next multiple of the sector size: from 2000 to 2048, and from 2048
            // itself to 4096.
            at = (at / SECTOR_SIZE + 1) * SECTOR_SIZE;
            continue;
        }
        uint8_t* record = records + at;
        mapper.map_both32(record + iso_dr::extent);
        size_t su = system_use_offset(record[iso_dr::name_length]);
        // The system use area starts after the identifier; the test keeps length - su from
        // wrapping when the record ends before it.
        if (system_use && su < length) mapper.map_area(record + su, length - su, 0);
        at += length;
    }
}

uint32_t partition_pad_emitter::sectors(uint32_t start) {
    uint32_t target = run_end(ctx_.opts.partition_offset, DESCRIPTORS_IN_PARTITION);
    // A start equal to the target needs no padding; a later one would wrap the unsigned difference
    // below.
    if (start > target)
        fatal(
            "-partition_offset %u: the image's own volume descriptors reach past sector %u, "
            "where the partition's begin\n",
            ctx_.opts.partition_offset, target);
    return target - start;
}

void partition_pad_emitter::write(output_sink& out) {
    out.write_zero_sectors(length);
}

uint32_t partition_descriptors_emitter::sectors(uint32_t start) {
    // The primary, the boot record, the enhanced and the Joliet descriptor
    // when the image has them, and a terminator.
    const settings& o = ctx_.opts;
    uint32_t count = 2 + (o.eltorito ? 1 : 0) + (o.iso_level >= 4 ? 1 : 0) + (o.joliet ? 1 : 0);
    // With El Torito and Joliet at level 3 the count is 4, so a start of 32 puts the run at sector
    // 36.
    ctx_.iso.tree_first = start + count;
    return count;
}

void partition_descriptors_emitter::write(output_sink& out) {
    std::vector<std::vector<uint8_t>>& set = ctx_.iso.partition_descriptors;
    // The count was reserved at layout, with one sector for the terminator; any other number would
    // shift all that follows.
    if (set.size() + 1 != length)
        fatal("Implementation botch: %zu partition descriptors for %u sectors.\n", set.size(),
              length);
    for (std::vector<uint8_t>& sector : set) {
        sector.resize(SECTOR_SIZE, 0);
        out.write_bytes_padded(sector.data(), SECTOR_SIZE, false);
    }
    uint8_t terminator[SECTOR_SIZE];
    build_terminator(terminator);
    out.write_bytes_padded(terminator, SECTOR_SIZE, true);
    set.clear();
}

uint32_t partition_path_table_emitter::sectors(uint32_t start) {
    // The copies follow the run they mirror.
    ctx_.iso.tree_end = start;
    // The copies must keep the order and sizes of the originals, because partition_address()
    // carries over a sector's distance from the run's start.
    ctx_.iso.copy_first = start;
    return 2 * ctx_.iso.path_table_sectors;
}

void partition_path_table_emitter::finalize() {
    // Passing true sends each directory's extent through partition_address(), so the extents and
    // the run's bounds must be settled by now.
    path_tables tables = build_path_tables(ctx_, true);
    little_endian_ = std::move(tables.little_endian);
    big_endian_ = std::move(tables.big_endian);
}

void partition_path_table_emitter::write(output_sink& out) {
    out.write_bytes_padded(little_endian_.data(), little_endian_.size(), false);
    out.write_bytes_padded(big_endian_.data(), big_endian_.size(), false);
}

uint32_t partition_directory_emitter::sectors(uint32_t /*start*/) {
    return ctx_.iso.directory_sectors;
}

void partition_directory_emitter::write(output_sink& out) {
    write_partition_copy(*this, ctx_.iso.directory_copy, out);
}

void write_partition_copy(const emitter& e, std::vector<uint8_t>& copy, output_sink& out) {
    if (copy.size() != size_t{e.length} * SECTOR_SIZE)
        fatal("Implementation botch: %s holds %zu bytes for %u sectors.\n", e.name(), copy.size(),
              e.length);
    out.write_bytes_padded(copy.data(), copy.size(), false);
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(copy);
}

}  // namespace dp
