/*
 * Writes the partition tables at the start of a hybrid image into the HFS header buffer: an Apple
 * driver descriptor and partition map, or PC table entries for PReP boot files. When a boot file
 * is set, write_partition_map first has take_boot_file load it, which fills the volume's boot
 * blocks and moves image_end past the driver; the partition sizes are worked out from that new
 * end. The map is in 512-byte blocks, or, with a driver, in 2048-byte sectors with a 512-byte copy
 * beside it. The header buffer must already be laid out.
 */
#include "hfs/partition_map.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/eltorito_emitter.hpp"
#include "hfs/hybrid_build.hpp"
#include "layout/build_context.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/pc_partition_table.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr uint32_t BOOT_HEAD_BYTES = 2048;  // descriptor and map read from the boot file
constexpr uint32_t BOOT_TAIL_BYTES = 1024;  // its boot blocks, at its end

// Positions and sizes are in 2048-byte sectors, and are scaled to a map's own block size only when
// an entry is written.
struct partition {
    bool driver = false;
    std::string name;
    std::string type;
    uint32_t first_sector = 0;
    uint32_t sectors = 0;
};

void set_text(uint8_t* p, const std::string& text) {
    // Long text is cut at the field size, and short text gets no terminator or padding, so the
    // target must be zero beforehand.
    std::memcpy(p, text.data(), std::min(text.size(), pm::text_size));
}

// The HFS partition's entry in a map of `per` blocks per sector: every
// start and count of a map is in that map's own block size.
void hfs_entry(uint8_t* p, const partition& part, uint32_t entries, uint32_t per) {
    set_text(p + pm::signature, "PM");
    set_be32(p + pm::map_entries, entries);
    // With 4 blocks per sector, a partition at sector 10 starts at block 40.
    set_be32(p + pm::start, per * part.first_sector);
    set_be32(p + pm::count, per * part.sectors);
    set_text(p + pm::name, part.name);
    set_text(p + pm::type, part.type);
    set_be32(p + pm::data_count, per * part.sectors);
    set_be32(p + pm::status, pm::STATUS);
}

void map_entry(uint8_t* p, uint32_t entries) {
    set_text(p + pm::signature, "PM");
    set_be32(p + pm::map_entries, entries);
    // The map describes itself: it starts at block 1, after the descriptor, and takes one block
    // per entry. These numbers are the same in either block size, so no scaling is needed.
    set_be32(p + pm::start, 1);
    set_be32(p + pm::count, entries);
    set_text(p + pm::name, "Apple");
    set_text(p + pm::type, "Apple_partition_map");
    set_be32(p + pm::data_count, entries);
    set_be32(p + pm::status, pm::STATUS);
}

// The boot file's failures are this program's own: the message alone says
// what is wrong, whatever the HFS library last reported.
bool fail(hybrid_state& s, const char* what, const std::string& path) {
    char text[1024];
    // `what` is used as the format and must hold exactly one %s, for the path; a longer message is
    // cut to fit.
    snprintf(text, sizeof text, what, path.c_str());
    s.error_text = text;
    s.volume.error = {};
    return false;
}

// Reads the HFS boot file's head and boot blocks and makes its driver
// partition, placed after the tail.
bool take_boot_file(hybrid_state& s, build_context& ctx, uint32_t& image_end,
                    std::vector<uint8_t>& head, partition& driver) {
    const std::string& path = *ctx.opts.boot_hfs_file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(s, "unable to stat HFS boot file %s", path);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return fail(s, "unable to open HFS boot file %s", path);
    head.assign(BOOT_HEAD_BYTES, 0);
    bool ok = fread(head.data(), 1, BOOT_HEAD_BYTES, f) == BOOT_HEAD_BYTES;
    if (!ok) {
        fclose(f);
        return fail(s, "unable to read HFS boot file %s", path);
    }
    // The second 512 bytes of the file must be a map entry, whose type field lies 48 bytes in, at
    // 560. Only the first 12 characters are compared, so longer types beginning with Apple_Driver
    // pass too.
    if (std::memcmp(&head[512], "PM", 2) != 0 || std::memcmp(&head[560], "Apple_Driver", 12) != 0 ||
        st.st_size < static_cast<off_t>(BOOT_HEAD_BYTES + BOOT_TAIL_BYTES)) {
        // A file shorter than its head and boot blocks has no driver in it.
        fclose(f);
        return fail(s, "%s is not a HFS boot file", path);
    }
    // The boot blocks are read straight into volume blocks 0 and 1. Formatting zeroes these, so
    // this has to run after it.
    uint8_t* boot = &s.layout.header_buffer[s.layout.volume_start];
    if (fseeko(f, st.st_size - BOOT_TAIL_BYTES, SEEK_SET) != 0) {
        fclose(f);
        return fail(s, "unable to seek HFS boot file %s", path);
    }
    ok = fread(boot, 1, BOOT_TAIL_BYTES, f) == BOOT_TAIL_BYTES;
    fclose(f);
    if (!ok) return fail(s, "unable to read HFS boot block %s", path);
    if (std::memcmp(boot, "LK", 2) != 0)
        return fail(s, "%s does not contain a valid boot block", path);
    hfs_boot_driver& item = s.boot_driver;
    item.source_path = path;
    // The driver is what lies between head and boot blocks: a 23552-byte file leaves 20480 bytes,
    // which is 10 sectors.
    item.byte_size = st.st_size - BOOT_HEAD_BYTES - BOOT_TAIL_BYTES;
    item.data_offset = BOOT_HEAD_BYTES;
    s.has_boot_driver = true;
    driver.driver = true;
    driver.first_sector = image_end;
    driver.sectors = static_cast<uint32_t>(sectors_for(static_cast<uint64_t>(item.byte_size)));
    driver.type.assign(reinterpret_cast<const char*>(&head[560]), pm::text_size);
    // Cuts the type at its first NUL, as the field may be padded.
    driver.type.resize(strnlen(driver.type.c_str(), pm::text_size));
    // The driver took the old end as its start, so the end is raised only afterwards.
    image_end += driver.sectors;
    s.hfs_extra_sectors += driver.sectors;
    return true;
}

}  // namespace

// Returns 0, or -1 with error_text set when the boot file cannot be used.
int write_partition_map(hybrid_state& s, build_context& ctx, uint32_t& image_end) {
    const settings& opts = ctx.opts;
    std::vector<uint8_t> head;
    std::vector<partition> parts;
    partition driver;
    if (opts.boot_hfs_file) {
        if (!take_boot_file(s, ctx, image_end, head, driver)) return -1;
        parts.push_back(driver);
    }
    partition hfs;
    hfs.name = opts.volume_id;
    hfs.type = "Apple_HFS";
    hfs.first_sector = static_cast<uint32_t>(s.layout.map_blocks / 4);
    // image_end now includes the driver, which must not count as HFS space. With an end of 1010, a
    // 10-sector driver and a start at sector 4, 996 sectors remain. Without a boot file the
    // driver's size is 0.
    hfs.sectors = image_end - hfs.first_sector - driver.sectors;
    parts.push_back(hfs);
    if (opts.verbose >= 2)
        plain_message("Creating HFS Label %s %s\n", s.has_boot_driver ? "with boot file" : "",
                      s.has_boot_driver ? opts.boot_hfs_file->c_str() : "");

    // With a driver the main map uses whole sectors, so `per` is 1; otherwise it uses 512-byte
    // blocks and `per` is 4.
    uint32_t bs = s.has_boot_driver ? SECTOR_SIZE : HFS_BLOCK;
    uint32_t per = SECTOR_SIZE / bs;
    // One more than the partitions, for the map's own entry.
    uint32_t entries = static_cast<uint32_t>(parts.size()) + 1;
    uint8_t* map = s.layout.header_buffer.data();
    if (s.has_boot_driver) {
        // The boot file's own descriptor is kept, and only the driver's start and the block count
        // are adjusted to this image.
        std::memcpy(map, head.data(), HFS_BLOCK);
        set_be32(map + ddm::driver_start, per * driver.first_sector);
    } else {
        set_text(map + ddm::signature, "ER");
        set_be16(map + ddm::block_size, bs);
        set_be16(map + ddm::device_type, 1);
        set_be16(map + ddm::device_id, 1);
    }
    set_be32(map + ddm::block_count, per * image_end);
    map_entry(map + bs, entries);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Block 0 holds the descriptor and block 1 the map's own entry, so partitions begin at
        // block 2.
        uint8_t* p = map + bs * (2 + i);
        if (parts[i].driver) {
            // The driver's entry comes from the boot file so that its other fields survive; only
            // the entry count and the start depend on this image.
            std::memcpy(p, &head[512], HFS_BLOCK);
            set_be32(p + pm::map_entries, entries);
            set_be32(p + pm::start, per * parts[i].first_sector);
        } else {
            hfs_entry(p, parts[i], entries, per);
        }
    }
    if (s.has_boot_driver) {
        // The same map in 512-byte units, inside the first sector.
        map_entry(map + 512, entries);
        // The copy uses offsets 512, 1024 and 1536, which just fit before the main map's first
        // entry at 2048.
        size_t slot = 1024;
        for (const partition& part : parts) {
            uint8_t* p = map + slot;
            if (part.driver) {
                std::memcpy(p, &head[1024], HFS_BLOCK);
                // Without a second driver entry in the boot file, the slot is cleared and not used
                // up, so the HFS entry takes its place at 1024.
                if (std::memcmp(p, "PM", 2) != 0) {
                    std::memset(p, 0, HFS_BLOCK);
                    continue;
                }
                set_be32(p + pm::map_entries, entries);
                set_be32(p + pm::start, 4 * part.first_sector);
            } else {
                std::memset(p, 0, HFS_BLOCK);
                hfs_entry(p, part, entries, SECTOR_SIZE / HFS_BLOCK);
            }
            slot += HFS_BLOCK;
        }
    }
    return 0;
}

void write_prep_table(hybrid_state& s, build_context& ctx) {
    const settings& opts = ctx.opts;
    if (opts.verbose >= 2)
        plain_message("Creating %d PReP boot partition(s)\n",
                      static_cast<int>(opts.prep_boot.size()));
    uint8_t* table = s.layout.header_buffer.data() + pc_table::block_offset;
    set_pc_table_signature(table);
    for (size_t i = 0; i < opts.prep_boot.size(); ++i) {
        const std::string& path = opts.prep_boot[i];
        // The file is looked up in the image's tree rather than on disk, because the table needs
        // its place in the image. Its directory record must therefore already hold its extent and
        // size.
        tree_entry* e = search_tree_file(ctx.tree.root_dir, path);
        if (!e) {
            fprintf(message_stream, "Uh oh, I cant find the boot image \"%s\"!\n", path.c_str());
            throw program_exit{1};
        }
        if (!is_regular_boot_file(*e, opts.follow_links != 0))
            fatal("Boot image '%s' is not a regular file.\n", path.c_str());
        plain_message("PReP boot partition %d is \"%s\"\n", static_cast<int>(i + 1), path.c_str());
        // The extent is in 2048-byte sectors and the table in 512-byte ones, hence the factor 4.
        // The length is one more than the whole blocks: 1000 bytes give 1 + 1 = 2, and 1024 bytes
        // give 3.
        encode_pc_partition(table, i,
                            {0, PC_TYPE_PREP, 4 * get_le32(e->iso_record + iso_dr::extent),
                             get_le32(e->iso_record + iso_dr::size) / 512 + 1});
    }
}

}  // namespace dp
