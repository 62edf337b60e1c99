#include "boot/eltorito_emitter.hpp"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "boot/appended_partitions.hpp"
#include "boot/eltorito.hpp"
#include "boot/eltorito_image.hpp"
#include "boot/eltorito_records.hpp"
#include "boot/grub_hybrid.hpp"
#include "iso9660/partition_copy.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr uint32_t PVD_OFFSET = 16;  // the primary descriptor's sector in a session
constexpr unsigned MAX_SECTOR_COUNT = 0xffff;

uint32_t record_extent(const tree_entry* e) {
    return get_both32(e->iso_record + iso_dr::extent);
}

// The whole image in 512-byte units, rounded up to a multiple of 4.
unsigned computed_sector_count(int64_t byte_size) {
    return static_cast<unsigned>(4 * sectors_for(static_cast<uint64_t>(byte_size)));
}

// Chooses the emulation of an entry, writes its message, and sets the media
// type, the system type and the sector count stored.
void choose_emulation(const boot_entry_options& entry, const std::string& path, unsigned count,
                      catalog_entry_values& values) {
    if (entry.hard_disk) {
        values.media_type = MEDIA_HARD_DISK;
        plain_message("Emulating a hard disk\n");
        uint8_t mbr[MBR_SIZE];
        read_boot_mbr(path, mbr);
        values.system_type = check_boot_mbr(mbr, path, entry.not_bootable != 0, count);
        values.sector_count = 1;
    } else if (entry.no_emul) {
        values.media_type = MEDIA_NO_EMULATION;
        plain_message("No emulation\n");
        // The field holds 16 bits; a larger image loads as much as it can
        // instead of a count cut to its low bits. An EFI image is not
        // loaded but opened as a file system, which a cut count would
        // truncate: UEFI firmware takes a count below 2 as "up to the end
        // of the medium", so a size that does not fit is left out.
        if (count > MAX_SECTOR_COUNT)
            values.sector_count = entry.platform == PLATFORM_EFI ? 0 : MAX_SECTOR_COUNT;
        else
            values.sector_count = count;
    } else {
        const floppy_kind* floppy = floppy_for_sectors(count);
        if (!floppy) fatal("Error - boot image '%s' has not an allowable size.\n", path.c_str());
        values.media_type = floppy->media_type;
        plain_message("%s\n", floppy->message);
        values.sector_count = 1;
    }
}

}  // namespace

bool is_regular_boot_file(const tree_entry& image, bool follow_links) {
    if (image.is_directory()) return false;
    if (!image.has_whole_path()) return true;
    const std::string path = image.whole_path();
    struct stat st;
    int status = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    // A source that cannot be looked at any more fails where it is read.
    return status != 0 || S_ISREG(st.st_mode);
}

const boot_entry_options* first_image_entry(const settings& opts, uint8_t platform) {
    for (const boot_entry_options& entry : opts.boot_entries)
        if (entry.platform == platform && entry.image_path && entry.appended_partition == 0)
            return &entry;
    return nullptr;
}

tree_entry* find_boot_image(build_context& ctx, const boot_entry_options& entry) {
    const std::string path = entry.image_path.value_or("");
    tree_entry* image = search_tree_file(ctx.tree.root_dir, path);
    if (!image) fatal("Uh oh, I cant find the boot image '%s' !\n", path.c_str());
    if (!is_regular_boot_file(*image, ctx.opts.follow_links != 0))
        fatal("Boot image '%s' is not a regular file.\n", path.c_str());
    return image;
}

void describe_boot_entry(build_context& ctx, const appended_state* appended, uint8_t* area,
                         const boot_entry_options* entry) {
    if (!area || !entry) return;
    // An image of the tree, or an appended partition (the option checks
    // keep the patches below away from those).
    tree_entry* image = nullptr;
    std::string path;
    int64_t byte_size = 0;
    catalog_entry_values values;
    if (entry->appended_partition != 0) {
        const appended_partition_place* part =
            find_appended_partition(appended, entry->appended_partition);
        if (!part)
            fatal(
                "Boot image '%s' names appended partition %d, which -append_partition does not "
                "give.\n",
                entry->image_path->c_str(), entry->appended_partition);
        path = part->path;
        byte_size = part->byte_size;
        values.load_rba = part->first_sector;
    } else {
        image = find_boot_image(ctx, *entry);
        path = image->whole_path();
        byte_size = image->byte_size;
        values.load_rba = record_extent(image);
    }
    values.bootable = entry->not_bootable == 0;
    values.load_segment = static_cast<unsigned>(entry->load_segment);
    unsigned count = entry->load_size != 0 ? static_cast<unsigned>(entry->load_size)
                                           : computed_sector_count(byte_size);
    plain_message("\nSize of boot image is %d sectors -> ", static_cast<int>(count));
    choose_emulation(*entry, path, count, values);
    build_catalog_entry(area, values);
    if (!image) return;

    // The tables go into the image's copy of the file as the file data is
    // written; the source is left as it is. GRUB's block address goes in
    // first, so that the boot information table's checksum counts it.
    if (ctx.opts.grub2_boot_info && entry == first_image_entry(ctx.opts, PLATFORM_X86))
        ctx.file_patches.push_back(
            grub_boot_info_patch(image->whole_path(), image->byte_size, values.load_rba));
    if (entry->info_table)
        ctx.file_patches.push_back(boot_info_table_patch(image->whole_path(), image->byte_size,
                                                         ctx.counters.session_origin + PVD_OFFSET,
                                                         values.load_rba, ctx.file_patches));
}

void build_boot_catalog(build_context& ctx, const appended_state* appended, uint8_t* descriptor) {
    const settings& opts = ctx.opts;
    build_boot_record(descriptor, 0);
    tree_entry* catalog = search_tree_file(ctx.tree.root_dir, opts.boot_catalog);
    if (!catalog || !(catalog->entry_flags & ENTRY_IN_MEMORY))
        fatal("Uh oh, I cant find the boot catalog '%s'!\n", opts.boot_catalog.c_str());
    set_le32(descriptor + boot_record::catalog_sector, record_extent(catalog));

    // The catalog's bytes go where the file-data emitter takes them: the
    // content of the placed item the catalog's entry owns.
    if (!(catalog->entry_flags & ENTRY_DATA_ITEM))
        fatal("Uh oh, I cant find the boot catalog '%s'!\n", opts.boot_catalog.c_str());
    std::string& content = catalog->extras().table_text;
    content.assign(SECTOR_SIZE, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(content.data());
    std::vector<uint8_t> platforms;
    for (const boot_entry_options& entry : opts.boot_entries) platforms.push_back(entry.platform);
    build_validation_entry(bytes, opts.publisher, platforms.empty() ? PLATFORM_X86 : platforms[0]);
    // The entries after the initial one are announced by section headers,
    // one per run of entries of one platform; without them firmware and
    // readers stop after the first.
    size_t offset = CATALOG_ENTRY_SIZE;
    for (const catalog_slot& slot : catalog_slots(platforms)) {
        if (offset >= SECTOR_SIZE) fatal("Too many El Torito boot entries\n");
        uint8_t area[CATALOG_ENTRY_SIZE];
        if (slot.is_header)
            build_section_header(area, slot.platform, slot.entries, slot.final);
        else
            describe_boot_entry(ctx, appended, area, &opts.boot_entries[slot.entry]);
        std::memcpy(bytes + offset, area, sizeof area);
        offset += CATALOG_ENTRY_SIZE;
    }
}

void eltorito_descriptor_emitter::finalize() {
    if (!boot_image_named(ctx_.opts)) fatal("No boot image specified.\n");
    check_boot_entries(ctx_.opts);
    build_boot_catalog(ctx_, appended_, descriptor_);
    if (partition_copy_on(ctx_.opts)) {
        // Partition 1's boot record names the catalog by its address there;
        // the catalog, shared, keeps the image's addresses of the images.
        std::vector<uint8_t> copy(descriptor_, descriptor_ + SECTOR_SIZE);
        set_le32(copy.data() + boot_record::catalog_sector,
                 partition_address(ctx_.iso, ctx_.opts.partition_offset,
                                   get_le32(descriptor_ + boot_record::catalog_sector)));
        add_mapped_partition_descriptor(ctx_, std::move(copy));
    }
}

void eltorito_descriptor_emitter::write(output_sink& out) {
    out.write_bytes_padded(descriptor_, SECTOR_SIZE, true);
}

}  // namespace dp
