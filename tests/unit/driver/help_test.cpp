/*
 * Checks the option table and the texts made from it: the parser's short option string, the help
 * text, and the usage and version output. The table tests pin chosen entries by index, so
 * inserting or moving an option means updating those numbers. The help text is compared with
 * sample blocks and then walked line by line alongside the table. Output that ends the program
 * goes through run_captured, which yields the exit status and both streams.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "unit/driver/option_test_support.hpp"

namespace {

using option_test::run_captured;
using option_test::run_result;

// A newline at the very end adds no entry, but an empty line before it does: "a\n\n" gives "a" and
// "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(OptionTable, ShapeAndParserInput) {
    auto table = dp::option_table();
    ASSERT_EQ(table.size(), 157u);
    size_t long_names = 0;
    for (const dp::option_entry& entry : table) long_names += entry.long_name != nullptr;
    // One less than the table size: entry 37, checked below, has no long name.
    EXPECT_EQ(long_names, 156u);
    // In getopt notation a colon follows each letter that takes an argument, and the leading "-"
    // delivers file names in their place among the options.
    EXPECT_EQ(dp::short_option_string(), "-A:b:B:G:c:C:dDfi:JlLm:M:No:p:P:rRs:TUvV:x:zghH:");
    // Synonyms share their value code.
    EXPECT_EQ(table[0].value_code, table[1].value_code);
    EXPECT_EQ(table[52].value_code, 'M');
    EXPECT_EQ(table[53].value_code, 'M');
    EXPECT_STREQ(table[53].long_name, "dev");
    EXPECT_EQ(table[37].long_name, nullptr);
    EXPECT_STREQ(table[140].long_name, "osx-hfs");
    EXPECT_STREQ(table[141].long_name, "eltorito-platform");
    EXPECT_STREQ(table[142].long_name, "efi-boot-partition");
    // -e and --efi-boot are one option under two names.
    EXPECT_STREQ(table[143].long_name, "e");
    EXPECT_STREQ(table[144].long_name, "efi-boot");
    EXPECT_EQ(table[143].value_code, table[144].value_code);
    // With no short letter, "e" works purely as a long name, which is why it is absent from the
    // short option string above.
    EXPECT_EQ(table[143].short_letter, 0);
}

TEST(HelpText, GoldenBlocks) {
    const std::string text = dp::help_text();
    const std::string blanks30(30, ' ');
    const char* blocks[] = {
        "  -A ID, -appid ID            Set Application ID\n",
        "  --cap                       Look for AUFS CAP Macintosh files\n",
        "  -i ADD_FILES                No longer supported\n",
        "  -use-fileversion LEVEL      Use file version # from filesystem\n",
        "  -nobak                      Do not include backup files\n",
        "  -e FILE                     Set El Torito EFI boot image name (an entry of platform "
        "efi, no emulation)\n",
        "  --efi-boot FILE             Set El Torito EFI boot image name (an entry of platform "
        "efi, no emulation)\n",
    };
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Usage: discpress [options] file...\nOptions:\n", 0), 0u);
    for (const char* block : blocks) EXPECT_NE(text.find(block), std::string::npos) << block;
    EXPECT_EQ(std::string(blocks[0]).find("Set"), 30u);
    // Two blanks and the 28 characters of this option fill all 30 columns of the lead. No blank
    // would be left before the help text, so it moves to the next line.
    EXPECT_NE(text.find("  -no-split-symlink-components\n" + blanks30 +
                        "Inhibit splitting symlink components\n"),
              std::string::npos);
}

// Every block's help text starts in column 31, one block per entry in table
// order; a line of options alone precedes a help line that starts blank.
TEST(HelpText, EveryHelpTextInColumn31) {
    std::vector<std::string> lines = lines_of(dp::help_text());
    ASSERT_GE(lines.size(), 2u);
    // Skips the usage line and the "Options:" heading.
    size_t at = 2;
    size_t blocks = 0;
    for (const dp::option_entry& entry : dp::option_table()) {
        ASSERT_LT(at, lines.size());
        std::string line = lines[at++];
        // A line this long whose rest is not the help text holds options alone. A shorter line is
        // not treated as such and fails the length check below.
        if (line.size() >= 30 && line.compare(30, std::string::npos, entry.help_text) != 0) {
            // The options filled the lead: they stand on a line of their own.
            EXPECT_GT(line.size(), 29u);
            ASSERT_LT(at, lines.size());
            line = lines[at++];
            EXPECT_EQ(line.substr(0, 30), std::string(30, ' '));
        }
        ASSERT_GT(line.size(), 30u) << entry.help_text;
        EXPECT_EQ(line.substr(30), entry.help_text);
        EXPECT_EQ(line.substr(0, 2), "  ");
        // Together with the next check this fixes the column exactly: a blank at index 29 and the
        // first letter at index 30.
        EXPECT_NE(line[30], ' ');
        EXPECT_EQ(line[29], ' ');
        ++blocks;
    }
    // No line may be left over once each entry has used its one or two.
    EXPECT_EQ(at, lines.size());
    EXPECT_EQ(blocks, 157u);
}

TEST(HelpText, UsageHelpAndVersionStreams) {
    run_result usage = run_captured([] { dp::print_usage(1); });
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err,
              "Usage: discpress [options] file...\n\nUse discpress -help\n"
              "to get a list of valid options.\n");
    EXPECT_EQ(usage.out, "");

    run_result help = run_captured([] { dp::print_help(0); });
    EXPECT_EQ(help.status, 0);
    // Help goes to the error stream even with status 0, while the version below goes to standard
    // output.
    EXPECT_EQ(help.err, dp::help_text());
    EXPECT_EQ(help.out, "");

    run_result version = run_captured([] { dp::print_version(); });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    std::vector<std::string> lines = lines_of(version.out);
    // The last of the seven is empty, so the version text ends with a blank line.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "discpress 2.01r24+UTF-8 (i686-pc-linux-gnu)");
    EXPECT_EQ(lines[0], dp::version_line());
    for (size_t i = 1; i < 6; ++i) EXPECT_FALSE(lines[i].empty());
    EXPECT_EQ(lines[6], "");
}

}  // namespace
