// The settings of one run: built-in defaults, then the defaults file, then
// the command line. After the option checks they are read-only.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace dp {

// Sector formats of the output sink.
enum class sector_type { data, xa1 };

// One El Torito boot entry as the command line describes it.
struct boot_entry_options {
    // The boot image, named by -b or -e.
    std::optional<std::string> image_path;
    int no_emul = 0;           // -no-emul-boot
    int hard_disk = 0;         // -hard-disk-boot
    int not_bootable = 0;      // -no-boot
    int load_size = 0;         // -boot-load-size
    int load_segment = 0;      // -boot-load-seg
    int info_table = 0;        // -boot-info-table
    uint8_t platform = 0;      // -eltorito-platform; 0 is 80x86
    bool got_options = false;  // any option applied to this entry
    bool named_by_b = false;   // the image was named by -b
    bool named_by_e = false;   // ... by -e / --efi-boot (an EFI entry)
    // --interval:appended_partition_N:all:: in place of a file: the entry
    // points at appended partition N (1-4); 0 for an image in the tree.
    int appended_partition = 0;
};

// One -append_partition N TYPE FILE.
struct appended_partition_options {
    int number = 0;         // N, 1-4: the partition's entry in the table
    std::string type_text;  // TYPE as given, for the messages
    int mbr_type = -1;      // TYPE as an MBR type byte, or -1 when given as a GPT type GUID
    std::array<uint8_t, 16> type_guid{};  // TYPE as a GUID (on-disk byte order), if so given
    std::string path;                     // FILE
};

struct settings {
    // Boolean settings are counters: each occurrence adds one.
    int verbose = 1;
    int debug = 0;
    int include_backups = 1;  // cleared by -nobak / -no-bak
    int cache_inodes = 1;     // -cache-inodes / -no-cache-inodes
    int check_oldnames = 0;
    std::optional<std::string> check_session;  // -check-session FILE

    // Volume descriptor texts.
    std::string abstract_file;
    std::string application_id =
        "DISCPRESS - ISO9660/ROCK RIDGE/JOLIET/UDF/HFS FILE SYSTEM BUILDER FOR CD-ROM AND DVD "
        "IMAGES, WRITTEN BY THE DISCPRESS AUTHORS";
    std::string biblio_file;
    std::string copyright_file;
    std::string preparer;
    std::string publisher;
    std::string system_id = "LINUX";
    std::string volume_id = "CDROM";
    std::string volume_set_id;
    int volume_set_size = 1;
    int volume_set_seqno = 1;

    // El Torito.
    bool eltorito = false;  // any El Torito option given
    std::string boot_catalog = "boot.catalog";
    std::vector<boot_entry_options> boot_entries;
    int efi_boot_partition = 0;  // -efi-boot-partition

    // The tables of an image that also boots as a disk.
    // -isohybrid-mbr FILE: its first 432 bytes are the MBR code; --grub2-mbr
    // FILE: GRUB's boot_hybrid.img as the MBR code.
    std::optional<std::string> isohybrid_mbr;
    std::optional<std::string> grub2_mbr;
    int grub2_boot_info = 0;         // --grub2-boot-info: GRUB's block address in its boot image
    int isohybrid_gpt_basdat = 0;    // -isohybrid-gpt-basdat
    int mbr_force_bootable = 0;      // --mbr-force-bootable
    int protective_msdos_label = 0;  // --protective-msdos-label
    int iso_mbr_part_type = -1;      // -iso_mbr_part_type; -1: 0x17
    std::vector<appended_partition_options> appended_partitions;  // -append_partition
    int appended_part_as_gpt = 0;  // -appended_part_as_gpt: listed in a GPT, not the MBR
    // -partition_offset N: partition 1 starts at sector N (0: none) with a copy
    // of the descriptors and the tree whose addresses count from there.
    uint32_t partition_offset = 0;

    // -report-boot IMAGE: report on an existing image instead of making one.
    std::optional<std::string> report_boot;
    std::string report_boot_dir;  // -report-boot-dir: where its files go (empty: here)

    // Sun labels and the generic boot area.
    std::optional<std::string> sparc_boot;    // -sparc-boot FILES
    std::optional<std::string> sunx86_boot;   // -sunx86-boot FILES
    std::optional<std::string> generic_boot;  // -G
    std::optional<std::string> sparc_label;
    std::optional<std::string> sunx86_label;

    // Multisession.
    std::optional<std::string> session_params;    // -C
    std::optional<std::string> previous_session;  // -M / -dev
    int force_rr = 0;
    int no_rr = 0;

    // ISO9660 names.
    int iso_level = 1;
    int max_iso_name = 31;
    int omit_period = 0;         // -d
    int full_iso_names = 0;      // -l
    int allow_leading_dots = 0;  // -L
    int omit_version = 0;        // -N
    int relaxed_filenames = 0;
    int allow_lowercase = 0;
    int allow_multidot = 0;
    int iso_translate = 1;  // cleared by -no-iso-translate
    int use_fileversion = 0;
    int untranslated = 0;             // -U
    int deep_relocation_depth = 6;    // -D: 32767
    int disable_deep_relocation = 0;  // -D given (or -iso-level 4)
    int non_conforming = 0;           // any NC option

    // Rock Ridge and the attribute rewrite.
    int rock_ridge = 0;     // -R, -r, -uid, -gid, -file-mode, -dir-mode
    int rational_rock = 0;  // -r
    int follow_links = 0;   // -f
    unsigned new_dir_mode = 0555;
    std::optional<unsigned> uid;        // -uid
    std::optional<unsigned> gid;        // -gid
    std::optional<unsigned> file_mode;  // -file-mode
    std::optional<unsigned> dir_mode;   // -dir-mode
    // Rationalize switches, turned on by -r / -xa (group B) or by the
    // individual options.
    int rationalize_uid = 0;
    int rationalize_gid = 0;
    int rationalize_file_mode = 0;
    int rationalize_dir_mode = 0;
    int split_symlink_components = 1;
    int split_symlink_fields = 1;
    int hide_rr_moved = 0;
    int transparent_compression = 0;  // -z
    int xa = 0;                       // -XA
    int rational_xa = 0;              // -xa

    // Joliet and character sets.
    int joliet = 0;
    int joliet_long = 0;
    int max_joliet_name = 64;
    int ucs_level = 3;
    std::string input_charset;  // -input-charset / -jcharset
    std::string output_charset;
    std::string input_hfs_charset;
    std::string output_hfs_charset;
    int hide_joliet_trans_tbl = 0;

    // Translation tables.
    int translation_table = 0;  // -T
    std::string table_name = "TRANS.TBL";

    // Pattern lists (patterns and list files, in command-line order).
    std::vector<std::string> exclude_patterns;      // -m, -x
    std::vector<std::string> exclude_lists;         // -exclude-list
    std::vector<std::string> hide_patterns;         // -hide
    std::vector<std::string> hide_lists;            // -hide-list
    std::vector<std::string> hidden_patterns;       // -hidden
    std::vector<std::string> hidden_lists;          // -hidden-list
    std::vector<std::string> hide_joliet_patterns;  // -hide-joliet
    std::vector<std::string> hide_joliet_lists;     // -hide-joliet-list
    std::vector<std::string> hide_hfs_patterns;     // -hide-hfs
    std::vector<std::string> hide_hfs_lists;        // -hide-hfs-list
    std::vector<std::string> sort_files;            // -sort, in command-line order

    // Paths and output.
    int graft_points = 0;
    std::optional<std::string> path_list;  // -path-list
    std::optional<std::string> log_file;
    std::optional<std::string> output;  // -o
    int print_size = 0;
    int padding = 1;  // -pad / -no-pad
    sector_type sectors = sector_type::data;
    int split_output = 0;
    int gui = 0;
    std::optional<long> stream_media_size;
    std::string stream_file_name = "STREAM.IMG;1";
    // Source files brought into the page cache ahead of the one being
    // written: at most this many bytes and files ahead, by this many
    // threads; any of them 0 turns reading ahead off. Files of at most
    // read_ahead_fetch_bytes are read into memory ahead (0: none).
    uint64_t read_ahead_bytes = 128 << 20;
    uint32_t read_ahead_files = 256;
    uint32_t read_ahead_threads = 8;
    uint64_t read_ahead_fetch_bytes = 256 << 10;
    // The scan's look-ups of a directory's names, made ahead of it by this
    // many threads, at most this many names ahead in each directory; either
    // 0 makes the scan do every call itself.
    uint32_t scan_lookup_threads = 4;
    uint32_t scan_lookup_window = 4096;

    // UDF and DVD-Video.
    int udf = 0;
    int dvd_video = 0;

    // Apple / HFS.
    int apple = 0;         // -g
    int hfs = 0;           // -h (given or switched on in group B)
    int apple_active = 0;  // group B: -apple or -hfs (given or switched on)
    std::string hfs_type = "TEXT";
    std::string hfs_creator = "unix";
    bool has_hfs_type = false;              // -hfs-type given on the command line
    bool has_hfs_creator = false;           // -hfs-creator given on the command line
    std::optional<std::string> map_file;    // -map; an empty name is none
    std::optional<std::string> magic_file;  // -magic
    bool magic_before_mapping = false;      // set by -map, cleared by -magic
    int probe = 0;
    int mac_name = 0;
    std::optional<std::string> boot_hfs_file;
    int hfs_partition = 0;  // -part
    std::optional<int> cluster_size;
    std::optional<std::string> autostart;  // -auto
    int hfs_desktop = 1;                   // cleared by -no-desktop
    std::optional<std::string> hfs_volid;
    int icon_position = 0;
    std::optional<std::string> root_info;
    int hfs_locked = 1;  // cleared by -hfs-unlock
    std::optional<std::string> hfs_bless;
    std::optional<std::string> hfs_parms;
    std::vector<std::string> prep_boot;
    unsigned apple_formats = 0;  // bit per Apple file format (--cap ...)

    // Set by the option checks from the options above (in group A, or in
    // group B where said), so that their readers ask one question each.
    bool xa_records = false;        // -XA or -xa
    bool system_use_areas = false;  // Rock Ridge or XA: the records carry System Use areas
    bool long_iso_names = false;    // -l or -iso-level 2 and above: names beyond 8.3
    bool sun_label = false;         // -sparc-boot or -sunx86-boot: a Sun disk label first
    bool hybrid_mbr_code = false;   // -isohybrid-mbr or --grub2-mbr: an MBR with boot code
    // The MBR (and GPT) of an image that also boots as a disk: MBR code,
    // -isohybrid-gpt-basdat or --protective-msdos-label.
    bool hybrid_tables = false;
    // The system area's own MBR (and GPT) emitter writes the first sectors:
    // for the tables above, a GPT of appended partitions, appended
    // partitions or -partition_offset.
    bool hybrid_system_area = false;
    // Group B: -hfs (given or switched on) or -prep-boot: the HFS header, or
    // the PReP partition table alone, begins the image.
    bool hfs_header = false;

    // SOURCE_DATE_EPOCH: the moment every "current time" of the image takes,
    // so that the same sources and options give the same image.
    std::optional<time_t> source_date_epoch;

    // Index in argv of the first path specification.
    int first_pathspec = 0;
    // The whole command line, for the version block.
    std::vector<std::string> arguments;
};

// The current time as the image records it.
// Whether the image carries a GPT: -isohybrid-gpt-basdat, or appended
// partitions listed in one (-appended_part_as_gpt). Its backup then takes
// the image's last sectors.
inline bool hybrid_gpt_on(const settings& opts) {
    return opts.isohybrid_gpt_basdat > 0 ||
           (opts.appended_part_as_gpt > 0 && !opts.appended_partitions.empty());
}

inline time_t image_clock(const settings& opts) {
    return opts.source_date_epoch ? *opts.source_date_epoch : time(nullptr);
}

// A time of a source as the image records it: with SOURCE_DATE_EPOCH no
// later than that moment, so that sources touched (or merely read) after it
// still give the same image.
inline time_t recorded_time(const settings& opts, time_t moment) {
    return opts.source_date_epoch && moment > *opts.source_date_epoch ? *opts.source_date_epoch
                                                                      : moment;
}

}  // namespace dp
