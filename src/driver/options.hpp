// The command line: the option table, the parser over it, usage / help /
// version output, and the derived settings and consistency checks that run
// after parsing (groups A, B and C).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace dp {

// Argument kinds of an option.
constexpr int OPTION_NO_ARGUMENT = 0;
constexpr int OPTION_REQUIRED_ARGUMENT = 1;
constexpr int OPTION_OPTIONAL_ARGUMENT = 2;

// Display controls of -help.
constexpr int DISPLAY_NORMAL = 0;
constexpr int DISPLAY_TWO_DASHES = 1;
constexpr int DISPLAY_HIDDEN = 2;

// Value codes of the options without a short letter; options with a short
// letter use the letter's code. Synonyms share their code.
enum option_code : int {
    OPT_HELP = 1000,
    OPT_QUIET = 1001,
    OPT_NOBAK = 1002,
    OPT_ABSTRACT,
    OPT_BIBLIO,
    OPT_CACHE_INODES,
    OPT_NO_CACHE_INODES,
    OPT_CHECK_OLDNAMES,
    OPT_CHECK_SESSION,
    OPT_COPYRIGHT,
    OPT_DEBUG,
    OPT_ELTORITO_ALT_BOOT,
    OPT_SUNX86_BOOT,
    OPT_SPARC_LABEL,
    OPT_SUNX86_LABEL,
    OPT_DIR_MODE,
    OPT_FILE_MODE,
    OPT_GID,
    OPT_GRAFT_POINTS,
    OPT_HIDE,
    OPT_HIDE_LIST,
    OPT_HIDDEN,
    OPT_HIDDEN_LIST,
    OPT_HIDE_JOLIET,
    OPT_HIDE_JOLIET_LIST,
    OPT_HIDE_JOLIET_TRANS_TBL,
    OPT_HIDE_RR_MOVED,
    OPT_GUI,
    OPT_INPUT_CHARSET,
    OPT_OUTPUT_CHARSET,
    OPT_ISO_LEVEL,
    OPT_JOLIET_LONG,
    OPT_JCHARSET,
    OPT_MAX_ISO9660_FILENAMES,
    OPT_LOG_FILE,
    OPT_EXCLUDE_LIST,
    OPT_PAD,
    OPT_NO_PAD,
    OPT_NEW_DIR_MODE,
    OPT_FORCE_RR,
    OPT_NO_RR,
    OPT_NO_SPLIT_SYMLINK_COMPONENTS,
    OPT_NO_SPLIT_SYMLINK_FIELDS,
    OPT_PATH_LIST,
    OPT_PRINT_SIZE,
    OPT_SORT,
    OPT_SPLIT_OUTPUT,
    OPT_STREAM_FILE_NAME,
    OPT_STREAM_MEDIA_SIZE,
    OPT_SYSID,
    OPT_TABLE_NAME,
    OPT_UCS_LEVEL,
    OPT_UID,
    OPT_RELAXED_FILENAMES,
    OPT_NO_ISO_TRANSLATE,
    OPT_ALLOW_LOWERCASE,
    OPT_ALLOW_MULTIDOT,
    OPT_USE_FILEVERSION,
    OPT_VERSION,
    OPT_VOLSET,
    OPT_VOLSET_SIZE,
    OPT_VOLSET_SEQNO,
    OPT_HARD_DISK_BOOT,
    OPT_NO_EMUL_BOOT,
    OPT_NO_BOOT,
    OPT_BOOT_LOAD_SEG,
    OPT_BOOT_LOAD_SIZE,
    OPT_BOOT_INFO_TABLE,
    OPT_XA,
    OPT_RATIONAL_XA,
    OPT_ELTORITO_PLATFORM,
    OPT_EFI_BOOT_PARTITION,
    OPT_EFI_BOOT,

    // The hybrid system area.
    OPT_ISOHYBRID_MBR = 1200,
    OPT_ISOHYBRID_GPT_BASDAT,
    OPT_MBR_FORCE_BOOTABLE,
    OPT_PROTECTIVE_MSDOS_LABEL,
    OPT_ISO_MBR_PART_TYPE,
    OPT_GRUB2_MBR,
    OPT_GRUB2_BOOT_INFO,
    OPT_APPEND_PARTITION,
    OPT_APPENDED_PART_AS_GPT,
    OPT_PARTITION_OFFSET,
    OPT_REPORT_BOOT,
    OPT_REPORT_BOOT_DIR,

    OPT_UDF = 1500,
    OPT_DVD_VIDEO = 1501,

    OPT_HFS_TYPE = 2000,
    OPT_HFS_CREATOR,
    OPT_MAGIC,
    OPT_PROBE,
    OPT_MAC_NAME,
    OPT_NO_MAC_FILES,
    OPT_BOOT_HFS_FILE,
    OPT_PART,
    OPT_CLUSTER_SIZE,
    OPT_AUTO,
    OPT_NO_DESKTOP,
    OPT_HIDE_HFS,
    OPT_HIDE_HFS_LIST,
    OPT_HFS_VOLID,
    OPT_ICON_POSITION,
    OPT_ROOT_INFO,
    OPT_INPUT_HFS_CHARSET,
    OPT_OUTPUT_HFS_CHARSET,
    OPT_HFS_UNLOCK,
    OPT_HFS_BLESS,
    OPT_HFS_PARMS,
    OPT_PREP_BOOT,
    OPT_CAP,
    OPT_NETATALK,
    OPT_DOUBLE,
    OPT_ETHERSHARE,
    OPT_EXCHANGE,
    OPT_SGI,
    OPT_MACBIN,
    OPT_SINGLE,
    OPT_USHARE,
    OPT_XINET,
    OPT_DAVE,
    OPT_SFM,
    OPT_OSX_DOUBLE,
    OPT_OSX_HFS,
};

// One row of the option table. Every option is dispatched by its value code,
// so the parser's flag target is always empty and not kept here.
struct option_entry {
    const char* long_name;      // null for the obsolete -i
    int argument_kind;          // OPTION_*_ARGUMENT
    int value_code;             // short letter's code or an option_code
    char short_letter;          // 0 when none
    const char* argument_name;  // shown by -help; null when none
    const char* help_text;      // null when none
    int display;                // DISPLAY_*
};

// The 150 options, in -help order.
std::span<const option_entry> option_table();

// Whether a long name is taken only when written out in full: names that
// build scripts use beside a longer or shorter name of the same beginning
// (-efi-boot, -efi-boot-partition), where a shortened word would name the
// wrong one.
bool matched_in_full_only(const char* long_name);

// One way of writing an option as -help shows it: the flag ("-A", "-appid",
// "--cap") and the argument name after it, if any.
struct option_form {
    std::string flag;
    const char* argument_name;  // null when none is shown
    bool argument_attached;     // written without a blank ("-xARG")
};

// The forms -help shows for one entry, the short letter first; none for a
// hidden entry. The man page's option list is built from them too.
std::vector<option_form> option_forms(const option_entry& entry);

// The parser's short-option string, built from the table.
std::string short_option_string();

// Apple file-format selection bits: bit n selects format kind n.
constexpr unsigned APPLE_FORMAT_CAP = 0x0002;
constexpr unsigned APPLE_FORMAT_NETATALK = 0x0004;
constexpr unsigned APPLE_FORMAT_DOUBLE = 0x0008;
constexpr unsigned APPLE_FORMAT_ETHERSHARE = 0x0010;  // also -ushare
constexpr unsigned APPLE_FORMAT_EXCHANGE = 0x0060;    // both name cases
constexpr unsigned APPLE_FORMAT_SGI = 0x0080;         // also -xinet
constexpr unsigned APPLE_FORMAT_MACBIN = 0x0100;
constexpr unsigned APPLE_FORMAT_SINGLE = 0x0200;
constexpr unsigned APPLE_FORMAT_DAVE = 0x0400;
constexpr unsigned APPLE_FORMAT_SFM = 0x0800;
constexpr unsigned APPLE_FORMAT_OSX_DOUBLE = 0x1000;
constexpr unsigned APPLE_FORMAT_OSX_HFS = 0x2000;  // only through -probe
constexpr unsigned APPLE_FORMAT_ALL = 0x3fff;

// Parses the command line into `opts` (which already holds the defaults and
// the defaults file's values), records the index of the first path
// specification and the whole command line, and runs group A. Usage errors
// end with status 1, failed checks with 255 (both as program_exit).
void parse_options(int argc, char** argv, settings& opts);

// Usage, help and version texts; each ends the run with a program_exit.
[[noreturn]] void print_usage(int status);
[[noreturn]] void print_help(int status);
[[noreturn]] void print_version();

// "discpress 2.01r24+UTF-8 (i686-pc-linux-gnu)", shared with the version
// block of the image and the verbose output.
std::string version_line();

// The -help text, built from the table.
std::string help_text();

// Group A: derived settings and warnings at the end of parse_options.
void apply_group_a(settings& opts);

// Group B: runs after the character sets are loaded, the previous session
// is opened and privileges are dropped. `apple_setup` is called where the
// Apple extensions are set up (with the Apple extensions active), before the
// remaining checks; the driver passes the Apple module's set-up.
void apply_group_b(settings& opts, bool hide_joliet_patterns_exist, bool hide_hfs_patterns_exist,
                   const std::function<void(settings&)>& apple_setup = {});

// Group C: the -stream-media-size conflicts, after the first path
// specification has been fetched.
void check_group_c(const settings& opts);

}  // namespace dp
