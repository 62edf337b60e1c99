// "Eltorito Volume Descriptor": the boot record descriptor, written right
// after the primary descriptor. Finalizing it also fills the boot catalog
// (the content of the catalog's placed item) and works out the boot
// information tables of boot images, once every extent is known and before
// the file data (catalog and images) is written; the tables go into the
// images' copies as the file data is written (build_context::file_patches).
#pragma once

#include <cstdint>

#include "iso9660/volume_descriptors.hpp"
#include "layout/build_context.hpp"
#include "settings/settings.hpp"

namespace dp {

struct appended_state;

// The first entry of `platform` that names an image of the tree (not an
// appended partition), or null: for x86 the one MBR code starts, for efi
// the one the tables list as the EFI system partition inside the volume.
const boot_entry_options* first_image_entry(const settings& opts, uint8_t platform);

// Whether a boot image's entry is a regular file, as the scan took its
// source: with links followed under -f, else the link itself (which Rock
// Ridge records as a link, without data). A directory, a FIFO or a device
// would leave the catalog or a boot partition pointing at no boot program.
// Entries without a source (the program's own, those of a previous session)
// are judged by their record.
bool is_regular_boot_file(const tree_entry& image, bool follow_links);

// The tree entry of an entry's boot image; fatal when it is not in the tree.
tree_entry* find_boot_image(build_context& ctx, const boot_entry_options& entry);

// Fills one 32-byte catalog entry for `entry`, after the size line and the
// emulation message; adds the patches of the image's copy: GRUB's block
// address (--grub2-boot-info, first x86 entry) and the boot information
// table. Does nothing when either is absent.
void describe_boot_entry(build_context& ctx, const appended_state* appended, uint8_t* area,
                         const boot_entry_options* entry);

// Fills the catalog's content (its entry's table_text, which the file data
// writes) and the 2048-byte boot record descriptor.
void build_boot_catalog(build_context& ctx, const appended_state* appended, uint8_t* descriptor);

class eltorito_descriptor_emitter : public one_sector_emitter {
   public:
    // `appended`: the appended partitions an entry may name (null: none).
    eltorito_descriptor_emitter(build_context& ctx, const appended_state* appended)
        : one_sector_emitter(ctx), appended_(appended) {}
    const char* name() const override { return "Eltorito Volume Descriptor"; }
    void finalize() override;
    void write(output_sink& out) override;

   private:
    const appended_state* appended_;
    uint8_t descriptor_[SECTOR_SIZE] = {};
};

}  // namespace dp
