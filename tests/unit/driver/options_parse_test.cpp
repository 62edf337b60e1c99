/*
 * Checks how a command line becomes driver settings, which words are refused, and with what
 * message and exit status. Nearly all tests walk a table: each row holds the words after the
 * program name, and parse() runs them with both output streams captured. The row is then compared
 * with the filled settings, or with the status and the text on standard error. A run that returns
 * normally leaves NO_EXIT, while a refusal, the help text or the version text ends with a status
 * of its own. Table rows get fresh settings; a few checks reuse one object over several runs to
 * show that parsing can start again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/driver/option_test_support.hpp"

namespace {

using option_test::NO_EXIT;
using option_test::parse;
using option_test::run_result;

// Usage errors end with exactly this text, and the tests below compare it byte for byte, so a
// change to the program's usage text has to be made here as well.
const std::string usage_text =
    "Usage: discpress [options] file...\n\nUse discpress -help\nto get a list of valid options.\n";

// Covers both spellings of a long option, with one dash or two, values joined with "=", unique
// abbreviations, and where option reading stops.
TEST(ParseOptions, AbbreviationsOperandsAndEnd) {
    struct row {
        std::vector<std::string> args;
        // Index into the whole argument list, with the program name at 0. For "-o x.iso dir -R" it
        // is 3, the place of "dir", and the later -R stays an operand. For "-R -- -J d" it is also
        // 3: the "--" at 2 is consumed and -J becomes a path. With no operand it equals the number
        // of words plus one.
        int first_pathspec;
        // The predicate takes finished settings. When it fails, the test output gives only the
        // first word of the row, not which condition was false, so keep the conditions of a row
        // few and related.
        std::function<bool(const dp::settings&)> holds;
    };
    // A lone "-" counts as an operand, which is why "-J -" stops at 2. The row without words
    // checks that the program name itself is stored as the first argument.
    const row rows[] = {
        {{"-appi", "APP", "dir"}, 3, [](auto& o) { return o.application_id == "APP"; }},
        {{"-A", "APP", "dir"}, 3, [](auto& o) { return o.application_id == "APP"; }},
        {{"--appid", "APP"}, 3, [](auto& o) { return o.application_id == "APP"; }},
        {{"-volid=VOL", "d"}, 2, [](auto& o) { return o.volume_id == "VOL"; }},
        {{"--volid=VOL", "d"}, 2, [](auto& o) { return o.volume_id == "VOL"; }},
        // After the first operand everything is a path specification.
        {{"-o", "x.iso", "dir", "-R"},
         3,
         [](auto& o) { return o.output == "x.iso" && o.rock_ridge == 0; }},
        {{"-R", "--", "-J", "d"}, 3, [](auto& o) { return o.rock_ridge == 1 && o.joliet == 0; }},
        {{"-J", "-"}, 2, [](auto& o) { return o.joliet == 1; }},
        // A dash and one letter is the short option, not an abbreviation.
        {{"-h"}, 2, [](auto& o) { return o.hfs == 1; }},
        {{"-dev", "/dev/sr0", "d"}, 3, [](auto& o) { return o.previous_session == "/dev/sr0"; }},
        // An exact name wins over the longer names it begins.
        {{"-hide", "p", "-hfs"},
         4,
         [](auto& o) { return o.hide_patterns.size() == 1 && o.hfs == 1; }},
        {{"-no-bak", "-nobak"}, 3, [](auto& o) { return o.include_backups == 0; }},
        {{}, 1, [](auto& o) { return o.arguments.size() == 1 && o.arguments[0] == "discpress"; }},
    };
    for (const row& r : rows) {
        // A new settings object for each row keeps its expectations independent of the options set
        // by the rows before.
        dp::settings opts;
        run_result result = parse(r.args, opts);
        // One row has no words at all, so its label cannot be taken from args[0].
        std::string line = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(result.status, NO_EXIT) << line << ": " << result.err;
        EXPECT_EQ(opts.first_pathspec, r.first_pathspec) << line;
        EXPECT_TRUE(r.holds(opts)) << line;
        // The parser keeps the complete list of words, options and program name included; the
        // extra one is the "discpress" that parse() puts in front.
        EXPECT_EQ(opts.arguments.size(), r.args.size() + 1) << line;
    }
}

// How a word finds its option: an exact name wins over the longer names
// it begins and over the short-letter reading of its first letter; a
// unique prefix abbreviates; -e is its own option, --efi-boot too, and the
// names -efi-boot and -efi-boot-partition are never abbreviated.
TEST(ParseOptions, LongNameMatching) {
    struct row {
        std::vector<std::string> args;
        std::function<bool(const dp::settings&)> holds;
    };
    // Shared expectation for the spellings of the EFI image option: a single entry with the given
    // image, platform 0xef and no emulation, marked as named by -e and not by -b. The zero
    // efi_boot_partition shows that the word was not taken for the longer name
    // -efi-boot-partition. The row lambdas hold this one by reference, so it must outlive the
    // table.
    auto efi_entry = [](const dp::settings& o, const char* image) {
        return o.boot_entries.size() == 1 && o.boot_entries[0].image_path == image &&
               o.boot_entries[0].platform == 0xef && o.boot_entries[0].no_emul &&
               o.boot_entries[0].named_by_e && !o.boot_entries[0].named_by_b &&
               o.efi_boot_partition == 0;
    };
    // These rows all end in exactly one operand, "d", and the loop below relies on that to work
    // out where the paths begin. A row added with no operand, or with two, would fail there.
    const row rows[] = {
        {{"-e", "efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"--e", "efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"-e=efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"--efi-boot", "efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"-efi-boot", "efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"--efi-boot=efi.img", "d"}, [&](auto& o) { return efi_entry(o, "efi.img"); }},
        {{"-efi-boot-partition", "d"},
         [](auto& o) { return o.efi_boot_partition == 1 && o.boot_entries.empty(); }},
        {{"--efi-boot-partition", "d"}, [](auto& o) { return o.efi_boot_partition == 1; }},
        // Other names beginning with "e" keep their abbreviations.
        {{"-eltorito-b", "x.bin", "d"},
         [](auto& o) { return o.boot_entries.size() == 1 && o.boot_entries[0].named_by_b; }},
        {{"-eltorito-c", "b.cat", "d"}, [](auto& o) { return o.boot_catalog == "b.cat"; }},
        {{"-exclude-l", "l", "d"}, [](auto& o) { return o.exclude_lists.size() == 1; }},
        {{"-eltorito-pl", "EFI", "-b", "x", "d"},
         [](auto& o) { return o.boot_entries.size() == 1 && o.boot_entries[0].platform == 0xef; }},
        // GRUB's two are matched in full only, so that "-gr" stays
        // -graft-points.
        {{"--grub2-mbr", "g.img", "d"},
         [](auto& o) { return o.grub2_mbr == "g.img" && !o.isohybrid_mbr; }},
        {{"-grub2-boot-info", "d"}, [](auto& o) { return o.grub2_boot_info == 1; }},
        {{"-gr", "d"}, [](auto& o) { return o.graft_points == 1; }},
        // A long name whose first letter is a short option with an argument
        // is the long option, not that letter with the rest as its argument.
        {{"-boot-info-table", "d"},
         [](auto& o) {
             // The missing image path is the point of this check. Read as -b with an attached
             // argument, the word would have produced an entry whose image is "oot-info-table".
             return o.boot_entries.size() == 1 && o.boot_entries[0].info_table == 1 &&
                    !o.boot_entries[0].image_path;
         }},
        {{"-hide-list", "h", "d"}, [](auto& o) { return o.hide_lists.size() == 1; }},
        {{"-volset-size", "3", "d"}, [](auto& o) { return o.volume_set_size == 3; }},
        // A cluster of short letters still works beside the two lists.
        {{"-vJ", "-e", "efi.img", "-Rl", "d"},
         [&](auto& o) {
             // The verbosity of 2 comes from a single -v, which adds one to a starting level of 1.
             // The cluster -Rl sets two settings, rock_ridge and full_iso_names, even though it
             // comes after a long option with an argument.
             return o.verbose == 2 && o.joliet && o.rock_ridge && o.full_iso_names &&
                    efi_entry(o, "efi.img");
         }},
        {{"-oout.iso", "-e", "efi.img", "d"},
         [&](auto& o) { return o.output == "out.iso" && efi_entry(o, "efi.img"); }},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        EXPECT_EQ(result.status, NO_EXIT) << r.args[0] << ": " << result.err;
        // With the program name at index 0 and one operand at the end, the index of that operand
        // equals the number of words: "-e efi.img d" has three words and "d" sits at 3.
        EXPECT_EQ(opts.first_pathspec, static_cast<int>(r.args.size())) << r.args[0];
        EXPECT_TRUE(r.holds(opts)) << r.args[0];
    }

    // Shortened, the names matched in full only are no options; the parser's
    // message is followed by a note on what was meant, then the usage text.
    const std::string f = "discpress: ";
    // When a shortened word could mean both EFI names, the note about the partition option comes
    // first. "-efi" begins both and gets both notes in that order; "-efi-boot-" begins only the
    // longer name and gets one.
    const std::string partition =
        f + "-efi-boot-partition cannot be abbreviated; write its whole name.\n";
    const std::string efi_boot = f + "-efi-boot cannot be abbreviated; write its whole name.\n";
    // Here err holds what comes before the usage text; the loop appends usage_text itself.
    struct refused {
        std::vector<std::string> args;
        std::string err;
    };
    // The quoted option keeps the dashes the user typed, one or two, while the notes name the
    // option with a single dash.
    const refused refusals[] = {
        {{"-efi-boot-part", "disk.img"},
         "discpress: unrecognized option '-efi-boot-part'\n" + partition},
        {{"--efi-boot-p"}, "discpress: unrecognized option '--efi-boot-p'\n" + partition},
        {{"-efi-boot-"}, "discpress: unrecognized option '-efi-boot-'\n" + partition},
        {{"--efi-b", "x"}, "discpress: unrecognized option '--efi-b'\n" + partition + efi_boot},
        {{"-efi", "x"}, "discpress: unrecognized option '-efi'\n" + partition + efi_boot},
        {{"--grub2-m", "x"},
         "discpress: unrecognized option '--grub2-m'\n" + f +
             "-grub2-mbr cannot be abbreviated; write its whole name.\n"},
        {{"--grub2"},
         "discpress: unrecognized option '--grub2'\n" + f +
             "-grub2-mbr cannot be abbreviated; write its whole name.\n" + f +
             "-grub2-boot-info cannot be abbreviated; write its whole name.\n"},
        // Spelled out, they have the parser's own messages only.
        {{"-efi-boot"}, "discpress: option '-efi-boot' requires an argument\n"},
        {{"--efi-boot-partition=yes"},
         "discpress: option '--efi-boot-partition' doesn't allow an argument\n"},
        {{"-e"}, "discpress: option '-e' requires an argument\n"},
        {{"-el", "x"},
         "discpress: option '-el' is ambiguous; possibilities: '-eltorito-boot' "
         "'-eltorito-alt-boot' '-eltorito-catalog' '-eltorito-platform'\n"},
    };
    for (const refused& r : refusals) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        EXPECT_EQ(result.status, 1) << r.args[0];
        // The whole of standard error is compared, so an extra line, a missing note or a different
        // order of message, note and usage text fails the row.
        EXPECT_EQ(result.err, r.err + usage_text) << r.args[0];
    }
}

// Refusals by the parser itself end with status 1 and the usage text, unlike the checks of option
// values further down, which end with 255.
TEST(ParseOptions, ParserErrorsGiveUsageAndStatusOne) {
    struct row {
        std::vector<std::string> args;
        // Only the beginning of the output. The message for an ambiguous name goes on with the
        // list of candidates, which these rows leave out so that adding an option with a similar
        // name does not break them.
        const char* parser_text;
    };
    // The wording tells which reading was used. "-o" gets the short-letter form, "option requires
    // an argument -- 'o'", while "-output" gets the long-name form that quotes the word. Likewise
    // "-Q" alone is an unrecognized word, but in "-JQ" the J is accepted first and only the letter
    // Q is reported.
    const row rows[] = {
        {{"-app", "x"}, "discpress: option '-app' is ambiguous"},
        {{"-hide-j", "x"}, "discpress: option '-hide-j' is ambiguous"},
        {{"-no-such-option"}, "discpress: unrecognized option '-no-such-option'"},
        {{"-o"}, "discpress: option requires an argument -- 'o'"},
        {{"-output"}, "discpress: option '-output' requires an argument"},
        {{"-rock=yes"}, "discpress: option '-rock' doesn't allow an argument"},
        {{"-Q"}, "discpress: unrecognized option '-Q'"},
        // A word that is no long option falls back to a cluster of letters.
        {{"-JQ"}, "discpress: invalid option -- 'Q'"},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        EXPECT_EQ(result.status, 1) << r.args[0];
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(result.err.rfind(r.parser_text, 0), 0u) << result.err;
        // Guards the subtraction on the next line: with output shorter than the usage text the
        // unsigned difference would wrap round and substr would throw. A failure here leaves the
        // test, so the remaining rows are not tried.
        ASSERT_GE(result.err.size(), usage_text.size());
        EXPECT_EQ(result.err.substr(result.err.size() - usage_text.size()), usage_text);
    }
}

// Checks made on option values. A refused value ends the run with 255 and prints one message
// without the usage text; an accepted value prints nothing, and a warning prints its line and lets
// the run go on.
TEST(ParseOptions, ChecksWithTheirMessages) {
    const std::string s32(32, 'v'), s33(33, 'v'), s37(37, 'f'), s38(38, 'f');
    const std::string s128(128, 'a'), s129(129, 'a');
    const std::string f = "discpress: ";
    struct row {
        std::vector<std::string> args;
        // NO_EXIT together with a text in err means a warning, after which parsing continued.
        int status;
        std::string err;
    };
    // Order matters for some pairs. A sequence number of 2 is refused when it comes before the set
    // size of 3, but accepted after it, because it is checked when it is read. Modes are octal:
    // 07777 is the largest accepted, 10000 is one above it, and 8 is no octal digit. A load size
    // may go up to 0xffff, or 65535, so 70000 is refused.
    const row rows[] = {
        {{"-V", s32}, NO_EXIT, ""},
        {{"-V", s33}, 255, f + "Volume ID string too long\n"},
        {{"-A", s128}, NO_EXIT, ""},
        {{"-appid", s129}, 255, f + "Application-id string too long\n"},
        {{"-abstract", s37}, NO_EXIT, ""},
        {{"-abstract", s38}, 255, f + "Abstract filename string too long\n"},
        {{"-biblio", s38}, 255, f + "Bibliographic filename string too long\n"},
        {{"-copyright", s38}, 255, f + "Copyright filename string too long\n"},
        {{"-p", s129}, 255, f + "Preparer string too long\n"},
        {{"-publisher", s129}, 255, f + "Publisher string too long\n"},
        {{"-sysid", s33}, 255, f + "System ID string too long\n"},
        {{"-volset", s129}, 255, f + "Volume set ID string too long\n"},
        {{"-iso-level", "5"}, 255, f + "Illegal iso9660 Level 5, use 1..3 or 4.\n"},
        {{"-iso-level", "0"}, 255, f + "Illegal iso9660 Level 0, use 1..3 or 4.\n"},
        {{"-iso-level", "3"}, NO_EXIT, ""},
        {{"-ucs-level", "4"}, 255, f + "Illegal UCS Level 4, use 1..3.\n"},
        {{"-volset-seqno", "2", "-volset-size", "3"},
         255,
         f + "Volume set sequence number too big\n"},
        {{"-volset-size", "3", "-volset-seqno", "2"}, NO_EXIT, ""},
        {{"-dir-mode", "0755x"}, 255, f + "Bad mode for -dir-mode\n"},
        {{"-dir-mode", "10000"}, 255, f + "Bad mode for -dir-mode\n"},
        {{"-dir-mode", "-1"}, 255, f + "Bad mode for -dir-mode\n"},
        {{"-dir-mode", "07777"}, NO_EXIT, ""},
        {{"-file-mode", "8"}, 255, f + "Bad mode for -file-mode\n"},
        {{"-new-dir-mode", "0x7"}, 255, f + "Bad mode for -new-dir-mode\n"},
        {{"-uid", "root"}, 255, f + "Bad value for -uid\n"},
        {{"-gid", "12x"}, 255, f + "Bad value for -gid\n"},
        {{"-boot-load-seg", "0x10000"}, 255, f + "Boot image load address invalid.\n"},
        {{"-boot-load-seg", "12abc"}, 255, f + "Boot image load address invalid.\n"},
        {{"-boot-load-size", "70000"}, 255, f + "Boot image load size invalid.\n"},
        {{"-boot-load-size", "-1"}, 255, f + "Boot image load size invalid.\n"},
        {{"-boot-load-size", "0xffff"}, NO_EXIT, ""},
        {{"-hfs-type", "ABCDE"}, 255, f + "HFS default TYPE string has illegal length.\n"},
        {{"-hfs-creator", "abc"}, 255, f + "HFS default CREATOR string has illegal length.\n"},
        {{"-hfs-type", "APPL"}, NO_EXIT, ""},
        {{"-sectype", "raw"}, 255, f + "Unsupported sector type 'raw'.\n"},
        {{"-sectype", "anything"}, NO_EXIT, ""},
        {{"-i", "x"}, 255, f + "-i option no longer supported.\n"},
        {{"-stream-file-name", "X"}, 255, f + "-stream-file-name not yet implemented\n"},
        {{"-sparc-boot", "a", "-sunx86-boot", "b"},
         255,
         f + "-sparc-boot and -sunx86-boot are mutual exclusive.\n"},
        {{"-sunx86-boot", "a", "-B", "b"},
         255,
         f + "-sparc-boot and -sunx86-boot are mutual exclusive.\n"},
        {{"-prep-boot", "1", "-prep-boot", "2", "-prep-boot", "3", "-prep-boot", "4"}, NO_EXIT, ""},
        {{"-prep-boot", "1", "-prep-boot", "2", "-prep-boot", "3", "-prep-boot", "4", "-prep-boot",
          "5"},
         255,
         f + "Maximum of 4 PReP boot images are allowed\n"},
        {{"-f"},
         NO_EXIT,
         f + "Warning: -follow-links does not always work correctly; be careful.\n"},
        {{"-no-mac-files"}, NO_EXIT, f + "Warning: -no-mac-files no longer used ... ignoring\n"},
        {{"--osx-hfs"}, NO_EXIT, f + "Warning: --osx-hfs only works on MacOS X ... ignoring\n"},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        // The label shows the second word too. For a row of one word, 1 % 1 is 0 and the first
        // word is printed twice instead of reading past the end; for longer rows the index is 1.
        EXPECT_EQ(result.status, r.status) << r.args[0] << " " << r.args[1 % r.args.size()];
        EXPECT_EQ(result.err, r.err) << r.args[0];
    }
}

// Many options set more than the one value they name. These rows pin down the side effects, and
// also settings that must stay as they were.
TEST(ParseOptions, SettingsTheOptionsDerive) {
    struct row {
        std::vector<std::string> args;
        std::function<bool(const dp::settings&)> holds;
    };
    // Some results depend on combinations. "-udf" alone gives a Joliet name limit of 255, but
    // adding -J brings it to 64; after -dvd-video, -J has no effect and 255 remains. "-quiet -v"
    // ends at verbosity 1, since -v adds one to the 0 left by -quiet. Numbers for -iso-level and
    // -stream-media-size are read up to the first character that does not fit, so "2x" gives 2,
    // whereas -gid refuses "12x".
    const row rows[] = {
        {{"-U"},
         [](auto& o) {
             return o.untranslated && o.full_iso_names && o.omit_period && o.allow_leading_dots &&
                    o.omit_version && o.relaxed_filenames && o.allow_lowercase &&
                    o.allow_multidot && o.non_conforming;
         }},
        {{"-iso-level", "4"},
         [](auto& o) {
             // Level 4 relaxes nearly the same naming rules as -U but, unlike it, leaves
             // non_conforming at 0. The name limit is 207 here and 193 in the later row that also
             // gives -R and -l, so 14 characters are given up there.
             return o.iso_level == 4 && o.max_iso_name == 207 && o.full_iso_names &&
                    o.omit_version && o.deep_relocation_depth == 32767 && o.omit_period &&
                    o.allow_leading_dots && o.relaxed_filenames && o.allow_lowercase &&
                    o.allow_multidot && o.non_conforming == 0;
         }},
        {{"-D"},
         [](auto& o) {
             // The relocation depth is the same 32767 that level 4 sets, so the depth alone does
             // not tell the two apart; disable_deep_relocation is checked as well.
             return o.deep_relocation_depth == 32767 && o.disable_deep_relocation &&
                    o.non_conforming == 0;
         }},
        {{"-max-iso9660-filenames"},
         [](auto& o) {
             // This limit of 37 does count as non-conforming, in contrast to the 207 of level 4.
             return o.max_iso_name == 37 && o.full_iso_names && o.omit_version && o.non_conforming;
         }},
        {{"-r"}, [](auto& o) { return o.rock_ridge && o.rational_rock && !o.rationalize_uid; }},
        {{"-uid", "0x10", "-gid", "7"},
         [](auto& o) {
             // Giving an owner or group turns Rock Ridge on with the value 2, while a plain -R
             // stores 1. The 0x prefix is understood, so "0x10" becomes 16. Only the matching
             // rationalize flags are set, and the file mode flag stays off.
             return o.rock_ridge == 2 && o.uid == 16 && o.rationalize_uid && o.gid == 7 &&
                    o.rationalize_gid && !o.rationalize_file_mode;
         }},
        {{"-file-mode", "0644", "-dir-mode", "755"},
         [](auto& o) {
             // Modes are octal with or without a leading zero: "755" is stored as 0755, which is
             // 493 in decimal.
             return o.file_mode == 0644 && o.dir_mode == 0755 && o.rationalize_file_mode &&
                    o.rationalize_dir_mode && o.rock_ridge == 2;
         }},
        {{"-new-dir-mode", "0700"},
         [](auto& o) { return o.new_dir_mode == 0700 && !o.rock_ridge; }},
        {{"-joliet-long"}, [](auto& o) { return o.joliet && o.max_joliet_name == 103; }},
        {{"-jcharset", "cp437"}, [](auto& o) { return o.joliet && o.input_charset == "cp437"; }},
        {{"-udf"}, [](auto& o) { return o.udf && o.max_joliet_name == 255; }},
        {{"-udf", "-J"}, [](auto& o) { return o.joliet && o.max_joliet_name == 64; }},
        {{"-dvd-video", "-J"},
         [](auto& o) { return o.udf && o.dvd_video && !o.joliet && o.max_joliet_name == 255; }},
        {{"-R", "-l", "-iso-level", "4"}, [](auto& o) { return o.max_iso_name == 193; }},
        {{"-check-session", "old.iso"},
         [](auto& o) {
             // One option fills four settings: the session to check is also used as the previous
             // session, old names are checked, and the image is written to /dev/null.
             return o.check_session == "old.iso" && o.previous_session == "old.iso" &&
                    o.check_oldnames && o.output == "/dev/null";
         }},
        {{"-table-name", "NAMES.TBL"},
         [](auto& o) { return o.table_name == "NAMES.TBL" && o.translation_table; }},
        {{"-sectype", "xa1"}, [](auto& o) { return o.sectors == dp::sector_type::xa1; }},
        {{"-sectype", "xa1", "-sectype", "other"},
         [](auto& o) { return o.sectors == dp::sector_type::xa1; }},
        {{"-xa"}, [](auto& o) { return o.xa && o.rational_xa; }},
        {{"-quiet", "-v"}, [](auto& o) { return o.verbose == 1; }},
        {{"-v", "-verbose"}, [](auto& o) { return o.verbose == 3; }},
        {{"-iso-level", "2x"}, [](auto& o) { return o.iso_level == 2; }},
        {{"-stream-media-size", "333000abc"},
         [](auto& o) { return o.stream_media_size == 333000; }},
        {{"-ushare", "-xinet"},
         [](auto& o) {
             // The formats are bits in one value, so options for different formats add up.
             // Comparing the whole value also catches a bit that should not be there.
             return o.apple_formats == (dp::APPLE_FORMAT_ETHERSHARE | dp::APPLE_FORMAT_SGI);
         }},
        {{"--cap", "-osx-double", "--osx-hfs"},
         [](auto& o) {
             // --osx-hfs adds no bit of its own, in keeping with the warning that it is ignored.
             return o.apple_formats == (dp::APPLE_FORMAT_CAP | dp::APPLE_FORMAT_OSX_DOUBLE);
         }},
        {{"-cluster-size", "1024"},
         [](auto& o) {
             // Giving a cluster size is enough to select the Exchange format; no format option is
             // needed.
             return o.cluster_size == 1024 && o.apple_formats == dp::APPLE_FORMAT_EXCHANGE;
         }},
        {{"-boot-hfs-file", "drv"},
         [](auto& o) { return o.boot_hfs_file == "drv" && o.hfs_partition; }},
        {{"-root-info", "info"}, [](auto& o) { return o.root_info == "info" && o.icon_position; }},
        {{"-input-hfs-charset", "cp10000"},
         [](auto& o) { return o.input_hfs_charset == "cp10000" && o.mac_name; }},
        {{"-hfs-type", "APPL", "-hfs-creator", "ttxt"},
         [](auto& o) {
             // Each code has a separate flag recording that it was given, so both the text and the
             // flag are checked.
             return o.hfs_type == "APPL" && o.has_hfs_type && o.hfs_creator == "ttxt" &&
                    o.has_hfs_creator;
         }},
        {{"-m", "a", "-x", "b", "-hide-joliet", "c", "-hide-joliet-list", "d"},
         [](auto& o) {
             // -m and -x feed one list, in the order given. Patterns for hiding from Joliet and
             // the files that list such patterns are kept apart.
             return o.exclude_patterns == std::vector<std::string>{"a", "b"} &&
                    o.hide_joliet_patterns == std::vector<std::string>{"c"} &&
                    o.hide_joliet_lists == std::vector<std::string>{"d"};
         }},
        // The later of -map and -magic makes the other one's source asked first.
        {{"-magic", "m", "-map", "x"},
         [](auto& o) {
             // Both file names are kept whichever option comes last; only the flag for the order
             // of lookup changes.
             return o.magic_before_mapping && o.map_file == "x" && o.magic_file == "m";
         }},
        {{"-map", "x", "-magic", "m"},
         [](auto& o) {
             return !o.magic_before_mapping && o.magic_file == "m" && o.map_file == "x";
         }},
        {{"-no-pad", "-no-cache-inodes", "-no-desktop", "-hfs-unlock", "-no-iso-translate"},
         [](auto& o) {
             return !o.padding && !o.cache_inodes && !o.hfs_desktop && !o.hfs_locked &&
                    !o.iso_translate && o.non_conforming;
         }},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        EXPECT_EQ(result.status, NO_EXIT) << r.args[0] << ": " << result.err;
        EXPECT_TRUE(r.holds(opts)) << r.args[0];
    }
}

// Boot options act on a current entry, which is created by the first one that needs it, not
// necessarily by -b. -eltorito-alt-boot closes the entry, and the next boot option opens another.
TEST(ParseOptions, BootEntries) {
    struct row {
        std::vector<std::string> args;
        // An empty string here stands for an entry that has no image path at all, not for one with
        // an empty path.
        std::vector<std::string> images;  // image of each entry ("" none)
        std::vector<int> no_emul;         // -no-emul-boot count of each entry
        bool eltorito;
    };
    // Repeating -b without -eltorito-alt-boot replaces the image, so a.img then b.img leaves one
    // entry with b.img. Separated by it they make two entries, and the final -no-emul-boot counts
    // for the second only, giving 0 and 1. On its own, -eltorito-alt-boot neither adds an entry
    // nor turns El Torito on, while -c turns it on without adding one.
    const row rows[] = {
        {{"-no-emul-boot", "-b", "a.img"}, {"a.img"}, {1}, true},
        {{"-b", "a.img", "-b", "b.img"}, {"b.img"}, {0}, true},
        {{"-b", "a.img", "-eltorito-alt-boot", "-b", "b.img", "-no-emul-boot"},
         {"a.img", "b.img"},
         {0, 1},
         true},
        {{"-b", "a.img", "-eltorito-alt-boot", "-boot-info-table"}, {"a.img", ""}, {0, 0}, true},
        {{"-eltorito-alt-boot"}, {}, {}, false},
        {{"-c", "boot.cat"}, {}, {}, true},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        ASSERT_EQ(result.status, NO_EXIT) << result.err;
        EXPECT_EQ(opts.eltorito, r.eltorito) << r.args[0];
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(opts.boot_entries.size(), r.images.size()) << r.args[0];
        for (size_t i = 0; i < r.images.size(); ++i) {
            EXPECT_EQ(opts.boot_entries[i].image_path.value_or(""), r.images[i]);
            // value_or() above makes a missing path look like an empty one; this line tells the
            // two apart.
            EXPECT_EQ(opts.boot_entries[i].image_path.has_value(), !r.images[i].empty());
            EXPECT_EQ(opts.boot_entries[i].no_emul, r.no_emul[i]);
            EXPECT_TRUE(opts.boot_entries[i].got_options);
        }
    }
    dp::settings opts;
    // Four boot options with no image named all gather in one entry. The segment is read as
    // hexadecimal with its 0x prefix and the size as decimal.
    parse({"-boot-load-seg", "0x7c0", "-boot-load-size", "4", "-hard-disk-boot", "-no-boot"}, opts);
    ASSERT_EQ(opts.boot_entries.size(), 1u);
    EXPECT_EQ(opts.boot_entries[0].load_segment, 0x7c0);
    EXPECT_EQ(opts.boot_entries[0].load_size, 4);
    EXPECT_EQ(opts.boot_entries[0].hard_disk, 1);
    EXPECT_EQ(opts.boot_entries[0].not_bootable, 1);
    // Parses a second command line into settings that have been used already; only the catalogue
    // path is looked at afterwards.
    parse({"-c", "x/boot.cat"}, opts);
    EXPECT_EQ(opts.boot_catalog, "x/boot.cat");
}

// -append_partition takes three words; TYPE is a type byte or a GUID, and
// the words after FILE are the options and paths that follow. A boot image
// may name an appended partition instead of a file.
TEST(ParseOptions, AppendedPartitions) {
    dp::settings opts;
    // The option is followed by three words of its own, so the parser has to step over TYPE and
    // FILE before it looks for the next option. The argument of -e is taken as it stands although
    // it begins with two dashes.
    run_result result =
        parse({"-append_partition", "2", "0xEF", "esp.img", "-append_partition", "3",
               "0FC63DAF-8483-4772-8E79-3D69D8477DE4", "data.img", "-appended_part_as_gpt", "-e",
               "--interval:appended_partition_2:all::", "tree"},
              opts);
    ASSERT_EQ(result.status, NO_EXIT) << result.err;
    ASSERT_EQ(opts.appended_partitions.size(), 2u);
    EXPECT_EQ(opts.appended_partitions[0].number, 2);
    EXPECT_EQ(opts.appended_partitions[0].mbr_type, 0xef);
    EXPECT_EQ(opts.appended_partitions[0].path, "esp.img");
    EXPECT_EQ(opts.appended_partitions[1].number, 3);
    // A type given as a GUID leaves -1 in the type byte, so a reader can tell which of the two
    // forms was used.
    EXPECT_EQ(opts.appended_partitions[1].mbr_type, -1);
    // The first three fields of a GUID are stored little-endian.
    EXPECT_EQ(opts.appended_partitions[1].type_guid[0], 0xAF);
    // The first field, 0FC63DAF, is stored as AF 3D C6 0F, which puts 0F at index 3. The last
    // eight bytes keep their written order, so the final E4 is at index 15.
    EXPECT_EQ(opts.appended_partitions[1].type_guid[3], 0x0F);
    EXPECT_EQ(opts.appended_partitions[1].type_guid[15], 0xE4);
    EXPECT_EQ(opts.appended_partitions[1].path, "data.img");
    EXPECT_EQ(opts.appended_part_as_gpt, 1);
    ASSERT_EQ(opts.boot_entries.size(), 1u);
    // The number is taken out of the interval word, where "appended_partition_2" yields 2. The
    // image path is set as well, so the entry still counts as having an image.
    EXPECT_EQ(opts.boot_entries[0].appended_partition, 2);
    EXPECT_TRUE(opts.boot_entries[0].image_path);
    // Two groups of four words fill 1 to 8, -appended_part_as_gpt is 9, -e and its argument are 10
    // and 11, and "tree" is 12. A lower number would mean that a TYPE or FILE word had been taken
    // for a path.
    EXPECT_EQ(opts.first_pathspec, 12);

    // words | message
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"-append_partition", "0", "0xef", "f"}, "partition number '0' is not 1, 2, 3 or 4"},
        {{"-append_partition", "12", "0xef", "f"}, "partition number '12' is not 1, 2, 3 or 4"},
        {{"-append_partition", "2x", "0xef", "f"}, "partition number '2x' is not 1, 2, 3 or 4"},
        {{"-append_partition", "2", "0xef"}, "-append_partition needs FILE after its other"},
        {{"-append_partition", "2"}, "-append_partition needs TYPE and FILE after its other"},
        {{"-append_partition", "2", "0x", "f"}, "unreadable partition type '0x'"},
        {{"-append_partition", "2", "0xefg", "f"}, "unreadable partition type '0xefg'"},
        {{"-append_partition", "2", "239", "f"}, "unreadable partition type '239'"},
        {{"-append_partition", "2", "0x0", "f"}, "partition type '0x0' is not allowed"},
        {{"-append_partition", "2", "0xEE", "f"}, "partition type '0xEE' is not allowed"},
        {{"-append_partition", "2", "C12A7328-F81F-11D2-BA4B-00A0C93EC93BX", "f"},
         "unreadable partition type"},
        {{"-e", "--interval:appended_partition_5:all::"}, "the only interval a boot image can"},
        {{"-b", "--interval:appended_partition_2:all:"}, "the only interval a boot image can"},
        {{"-e", "--interval:imported_iso:0-10::"}, "the only interval a boot image can"},
    };
    // The table holds fragments, looked up anywhere in the output, so the rest of each message may
    // change freely. Type bytes need the 0x form: "239" is refused although it equals 0xEF. The
    // interval must have all its separators, and its partition number must lie in 1 to 4.
    for (const auto& [words, message] : refused) {
        dp::settings bad;
        run_result r = parse(words, bad);
        EXPECT_EQ(r.status, 255) << words[0] << " " << words.back();
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

// -eltorito-platform sets the current entry, like every boot option (it
// starts one when there is none, and after -b it still applies to that
// entry), and every entry started after it takes the same platform.
TEST(ParseOptions, BootPlatforms) {
    struct row {
        std::vector<std::string> args;
        std::vector<int> platforms;  // of each entry
    };
    // The names map to x86 0, ppc 1, mac 2 and efi 0xef, and a number is stored as given. In the
    // fourth row ppc comes after -b and still changes the first entry to 1; the second starts with
    // 1 until x86 sets it to 0, and the third inherits that 0, giving 1, 0, 0.
    const row rows[] = {
        {{"-b", "a", "-eltorito-alt-boot", "-b", "b"}, {0, 0}},
        {{"-b", "a", "-eltorito-alt-boot", "-eltorito-platform", "efi", "-b", "e"}, {0, 0xef}},
        {{"-eltorito-platform", "efi", "-b", "e", "-eltorito-alt-boot", "-b", "f"}, {0xef, 0xef}},
        {{"-b", "a", "-eltorito-platform", "ppc", "-eltorito-alt-boot", "-b", "b",
          "-eltorito-platform", "x86", "-eltorito-alt-boot", "-b", "c"},
         {1, 0, 0}},
        {{"-b", "a", "-eltorito-alt-boot", "-eltorito-platform", "mac"}, {0, 2}},
        {{"-eltorito-platform", "0x22", "-b", "a"}, {0x22}},
        // Names in any case.
        {{"-eltorito-platform", "EFI", "-b", "a"}, {0xef}},
        {{"-b", "a", "-eltorito-alt-boot", "-eltorito-platform", "Efi",
          "-b", "e", "-eltorito-alt-boot", "-eltorito-platform", "PPC",
          "-b", "p", "-eltorito-alt-boot", "-eltorito-platform", "Mac",
          "-b", "m", "-eltorito-alt-boot", "-eltorito-platform", "X86",
          "-b", "x"},
         {0, 0xef, 1, 2, 0}},
        // -e makes its own entry efi; later entries keep the platform they had.
        {{"-b", "a", "-eltorito-alt-boot", "-e", "e", "-eltorito-alt-boot", "-b", "c"},
         {0, 0xef, 0}},
        {{"-eltorito-platform", "ppc", "-b", "a", "-eltorito-alt-boot", "-e", "e",
          "-eltorito-alt-boot", "-b", "c"},
         {1, 0xef, 1}},
        {{"-e", "e", "-eltorito-alt-boot", "--efi-boot", "f"}, {0xef, 0xef}},
    };
    for (const row& r : rows) {
        dp::settings opts;
        run_result result = parse(r.args, opts);
        ASSERT_EQ(result.status, NO_EXIT) << result.err;
        EXPECT_TRUE(opts.eltorito);
        // Stops the test before the loop can index past the end of either list. The label uses the
        // second word, so each row needs at least two.
        ASSERT_EQ(opts.boot_entries.size(), r.platforms.size()) << r.args[1];
        for (size_t i = 0; i < r.platforms.size(); ++i)
            EXPECT_EQ(opts.boot_entries[i].platform, r.platforms[i]) << r.args[1] << " " << i;
    }
    // The words lie outside the known names and the range 0 to 255, with 256 the first number too
    // large.
    for (const char* bad : {"uefi", "256", "-1", ""}) {
        dp::settings opts;
        run_result result = parse({"-eltorito-platform", bad, "-b", "a"}, opts);
        EXPECT_EQ(result.status, 1) << bad;
        std::string message = std::string("discpress: Unknown El Torito platform '") + bad +
                              "'; use x86, efi, ppc, mac or a number 0-255.\n";
        // An unknown platform is treated as a usage error, with status 1 and the usage text after
        // the message, unlike most refused values, which end with 255.
        EXPECT_EQ(result.err, message + usage_text) << bad;
    }
}

// Every option reaches a handler: none ends as a usage error.
TEST(ParseOptions, EveryTableEntryIsHandled) {
    // Goes through the program's own option table, so an option added there is covered without a
    // change here. The long name is tried when there is one, and the letter only for entries
    // without.
    for (const dp::option_entry& entry : dp::option_table()) {
        std::vector<std::string> args;
        if (entry.long_name) {
            args.push_back(std::string("-") + entry.long_name);
        } else {
            args.push_back(std::string("-") + entry.short_letter);
        }
        // Without this word the parser would refuse the option with status 1, which is the very
        // result the test looks for. The "1" need not be a valid value: -append_partition, for
        // one, ends with 255 because its other words are missing, and that passes.
        if (entry.argument_kind == dp::OPTION_REQUIRED_ARGUMENT) args.push_back("1");
        dp::settings opts;
        run_result result = parse(args, opts);
        // Any other outcome is accepted, including the normal end of -help and a refusal with 255.
        // A handler that rejects "1" as a usage error would fail here even though it was reached.
        EXPECT_NE(result.status, 1) << args[0] << ": " << result.err;
    }
}

TEST(ParseOptions, HelpAndVersionEndTheRun) {
    // One settings object serves all three runs, so the last one shows that neither it nor the
    // parser is left in a bad state by runs that ended early.
    dp::settings opts;
    run_result help = parse({"-help"}, opts);
    EXPECT_EQ(help.status, 0);
    // The help text goes to standard error and has to match in full, whereas the version goes to
    // standard output and only its first line is compared.
    EXPECT_EQ(help.err, dp::help_text());
    run_result version = parse({"-version"}, opts);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("discpress 2.01r24+UTF-8 (i686-pc-linux-gnu)\n", 0), 0u);
    // The parser restarts cleanly after an earlier run stopped midway.
    run_result again = parse({"-R", "d"}, opts);
    EXPECT_EQ(again.status, NO_EXIT);
    // An index of 2, the place of "d", shows that scanning began again at the first word and did
    // not carry on from where the earlier run stopped.
    EXPECT_EQ(opts.first_pathspec, 2);
}

}  // namespace
