/*
 * Checks what happens to the settings between parsing and building the image: warnings, derived
 * flags and refused combinations. Most tests are tables of command lines with the exact error text
 * and exit status expected. Group A's results are looked at straight after parse, which already
 * produces them. Group B runs as a second step through run_group_b, and group C is called directly
 * on the parsed settings. Calls that may end the program run inside run_captured, and NO_EXIT is
 * the status when they return normally.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/driver/option_test_support.hpp"

namespace {

using option_test::NO_EXIT;
using option_test::parse;
using option_test::run_captured;
using option_test::run_result;

// Prefix of the messages from groups B and C; the warnings of group A are printed without it.
const std::string f = "discpress: ";

// The whole error text is compared at once, so a change of order, a lost warning or an additional
// one all fail. No Rock Ridge option is given, which brings out both the Joliet advice and the
// note that files will not be decompressed.
TEST(GroupA, MessagesInOrder) {
    dp::settings opts;
    run_result result = parse({"-U", "-iso-level", "4", "-J", "-z", "d"}, opts);
    ASSERT_EQ(result.status, NO_EXIT);
    EXPECT_EQ(result.err,
              "Warning: creating filesystem that does not conform to ISO-9660.\n"
              "Warning: Creating ISO-9660:1999 (version 2) filesystem.\n"
              "Warning: ISO-9660 filenames longer than 31 may cause buffer overflows in the OS.\n"
              "Warning: creating filesystem with (nonstandard) Joliet extensions\n"
              "         but without (standard) Rock Ridge extensions.\n"
              "         It is highly recommended to add Rock Ridge\n"
              "Warning: using transparent compression. This is a nonstandard Rock Ridge\n"
              "         extension. The resulting filesystem can only be transparently\n"
              "         read on Linux. On other operating systems you need to call\n"
              "         mkzftree by hand to decompress the files.\n"
              "Warning: transparent decompression is a Linux Rock Ridge extension, but\n"
              "         creating filesystem without Rock Ridge attributes; files\n"
              "         will not be transparently decompressed.\n");
}

TEST(GroupA, SingleConditions) {
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // The rows show which option silences what. With -R, -z keeps its first warning but loses the
    // one about missing Rock Ridge attributes, and -r removes the Joliet advice. Under -dvd-video,
    // -J gives just the notice that Joliet is disabled, not the advice as well. An empty text
    // means the options must pass in silence.
    const row rows[] = {
        {{"-iso-level", "4"},
         "Warning: Creating ISO-9660:1999 (version 2) filesystem.\n"
         "Warning: ISO-9660 filenames longer than 31 may cause buffer overflows in the OS.\n"},
        {{"-dvd-video", "-J"}, "Warning: Disabling Joliet support for DVD-Video.\n"},
        {{"-z", "-R"},
         "Warning: using transparent compression. This is a nonstandard Rock Ridge\n"
         "         extension. The resulting filesystem can only be transparently\n"
         "         read on Linux. On other operating systems you need to call\n"
         "         mkzftree by hand to decompress the files.\n"},
        {{"-J", "-r"}, ""},
        {{"-D", "-l"}, ""},
        {{"-L"}, "Warning: creating filesystem that does not conform to ISO-9660.\n"},
    };
    for (const row& r : rows) {
        // New settings for each row, so no option carries over from the row before.
        dp::settings opts;
        run_result result = parse(r.args, opts);
        EXPECT_EQ(result.status, NO_EXIT);
        EXPECT_EQ(result.err, r.err) << r.args[0];
    }
}

// The flags group A derives once for the readers that would otherwise each
// work them out from the options.
TEST(GroupA, DerivedFlags) {
    struct row {
        std::vector<std::string> args;
        bool xa, system_use, long_names, sun_label, mbr_code, tables;
    };
    // The flags follow the order of the fields above. Some near misses are included on purpose:
    // -sparc-label with -G does not set sun_label, though -sparc-boot does. MBR code always comes
    // with tables in these rows, but -isohybrid-gpt-basdat and --protective-msdos-label give
    // tables without code. The plain -efi-boot-partition sets none of the flags.
    const row rows[] = {
        {{"-quiet"}, false, false, false, false, false, false},
        {{"-R"}, false, true, false, false, false, false},
        {{"-gid", "5"}, false, true, false, false, false, false},
        {{"-XA"}, true, true, false, false, false, false},
        {{"-xa"}, true, true, false, false, false, false},
        {{"-l"}, false, false, true, false, false, false},
        {{"-iso-level", "2"}, false, false, true, false, false, false},
        {{"-U"}, false, false, true, false, false, false},
        {{"-max-iso9660-filenames"}, false, false, true, false, false, false},
        {{"-sparc-boot", "a,b"}, false, false, false, true, false, false},
        {{"-sunx86-boot", "a"}, false, false, false, true, false, false},
        {{"-sparc-label", "x", "-G", "g"}, false, false, false, false, false, false},
        {{"-isohybrid-mbr", "m"}, false, false, false, false, true, true},
        {{"--grub2-mbr", "g"}, false, false, false, false, true, true},
        {{"-isohybrid-gpt-basdat"}, false, false, false, false, false, true},
        {{"--protective-msdos-label"}, false, false, false, false, false, true},
        {{"-efi-boot-partition"}, false, false, false, false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        dp::settings opts;
        // Parsing alone must set the flags; nothing else runs before they are compared.
        ASSERT_EQ(parse(r.args, opts).status, NO_EXIT);
        EXPECT_EQ(opts.xa_records, r.xa);
        EXPECT_EQ(opts.system_use_areas, r.system_use);
        EXPECT_EQ(opts.long_iso_names, r.long_names);
        EXPECT_EQ(opts.sun_label, r.sun_label);
        EXPECT_EQ(opts.hybrid_mbr_code, r.mbr_code);
        EXPECT_EQ(opts.hybrid_tables, r.tables);
    }
}

// Parses the options, then runs group B with the given pattern flags.
struct group_b_run {
    dp::settings opts;
    run_result result;
    // Counts how often group B calls the setup function passed to it, which it does when Apple or
    // HFS support is in use.
    int setup_calls = 0;
};

// Parsing has to succeed first, since a row is meant to test group B and not the parser. The two
// pattern flags stand for name patterns that were given for Joliet or HFS; they can switch those
// formats on without any option. The callback does no setup and only counts, and because run is
// captured by reference the caller can inspect the changed settings afterwards.
group_b_run run_group_b(const std::vector<std::string>& args, bool joliet_patterns = false,
                        bool hfs_patterns = false) {
    group_b_run run;
    run_result parsed = parse(args, run.opts);
    // Not an ASSERT, because those return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(parsed.status, NO_EXIT) << parsed.err;
    run.result = run_captured([&] {
        dp::apply_group_b(run.opts, joliet_patterns, hfs_patterns,
                          [&](dp::settings&) { run.setup_calls++; });
    });
    return run;
}

TEST(GroupB, FatalConflicts) {
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // Only one message is expected per row, so each command line avoids the other conflicts. That
    // is why most -apple rows carry -R: without it they would meet the "Need either" message,
    // which has its own row. The -probe row expects the -hfs message, as -probe turns HFS on. In
    // the -part row, 239 is 0xEF, El Torito's platform number for EFI, so the number must be
    // accepted where other rows write the name.
    const row rows[] = {
        {{"-hfs", "-apple"}, f + "Can't have both -apple and -hfs options"},
        {{"-apple", "-R", "-boot-hfs-file", "x"}, f + "Can't have -hfs-boot-file with -apple\n"},
        {{"-apple", "-R", "-auto", "x"}, f + "Can't have -auto with -apple\n"},
        {{"-hfs", "-sparc-boot", "x"}, f + "Can't have -hfs with -sparc-boot/-sunx86-boot\n"},
        {{"-probe", "-sunx86-boot", "x"}, f + "Can't have -hfs with -sparc-boot/-sunx86-boot\n"},
        {{"-hfs", "-G", "x"}, f + "Can't have -hfs with -generic-boot\n"},
        {{"-apple", "-R", "-prep-boot", "x"}, f + "Can't have -prep-boot with -apple\n"},
        {{"-apple", "-quiet"}, f + "Need either -XA/-xa or -R/-r for -apple to become active.\n"},
        {{"-M", "old.iso"}, f + "Multisession usage bug: Must specify -C if -M is used.\n"},
        {{"-b", "e.img", "-efi-boot-partition"},
         f + "-efi-boot-partition needs an El Torito boot entry of platform efi "
             "(-e FILE, or -eltorito-platform efi -b FILE)\n"},
        {{"-efi-boot-partition", "-eltorito-platform", "efi", "-b", "e.img", "-G", "x"},
         f + "Can't have -efi-boot-partition with -generic-boot\n"},
        {{"-efi-boot-partition", "-eltorito-platform", "efi", "-b", "e.img", "-sunx86-label", "x"},
         f + "Can't have -efi-boot-partition with a Sun disk label (-sparc-boot, -sunx86-boot, "
             "-sparc-label, -sunx86-label)\n"},
        // -part turns the HFS volume on, whose start is the first sectors.
        {{"-efi-boot-partition", "-eltorito-platform", "239", "-b", "e.img", "-part"},
         f + "Can't have -efi-boot-partition with -hfs, -part or -prep-boot: the HFS volume and "
             "its partition tables begin in the first sectors too\n"},
        {{"-efi-boot-partition", "-eltorito-platform", "efi", "-b", "e.img", "-prep-boot", "p"},
         f + "Can't have -efi-boot-partition with -hfs, -part or -prep-boot: the HFS volume and "
             "its partition tables begin in the first sectors too\n"},
    };
    for (const row& r : rows) {
        group_b_run run = run_group_b(r.args);
        // Each of these conflicts must end the run with the same status.
        EXPECT_EQ(run.result.status, 255) << r.args[0];
        EXPECT_EQ(run.result.err, r.err) << r.args[0];
    }
}

// The entries of -e are EFI images without emulation: naming one entry by
// -b and -e, another platform, hard-disk emulation or a boot information
// table (which would write over the FAT boot sector) are refused. A first
// entry that BIOS firmware would not boot gets a warning, unless it is an
// EFI image named by -e with no 80x86 entry after it (a disc for UEFI only).
TEST(GroupB, EfiEntriesAndTheDefaultEntry) {
    // The %s takes the platform as the message shows it: a name such as "efi", or a hexadecimal
    // number such as "0x22" for one without a name.
    const std::string bios =
        "Warning: the first El Torito boot entry, the default one, is for "
        "platform %s: BIOS firmware will not boot it.\n";
    // Builds the complete expected warning, with the program prefix, for the platform of the first
    // entry.
    auto warned = [&](const char* platform) {
        return f + dp::format_string(bios.c_str(), platform);
    };
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // -eltorito-alt-boot closes the current entry, so options before it belong to entry 1 and
    // options after it to entry 2; the numbers in the messages follow from that. With -b i.bin, a
    // platform of efi given before -eltorito-alt-boot changes entry 1 and brings the warning, but
    // given after it the platform belongs to entry 2 and the first entry stays bootable for BIOS.
    // An EFI image from -e followed by an x86 entry warns too, while two EFI images do not.
    const row rows[] = {
        {{"-b", "i.bin", "-e", "e.img"},
         255,
         f + "El Torito boot entry 1 is named by both -b and -e: start the second entry with "
             "-eltorito-alt-boot\n"},
        {{"-b", "i.bin", "-eltorito-alt-boot", "-e", "e.img", "-b", "x.bin"},
         255,
         f + "El Torito boot entry 2 is named by both -b and -e: start the second entry with "
             "-eltorito-alt-boot\n"},
        {{"-e", "e.img", "-eltorito-platform", "ppc"},
         255,
         f + "El Torito boot entry 1 is an EFI image (-e) but -eltorito-platform makes it ppc\n"},
        {{"-b", "i.bin", "-eltorito-alt-boot", "-e", "e.img", "-hard-disk-boot"},
         255,
         f + "El Torito boot entry 2 is an EFI image (-e), which is loaded without emulation: it "
             "cannot have -hard-disk-boot\n"},
        {{"-boot-info-table", "-e", "e.img"},
         255,
         f + "El Torito boot entry 1 is an EFI image (-e): -boot-info-table would write over its "
             "file system\n"},
        // What scripts write: -no-emul-boot and -boot-load-size after -e.
        {{"-b", "i.bin", "-no-emul-boot", "-boot-info-table", "-eltorito-alt-boot", "-e", "e.img",
          "-no-emul-boot", "-boot-load-size", "4"},
         NO_EXIT,
         ""},
        {{"-eltorito-platform", "efi", "-e", "e.img"}, NO_EXIT, ""},
        {{"-e", "e.img"}, NO_EXIT, ""},
        {{"--efi-boot", "e.img", "-eltorito-alt-boot", "-e", "f.img"}, NO_EXIT, ""},
        {{"-b", "a.bin", "-eltorito-alt-boot", "-b", "b.bin"}, NO_EXIT, ""},
        // -eltorito-platform before the first -b, or before -eltorito-alt-boot.
        {{"-eltorito-platform", "efi", "-b", "e.img"}, NO_EXIT, warned("efi")},
        {{"-b", "i.bin", "-eltorito-platform", "efi", "-eltorito-alt-boot", "-b", "e.img"},
         NO_EXIT,
         warned("efi")},
        {{"-eltorito-platform", "0x22", "-b", "a", "-eltorito-alt-boot", "-eltorito-platform",
          "x86", "-b", "b"},
         NO_EXIT,
         warned("0x22")},
        {{"-e", "e.img", "-eltorito-alt-boot", "-b", "i.bin"}, NO_EXIT, warned("efi")},
        {{"-b", "i.bin", "-eltorito-alt-boot", "-eltorito-platform", "efi", "-b", "e.img"},
         NO_EXIT,
         ""},
    };
    for (const row& r : rows) {
        group_b_run run = run_group_b(r.args);
        // Two arguments identify the row, which relies on each command line here having at least
        // two.
        EXPECT_EQ(run.result.status, r.status) << r.args[0] << " " << r.args[1];
        EXPECT_EQ(run.result.err, r.err) << r.args[0] << " " << r.args[1];
    }
}

TEST(GroupB, DerivedSettingsAndWarnings) {
    // Expected when HFS or Apple support is on but nothing says how to decode or map files. In the
    // rows, -map, -probe and -cluster-size keep it away, and so does -quiet.
    const std::string no_files = f + "Warning: no Apple/Unix files will be decoded/mapped\n";
    // Expected when PC Exchange files are to be recognized and no cluster size was given, as with
    // -probe alone.
    const std::string cluster = f + "Warning: assuming PC Exchange cluster size of 512 bytes\n";
    struct row {
        std::vector<std::string> args;
        // Passed on to run_group_b, for rows where patterns and not options turn a format on.
        bool joliet_patterns, hfs_patterns;
        std::string err;
        int setup_calls;
        // A check of the derived settings for this row alone; rows that are about messages only
        // return true.
        std::function<bool(const dp::settings&)> holds;
    };
    // Several options switch HFS on without -hfs being written: HFS patterns, -probe,
    // -cluster-size, -hfs-creator and -output-hfs-charset. Others must not: -prep-boot needs the
    // HFS header but no HFS volume, and -osx-hfs leaves HFS off. Setup is expected once whenever
    // HFS or Apple support ends up active, and not at all otherwise. In the -map row the later
    // empty name cancels the first, so neither a volume nor a setup call follows.
    const row rows[] = {
        {{},
         true,
         false,
         "",
         0,
         [](auto& o) { return o.joliet && !o.hfs && !o.apple_active && !o.hfs_header; }},
        // The HFS header is derived once -hfs has been switched on.
        {{},
         false,
         true,
         no_files,
         1,
         [](auto& o) { return o.hfs && o.apple_active && o.hfs_header; }},
        {{"-hfs"},
         false,
         false,
         no_files,
         1,
         [](auto& o) { return o.hfs && o.apple_active && o.hfs_header; }},
        {{"-prep-boot", "p"}, false, false, "", 0, [](auto& o) { return o.hfs_header && !o.hfs; }},
        {{"-hfs", "-quiet"}, false, false, "", 1, [](auto& o) { return o.apple_active; }},
        {{"-apple", "-R", "-map", "m"},
         false,
         false,
         "",
         1,
         [](auto& o) { return o.apple_active && !o.hfs; }},
        {{"-probe"},
         false,
         false,
         cluster,
         1,
         [](auto& o) {
             // With no size given the cluster size becomes 512, the figure in the warning; the
             // next row gives 2048 itself and gets no warning.
             return o.hfs && o.apple_formats == dp::APPLE_FORMAT_ALL && o.cluster_size == 512;
         }},
        {{"-cluster-size", "2048"},
         false,
         false,
         "",
         1,
         [](auto& o) { return o.hfs && o.cluster_size == 2048; }},
        {{"-hfs-creator", "ttxt"}, false, false, no_files, 1, [](auto& o) { return o.hfs; }},
        {{"-output-hfs-charset", "cp10000"},
         false,
         false,
         no_files,
         1,
         [](auto& o) { return o.hfs; }},
        {{"-osx-hfs", "-J", "-R"}, false, false, "", 0, [](auto& o) { return !o.hfs; }},
        // An empty -map names no mapping file, also after one that did.
        {{"-map", "m", "-map", ""}, false, false, "", 0, [](auto& o) { return !o.hfs; }},
        {{"-r", "-uid", "7"},
         false,
         false,
         "",
         0,
         [](auto& o) {
             // -r turns on all four rationalize flags, but a value is stored only where one was
             // given: uid is 7, while gid and file_mode stay unset.
             return o.rationalize_uid && o.rationalize_gid && o.rationalize_file_mode &&
                    o.rationalize_dir_mode && o.uid == 7 && !o.gid && !o.file_mode;
         }},
        {{"-xa"},
         false,
         false,
         "",
         0,
         [](auto& o) { return o.rationalize_uid && o.rationalize_dir_mode; }},
        {{"-R"}, false, false, "", 0, [](auto& o) { return !o.rationalize_uid; }},
        {{"-v"},
         false,
         false,
         "discpress 2.01r24+UTF-8 (i686-pc-linux-gnu)\n",
         0,
         [](auto&) { return true; }},
        {{"-check-session", "old.iso"}, false, false, "", 0, [](auto&) { return true; }},
        {{"-M", "old.iso", "-C", "0,100"}, false, false, "", 0, [](auto&) { return true; }},
        {{"-C", "0,100"},
         false,
         false,
         f + "Warning: -C specified without -M: old session data will not be merged.\n",
         0,
         [](auto&) { return true; }},
        {{"-M", "old.iso", "-C", "0,100", "-hfs", "-map", "m"},
         false,
         false,
         f + "Warning: files from previous sessions will not be included in the HFS volume.\n",
         1,
         [](auto&) { return true; }},
    };
    for (const row& r : rows) {
        group_b_run run = run_group_b(r.args, r.joliet_patterns, r.hfs_patterns);
        // The pattern rows have no arguments, so taking the first one without this test would read
        // past the end of an empty list.
        std::string name = r.args.empty() ? "(patterns)" : r.args[0];
        EXPECT_EQ(run.result.status, NO_EXIT) << name << ": " << run.result.err;
        EXPECT_EQ(run.result.err, r.err) << name;
        // Compares the count exactly, so a second setup call fails as much as a missing one.
        EXPECT_EQ(run.setup_calls, r.setup_calls) << name;
        EXPECT_TRUE(r.holds(run.opts)) << name;
    }
}

// The tables of an image that boots as a disk share the system area with
// -G, Sun labels and the HFS hybrid; their own options need each other.
TEST(GroupB, HybridSystemAreaConflicts) {
    // Begins with a blank because it is appended to "Can't have" and the option at fault.
    const std::string hfs =
        " with -hfs, -part or -prep-boot: the HFS volume and its partition tables begin in the "
        "first sectors too\n";
    // The smallest command line that -isohybrid-mbr accepts: the code and an x86 boot image for it
    // to start. The first row checks that it passes alone, so an error in a row built from it
    // comes from the options added.
    const std::vector<std::string> x86 = {"-b", "i.bin", "-isohybrid-mbr", "h.bin"};
    // Adds options to a copy, which leaves the base list unchanged for the other rows.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = x86;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The GRUB counterpart of the list above, with --grub2-boot-info so that the usual pair of
    // options is covered.
    const std::vector<std::string> grub = {"-b", "g.img", "--grub2-mbr", "b.img",
                                           "--grub2-boot-info"};
    auto grub_with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = grub;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Accepted rows come first in each half, then the refusals. The two kinds of table differ in
    // what they need: -isohybrid-gpt-basdat and --protective-msdos-label stand alone, but MBR code
    // requires an x86 boot image, so an entry made by -e is not enough. --mbr-force-bootable only
    // modifies a table and is refused when no option creates one. -iso_mbr_part_type is refused
    // with -isohybrid-gpt-basdat alone, yet passes together with the code of ISOLINUX or of GRUB.
    // --grub2-boot-info patches the boot image and therefore works without --grub2-mbr.
    const row rows[] = {
        {x86, NO_EXIT, ""},
        {{"-isohybrid-gpt-basdat"}, NO_EXIT, ""},
        {{"--protective-msdos-label", "--mbr-force-bootable"}, NO_EXIT, ""},
        {{"-e", "e.img", "-efi-boot-partition", "-mbr-force-bootable"}, NO_EXIT, ""},
        {with({"-iso_mbr_part_type", "0x83", "-isohybrid-gpt-basdat"}), NO_EXIT, ""},
        {{"-e", "e.img", "-isohybrid-mbr", "h.bin"},
         255,
         f + "-isohybrid-mbr needs an El Torito boot image of platform x86 for its code to start "
             "(-b isolinux/isolinux.bin)\n"},
        {with({"-G", "g"}), 255, f + "Can't have -isohybrid-mbr with -generic-boot\n"},
        {{"-isohybrid-gpt-basdat", "-sparc-label", "x"},
         255,
         f + "Can't have -isohybrid-gpt-basdat with a Sun disk label (-sparc-boot, -sunx86-boot, "
             "-sparc-label, -sunx86-label)\n"},
        {with({"-part"}), 255, f + "Can't have -isohybrid-mbr" + hfs},
        {{"--protective-msdos-label", "-prep-boot", "p"},
         255,
         f + "Can't have --protective-msdos-label" + hfs},
        {{"--protective-msdos-label", "-isohybrid-gpt-basdat"},
         255,
         f + "Can't have --protective-msdos-label with -isohybrid-gpt-basdat: the GPT comes with "
             "its own protective MBR\n"},
        {{"-e", "e.img", "-efi-boot-partition", "--protective-msdos-label"},
         255,
         f + "Can't have --protective-msdos-label with -efi-boot-partition\n"},
        {{"--mbr-force-bootable"},
         255,
         f + "--mbr-force-bootable needs an MBR partition table (-isohybrid-mbr, "
             "-isohybrid-gpt-basdat, --protective-msdos-label or -efi-boot-partition)\n"},
        {{"-isohybrid-gpt-basdat", "-iso_mbr_part_type", "23"},
         255,
         f + "-iso_mbr_part_type needs -isohybrid-mbr\n"},
        // GRUB's MBR code takes ISOLINUX's place, with the same partners.
        {grub, NO_EXIT, ""},
        {grub_with({"-iso_mbr_part_type", "0x83", "-isohybrid-gpt-basdat", "--mbr-force-bootable"}),
         NO_EXIT, ""},
        {{"-b", "g.img", "--grub2-boot-info"}, NO_EXIT, ""},
        {grub_with({"-isohybrid-mbr", "h.bin"}), 255,
         f + "Can't have --grub2-mbr with -isohybrid-mbr: both are MBR code\n"},
        {{"-e", "e.img", "--grub2-mbr", "b.img"},
         255,
         f + "--grub2-mbr needs an El Torito boot image of platform x86 for its code to start "
             "(-b with GRUB's eltorito.img)\n"},
        {{"-e", "e.img", "--grub2-boot-info"},
         255,
         f + "--grub2-boot-info needs an El Torito boot image of platform x86 to patch (-b with "
             "GRUB's eltorito.img)\n"},
        {{"--grub2-boot-info", "-boot-info-table"},
         255,
         f + "--grub2-boot-info needs an El Torito boot image of platform x86 to patch (-b with "
             "GRUB's eltorito.img)\n"},
        {grub_with({"-G", "g"}), 255, f + "Can't have --grub2-mbr with -generic-boot\n"},
        {grub_with({"-sunx86-label", "x"}), 255,
         f + "Can't have --grub2-mbr with a Sun disk label (-sparc-boot, -sunx86-boot, "
             "-sparc-label, -sunx86-label)\n"},
        {grub_with({"-hfs"}), 255, f + "Can't have --grub2-mbr" + hfs},
    };
    for (const row& r : rows) {
        group_b_run run = run_group_b(r.args);
        // First and last argument are shown, since rows built from the shared lists all begin with
        // the same -b.
        EXPECT_EQ(run.result.status, r.status) << r.args[0] << " " << r.args.back();
        EXPECT_EQ(run.result.err, r.err) << r.args[0] << " " << r.args.back();
    }
}

TEST(GroupC, StreamMediaSizeConflicts) {
    // One text serves XA, Rock Ridge, UDF and Joliet, whichever of them was given.
    const std::string rr = f + "Cannot use XA, Rock Ridge, UDF or Joliet with -stream-media-size\n";
    // Covers each kind of boot option in the table: El Torito, Sun, generic, PReP and HFS boot
    // files, and also the hybrid tables.
    const std::string boot = f + "Cannot use boot options with -stream-media-size\n";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The first row has no stream size and must pass with -R, so the limits apply only once
    // -stream-media-size is given; the second shows that this option is accepted alone. The
    // remaining rows add one option each, so the message can be traced to it. Plain -hfs has a
    // message of its own, but -boot-hfs-file is reported as a boot option.
    const row rows[] = {
        {{"-R"}, NO_EXIT, ""},
        {{"-stream-media-size", "1000"}, NO_EXIT, ""},
        {{"-stream-media-size", "1000", "-XA"}, 255, rr},
        {{"-stream-media-size", "1000", "-r"}, 255, rr},
        {{"-stream-media-size", "1000", "-udf"}, 255, rr},
        {{"-stream-media-size", "1000", "-J"}, 255, rr},
        {{"-stream-media-size", "1000", "-M", "x"},
         255,
         f + "Cannot use multi session with -stream-media-size\n"},
        {{"-stream-media-size", "1000", "-b", "x"}, 255, boot},
        {{"-stream-media-size", "1000", "-sparc-boot", "x"}, 255, boot},
        {{"-stream-media-size", "1000", "-G", "x"}, 255, boot},
        {{"-stream-media-size", "1000", "-prep-boot", "x"}, 255, boot},
        {{"-stream-media-size", "1000", "-boot-hfs-file", "x"}, 255, boot},
        {{"-stream-media-size", "1000", "-isohybrid-gpt-basdat"}, 255, boot},
        {{"-stream-media-size", "1000", "--protective-msdos-label"}, 255, boot},
        {{"-stream-media-size", "1000", "-hfs"},
         255,
         f + "Cannot use Apple hybrid options with -stream-media-size\n"},
    };
    for (const row& r : rows) {
        dp::settings opts;
        // Group B is left out between parsing and group C. It would stop the -M row earlier,
        // because -C is missing there, and the multi session message would never be reached.
        run_result parsed = parse(r.args, opts);
        ASSERT_EQ(parsed.status, NO_EXIT) << parsed.err;
        run_result result = run_captured([&] { dp::check_group_c(opts); });
        // The last argument is shown, though it is the value and not the option in rows such as
        // "-b", "x"; the expected text narrows those down.
        EXPECT_EQ(result.status, r.status) << r.args.back();
        EXPECT_EQ(result.err, r.err) << r.args.back();
    }
}

}  // namespace
