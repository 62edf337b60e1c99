// Derived settings and consistency checks that run after the options are
// parsed: group A at the end of parsing, group B once the character sets and
// the previous session are ready, group C for stream-file mode.
#include <sys/stat.h>

#include "boot/appended_partitions.hpp"
#include "boot/eltorito_emitter.hpp"
#include "boot/eltorito_records.hpp"
#include "boot/hybrid_mbr_emitter.hpp"
#include "driver/options.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// The longest ISO9660 name the Rock Ridge areas leave room for.
constexpr int ROCK_RIDGE_MAX_ISO_NAME = 193;
// Names longer than this may overflow readers' buffers.
constexpr int SAFE_ISO_NAME = 31;
// Joliet names made for UDF are UDF names, up to 255 characters.
constexpr int UDF_MAX_NAME = 255;
// PC Exchange cluster size assumed when none is given.
constexpr int DEFAULT_CLUSTER_SIZE = 512;

void plain_lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) plain_message("%s\n", line);
}

// What several readers would otherwise each work out from the same options.
void derive_group_a_flags(settings& o) {
    o.xa_records = o.xa || o.rational_xa;
    o.system_use_areas = o.rock_ridge || o.xa_records;
    o.long_iso_names = o.full_iso_names || o.iso_level >= 2;
    o.sun_label = o.sparc_boot || o.sunx86_boot;
    o.hybrid_mbr_code = o.isohybrid_mbr || o.grub2_mbr;
    o.hybrid_tables = o.hybrid_mbr_code || o.isohybrid_gpt_basdat || o.protective_msdos_label;
    o.hybrid_system_area = o.hybrid_tables || hybrid_gpt_on(o) || !o.appended_partitions.empty() ||
                           o.partition_offset > 0;
}

// Any option that only makes sense for an HFS volume (these turn on -hfs).
bool hfs_option_given(const settings& o, bool hide_hfs_patterns_exist) {
    return o.map_file || o.probe || o.mac_name || o.apple_formats != 0 || o.boot_hfs_file ||
           o.magic_file || hide_hfs_patterns_exist || o.hfs_partition || o.autostart ||
           o.cluster_size || o.icon_position || o.root_info || o.has_hfs_type ||
           o.has_hfs_creator || !o.input_hfs_charset.empty() || !o.output_hfs_charset.empty();
}

void check_apple_conflicts(const settings& o) {
    if (o.apple) {
        if (o.boot_hfs_file) fatal("Can't have -hfs-boot-file with -apple\n");
        if (o.autostart) fatal("Can't have -auto with -apple\n");
    }
    if (o.hfs) {
        if (o.sun_label) fatal("Can't have -hfs with -sparc-boot/-sunx86-boot\n");
        if (o.generic_boot) fatal("Can't have -hfs with -generic-boot\n");
    }
    if (o.apple && !o.prep_boot.empty()) fatal("Can't have -prep-boot with -apple\n");
}

// -efi-boot-partition writes an MBR into the system area, which it cannot
// share with the other writers of those sectors; and it needs the EFI
// boot image that its partition covers.
void check_efi_boot_partition(const settings& o) {
    if (!o.efi_boot_partition) return;
    if (o.generic_boot) fatal("Can't have -efi-boot-partition with -generic-boot\n");
    if (o.sparc_boot || o.sunx86_boot || o.sparc_label || o.sunx86_label)
        fatal(
            "Can't have -efi-boot-partition with a Sun disk label (-sparc-boot, -sunx86-boot, "
            "-sparc-label, -sunx86-label)\n");
    if (o.hfs_header)
        fatal(
            "Can't have -efi-boot-partition with -hfs, -part or -prep-boot: the HFS volume "
            "and its partition tables begin in the first sectors too\n");
    for (const boot_entry_options& entry : o.boot_entries)
        if (entry.platform == PLATFORM_EFI) return;
    fatal(
        "-efi-boot-partition needs an El Torito boot entry of platform efi "
        "(-e FILE, or -eltorito-platform efi -b FILE)\n");
}

// The boot entries named by -e: one EFI image each, loaded without
// emulation, which -b, another platform, -hard-disk-boot or a boot
// information table (written over its FAT boot sector) would contradict.
// Then the default entry, the one BIOS firmware starts: a warning when it
// is for another platform while the options seem to want a BIOS boot.
void check_boot_entry_options(const settings& o) {
    int number = 0;
    for (const boot_entry_options& entry : o.boot_entries) {
        ++number;
        if (!entry.named_by_e) continue;
        if (entry.named_by_b)
            fatal(
                "El Torito boot entry %d is named by both -b and -e: start the second entry "
                "with -eltorito-alt-boot\n",
                number);
        if (entry.platform != PLATFORM_EFI)
            fatal(
                "El Torito boot entry %d is an EFI image (-e) but -eltorito-platform makes it %s\n",
                number, platform_name(entry.platform).c_str());
        if (entry.hard_disk)
            fatal(
                "El Torito boot entry %d is an EFI image (-e), which is loaded without "
                "emulation: it cannot have -hard-disk-boot\n",
                number);
        if (entry.info_table)
            fatal(
                "El Torito boot entry %d is an EFI image (-e): -boot-info-table would write over "
                "its file system\n",
                number);
    }
    if (o.boot_entries.empty()) return;
    const boot_entry_options& first = o.boot_entries.front();
    if (first.platform == PLATFORM_X86) return;
    // An EFI image named by -e first is meant to be the default entry,
    // unless an 80x86 entry follows that BIOS firmware would never reach.
    bool x86_later = false;
    for (const boot_entry_options& entry : o.boot_entries)
        if (entry.platform == PLATFORM_X86) x86_later = true;
    if (first.named_by_e && !x86_later) return;
    warning(
        "Warning: the first El Torito boot entry, the default one, is for platform %s: BIOS "
        "firmware will not boot it.\n",
        platform_name(first.platform).c_str());
}

// The option that asks for the hybrid system area, for the messages.
const char* hybrid_option_name(const settings& o) {
    if (o.isohybrid_mbr) return "-isohybrid-mbr";
    if (o.grub2_mbr) return "--grub2-mbr";
    if (o.isohybrid_gpt_basdat) return "-isohybrid-gpt-basdat";
    return "--protective-msdos-label";
}

// Whether an El Torito entry of platform x86 names a boot image, which MBR
// code and GRUB's boot information need.
bool x86_image_named(const settings& o) {
    for (const boot_entry_options& entry : o.boot_entries)
        if (entry.platform == PLATFORM_X86 && entry.image_path) return true;
    return false;
}

// The MBR (and GPT) of an image that boots as a disk take the system area
// that -G, a Sun label and the HFS hybrid write too; the MBR code of
// -isohybrid-mbr (or GRUB's of --grub2-mbr) starts the x86 boot image.
void check_hybrid_system_area(const settings& o) {
    if (o.mbr_force_bootable && !o.hybrid_tables && !o.efi_boot_partition &&
        o.appended_partitions.empty() && !o.partition_offset)
        fatal(
            "--mbr-force-bootable needs an MBR partition table (-isohybrid-mbr, "
            "-isohybrid-gpt-basdat, --protective-msdos-label or -efi-boot-partition)\n");
    if (o.iso_mbr_part_type >= 0 && !o.hybrid_mbr_code && !o.partition_offset)
        fatal("-iso_mbr_part_type needs -isohybrid-mbr\n");
    if (o.grub2_boot_info) {
        if (!x86_image_named(o))
            fatal(
                "--grub2-boot-info needs an El Torito boot image of platform x86 to patch "
                "(-b with GRUB's eltorito.img)\n");
    }
    if (o.isohybrid_mbr && o.grub2_mbr)
        fatal("Can't have --grub2-mbr with -isohybrid-mbr: both are MBR code\n");
    if (!o.hybrid_tables) return;
    const char* name = hybrid_option_name(o);
    if (o.generic_boot) fatal("Can't have %s with -generic-boot\n", name);
    if (o.sparc_boot || o.sunx86_boot || o.sparc_label || o.sunx86_label)
        fatal(
            "Can't have %s with a Sun disk label (-sparc-boot, -sunx86-boot, -sparc-label, "
            "-sunx86-label)\n",
            name);
    if (o.hfs_header)
        fatal(
            "Can't have %s with -hfs, -part or -prep-boot: the HFS volume and its partition "
            "tables begin in the first sectors too\n",
            name);
    if (o.protective_msdos_label && o.isohybrid_gpt_basdat)
        fatal(
            "Can't have --protective-msdos-label with -isohybrid-gpt-basdat: the GPT comes with "
            "its own protective MBR\n");
    if (o.protective_msdos_label && o.efi_boot_partition)
        fatal("Can't have --protective-msdos-label with -efi-boot-partition\n");
    if (o.isohybrid_mbr) {
        if (x86_image_named(o)) return;
        fatal(
            "-isohybrid-mbr needs an El Torito boot image of platform x86 for its code to "
            "start (-b isolinux/isolinux.bin)\n");
    }
    if (o.grub2_mbr) {
        if (x86_image_named(o)) return;
        fatal(
            "--grub2-mbr needs an El Torito boot image of platform x86 for its code to start "
            "(-b with GRUB's eltorito.img)\n");
    }
}

// The boot entries that name appended partitions: a partition that exists,
// and nothing that would patch or start a file of the tree.
void check_appended_boot_images(const settings& o) {
    bool first_x86 = true;
    for (const boot_entry_options& entry : o.boot_entries) {
        if (!entry.image_path) continue;
        bool x86 = entry.platform == PLATFORM_X86;
        bool first = x86 && first_x86;
        if (x86) first_x86 = false;
        if (entry.appended_partition == 0) continue;
        bool given = false;
        for (const appended_partition_options& part : o.appended_partitions)
            if (part.number == entry.appended_partition) given = true;
        if (!given)
            fatal(
                "Boot image '%s' names appended partition %d, which -append_partition does not "
                "give\n",
                entry.image_path->c_str(), entry.appended_partition);
        if (entry.info_table)
            fatal(
                "Boot image '%s' is an appended partition: -boot-info-table patches files of "
                "the tree only\n",
                entry.image_path->c_str());
        if (first && (o.isohybrid_mbr || o.grub2_mbr || o.grub2_boot_info))
            fatal(
                "Boot image '%s' is an appended partition: -isohybrid-mbr, --grub2-mbr and "
                "--grub2-boot-info need the x86 boot image in the tree\n",
                entry.image_path->c_str());
    }
    const boot_entry_options* efi = nullptr;
    for (const boot_entry_options& entry : o.boot_entries)
        if (entry.platform == PLATFORM_EFI && entry.image_path && !efi) efi = &entry;
    if (o.efi_boot_partition && efi && efi->appended_partition != 0)
        fatal(
            "Can't have -efi-boot-partition with an EFI boot image that is appended "
            "partition %d: the table lists that partition already\n",
            efi->appended_partition);
}

// -append_partition N TYPE FILE: N once each, on an entry the table leaves
// free, a TYPE the table can hold, a FILE with data; and only where the
// image's start is a partition table of this program's.
// What cannot share an image with appended partitions.
void refuse_appended_combinations(const settings& o) {
    if (o.generic_boot) fatal("Can't have -append_partition with -generic-boot\n");
    if (o.sparc_boot || o.sunx86_boot || o.sparc_label || o.sunx86_label)
        fatal(
            "Can't have -append_partition with a Sun disk label (-sparc-boot, -sunx86-boot, "
            "-sparc-label, -sunx86-label)\n");
    if (o.hfs || !o.prep_boot.empty())
        fatal(
            "Can't have -append_partition with -hfs, -part or -prep-boot: the HFS volume and "
            "its partition tables begin in the first sectors too\n");
    if (o.protective_msdos_label)
        fatal(
            "Can't have -append_partition with --protective-msdos-label: its one partition "
            "covers the whole image\n");
    if (o.session_params || o.previous_session)
        fatal(
            "Can't have -append_partition with -C or -M: the partition table is in the first "
            "session's system area, which a later session does not write\n");
}

void check_appended_partitions(const settings& o) {
    check_appended_boot_images(o);
    if (o.appended_partitions.empty()) return;
    refuse_appended_combinations(o);
    bool gpt = hybrid_gpt_on(o);
    bool code = o.isohybrid_mbr || o.grub2_mbr;
    bool efi_in_volume = first_image_entry(o, PLATFORM_EFI) != nullptr &&
                         (code || gpt || o.efi_boot_partition || o.partition_offset);
    for (size_t i = 0; i < o.appended_partitions.size(); ++i) {
        const appended_partition_options& part = o.appended_partitions[i];
        for (size_t j = 0; j < i; ++j)
            if (o.appended_partitions[j].number == part.number)
                fatal("-append_partition: partition %d is given twice\n", part.number);
        // The entries the table uses already.
        if (gpt && part.number == 1)
            fatal("-append_partition: GPT partition 1 is the ISO9660 volume's\n");
        if (gpt && part.number == 2 && efi_in_volume)
            fatal("-append_partition: GPT partition 2 is the EFI boot image's\n");
        bool iso_partition = code || o.partition_offset;
        if (!gpt && iso_partition && part.number == 1)
            fatal("-append_partition: MBR partition 1 is the ISO9660 volume's\n");
        if (!gpt && efi_in_volume && part.number == (iso_partition ? 2 : 1))
            fatal("-append_partition: MBR partition %d is the EFI boot image's\n", part.number);
        guid type{};
        if (gpt && part.mbr_type >= 0 &&
            !gpt_type_of_mbr_type(static_cast<uint8_t>(part.mbr_type), type))
            fatal(
                "-append_partition: MBR type %s has no GPT type known here; give the type as a "
                "GUID\n",
                part.type_text.c_str());
        if (!gpt && part.mbr_type < 0 && mbr_type_of_gpt_type(part.type_guid) == 0)
            fatal(
                "-append_partition: GPT type %s has no MBR type byte known here; give the type "
                "as a byte such as 0xef, or add -appended_part_as_gpt\n",
                part.type_text.c_str());
        struct stat st;
        if (stat(part.path.c_str(), &st) != 0)
            fatal_sys("-append_partition: cannot read partition file '%s'\n", part.path.c_str());
        if (!S_ISREG(st.st_mode))
            fatal("-append_partition: partition file '%s' is not a regular file\n",
                  part.path.c_str());
        if (st.st_size == 0)
            fatal("-append_partition: partition file '%s' is empty\n", part.path.c_str());
    }
}

// -partition_offset: partition 1 gets a copy of the ISO9660 and Joliet
// descriptors and directories; the formats with structures of their own at
// fixed places (UDF, the HFS hybrid), the other writers of the first sectors
// and later sessions (whose tree the copy would not follow) cannot join it.
void check_partition_offset(const settings& o) {
    if (!o.partition_offset) return;
    const char* reason = nullptr;
    if (o.udf)
        reason = "-udf: partition 1 would hold no copy of the UDF structures";
    else if (o.dvd_video)
        reason = "-dvd-video: partition 1 would hold no copy of the UDF structures";
    else if (o.hfs || !o.prep_boot.empty())
        reason =
            "-hfs, -part or -prep-boot: the HFS volume and its partition tables begin in "
            "the first sectors too";
    else if (o.generic_boot)
        reason = "-generic-boot";
    else if (o.sparc_boot || o.sunx86_boot || o.sparc_label || o.sunx86_label)
        reason = "a Sun disk label (-sparc-boot, -sunx86-boot, -sparc-label, -sunx86-label)";
    else if (o.protective_msdos_label)
        reason = "--protective-msdos-label: its one partition starts at block 0";
    else if (o.session_params || o.previous_session)
        reason = "-C or -M: the partition table and the copy are the first session's";
    else if (o.stream_media_size)
        reason = "-stream-media-size";
    if (reason) fatal("Can't have -partition_offset with %s\n", reason);
}

// With -hfs or -apple: selects the Apple formats and sets them up.
void activate_apple(settings& o, const std::function<void(settings&)>& apple_setup) {
    if (!o.hfs && !o.apple) return;
    o.apple_active = 1;
    if (o.probe) o.apple_formats = APPLE_FORMAT_ALL;
    if (o.verbose != 0 && o.apple_formats == 0 && !o.map_file && !o.magic_file)
        warning("Warning: no Apple/Unix files will be decoded/mapped\n");
    if ((o.apple_formats & APPLE_FORMAT_EXCHANGE) && !o.cluster_size) {
        o.cluster_size = DEFAULT_CLUSTER_SIZE;
        if (o.verbose != 0) warning("Warning: assuming PC Exchange cluster size of 512 bytes\n");
    }
    // The Apple module's set-up (format table, magic and mapping files).
    if (apple_setup) apple_setup(o);
}

}  // namespace

void apply_group_a(settings& o) {
    derive_group_a_flags(o);
    if (o.dvd_video && o.joliet) {
        o.joliet = 0;
        plain_message("Warning: Disabling Joliet support for DVD-Video.\n");
    }
    if (o.udf && !o.joliet) o.max_joliet_name = UDF_MAX_NAME;
    if (o.rock_ridge && o.max_iso_name > ROCK_RIDGE_MAX_ISO_NAME)
        o.max_iso_name = ROCK_RIDGE_MAX_ISO_NAME;
    if (o.non_conforming)
        plain_message("Warning: creating filesystem that does not conform to ISO-9660.\n");
    if (o.iso_level > 3) plain_message("Warning: Creating ISO-9660:1999 (version 2) filesystem.\n");
    if (o.max_iso_name > SAFE_ISO_NAME)
        plain_message(
            "Warning: ISO-9660 filenames longer than %d may cause buffer overflows in "
            "the OS.\n",
            SAFE_ISO_NAME);
    if (o.joliet && !o.rock_ridge)
        plain_lines({"Warning: creating filesystem with (nonstandard) Joliet extensions",
                     "         but without (standard) Rock Ridge extensions.",
                     "         It is highly recommended to add Rock Ridge"});
    if (o.transparent_compression) {
        plain_lines({"Warning: using transparent compression. This is a nonstandard Rock Ridge",
                     "         extension. The resulting filesystem can only be transparently",
                     "         read on Linux. On other operating systems you need to call",
                     "         mkzftree by hand to decompress the files."});
        if (!o.rock_ridge)
            plain_lines({"Warning: transparent decompression is a Linux Rock Ridge extension, but",
                         "         creating filesystem without Rock Ridge attributes; files",
                         "         will not be transparently decompressed."});
    }
}

void apply_group_b(settings& o, bool hide_joliet_patterns_exist, bool hide_hfs_patterns_exist,
                   const std::function<void(settings&)>& apple_setup) {
    if (!o.joliet && hide_joliet_patterns_exist) o.joliet++;
    // This message has no line end of its own.
    if (o.hfs && o.apple) fatal("Can't have both -apple and -hfs options");
    if (!o.hfs && !o.apple && hfs_option_given(o, hide_hfs_patterns_exist)) o.hfs++;
    o.hfs_header = o.hfs || !o.prep_boot.empty();
    check_apple_conflicts(o);
    check_efi_boot_partition(o);
    check_boot_entry_options(o);
    check_hybrid_system_area(o);
    check_appended_partitions(o);
    check_partition_offset(o);
    activate_apple(o, apple_setup);
    if (o.apple && !o.system_use_areas)
        fatal("Need either -XA/-xa or -R/-r for -apple to become active.\n");
    if (o.rational_rock || o.rational_xa) {
        // Owner and group default to 0; modes stay as given (0: none).
        o.rationalize_uid++;
        o.rationalize_gid++;
        o.rationalize_file_mode++;
        o.rationalize_dir_mode++;
    }
    if (o.verbose >= 2) plain_message("%s\n", version_line().c_str());
    if (!o.session_params && !o.check_session && o.previous_session)
        fatal("Multisession usage bug: Must specify -C if -M is used.\n");
    if (o.session_params && !o.previous_session)
        warning("Warning: -C specified without -M: old session data will not be merged.\n");
    if (o.previous_session && o.hfs)
        warning("Warning: files from previous sessions will not be included in the HFS volume.\n");
}

void check_group_c(const settings& o) {
    if (!o.stream_media_size) return;
    if (o.system_use_areas || o.udf || o.joliet)
        fatal("Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size\n");
    if (o.previous_session) fatal("Cannot use multi session with -stream-media-size\n");
    if (o.eltorito || o.sparc_boot || o.sunx86_boot || o.generic_boot || !o.prep_boot.empty() ||
        o.boot_hfs_file || o.isohybrid_mbr || o.grub2_mbr || o.grub2_boot_info ||
        o.isohybrid_gpt_basdat || o.protective_msdos_label || !o.appended_partitions.empty())
        fatal("Cannot use boot options with -stream-media-size\n");
    if (o.hfs) fatal("Cannot use Apple hybrid options with -stream-media-size\n");
}

}  // namespace dp
