// The option table: every option once, in -help order. The parser's input
// and the -help text are both built from it.
#include <string>
#include <string_view>

#include "driver/options.hpp"

namespace dp {

namespace {

// clang-format off
constexpr option_entry options[] = {
    /*   0 */ {"nobak", OPTION_NO_ARGUMENT, OPT_NOBAK, 0, nullptr, "Do not include backup files", DISPLAY_NORMAL},
    /*   1 */ {"no-bak", OPTION_NO_ARGUMENT, OPT_NOBAK, 0, nullptr, "Do not include backup files", DISPLAY_NORMAL},
    /*   2 */ {"abstract", OPTION_REQUIRED_ARGUMENT, OPT_ABSTRACT, 0, "FILE", "Set Abstract filename", DISPLAY_NORMAL},
    /*   3 */ {"appid", OPTION_REQUIRED_ARGUMENT, 'A', 'A', "ID", "Set Application ID", DISPLAY_NORMAL},
    /*   4 */ {"biblio", OPTION_REQUIRED_ARGUMENT, OPT_BIBLIO, 0, "FILE", "Set Bibliographic filename", DISPLAY_NORMAL},
    /*   5 */ {"cache-inodes", OPTION_NO_ARGUMENT, OPT_CACHE_INODES, 0, nullptr, "Cache inodes (needed to detect hard links)", DISPLAY_NORMAL},
    /*   6 */ {"no-cache-inodes", OPTION_NO_ARGUMENT, OPT_NO_CACHE_INODES, 0, nullptr, "Do not cache inodes (if filesystem has no unique unides)", DISPLAY_NORMAL},
    /*   7 */ {"check-oldnames", OPTION_NO_ARGUMENT, OPT_CHECK_OLDNAMES, 0, nullptr, "Check all imported ISO9660 names from old session", DISPLAY_NORMAL},
    /*   8 */ {"check-session", OPTION_REQUIRED_ARGUMENT, OPT_CHECK_SESSION, 0, "FILE", "Check all ISO9660 names from previous session", DISPLAY_NORMAL},
    /*   9 */ {"copyright", OPTION_REQUIRED_ARGUMENT, OPT_COPYRIGHT, 0, "FILE", "Set Copyright filename", DISPLAY_NORMAL},
    /*  10 */ {"debug", OPTION_NO_ARGUMENT, OPT_DEBUG, 0, nullptr, "Set debug flag", DISPLAY_NORMAL},
    /*  11 */ {"eltorito-boot", OPTION_REQUIRED_ARGUMENT, 'b', 'b', "FILE", "Set El Torito boot image name", DISPLAY_NORMAL},
    /*  12 */ {"eltorito-alt-boot", OPTION_NO_ARGUMENT, OPT_ELTORITO_ALT_BOOT, 0, nullptr, "Start specifying alternative El Torito boot parameters", DISPLAY_NORMAL},
    /*  13 */ {"sparc-boot", OPTION_REQUIRED_ARGUMENT, 'B', 'B', "FILES", "Set sparc boot image names", DISPLAY_NORMAL},
    /*  14 */ {"sunx86-boot", OPTION_REQUIRED_ARGUMENT, OPT_SUNX86_BOOT, 0, "FILES", "Set sunx86 boot image names", DISPLAY_NORMAL},
    /*  15 */ {"generic-boot", OPTION_REQUIRED_ARGUMENT, 'G', 'G', "FILE", "Set generic boot image name", DISPLAY_NORMAL},
    /*  16 */ {"sparc-label", OPTION_REQUIRED_ARGUMENT, OPT_SPARC_LABEL, 0, "label text", "Set sparc boot disk label", DISPLAY_NORMAL},
    /*  17 */ {"sunx86-label", OPTION_REQUIRED_ARGUMENT, OPT_SUNX86_LABEL, 0, "label text", "Set sunx86 boot disk label", DISPLAY_NORMAL},
    /*  18 */ {"eltorito-catalog", OPTION_REQUIRED_ARGUMENT, 'c', 'c', "FILE", "Set El Torito boot catalog name", DISPLAY_NORMAL},
    /*  19 */ {"burnkit-params", OPTION_REQUIRED_ARGUMENT, 'C', 'C', "PARAMS", "Magic paramters from burnkit", DISPLAY_NORMAL},
    /*  20 */ {"omit-period", OPTION_NO_ARGUMENT, 'd', 'd', nullptr, "Omit trailing periods from filenames (violates ISO9660)", DISPLAY_NORMAL},
    /*  21 */ {"dir-mode", OPTION_REQUIRED_ARGUMENT, OPT_DIR_MODE, 0, "mode", "Make the mode of all directories this mode.", DISPLAY_NORMAL},
    /*  22 */ {"disable-deep-relocation", OPTION_NO_ARGUMENT, 'D', 'D', nullptr, "Disable deep directory relocation (violates ISO9660)", DISPLAY_NORMAL},
    /*  23 */ {"file-mode", OPTION_REQUIRED_ARGUMENT, OPT_FILE_MODE, 0, "mode", "Make the mode of all plain files this mode.", DISPLAY_NORMAL},
    /*  24 */ {"follow-links", OPTION_NO_ARGUMENT, 'f', 'f', nullptr, "Follow symbolic links", DISPLAY_NORMAL},
    /*  25 */ {"gid", OPTION_REQUIRED_ARGUMENT, OPT_GID, 0, "gid", "Make the group owner of all files this gid.", DISPLAY_NORMAL},
    /*  26 */ {"graft-points", OPTION_NO_ARGUMENT, OPT_GRAFT_POINTS, 0, nullptr, "Allow to use graft points for filenames", DISPLAY_NORMAL},
    /*  27 */ {"help", OPTION_NO_ARGUMENT, OPT_HELP, 0, nullptr, "Print option help", DISPLAY_NORMAL},
    /*  28 */ {"hide", OPTION_REQUIRED_ARGUMENT, OPT_HIDE, 0, "GLOBFILE", "Hide ISO9660/RR file", DISPLAY_NORMAL},
    /*  29 */ {"hide-list", OPTION_REQUIRED_ARGUMENT, OPT_HIDE_LIST, 0, "FILE", "File with list of ISO9660/RR files to hide", DISPLAY_NORMAL},
    /*  30 */ {"hidden", OPTION_REQUIRED_ARGUMENT, OPT_HIDDEN, 0, "GLOBFILE", "Set hidden attribute on ISO9660 file", DISPLAY_NORMAL},
    /*  31 */ {"hidden-list", OPTION_REQUIRED_ARGUMENT, OPT_HIDDEN_LIST, 0, "FILE", "File with list of ISO9660 files with hidden attribute", DISPLAY_NORMAL},
    /*  32 */ {"hide-joliet", OPTION_REQUIRED_ARGUMENT, OPT_HIDE_JOLIET, 0, "GLOBFILE", "Hide Joliet file", DISPLAY_NORMAL},
    /*  33 */ {"hide-joliet-list", OPTION_REQUIRED_ARGUMENT, OPT_HIDE_JOLIET_LIST, 0, "FILE", "File with list of Joliet files to hide", DISPLAY_NORMAL},
    /*  34 */ {"hide-joliet-trans-tbl", OPTION_NO_ARGUMENT, OPT_HIDE_JOLIET_TRANS_TBL, 0, nullptr, "Hide TRANS.TBL from Joliet tree", DISPLAY_NORMAL},
    /*  35 */ {"hide-rr-moved", OPTION_NO_ARGUMENT, OPT_HIDE_RR_MOVED, 0, nullptr, "Rename RR_MOVED to .rr_moved in Rock Ridge tree", DISPLAY_NORMAL},
    /*  36 */ {"gui", OPTION_NO_ARGUMENT, OPT_GUI, 0, nullptr, "Switch behaviour for GUI", DISPLAY_NORMAL},
    /*  37 */ {nullptr, OPTION_REQUIRED_ARGUMENT, 'i', 'i', "ADD_FILES", "No longer supported", DISPLAY_NORMAL},
    /*  38 */ {"input-charset", OPTION_REQUIRED_ARGUMENT, OPT_INPUT_CHARSET, 0, "CHARSET", "Local input charset for file name conversion", DISPLAY_NORMAL},
    /*  39 */ {"output-charset", OPTION_REQUIRED_ARGUMENT, OPT_OUTPUT_CHARSET, 0, "CHARSET", "Output charset for file name conversion", DISPLAY_NORMAL},
    /*  40 */ {"iso-level", OPTION_REQUIRED_ARGUMENT, OPT_ISO_LEVEL, 0, "LEVEL", "Set ISO9660 conformance level (1..3) or 4 for ISO9660 version 2; 3 and 4 store files of 4 GiB and more", DISPLAY_NORMAL},
    /*  41 */ {"joliet", OPTION_NO_ARGUMENT, 'J', 'J', nullptr, "Generate Joliet directory information", DISPLAY_NORMAL},
    /*  42 */ {"joliet-long", OPTION_NO_ARGUMENT, OPT_JOLIET_LONG, 0, nullptr, "Allow Joliet file names to be 103 Unicode characters", DISPLAY_NORMAL},
    /*  43 */ {"jcharset", OPTION_REQUIRED_ARGUMENT, OPT_JCHARSET, 0, "CHARSET", "Local charset for Joliet directory information", DISPLAY_NORMAL},
    /*  44 */ {"full-iso9660-filenames", OPTION_NO_ARGUMENT, 'l', 'l', nullptr, "Allow full 31 character filenames for ISO9660 names", DISPLAY_NORMAL},
    /*  45 */ {"max-iso9660-filenames", OPTION_NO_ARGUMENT, OPT_MAX_ISO9660_FILENAMES, 0, nullptr, "Allow 37 character filenames for ISO9660 names (violates ISO9660)", DISPLAY_NORMAL},
    /*  46 */ {"allow-leading-dots", OPTION_NO_ARGUMENT, 'L', 'L', nullptr, "Allow ISO9660 filenames to start with '.' (violates ISO9660)", DISPLAY_NORMAL},
    /*  47 */ {"log-file", OPTION_REQUIRED_ARGUMENT, OPT_LOG_FILE, 0, "LOG_FILE", "Re-direct messages to LOG_FILE", DISPLAY_NORMAL},
    /*  48 */ {"exclude", OPTION_REQUIRED_ARGUMENT, 'm', 'm', "GLOBFILE", "Exclude file name", DISPLAY_NORMAL},
    /*  49 */ {"exclude-list", OPTION_REQUIRED_ARGUMENT, OPT_EXCLUDE_LIST, 0, "FILE", "File with list of file names to exclude", DISPLAY_NORMAL},
    /*  50 */ {"pad", OPTION_NO_ARGUMENT, OPT_PAD, 0, nullptr, "Pad output to a multiple of 32k (default)", DISPLAY_NORMAL},
    /*  51 */ {"no-pad", OPTION_NO_ARGUMENT, OPT_NO_PAD, 0, nullptr, "Do not pad output to a multiple of 32k", DISPLAY_NORMAL},
    /*  52 */ {"prev-session", OPTION_REQUIRED_ARGUMENT, 'M', 'M', "FILE", "Set path to previous session to merge", DISPLAY_NORMAL},
    /*  53 */ {"dev", OPTION_REQUIRED_ARGUMENT, 'M', 0, "SCSIdev", "Set path to previous session to merge", DISPLAY_NORMAL},
    /*  54 */ {"omit-version-number", OPTION_NO_ARGUMENT, 'N', 'N', nullptr, "Omit version number from ISO9660 filename (violates ISO9660)", DISPLAY_NORMAL},
    /*  55 */ {"new-dir-mode", OPTION_REQUIRED_ARGUMENT, OPT_NEW_DIR_MODE, 0, "mode", "Mode used when creating new directories.", DISPLAY_NORMAL},
    /*  56 */ {"force-rr", OPTION_NO_ARGUMENT, OPT_FORCE_RR, 0, nullptr, "Inhibit automatic Rock Ridge detection for previous session", DISPLAY_NORMAL},
    /*  57 */ {"no-rr", OPTION_NO_ARGUMENT, OPT_NO_RR, 0, nullptr, "Inhibit reading of Rock Ridge attributes from previous session", DISPLAY_NORMAL},
    /*  58 */ {"no-split-symlink-components", OPTION_NO_ARGUMENT, OPT_NO_SPLIT_SYMLINK_COMPONENTS, 0, nullptr, "Inhibit splitting symlink components", DISPLAY_NORMAL},
    /*  59 */ {"no-split-symlink-fields", OPTION_NO_ARGUMENT, OPT_NO_SPLIT_SYMLINK_FIELDS, 0, nullptr, "Inhibit splitting symlink fields", DISPLAY_NORMAL},
    /*  60 */ {"output", OPTION_REQUIRED_ARGUMENT, 'o', 'o', "FILE", "Set output file name", DISPLAY_NORMAL},
    /*  61 */ {"path-list", OPTION_REQUIRED_ARGUMENT, OPT_PATH_LIST, 0, "FILE", "File with list of pathnames to process", DISPLAY_NORMAL},
    /*  62 */ {"preparer", OPTION_REQUIRED_ARGUMENT, 'p', 'p', "PREP", "Set Volume preparer", DISPLAY_NORMAL},
    /*  63 */ {"print-size", OPTION_NO_ARGUMENT, OPT_PRINT_SIZE, 0, nullptr, "Print estimated filesystem size and exit", DISPLAY_NORMAL},
    /*  64 */ {"publisher", OPTION_REQUIRED_ARGUMENT, 'P', 'P', "PUB", "Set Volume publisher", DISPLAY_NORMAL},
    /*  65 */ {"quiet", OPTION_NO_ARGUMENT, OPT_QUIET, 0, nullptr, "Run quietly", DISPLAY_NORMAL},
    /*  66 */ {"rational-rock", OPTION_NO_ARGUMENT, 'r', 'r', nullptr, "Generate rationalized Rock Ridge directory information", DISPLAY_NORMAL},
    /*  67 */ {"rock", OPTION_NO_ARGUMENT, 'R', 'R', nullptr, "Generate Rock Ridge directory information", DISPLAY_NORMAL},
    /*  68 */ {"sectype", OPTION_REQUIRED_ARGUMENT, 's', 's', "TYPE", "Set output sector type to e.g. data/xa1/raw", DISPLAY_NORMAL},
    /*  69 */ {"sort", OPTION_REQUIRED_ARGUMENT, OPT_SORT, 0, "FILE", "Sort file content locations according to rules in FILE", DISPLAY_NORMAL},
    /*  70 */ {"split-output", OPTION_NO_ARGUMENT, OPT_SPLIT_OUTPUT, 0, nullptr, "Split output into files of approx. 1GB size", DISPLAY_NORMAL},
    /*  71 */ {"stream-file-name", OPTION_REQUIRED_ARGUMENT, OPT_STREAM_FILE_NAME, 0, "FILE_NAME", "Set the stream file ISO9660 name (incl. version)", DISPLAY_NORMAL},
    /*  72 */ {"stream-media-size", OPTION_REQUIRED_ARGUMENT, OPT_STREAM_MEDIA_SIZE, 0, "#", "Set the size of your CD media in sectors", DISPLAY_NORMAL},
    /*  73 */ {"sysid", OPTION_REQUIRED_ARGUMENT, OPT_SYSID, 0, "ID", "Set System ID", DISPLAY_NORMAL},
    /*  74 */ {"translation-table", OPTION_NO_ARGUMENT, 'T', 'T', nullptr, "Generate translation tables for systems that don't understand long filenames", DISPLAY_NORMAL},
    /*  75 */ {"table-name", OPTION_REQUIRED_ARGUMENT, OPT_TABLE_NAME, 0, "TABLE_NAME", "Translation table file name", DISPLAY_NORMAL},
    /*  76 */ {"ucs-level", OPTION_REQUIRED_ARGUMENT, OPT_UCS_LEVEL, 0, "LEVEL", "Set Joliet UCS level (1..3)", DISPLAY_NORMAL},
    /*  77 */ {"udf", OPTION_NO_ARGUMENT, OPT_UDF, 0, nullptr, "Generate UDF file system", DISPLAY_NORMAL},
    /*  78 */ {"dvd-video", OPTION_NO_ARGUMENT, OPT_DVD_VIDEO, 0, nullptr, "Generate DVD-Video compliant UDF file system", DISPLAY_NORMAL},
    /*  79 */ {"uid", OPTION_REQUIRED_ARGUMENT, OPT_UID, 0, "uid", "Make the owner of all files this uid.", DISPLAY_NORMAL},
    /*  80 */ {"untranslated-filenames", OPTION_NO_ARGUMENT, 'U', 'U', nullptr, "Allow Untranslated filenames (for HPUX & AIX - violates ISO9660). Forces -l, -d, -L, -N, -relaxed-filenames, -allow-lowercase, -allow-multidot", DISPLAY_NORMAL},
    /*  81 */ {"relaxed-filenames", OPTION_NO_ARGUMENT, OPT_RELAXED_FILENAMES, 0, nullptr, "Allow 7 bit ASCII except lower case characters (violates ISO9660)", DISPLAY_NORMAL},
    /*  82 */ {"no-iso-translate", OPTION_NO_ARGUMENT, OPT_NO_ISO_TRANSLATE, 0, nullptr, "Do not translate illegal ISO characters '~', '-' and '#' (violates ISO9660)", DISPLAY_NORMAL},
    /*  83 */ {"allow-lowercase", OPTION_NO_ARGUMENT, OPT_ALLOW_LOWERCASE, 0, nullptr, "Allow lower case characters in addition to the current character set (violates ISO9660)", DISPLAY_NORMAL},
    /*  84 */ {"allow-multidot", OPTION_NO_ARGUMENT, OPT_ALLOW_MULTIDOT, 0, nullptr, "Allow more than one dot in filenames (e.g. .tar.gz) (violates ISO9660)", DISPLAY_NORMAL},
    /*  85 */ {"use-fileversion", OPTION_NO_ARGUMENT, OPT_USE_FILEVERSION, 0, "LEVEL", "Use file version # from filesystem", DISPLAY_NORMAL},
    /*  86 */ {"verbose", OPTION_NO_ARGUMENT, 'v', 'v', nullptr, "Verbose", DISPLAY_NORMAL},
    /*  87 */ {"version", OPTION_NO_ARGUMENT, OPT_VERSION, 0, nullptr, "Print the current version", DISPLAY_NORMAL},
    /*  88 */ {"volid", OPTION_REQUIRED_ARGUMENT, 'V', 'V', "ID", "Set Volume ID", DISPLAY_NORMAL},
    /*  89 */ {"volset", OPTION_REQUIRED_ARGUMENT, OPT_VOLSET, 0, "ID", "Set Volume set ID", DISPLAY_NORMAL},
    /*  90 */ {"volset-size", OPTION_REQUIRED_ARGUMENT, OPT_VOLSET_SIZE, 0, "#", "Set Volume set size", DISPLAY_NORMAL},
    /*  91 */ {"volset-seqno", OPTION_REQUIRED_ARGUMENT, OPT_VOLSET_SEQNO, 0, "#", "Set Volume set sequence number", DISPLAY_NORMAL},
    /*  92 */ {"old-exclude", OPTION_REQUIRED_ARGUMENT, 'x', 'x', "FILE", "Exclude file name(depreciated)", DISPLAY_NORMAL},
    /*  93 */ {"hard-disk-boot", OPTION_NO_ARGUMENT, OPT_HARD_DISK_BOOT, 0, nullptr, "Boot image is a hard disk image", DISPLAY_NORMAL},
    /*  94 */ {"no-emul-boot", OPTION_NO_ARGUMENT, OPT_NO_EMUL_BOOT, 0, nullptr, "Boot image is 'no emulation' image", DISPLAY_NORMAL},
    /*  95 */ {"no-boot", OPTION_NO_ARGUMENT, OPT_NO_BOOT, 0, nullptr, "Boot image is not bootable", DISPLAY_NORMAL},
    /*  96 */ {"boot-load-seg", OPTION_REQUIRED_ARGUMENT, OPT_BOOT_LOAD_SEG, 0, "#", "Set load segment for boot image", DISPLAY_NORMAL},
    /*  97 */ {"boot-load-size", OPTION_REQUIRED_ARGUMENT, OPT_BOOT_LOAD_SIZE, 0, "#", "Set numbers of load sectors", DISPLAY_NORMAL},
    /*  98 */ {"boot-info-table", OPTION_NO_ARGUMENT, OPT_BOOT_INFO_TABLE, 0, nullptr, "Patch boot image with info table", DISPLAY_NORMAL},
    /*  99 */ {"XA", OPTION_NO_ARGUMENT, OPT_XA, 0, nullptr, "Generate XA directory attruibutes", DISPLAY_NORMAL},
    /* 100 */ {"xa", OPTION_NO_ARGUMENT, OPT_RATIONAL_XA, 0, nullptr, "Generate rationalized XA directory attruibutes", DISPLAY_NORMAL},
    /* 101 */ {"transparent-compression", OPTION_NO_ARGUMENT, 'z', 'z', nullptr, "Enable transparent compression of files", DISPLAY_NORMAL},
    /* 102 */ {"hfs-type", OPTION_REQUIRED_ARGUMENT, OPT_HFS_TYPE, 0, "TYPE", "Set HFS default TYPE", DISPLAY_NORMAL},
    /* 103 */ {"hfs-creator", OPTION_REQUIRED_ARGUMENT, OPT_HFS_CREATOR, 0, "CREATOR", "Set HFS default CREATOR", DISPLAY_NORMAL},
    /* 104 */ {"apple", OPTION_NO_ARGUMENT, 'g', 'g', nullptr, "Add Apple ISO9660 extensions", DISPLAY_NORMAL},
    /* 105 */ {"hfs", OPTION_NO_ARGUMENT, 'h', 'h', nullptr, "Create ISO9660/HFS hybrid", DISPLAY_NORMAL},
    /* 106 */ {"map", OPTION_REQUIRED_ARGUMENT, 'H', 'H', "MAPPING_FILE", "Map file extensions to HFS TYPE/CREATOR", DISPLAY_NORMAL},
    /* 107 */ {"magic", OPTION_REQUIRED_ARGUMENT, OPT_MAGIC, 0, "FILE", "Magic file for HFS TYPE/CREATOR", DISPLAY_NORMAL},
    /* 108 */ {"probe", OPTION_NO_ARGUMENT, OPT_PROBE, 0, nullptr, "Probe all files for Apple/Unix file types", DISPLAY_NORMAL},
    /* 109 */ {"mac-name", OPTION_NO_ARGUMENT, OPT_MAC_NAME, 0, nullptr, "Use Macintosh name for ISO9660/Joliet/RockRidge file name", DISPLAY_NORMAL},
    /* 110 */ {"no-mac-files", OPTION_NO_ARGUMENT, OPT_NO_MAC_FILES, 0, nullptr, "Do not look for Unix/Mac files (depreciated)", DISPLAY_NORMAL},
    /* 111 */ {"boot-hfs-file", OPTION_REQUIRED_ARGUMENT, OPT_BOOT_HFS_FILE, 0, "FILE", "Set HFS boot image name", DISPLAY_NORMAL},
    /* 112 */ {"part", OPTION_NO_ARGUMENT, OPT_PART, 0, nullptr, "Generate HFS partition table", DISPLAY_NORMAL},
    /* 113 */ {"cluster-size", OPTION_REQUIRED_ARGUMENT, OPT_CLUSTER_SIZE, 0, "SIZE", "Cluster size for PC Exchange Macintosh files", DISPLAY_NORMAL},
    /* 114 */ {"auto", OPTION_REQUIRED_ARGUMENT, OPT_AUTO, 0, "FILE", "Set HFS AutoStart file name", DISPLAY_NORMAL},
    /* 115 */ {"no-desktop", OPTION_NO_ARGUMENT, OPT_NO_DESKTOP, 0, nullptr, "Do not create the HFS (empty) Desktop files", DISPLAY_NORMAL},
    /* 116 */ {"hide-hfs", OPTION_REQUIRED_ARGUMENT, OPT_HIDE_HFS, 0, "GLOBFILE", "Hide HFS file", DISPLAY_NORMAL},
    /* 117 */ {"hide-hfs-list", OPTION_REQUIRED_ARGUMENT, OPT_HIDE_HFS_LIST, 0, "FILE", "List of HFS files to hide", DISPLAY_NORMAL},
    /* 118 */ {"hfs-volid", OPTION_REQUIRED_ARGUMENT, OPT_HFS_VOLID, 0, "HFS_VOLID", "Volume name for the HFS partition", DISPLAY_NORMAL},
    /* 119 */ {"icon-position", OPTION_NO_ARGUMENT, OPT_ICON_POSITION, 0, nullptr, "Keep HFS icon position", DISPLAY_NORMAL},
    /* 120 */ {"root-info", OPTION_REQUIRED_ARGUMENT, OPT_ROOT_INFO, 0, "FILE", "finderinfo for root folder", DISPLAY_NORMAL},
    /* 121 */ {"input-hfs-charset", OPTION_REQUIRED_ARGUMENT, OPT_INPUT_HFS_CHARSET, 0, "CHARSET", "Local input charset for HFS file name conversion", DISPLAY_NORMAL},
    /* 122 */ {"output-hfs-charset", OPTION_REQUIRED_ARGUMENT, OPT_OUTPUT_HFS_CHARSET, 0, "CHARSET", "Output charset for HFS file name conversion", DISPLAY_NORMAL},
    /* 123 */ {"hfs-unlock", OPTION_NO_ARGUMENT, OPT_HFS_UNLOCK, 0, nullptr, "Leave HFS Volume unlocked", DISPLAY_NORMAL},
    /* 124 */ {"hfs-bless", OPTION_REQUIRED_ARGUMENT, OPT_HFS_BLESS, 0, "FOLDER_NAME", "Name of Folder to be blessed", DISPLAY_NORMAL},
    /* 125 */ {"hfs-parms", OPTION_REQUIRED_ARGUMENT, OPT_HFS_PARMS, 0, "PARAMETERS", "Comma separated list of HFS parameters", DISPLAY_NORMAL},
    /* 126 */ {"prep-boot", OPTION_REQUIRED_ARGUMENT, OPT_PREP_BOOT, 0, "FILE", "PReP boot image file -- up to 4 are allowed", DISPLAY_NORMAL},
    /* 127 */ {"cap", OPTION_NO_ARGUMENT, OPT_CAP, 0, nullptr, "Look for AUFS CAP Macintosh files", DISPLAY_TWO_DASHES},
    /* 128 */ {"netatalk", OPTION_NO_ARGUMENT, OPT_NETATALK, 0, nullptr, "Look for NETATALK Macintosh files", DISPLAY_TWO_DASHES},
    /* 129 */ {"double", OPTION_NO_ARGUMENT, OPT_DOUBLE, 0, nullptr, "Look for AppleDouble Macintosh files", DISPLAY_TWO_DASHES},
    /* 130 */ {"ethershare", OPTION_NO_ARGUMENT, OPT_ETHERSHARE, 0, nullptr, "Look for Helios EtherShare Macintosh files", DISPLAY_TWO_DASHES},
    /* 131 */ {"exchange", OPTION_NO_ARGUMENT, OPT_EXCHANGE, 0, nullptr, "Look for PC Exchange Macintosh files", DISPLAY_TWO_DASHES},
    /* 132 */ {"sgi", OPTION_NO_ARGUMENT, OPT_SGI, 0, nullptr, "Look for SGI Macintosh files", DISPLAY_TWO_DASHES},
    /* 133 */ {"macbin", OPTION_NO_ARGUMENT, OPT_MACBIN, 0, nullptr, "Look for MacBinary Macintosh files", DISPLAY_TWO_DASHES},
    /* 134 */ {"single", OPTION_NO_ARGUMENT, OPT_SINGLE, 0, nullptr, "Look for AppleSingle Macintosh files", DISPLAY_TWO_DASHES},
    /* 135 */ {"ushare", OPTION_NO_ARGUMENT, OPT_USHARE, 0, nullptr, "Look for IPT UShare Macintosh files", DISPLAY_TWO_DASHES},
    /* 136 */ {"xinet", OPTION_NO_ARGUMENT, OPT_XINET, 0, nullptr, "Look for XINET Macintosh files", DISPLAY_TWO_DASHES},
    /* 137 */ {"dave", OPTION_NO_ARGUMENT, OPT_DAVE, 0, nullptr, "Look for DAVE Macintosh files", DISPLAY_TWO_DASHES},
    /* 138 */ {"sfm", OPTION_NO_ARGUMENT, OPT_SFM, 0, nullptr, "Look for SFM Macintosh files", DISPLAY_TWO_DASHES},
    /* 139 */ {"osx-double", OPTION_NO_ARGUMENT, OPT_OSX_DOUBLE, 0, nullptr, "Look for MacOS X AppleDouble Macintosh files", DISPLAY_TWO_DASHES},
    /* 140 */ {"osx-hfs", OPTION_NO_ARGUMENT, OPT_OSX_HFS, 0, nullptr, "Look for MacOS X HFS Macintosh files", DISPLAY_TWO_DASHES},
    /* 141 */ {"eltorito-platform", OPTION_REQUIRED_ARGUMENT, OPT_ELTORITO_PLATFORM, 0, "ID", "Set El Torito platform (x86, efi, ppc, mac or 0-255) of this and later boot entries", DISPLAY_NORMAL},
    /* 142 */ {"efi-boot-partition", OPTION_NO_ARGUMENT, OPT_EFI_BOOT_PARTITION, 0, nullptr, "Add an MBR with the first efi boot image as EFI system partition, for USB sticks", DISPLAY_NORMAL},
    /* 143 */ {"e", OPTION_REQUIRED_ARGUMENT, OPT_EFI_BOOT, 0, "FILE", "Set El Torito EFI boot image name (an entry of platform efi, no emulation)", DISPLAY_NORMAL},
    /* 144 */ {"efi-boot", OPTION_REQUIRED_ARGUMENT, OPT_EFI_BOOT, 0, "FILE", "Set El Torito EFI boot image name (an entry of platform efi, no emulation)", DISPLAY_TWO_DASHES},
    // The hybrid system area.
    /* 145 */ {"isohybrid-mbr", OPTION_REQUIRED_ARGUMENT, OPT_ISOHYBRID_MBR, 0, "FILE", "Boot code for an MBR from the first 432 bytes of FILE (ISOLINUX's isohdpfx.bin), with partitions over the volume and the efi boot image", DISPLAY_NORMAL},
    /* 146 */ {"isohybrid-gpt-basdat", OPTION_NO_ARGUMENT, OPT_ISOHYBRID_GPT_BASDAT, 0, nullptr, "Add a GPT listing the volume as Basic Data and the efi boot image as EFI System", DISPLAY_NORMAL},
    /* 147 */ {"mbr-force-bootable", OPTION_NO_ARGUMENT, OPT_MBR_FORCE_BOOTABLE, 0, nullptr, "Mark MBR partition 1 active, also beside a GPT", DISPLAY_TWO_DASHES},
    /* 148 */ {"protective-msdos-label", OPTION_NO_ARGUMENT, OPT_PROTECTIVE_MSDOS_LABEL, 0, nullptr, "Add an MBR with one partition of type 0 over the image", DISPLAY_TWO_DASHES},
    /* 149 */ {"iso_mbr_part_type", OPTION_REQUIRED_ARGUMENT, OPT_ISO_MBR_PART_TYPE, 0, "TYPE", "MBR partition type of the volume with -isohybrid-mbr (default 0x17)", DISPLAY_NORMAL},
    /* 150 */ {"grub2-mbr", OPTION_REQUIRED_ARGUMENT, OPT_GRUB2_MBR, 0, "FILE", "Boot code for an MBR from the first 432 bytes of FILE (GRUB's boot_hybrid.img), as -isohybrid-mbr", DISPLAY_TWO_DASHES},
    /* 151 */ {"grub2-boot-info", OPTION_NO_ARGUMENT, OPT_GRUB2_BOOT_INFO, 0, nullptr, "Patch GRUB's El Torito boot image (eltorito.img) with its block address, for its boot from a disk", DISPLAY_TWO_DASHES},
    /* 152 */ {"append_partition", OPTION_REQUIRED_ARGUMENT, OPT_APPEND_PARTITION, 0, "N TYPE FILE", "Append FILE after the volume as partition N (1-4) of MBR type byte or GPT type GUID TYPE", DISPLAY_NORMAL},
    /* 153 */ {"appended_part_as_gpt", OPTION_NO_ARGUMENT, OPT_APPENDED_PART_AS_GPT, 0, nullptr, "List the appended partitions in a GPT instead of the MBR", DISPLAY_NORMAL},
    /* 154 */ {"partition_offset", OPTION_REQUIRED_ARGUMENT, OPT_PARTITION_OFFSET, 0, "N", "Start partition 1 at sector N with its own copy of the descriptors and directories", DISPLAY_NORMAL},
    // Reports instead of building.
    /* 155 */ {"report-boot", OPTION_REQUIRED_ARGUMENT, OPT_REPORT_BOOT, 0, "IMAGE", "Print the options that rebuild IMAGE's boot set-up and the firmware that boots it, and exit", DISPLAY_NORMAL},
    /* 156 */ {"report-boot-dir", OPTION_REQUIRED_ARGUMENT, OPT_REPORT_BOOT_DIR, 0, "DIR", "Directory for the files -report-boot extracts (default: the current one)", DISPLAY_NORMAL},
};
// clang-format on

static_assert(sizeof options / sizeof options[0] == 157);

}  // namespace

// The view refers to the array itself, so nothing is copied and the caller owns nothing to
// release. The array is a constexpr object at namespace scope, so it has static storage and is set
// up at compile time. The span therefore stays valid until the program ends and can be read even
// while other static objects are being initialised. Callers get const entries, so code outside
// this namespace reads the rows but can't adjust them. A change to an option has to be made in the
// table.
std::span<const option_entry> option_table() {
    // The array converts to a span that carries its own length, 157, so no end marker row is
    // needed and none exists. Callers must loop by the span's size. Two properties of the rows
    // matter to such a loop. The long name can be null, as in row 37, which has only the letter
    // 'i'. The value is not a unique key: rows 0 and 1 share OPT_NOBAK, 52 and 53 share 'M', and
    // 143 and 144 share OPT_EFI_BOOT, so a search by value that stops at the first hit finds just
    // the earlier row of each pair.
    return options;
}

// Tells whether a long option is one of the few that count only when spelled out completely. The
// answer comes from a fixed list of names and not from a field in the table, so a row carries no
// sign of it. The name is passed without its leading dashes, in the form the table stores:
// "grub2-mbr" gives true, while "-grub2-mbr" gives false. The argument must not be null, because
// the comparison below reads it as a C string. A caller that walks the table therefore has to pass
// over row 37, whose long name is null, before asking.
bool matched_in_full_only(const char* long_name) {
    // These spellings must equal the long names in rows 144, 142, 150 and 151 character for
    // character. Nothing at compile time ties the two places together, so renaming one of those
    // options in the table without changing it here would silently turn its answer to false.
    // "efi-boot" is the beginning of "efi-boot-partition", yet both must be listed, since an entry
    // covers its exact text and not the longer names that start with it. The one-letter long name
    // "e" in row 143 shares its value with "efi-boot" but is not in the list, so it gives false.
    static constexpr const char* in_full_only[] = {"efi-boot", "efi-boot-partition", "grub2-mbr",
                                                   "grub2-boot-info"};
    // A plain scan is enough for four names, and their order has no effect on the result. Wrapping
    // one side in a string_view makes the comparison look at length and characters. Comparing the
    // two char pointers directly would compare addresses, and equal text from the table and from
    // this list need not share an address. The match is exact and case-sensitive:
    // "grub2-boot-info" matches the last entry, while "grub2-boot" and "GRUB2-MBR" match none.
    for (const char* name : in_full_only)
        if (std::string_view(name) == long_name) return true;
    // Reached when no entry equals the name. That covers the names of the other 152 rows that have
    // one, such as "isohybrid-mbr", as well as a shortened form like "grub2", an empty string and
    // a name that is no option at all. False therefore does not mean that the name exists in the
    // table. It says only that this list does not hold it.
    return false;
}

// Derives the short-option string, in the form getopt takes, from the same rows that
// option_table() exposes, so a letter is declared in one place only. For the present table the
// result is "-A:b:B:G:c:C:dDfi:JlLm:M:No:p:P:rRs:TUvV:x:zghH:", which is the leading dash, 31
// letters and 16 colons. The string is built anew on each call and returned by value. A caller
// that hands its c_str() to a parser must keep the string object alive for as long as the parser
// uses the pointer.
std::string short_option_string() {
    // The leading "-" makes the parser hand back each non-option in place.
    std::string text = "-";
    // Letters come out in table order, which is why 'g', 'h' and 'H' from rows 104 to 106 stand at
    // the end, after 'z' from row 101. Getopt looks a letter up by searching the string, so this
    // order does not affect parsing. What matters is that no letter occurs twice, because the
    // search would stop at the first one and a different argument marker on the second would have
    // no effect. Before giving a row a short letter, check that no other row has it.
    for (const option_entry& entry : options) {
        // A zero letter marks an option that has a long name only, and 126 of the 157 rows are
        // skipped here. Without the test, a NUL character would be appended for each of them, and
        // a parser reading the result as a C string would stop at the first one, right after the
        // dash, because row 0 has no letter. The test looks at the letter and not at the value:
        // row 53, "dev", has the value 'M' but a zero letter, so 'M' is listed once, from row 52.
        // Likewise "e" in row 143 is a long name and adds no 'e'.
        if (!entry.short_letter) continue;
        // The letter goes in first because getopt reads the colons that follow a letter as
        // belonging to it. In each row that has a letter, the option value is that same character,
        // so the short and the long spelling can lead to the same case: row 3 holds 'A' both as
        // its value and as its letter. A new row with a letter should keep the two equal. Letters
        // don't always follow the obvious name: 'h' comes from "hfs" in row 105, while "help" in
        // row 27 has none.
        text += entry.short_letter;
        // One colon tells getopt that the letter needs an argument, either attached or as the next
        // word. Row 60, "output", thus gives "o:", so both "-ofile" and "-o file" work as short
        // options. A row with OPTION_NO_ARGUMENT passes both tests without adding anything, as row
        // 20 does with a bare "d". Were the colon missing, the parser would treat the argument of
        // "-o file" as a separate non-option word.
        if (entry.argument_kind == OPTION_REQUIRED_ARGUMENT) text += ':';
        // Two colons are the GNU getopt form for an argument that may be left out, and it is then
        // taken only when attached to the letter in the same word. No row uses
        // OPTION_OPTIONAL_ARGUMENT at present, so the current result contains no "::". The branch
        // keeps the string correct if a row with that kind and a letter is added. An entry has a
        // single argument kind, so at most one of the two marker lines acts on it.
        if (entry.argument_kind == OPTION_OPTIONAL_ARGUMENT) text += "::";
    }
    // The dash is still the first character here, as the loop only appends, and getopt gives it
    // its special meaning only in that position. Anything added to this function later must also
    // go behind it. If no row had a letter, the result would be just "-", never an empty string.
    return text;
}

}  // namespace dp
