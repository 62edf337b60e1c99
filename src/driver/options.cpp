// The option parser and one small handler per value code.
#include "driver/options.hpp"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "boot/eltorito_records.hpp"
#include "boot/system_area.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// State of one parse: the settings, the boot entry that El Torito
// options apply to (-1 when the next one starts a new entry), and the
// platform id that new entries take (the last -eltorito-platform).
struct parse_context {
    settings& opts;
    int current_boot_entry = -1;
    uint8_t boot_platform = PLATFORM_X86;
    // The command line, for the options that take more than one word.
    int argc = 0;
    char** argv = nullptr;
};

using option_handler = void (*)(parse_context&, const char* arg);

// The handlers are lambdas without captures, which convert to plain function pointers. Whatever a
// handler needs from earlier options therefore has to travel in parse_context.
struct handler_row {
    int code;
    option_handler handle;
};

// A text option with a byte-length limit.
struct text_row {
    int code;
    // Counted as strlen counts, without the closing zero byte. A text of exactly this length is
    // accepted.
    size_t limit;
    const char* too_long;
    // A pointer to member lets one loop in apply_option store into a different string for each
    // row.
    std::string settings::*field;
};

// Apple file-format options and the format bits they select.
struct format_row {
    int code;
    // Or-ed into apple_formats, so several format options add up instead of replacing each other.
    unsigned bits;
};

// Like strtol in base 10; trailing text is ignored, a word without digits
// gives 0, and values beyond int are clamped.
int decimal_value(const char* text) {
    // On overflow strtol itself returns LONG_MAX or LONG_MIN. Input too big even for long is thus
    // clamped too, and where long is no wider than int that saturation does the whole job.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A number in `base` that uses the whole text (at least one digit, nothing
// after it, no overflow).
bool whole_number(const char* text, int base, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old ERANGE would make a
    // good number look bad.
    errno = 0;
    value = strtol(text, &end, base);
    // With no digits strtol leaves end at text; "12x" leaves it at the x, so both are refused.
    // Leading blanks and a sign pass, because strtol accepts them. The caller's value is written
    // even when the result is false.
    return end != text && *end == '\0' && errno != ERANGE;
}

// Reads octal with or without a leading zero: "755" and "0755" both give 0755, which is 493 in
// decimal, while "888" has no octal digit and ends in the message. The upper bound leaves room for
// the nine permission bits plus set-user-id, set-group-id and sticky.
unsigned mode_value(const char* text, const char* message) {
    long value = 0;
    if (!whole_number(text, 8, value) || value < 0 || value > 07777) fatal("%s\n", message);
    return static_cast<unsigned>(value);
}

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10.
unsigned id_value(const char* text, const char* message) {
    long value = 0;
    if (!whole_number(text, 0, value)) fatal("%s\n", message);
    return static_cast<unsigned>(value);
}

// Accepts 0 to 65535, what an unsigned 16-bit number can hold, in decimal, octal or hex. For
// example "0x7c0" gives 1984, and "65536" is refused.
int load_value(const char* text, const char* message) {
    long value = 0;
    if (!whole_number(text, 0, value) || value < 0 || value > 0xffff) fatal("%s\n", message);
    return static_cast<int>(value);
}

// A partition type byte, "0x" and hex digits or decimal digits: 1 to 255,
// but not 0xEE, which claims a GPT.
int partition_type_value(const char* text) {
    long value = 0;
    bool hex = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
    bool digits =
        hex ? text[2] != '\0' && strspn(text + 2, "0123456789abcdefABCDEF") == strlen(text + 2)
            : text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
    if (!digits || !whole_number(hex ? text + 2 : text, hex ? 16 : 10, value) || value < 1 ||
        value > 0xff || value == 0xee)
        fatal(
            "Bad partition type for -iso_mbr_part_type: '%s' (use 0x01-0xff or 1-255, not 0xee)\n",
            text);
    return static_cast<int>(value);
}

// The word after the option's argument, taken from the command line as
// part of the option (the parser moves past it).
const char* next_word(parse_context& ctx, const char* option, const char* what) {
    if (optind >= ctx.argc || !ctx.argv[optind])
        fatal("%s needs %s after its other arguments\n", option, what);
    return ctx.argv[optind++];
}

// -append_partition N TYPE FILE: N 1-4; TYPE an MBR type byte ("0x" and
// one or two hex digits, not 0x00 or 0xee, which claims a GPT) or a GPT
// type GUID.
void append_partition(parse_context& ctx, const char* number_text) {
    appended_partition_options part;
    const char* type = next_word(ctx, "-append_partition", "TYPE and FILE");
    const char* file = next_word(ctx, "-append_partition", "FILE");
    long number = 0;
    if (!whole_number(number_text, 10, number) || number < 1 || number > 4)
        fatal("-append_partition: partition number '%s' is not 1, 2, 3 or 4\n", number_text);
    part.number = static_cast<int>(number);
    part.type_text = type;
    long value = 0;
    bool hex = type[0] == '0' && (type[1] == 'x' || type[1] == 'X');
    if (hex && type[2] != '\0' && strlen(type) <= 4 &&
        strspn(type + 2, "0123456789abcdefABCDEF") == strlen(type + 2) &&
        whole_number(type + 2, 16, value)) {
        if (value == 0 || value == 0xee)
            fatal(
                "-append_partition: partition type '%s' is not allowed (0x00 is an empty entry, "
                "0xee a GPT's)\n",
                type);
        part.mbr_type = static_cast<int>(value);
    } else if (guid g{}; parse_guid(type, g)) {
        part.type_guid = g;
    } else {
        fatal(
            "-append_partition: unreadable partition type '%s' (use an MBR type byte such as "
            "0xef or a GPT type GUID such as C12A7328-F81F-11D2-BA4B-00A0C93EC93B)\n",
            type);
    }
    part.path = file;
    ctx.opts.appended_partitions.push_back(std::move(part));
}

// -partition_offset N: 0, or 16 sectors and more: the partition's own
// volume descriptors lie at its sector 16, which for smaller N falls among
// the image's descriptors (from sector 16 on) or their first sectors.
uint32_t partition_offset_value(const char* text) {
    long value = 0;
    if (!whole_number(text, 10, value) || value < 0 || value > 0x7fffffff)
        fatal("-partition_offset: '%s' is not a number of 2048-byte sectors\n", text);
    if (value > 0 && value < 16)
        fatal(
            "-partition_offset %ld: the partition's volume descriptors, at its sector 16, "
            "would lie among the image's own from sector 16 on; use 16 or more\n",
            value);
    return static_cast<uint32_t>(value);
}

// A boot image named "--interval:appended_partition_N:all::": the entry
// points at appended partition N; 0 for a path in the tree.
int appended_boot_image(const char* arg) {
    static constexpr std::string_view prefix = "--interval:";
    std::string_view text(arg);
    if (text.substr(0, prefix.size()) != prefix) return 0;
    std::string_view rest = text.substr(prefix.size());
    static constexpr std::string_view part = "appended_partition_";
    static constexpr std::string_view tail = ":all::";
    if (rest.size() == part.size() + 1 + tail.size() && rest.substr(0, part.size()) == part &&
        rest.substr(part.size() + 1) == tail && rest[part.size()] >= '1' &&
        rest[part.size()] <= '4')
        return rest[part.size()] - '0';
    fatal(
        "Boot image '%s': the only interval a boot image can name is a whole appended "
        "partition, --interval:appended_partition_N:all:: with N 1-4\n",
        arg);
}

// The entry El Torito options apply to, started when there is none.
boot_entry_options& boot_entry(parse_context& ctx) {
    std::vector<boot_entry_options>& entries = ctx.opts.boot_entries;
    // An entry is created by the first option that needs one. Options that follow keep changing
    // that same entry until -eltorito-alt-boot puts the index back to -1.
    if (ctx.current_boot_entry < 0) {
        entries.emplace_back().platform = ctx.boot_platform;
        // An index is kept rather than a pointer because a growing vector may move its elements.
        // For the same reason the returned reference should be used at once and not held until
        // another entry is started.
        ctx.current_boot_entry = static_cast<int>(entries.size()) - 1;
    }
    // Any option that touches a boot entry turns El Torito on, so no separate switch is needed for
    // it.
    ctx.opts.eltorito = true;
    boot_entry_options& entry = entries[static_cast<size_t>(ctx.current_boot_entry)];
    entry.got_options = true;
    return entry;
}

// -iso-level 4: ISO9660:1999 names, which relax every name rule at once.
void set_iso_level_4(settings& o) {
    o.iso_level = 4;
    // This replaces a limit set by an earlier option, and -max-iso9660-filenames given later
    // brings it down to 37 again. A later level of 1 to 3 changes iso_level alone and leaves this
    // limit and the counters below as they are.
    o.max_iso_name = 207;
    o.full_iso_names++;
    o.omit_version++;
    // The same pair of settings that -D makes; keep the two places in step.
    o.deep_relocation_depth = 32767;
    o.disable_deep_relocation++;
    o.omit_period++;
    o.allow_leading_dots++;
    o.relaxed_filenames++;
    o.allow_lowercase++;
    o.allow_multidot++;
}

// Overlaps with level 4 in the name rules but leaves iso_level, max_iso_name and the relocation
// settings alone. It also raises non_conforming, which level 4 does not.
void set_untranslated(settings& o) {
    o.untranslated++;
    o.full_iso_names++;
    o.omit_period++;
    o.allow_leading_dots++;
    o.omit_version++;
    o.relaxed_filenames++;
    o.allow_lowercase++;
    o.allow_multidot++;
    o.non_conforming++;
}

// apply_option searches this table first and stops at a match, so a handler row with the same code
// would not be reached. A repeated option replaces the earlier text.
const text_row text_options[] = {
    {OPT_ABSTRACT, 37, "Abstract filename string too long", &settings::abstract_file},
    {'A', 128, "Application-id string too long", &settings::application_id},
    {OPT_BIBLIO, 37, "Bibliographic filename string too long", &settings::biblio_file},
    {OPT_COPYRIGHT, 37, "Copyright filename string too long", &settings::copyright_file},
    {'p', 128, "Preparer string too long", &settings::preparer},
    {'P', 128, "Publisher string too long", &settings::publisher},
    {OPT_SYSID, 32, "System ID string too long", &settings::system_id},
    {'V', 32, "Volume ID string too long", &settings::volume_id},
    {OPT_VOLSET, 128, "Volume set ID string too long", &settings::volume_set_id},
};

// Codes may share bits: the USHARE row selects the same format as ETHERSHARE, and XINET the same
// as SGI.
const format_row format_options[] = {
    {OPT_CAP, APPLE_FORMAT_CAP},
    {OPT_NETATALK, APPLE_FORMAT_NETATALK},
    {OPT_DOUBLE, APPLE_FORMAT_DOUBLE},
    {OPT_ETHERSHARE, APPLE_FORMAT_ETHERSHARE},
    {OPT_EXCHANGE, APPLE_FORMAT_EXCHANGE},
    {OPT_SGI, APPLE_FORMAT_SGI},
    {OPT_MACBIN, APPLE_FORMAT_MACBIN},
    {OPT_SINGLE, APPLE_FORMAT_SINGLE},
    {OPT_USHARE, APPLE_FORMAT_ETHERSHARE},
    {OPT_XINET, APPLE_FORMAT_SGI},
    {OPT_DAVE, APPLE_FORMAT_DAVE},
    {OPT_SFM, APPLE_FORMAT_SFM},
    {OPT_OSX_DOUBLE, APPLE_FORMAT_OSX_DOUBLE},
};

using ctx_t = parse_context;
using arg_t = const char*;

// clang-format off
const handler_row handlers[] = {
    // General options.
    {OPT_NOBAK, [](ctx_t& c, arg_t) { c.opts.include_backups = 0; }},
    {OPT_CACHE_INODES, [](ctx_t& c, arg_t) { c.opts.cache_inodes = 1; }},
    {OPT_NO_CACHE_INODES, [](ctx_t& c, arg_t) { c.opts.cache_inodes = 0; }},
    {OPT_CHECK_OLDNAMES, [](ctx_t& c, arg_t) { c.opts.check_oldnames++; }},
    {OPT_CHECK_SESSION, [](ctx_t& c, arg_t a) {
        // Reads FILE as the previous session and throws the image away.
        c.opts.check_session = a;
        c.opts.previous_session = a;
        c.opts.check_oldnames++;
        c.opts.output = "/dev/null";
    }},
    {OPT_DEBUG, [](ctx_t& c, arg_t) { c.opts.debug++; }},
    {OPT_GRAFT_POINTS, [](ctx_t& c, arg_t) { c.opts.graft_points++; }},
    {OPT_HELP, [](ctx_t&, arg_t) { print_help(0); }},
    {OPT_VERSION, [](ctx_t&, arg_t) { print_version(); }},
    {OPT_GUI, [](ctx_t& c, arg_t) { c.opts.gui++; }},
    {'i', [](ctx_t&, arg_t) { fatal("-i option no longer supported.\n"); }},
    {OPT_LOG_FILE, [](ctx_t& c, arg_t a) { c.opts.log_file = a; }},
    {OPT_PAD, [](ctx_t& c, arg_t) { c.opts.padding = 1; }},
    {OPT_NO_PAD, [](ctx_t& c, arg_t) { c.opts.padding = 0; }},
    {'o', [](ctx_t& c, arg_t a) { c.opts.output = a; }},
    {OPT_PATH_LIST, [](ctx_t& c, arg_t a) { c.opts.path_list = a; }},
    {OPT_PRINT_SIZE, [](ctx_t& c, arg_t) { c.opts.print_size++; }},
    {OPT_QUIET, [](ctx_t& c, arg_t) { c.opts.verbose = 0; }},
    {'v', [](ctx_t& c, arg_t) { c.opts.verbose++; }},
    {'s', [](ctx_t& c, arg_t a) {
        // Words other than these three leave the sector format as it is.
        if (strcmp(a, "data") == 0) c.opts.sectors = sector_type::data;
        else if (strcmp(a, "xa1") == 0) c.opts.sectors = sector_type::xa1;
        else if (strcmp(a, "raw") == 0) fatal("Unsupported sector type '%s'.\n", a);
    }},
    {OPT_SORT, [](ctx_t& c, arg_t a) { c.opts.sort_files.emplace_back(a); }},
    {OPT_SPLIT_OUTPUT, [](ctx_t& c, arg_t) { c.opts.split_output++; }},
    {OPT_STREAM_FILE_NAME, [](ctx_t&, arg_t) { fatal("-stream-file-name not yet implemented\n"); }},
    {OPT_STREAM_MEDIA_SIZE, [](ctx_t& c, arg_t a) {
        c.opts.stream_media_size = decimal_value(a);
    }},
    {OPT_VOLSET_SIZE, [](ctx_t& c, arg_t a) { c.opts.volume_set_size = decimal_value(a); }},
    {OPT_VOLSET_SEQNO, [](ctx_t& c, arg_t a) {
        // Checked against the set size known so far.
        int seqno = decimal_value(a);
        if (seqno > c.opts.volume_set_size) fatal("Volume set sequence number too big\n");
        c.opts.volume_set_seqno = seqno;
    }},

    // El Torito and the other boot areas.
    {'b', [](ctx_t& c, arg_t a) {
        boot_entry_options& entry = boot_entry(c);
        entry.image_path = a;
        entry.named_by_b = true;
        entry.appended_partition = appended_boot_image(a);
    }},
    {OPT_EFI_BOOT, [](ctx_t& c, arg_t a) {
        // The entry of -eltorito-platform efi -b FILE -no-emul-boot; the
        // entries started after it keep the platform they had.
        boot_entry_options& entry = boot_entry(c);
        entry.image_path = a;
        entry.named_by_e = true;
        entry.appended_partition = appended_boot_image(a);
        entry.platform = PLATFORM_EFI;
        entry.no_emul++;
    }},
    {OPT_ELTORITO_ALT_BOOT, [](ctx_t& c, arg_t) { c.current_boot_entry = -1; }},
    {OPT_ELTORITO_PLATFORM, [](ctx_t& c, arg_t a) {
        // The current entry and every entry started after it, until the
        // next -eltorito-platform.
        uint8_t id = PLATFORM_X86;
        if (!parse_platform_id(a, id)) {
            warning("Unknown El Torito platform '%s'; use x86, efi, ppc, mac or a number 0-255.\n", a);
            print_usage(1);
        }
        c.boot_platform = id;
        boot_entry(c).platform = id;
    }},
    {OPT_EFI_BOOT_PARTITION, [](ctx_t& c, arg_t) { c.opts.efi_boot_partition++; }},
    {OPT_ISOHYBRID_MBR, [](ctx_t& c, arg_t a) {
        c.opts.isohybrid_mbr = a;
    }},
    {OPT_GRUB2_MBR, [](ctx_t& c, arg_t a) {
        c.opts.grub2_mbr = a;
    }},
    {OPT_GRUB2_BOOT_INFO, [](ctx_t& c, arg_t) { c.opts.grub2_boot_info++; }},
    {OPT_REPORT_BOOT, [](ctx_t& c, arg_t a) { c.opts.report_boot = a; }},
    {OPT_REPORT_BOOT_DIR, [](ctx_t& c, arg_t a) { c.opts.report_boot_dir = a; }},
    {OPT_ISOHYBRID_GPT_BASDAT, [](ctx_t& c, arg_t) { c.opts.isohybrid_gpt_basdat++; }},
    {OPT_MBR_FORCE_BOOTABLE, [](ctx_t& c, arg_t) { c.opts.mbr_force_bootable++; }},
    {OPT_PROTECTIVE_MSDOS_LABEL, [](ctx_t& c, arg_t) { c.opts.protective_msdos_label++; }},
    {OPT_ISO_MBR_PART_TYPE, [](ctx_t& c, arg_t a) { c.opts.iso_mbr_part_type = partition_type_value(a); }},
    {OPT_APPEND_PARTITION, append_partition},
    {OPT_APPENDED_PART_AS_GPT, [](ctx_t& c, arg_t) { c.opts.appended_part_as_gpt++; }},
    {OPT_PARTITION_OFFSET, [](ctx_t& c, arg_t a) { c.opts.partition_offset = partition_offset_value(a); }},
    {'c', [](ctx_t& c, arg_t a) { c.opts.boot_catalog = a; c.opts.eltorito = true; }},
    {OPT_HARD_DISK_BOOT, [](ctx_t& c, arg_t) { boot_entry(c).hard_disk++; }},
    {OPT_NO_EMUL_BOOT, [](ctx_t& c, arg_t) { boot_entry(c).no_emul++; }},
    {OPT_NO_BOOT, [](ctx_t& c, arg_t) { boot_entry(c).not_bootable++; }},
    {OPT_BOOT_INFO_TABLE, [](ctx_t& c, arg_t) { boot_entry(c).info_table++; }},
    {OPT_BOOT_LOAD_SEG, [](ctx_t& c, arg_t a) {
        int segment = load_value(a, "Boot image load address invalid.");
        boot_entry(c).load_segment = segment;
    }},
    {OPT_BOOT_LOAD_SIZE, [](ctx_t& c, arg_t a) {
        int sectors = load_value(a, "Boot image load size invalid.");
        boot_entry(c).load_size = sectors;
    }},
    {'B', [](ctx_t& c, arg_t a) {
        if (c.opts.sunx86_boot) fatal("-sparc-boot and -sunx86-boot are mutual exclusive.\n");
        c.opts.sparc_boot = a;
    }},
    {OPT_SUNX86_BOOT, [](ctx_t& c, arg_t a) {
        if (c.opts.sparc_boot) fatal("-sparc-boot and -sunx86-boot are mutual exclusive.\n");
        c.opts.sunx86_boot = a;
    }},
    {'G', [](ctx_t& c, arg_t a) { c.opts.generic_boot = a; }},
    {OPT_SPARC_LABEL, [](ctx_t& c, arg_t a) { c.opts.sparc_label = a; }},
    {OPT_SUNX86_LABEL, [](ctx_t& c, arg_t a) { c.opts.sunx86_label = a; }},

    // Multisession.
    {'C', [](ctx_t& c, arg_t a) { c.opts.session_params = a; }},
    {'M', [](ctx_t& c, arg_t a) { c.opts.previous_session = a; }},
    {OPT_FORCE_RR, [](ctx_t& c, arg_t) { c.opts.force_rr++; }},
    {OPT_NO_RR, [](ctx_t& c, arg_t) { c.opts.no_rr++; }},

    // ISO9660 names.
    {'d', [](ctx_t& c, arg_t) { c.opts.omit_period++; c.opts.non_conforming++; }},
    {'D', [](ctx_t& c, arg_t) {
        c.opts.deep_relocation_depth = 32767;
        c.opts.disable_deep_relocation++;
    }},
    {OPT_ISO_LEVEL, [](ctx_t& c, arg_t a) {
        int level = decimal_value(a);
        // Level 4 is handled apart because it changes many settings, while 1 to 3 just store the
        // number. A word without digits reads as 0 and so lands in the error branch.
        if (level == 4) set_iso_level_4(c.opts);
        else if (level >= 1 && level <= 3) c.opts.iso_level = level;
        else fatal("Illegal iso9660 Level %d, use 1..3 or 4.\n", level);
    }},
    {'l', [](ctx_t& c, arg_t) { c.opts.full_iso_names++; }},
    {OPT_MAX_ISO9660_FILENAMES, [](ctx_t& c, arg_t) {
        // Overwrites the limit, so after level 4 it lowers 207 to 37.
        c.opts.max_iso_name = 37;
        c.opts.full_iso_names++;
        c.opts.omit_version++;
        c.opts.non_conforming++;
    }},
    {'L', [](ctx_t& c, arg_t) { c.opts.allow_leading_dots++; c.opts.non_conforming++; }},
    {'N', [](ctx_t& c, arg_t) { c.opts.omit_version++; c.opts.non_conforming++; }},
    {'U', [](ctx_t& c, arg_t) { set_untranslated(c.opts); }},
    {OPT_RELAXED_FILENAMES, [](ctx_t& c, arg_t) {
        c.opts.relaxed_filenames++;
        c.opts.non_conforming++;
    }},
    {OPT_NO_ISO_TRANSLATE, [](ctx_t& c, arg_t) { c.opts.iso_translate = 0; c.opts.non_conforming++; }},
    {OPT_ALLOW_LOWERCASE, [](ctx_t& c, arg_t) { c.opts.allow_lowercase++; c.opts.non_conforming++; }},
    {OPT_ALLOW_MULTIDOT, [](ctx_t& c, arg_t) { c.opts.allow_multidot++; c.opts.non_conforming++; }},
    {OPT_USE_FILEVERSION, [](ctx_t& c, arg_t) { c.opts.use_fileversion++; }},
    {'T', [](ctx_t& c, arg_t) { c.opts.translation_table++; }},
    {OPT_TABLE_NAME, [](ctx_t& c, arg_t a) { c.opts.table_name = a; c.opts.translation_table++; }},

    // Rock Ridge, XA and the attribute rewrite.
    {'R', [](ctx_t& c, arg_t) { c.opts.rock_ridge++; }},
    {'r', [](ctx_t& c, arg_t) { c.opts.rock_ridge++; c.opts.rational_rock++; }},
    {OPT_UID, [](ctx_t& c, arg_t a) {
        c.opts.uid = id_value(a, "Bad value for -uid");
        c.opts.rationalize_uid++;
        c.opts.rock_ridge++;
    }},
    {OPT_GID, [](ctx_t& c, arg_t a) {
        c.opts.gid = id_value(a, "Bad value for -gid");
        c.opts.rationalize_gid++;
        c.opts.rock_ridge++;
    }},
    {OPT_FILE_MODE, [](ctx_t& c, arg_t a) {
        c.opts.file_mode = mode_value(a, "Bad mode for -file-mode");
        c.opts.rationalize_file_mode++;
        c.opts.rock_ridge++;
    }},
    {OPT_DIR_MODE, [](ctx_t& c, arg_t a) {
        c.opts.dir_mode = mode_value(a, "Bad mode for -dir-mode");
        c.opts.rationalize_dir_mode++;
        c.opts.rock_ridge++;
    }},
    {OPT_NEW_DIR_MODE, [](ctx_t& c, arg_t a) {
        c.opts.new_dir_mode = mode_value(a, "Bad mode for -new-dir-mode");
    }},
    {'f', [](ctx_t& c, arg_t) {
        c.opts.follow_links++;
        warning("Warning: -follow-links does not always work correctly; be careful.\n");
    }},
    {OPT_NO_SPLIT_SYMLINK_COMPONENTS, [](ctx_t& c, arg_t) { c.opts.split_symlink_components = 0; }},
    {OPT_NO_SPLIT_SYMLINK_FIELDS, [](ctx_t& c, arg_t) { c.opts.split_symlink_fields = 0; }},
    {OPT_HIDE_RR_MOVED, [](ctx_t& c, arg_t) { c.opts.hide_rr_moved++; }},
    {'z', [](ctx_t& c, arg_t) { c.opts.transparent_compression++; }},
    {OPT_XA, [](ctx_t& c, arg_t) { c.opts.xa++; }},
    {OPT_RATIONAL_XA, [](ctx_t& c, arg_t) { c.opts.xa++; c.opts.rational_xa++; }},

    // Joliet, UDF and the character sets.
    {'J', [](ctx_t& c, arg_t) { c.opts.joliet++; }},
    {OPT_JOLIET_LONG, [](ctx_t& c, arg_t) {
        c.opts.joliet++;
        c.opts.joliet_long++;
        // The longer limit stays in force if a plain -J follows, since -J just raises the joliet
        // counter.
        c.opts.max_joliet_name = 103;
    }},
    {OPT_JCHARSET, [](ctx_t& c, arg_t a) { c.opts.joliet++; c.opts.input_charset = a; }},
    {OPT_INPUT_CHARSET, [](ctx_t& c, arg_t a) { c.opts.input_charset = a; }},
    {OPT_OUTPUT_CHARSET, [](ctx_t& c, arg_t a) { c.opts.output_charset = a; }},
    {OPT_UCS_LEVEL, [](ctx_t& c, arg_t a) {
        int level = decimal_value(a);
        if (level < 1 || level > 3) fatal("Illegal UCS Level %d, use 1..3.\n", level);
        c.opts.ucs_level = level;
    }},
    {OPT_HIDE_JOLIET_TRANS_TBL, [](ctx_t& c, arg_t) { c.opts.hide_joliet_trans_tbl++; }},
    {OPT_UDF, [](ctx_t& c, arg_t) { c.opts.udf++; }},
    {OPT_DVD_VIDEO, [](ctx_t& c, arg_t) { c.opts.udf++; c.opts.dvd_video++; }},

    // Pattern lists.
    {'m', [](ctx_t& c, arg_t a) { c.opts.exclude_patterns.push_back(a); }},
    {'x', [](ctx_t& c, arg_t a) { c.opts.exclude_patterns.push_back(a); }},
    {OPT_EXCLUDE_LIST, [](ctx_t& c, arg_t a) { c.opts.exclude_lists.push_back(a); }},
    {OPT_HIDE, [](ctx_t& c, arg_t a) { c.opts.hide_patterns.push_back(a); }},
    {OPT_HIDE_LIST, [](ctx_t& c, arg_t a) { c.opts.hide_lists.push_back(a); }},
    {OPT_HIDDEN, [](ctx_t& c, arg_t a) { c.opts.hidden_patterns.push_back(a); }},
    {OPT_HIDDEN_LIST, [](ctx_t& c, arg_t a) { c.opts.hidden_lists.push_back(a); }},
    {OPT_HIDE_JOLIET, [](ctx_t& c, arg_t a) { c.opts.hide_joliet_patterns.push_back(a); }},
    {OPT_HIDE_JOLIET_LIST, [](ctx_t& c, arg_t a) { c.opts.hide_joliet_lists.push_back(a); }},
    {OPT_HIDE_HFS, [](ctx_t& c, arg_t a) { c.opts.hide_hfs_patterns.push_back(a); }},
    {OPT_HIDE_HFS_LIST, [](ctx_t& c, arg_t a) { c.opts.hide_hfs_lists.push_back(a); }},

    // Apple and HFS.
    {OPT_HFS_TYPE, [](ctx_t& c, arg_t a) {
        if (strlen(a) != 4) fatal("HFS default TYPE string has illegal length.\n");
        c.opts.hfs_type = a;
        c.opts.has_hfs_type = true;
    }},
    {OPT_HFS_CREATOR, [](ctx_t& c, arg_t a) {
        if (strlen(a) != 4) fatal("HFS default CREATOR string has illegal length.\n");
        c.opts.hfs_creator = a;
        c.opts.has_hfs_creator = true;
    }},
    {'g', [](ctx_t& c, arg_t) { c.opts.apple++; }},
    {'h', [](ctx_t& c, arg_t) { c.opts.hfs++; }},
    // Whichever of -map and -magic comes later makes the other one's source
    // the first asked for a file's type and creator.
    {'H',
     [](ctx_t& c, arg_t a) {
         // An empty name asks for no mapping file.
         if (*a) c.opts.map_file = a;
         else c.opts.map_file.reset();
         c.opts.magic_before_mapping = true;
     }},
    {OPT_MAGIC,
     [](ctx_t& c, arg_t a) {
         c.opts.magic_file = a;
         c.opts.magic_before_mapping = false;
     }},
    {OPT_PROBE, [](ctx_t& c, arg_t) { c.opts.probe++; }},
    {OPT_MAC_NAME, [](ctx_t& c, arg_t) { c.opts.mac_name++; }},
    {OPT_NO_MAC_FILES, [](ctx_t&, arg_t) {
        warning("Warning: -no-mac-files no longer used ... ignoring\n");
    }},
    {OPT_BOOT_HFS_FILE, [](ctx_t& c, arg_t a) {
        c.opts.boot_hfs_file = a;
        c.opts.hfs_partition++;
    }},
    {OPT_PART, [](ctx_t& c, arg_t) { c.opts.hfs_partition++; }},
    {OPT_CLUSTER_SIZE, [](ctx_t& c, arg_t a) {
        c.opts.cluster_size = decimal_value(a);
        c.opts.apple_formats |= APPLE_FORMAT_EXCHANGE;
    }},
    {OPT_AUTO, [](ctx_t& c, arg_t a) { c.opts.autostart = a; }},
    {OPT_NO_DESKTOP, [](ctx_t& c, arg_t) { c.opts.hfs_desktop = 0; }},
    {OPT_HFS_VOLID, [](ctx_t& c, arg_t a) { c.opts.hfs_volid = a; }},
    {OPT_ICON_POSITION, [](ctx_t& c, arg_t) { c.opts.icon_position++; }},
    {OPT_ROOT_INFO, [](ctx_t& c, arg_t a) {
        c.opts.root_info = a;
        c.opts.icon_position++;
    }},
    {OPT_INPUT_HFS_CHARSET, [](ctx_t& c, arg_t a) {
        c.opts.input_hfs_charset = a;
        c.opts.mac_name++;
    }},
    {OPT_OUTPUT_HFS_CHARSET, [](ctx_t& c, arg_t a) { c.opts.output_hfs_charset = a; }},
    {OPT_HFS_UNLOCK, [](ctx_t& c, arg_t) { c.opts.hfs_locked = 0; }},
    {OPT_HFS_BLESS, [](ctx_t& c, arg_t a) { c.opts.hfs_bless = a; }},
    {OPT_HFS_PARMS, [](ctx_t& c, arg_t a) { c.opts.hfs_parms = a; }},
    {OPT_PREP_BOOT, [](ctx_t& c, arg_t a) {
        if (c.opts.prep_boot.size() >= 4) fatal("Maximum of 4 PReP boot images are allowed\n");
        c.opts.prep_boot.push_back(a);
    }},
    {OPT_OSX_HFS, [](ctx_t&, arg_t) {
        warning("Warning: --osx-hfs only works on MacOS X ... ignoring\n");
    }},
};
// clang-format on

// Applies one parsed option; a code without a handler is a usage error.
void apply_option(parse_context& ctx, int code, const char* arg) {
    // The three tables are searched in turn and the first match ends the search, so a code belongs
    // in just one row of one table.
    for (const text_row& row : text_options) {
        if (row.code != code) continue;
        // strlen needs a real string, and getopt leaves optarg null for an option without an
        // argument. The option table must therefore declare a required argument for each code
        // listed here, and likewise for each handler that reads its second parameter.
        if (strlen(arg) > row.limit) fatal("%s\n", row.too_long);
        // The assignment copies the text into the settings, so the stored value doesn't depend on
        // argv afterwards.
        ctx.opts.*row.field = arg;
        return;
    }
    for (const format_row& row : format_options) {
        if (row.code != code) continue;
        ctx.opts.apple_formats |= row.bits;
        return;
    }
    for (const handler_row& row : handlers) {
        if (row.code != code) continue;
        row.handle(ctx, arg);
        return;
    }
    // Also reached for the '?' that getopt returns for an unknown option or a missing argument, as
    // no row uses that code.
    print_usage(1);
}

// The parser's long-option list, in table order, ending with a zero row;
// without `full_only_names`, the names matched in full only are left out.
std::vector<option> long_option_list(bool full_only_names) {
    std::vector<option> list;
    for (const option_entry& entry : option_table())
        if (entry.long_name && (full_only_names || !matched_in_full_only(entry.long_name)))
            list.push_back({entry.long_name, entry.argument_kind, nullptr, entry.value_code});
    list.push_back({nullptr, 0, nullptr, 0});
    return list;
}

// The name a word would give as a long option: what follows its one or two
// dashes, up to an "="; empty for a word that is no option.
std::string long_name_of(const char* word) {
    if (word[0] != '-' || word[1] == '\0') return {};
    const char* name = word[1] == '-' ? word + 2 : word + 1;
    return std::string(name, strcspn(name, "="));
}

// After the parser has refused `word`: names the options it would have been
// an abbreviation of, had their names not been matched in full only.
void note_full_only_names(const char* word) {
    std::string name = long_name_of(word);
    if (name.empty()) return;
    // A word that names an option, or begins names the parser could take,
    // was refused for another reason (a missing argument, an ambiguity).
    for (const option_entry& entry : option_table()) {
        if (!entry.long_name) continue;
        if (name == entry.long_name) return;
        if (!matched_in_full_only(entry.long_name) &&
            std::strncmp(entry.long_name, name.c_str(), name.size()) == 0)
            return;
    }
    for (const option_entry& entry : option_table())
        if (entry.long_name && matched_in_full_only(entry.long_name) &&
            std::strncmp(entry.long_name, name.c_str(), name.size()) == 0)
            warning("-%s cannot be abbreviated; write its whole name.\n", entry.long_name);
}

}  // namespace

void parse_options(int argc, char** argv, settings& opts) {
    opts.arguments.assign(argv, argv + argc);
    const std::string shorts = short_option_string();
    // Long options are matched as the system parser does (an exact name
    // wins, else a unique prefix), except that the names matched in full
    // only take part just when a word spells one of them out: the parser
    // then has the whole list, for every other word the list without them.
    const std::vector<option> all_longs = long_option_list(true);
    const std::vector<option> shortened_longs = long_option_list(false);
    parse_context ctx{opts};
    ctx.argc = argc;
    ctx.argv = argv;

    // optind 0 makes the system parser start afresh.
    optind = 0;
    opterr = 1;
    opts.first_pathspec = argc;
    bool inside_word = false;  // the parser is amid a cluster of short letters
    for (;;) {
        // The parser looks at the long options only at the start of a word.
        int at = optind == 0 ? 1 : optind;
        const char* word = !inside_word && at < argc ? argv[at] : nullptr;
        const option* longs = shortened_longs.data();
        if (word) {
            std::string name = long_name_of(word);
            if (!name.empty() && matched_in_full_only(name.c_str())) longs = all_longs.data();
        }
        int code = getopt_long_only(argc, argv, shorts.c_str(), longs, nullptr);
        inside_word = code != -1 && optind == at;
        if (code == '?' && word) note_full_only_names(word);
        if (code == -1) {
            // End of the options; anything left after "--" is a path.
            opts.first_pathspec = optind;
            break;
        }
        if (code == 1) {
            // The first non-option: it and everything after it are paths.
            opts.first_pathspec = optind - 1;
            break;
        }
        apply_option(ctx, code, optarg);
    }
    apply_group_a(opts);
}

}  // namespace dp
