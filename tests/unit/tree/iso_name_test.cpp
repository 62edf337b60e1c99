// ISO9660 identifiers made from source names under the conformance options.
#include "tree/iso_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "charset/charset.hpp"
#include "scan/charset_hooks.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

// The option settings as the command-line parser and the option checks
// leave them.
void level4(settings& s) {
    // Nothing in these tests runs the option parser, so setting the level is not enough: the flags
    // that go with it are set by hand.
    s.iso_level = 4;
    s.max_iso_name = 207;
    s.full_iso_names = s.omit_version = s.omit_period = s.allow_leading_dots = 1;
    s.relaxed_filenames = s.allow_lowercase = s.allow_multidot = 1;
    s.long_iso_names = true;
}
// Leaves iso_level at its default, so a name that passes unchanged under this set owes it to the
// flags and not to level 4.
void untranslated(settings& s) {
    s.untranslated = s.full_iso_names = s.omit_period = s.allow_leading_dots = 1;
    s.omit_version = s.relaxed_filenames = s.allow_lowercase = s.allow_multidot = 1;
    s.long_iso_names = true;
}
// Drops the version but keeps the period, so a name without an extension still ends in "." and
// that dot counts towards the 37: 36 letters and the dot.
void max37(settings& s) {
    s.max_iso_name = 37;
    s.full_iso_names = s.omit_version = 1;
    s.long_iso_names = true;
}

// One conversion. A null `options` leaves the default settings; `expected` is not read by
// convert(), so callers that compare the result themselves pass null for it.
struct name_case {
    const char* source;
    bool is_directory;
    std::function<void(settings&)> options;
    const char* expected;
};

// Converts with fresh settings and a fresh entry, so cases cannot affect one another. On each call
// it also checks that the returned length equals the length byte in the record.
std::string convert(const name_case& c, const iso_charset_hook* hook = nullptr) {
    settings s;
    if (c.options) c.options(s);
    tree_entry e;
    int length = make_iso_name(s, c.source, e, c.is_directory, hook);
    EXPECT_EQ(length, e.iso_record[iso_dr::name_length]);
    // A fresh entry starts with rank 0, and naming it sets 0x7fff. A rank that was set beforehand
    // is kept, which KeepsAPresetClashRank covers.
    EXPECT_EQ(e.clash_rank, 0x7fff);
    return std::string(e.iso_name(), e.iso_record[iso_dr::name_length]);
}

TEST(MakeIsoName, ConvertsUnderEachOptionSet) {
    // The defaults give upper case, at most eight characters, a dot, at most three more and a
    // version. "My File-2.text" shows it: the blank and the dash become "_", the "2" is the ninth
    // character and is cut, and the extension loses its last "t", giving "MY_FILE_.TEX;1". Doubled
    // extensions such as ".tar.gz" are folded into one of three letters.
    const name_case cases[] = {
        {"readme", false, nullptr, "README.;1"},
        {"readme", false, [](settings& s) { s.omit_period = 1; }, "README;1"},
        {"archive.tar.gz", false, nullptr, "ARCHIVE.TGZ;1"},
        {"paper.ps.gz", false, nullptr, "PAPER.PSZ;1"},
        {"My File-2.text", false, nullptr, "MY_FILE_.TEX;1"},
        {".profile", false, nullptr, "_PROFILE.;1"},
        {".profile", false, [](settings& s) { s.allow_leading_dots = 1; }, ".PRO;1"},
        {"a.b.", false, nullptr, "A.B_;1"},
        {"src.old", true, nullptr, "SRC.OLD"},
        {"file.txt;3", false, [](settings& s) { s.use_fileversion = 1; }, "FILE.TXT;3"},
        {"file.txt;123456", false, [](settings& s) { s.use_fileversion = 1; }, "FILE.TXT;1"},
        {"file.txt;3", false, nullptr, "FILE.TXT;1"},
        // No extension dot before the ";": not a version.
        {"readme;2", false, [](settings& s) { s.use_fileversion = 1; }, "README_2.;1"},
        {"a_very_long_name_indeed_that_goes_on.txt", false,
         [](settings& s) { s.full_iso_names = s.long_iso_names = true; },
         "A_VERY_LONG_NAME_INDEED_THA.TXT;1"},
        {"a_very_long_name_indeed_that_goes_on.txt", false,
         [](settings& s) {
             // Level 2 alone gives the same limits as full_iso_names did in the case before: 27
             // characters, the dot and "TXT" make 31, and the version comes on top.
             s.iso_level = 2;
             s.long_iso_names = true;
         },
         "A_VERY_LONG_NAME_INDEED_THA.TXT;1"},
        {"a.very.long.directory.name.here", true,
         [](settings& s) { s.full_iso_names = s.long_iso_names = true; },
         "A_VERY_LONG_DIRECTORY_NAME.HERE"},
        {"readme.txt", false, [](settings& s) { s.omit_version = 1; }, "README.TXT"},
        {"readme.txt", false, [](settings& s) { s.allow_lowercase = 1; }, "readme.txt;1"},
        {"a b$c.txt", false, nullptr, "A_B_C.TXT;1"},
        {"a b$c.txt", false, [](settings& s) { s.relaxed_filenames = 1; }, "A B$C.TXT;1"},
        {"a-b#c~d", false, nullptr, "A_B_C_D.;1"},
        {"a-b#c~d", false, [](settings& s) { s.iso_translate = 0; }, "A-B#C~D.;1"},
        {"a.b.c", false, [](settings& s) { s.full_iso_names = s.long_iso_names = true; },
         "A_B.C;1"},
        {"a.b.c", false,
         [](settings& s) { s.full_iso_names = s.allow_multidot = s.long_iso_names = true; },
         "A.B.C;1"},
        // A last dot followed by "~" gives way to the dot before it.
        {"name.c.~1~", false, nullptr, "NAME.C__1;1"},
        {"a.", false, nullptr, "A.;1"},
        {"caf\xe9", false, nullptr, "CAF_.;1"},
        {"My File-2.tar.gz", false, level4, "My File-2.tar.gz"},
        {"caf\xe9", false, level4, "caf\xe9"},
        {".profile", false, untranslated, ".profile"},
        // The name fills the 37 characters: its last one gives way to ".".
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", false, max37,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ."},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn.c", false, max37,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHI.C"},
    };
    // A mismatch does not stop the loop, so the source name is printed to tell the rows apart.
    for (const name_case& c : cases) EXPECT_EQ(convert(c), c.expected) << c.source;
}

TEST(MakeIsoName, DotEntriesGetOneByteIdentifiers) {
    settings s;
    tree_entry dot, dotdot;
    EXPECT_EQ(make_iso_name(s, ".", dot, true), 1);
    EXPECT_EQ(make_iso_name(s, "..", dotdot, true), 1);
    // ISO9660 names a directory itself with the byte 0 and its parent with the byte 1. The bytes
    // are compared one by one because a C string would end at the 0.
    EXPECT_EQ(dot.iso_name_byte(0), 0);
    EXPECT_EQ(dotdot.iso_name_byte(0), 1);
    EXPECT_EQ(dotdot.iso_record[iso_dr::name_length], 1);
}

TEST(MakeIsoName, KeepsAPresetClashRank) {
    settings s;
    tree_entry e;
    // This differs from the 0x7fff a fresh entry would get, so an unconditional assignment would
    // show.
    e.clash_rank = 0x8000;
    make_iso_name(s, "TRANS.TBL", e, false);
    EXPECT_EQ(e.clash_rank, 0x8000);
}

TEST(MakeIsoName, LevelFourUsesTheCharsetHook) {
    iso_charset_hook hook;
    // The hook answers 0 for everything but 0xe9. The expected name shows the effect: the plain
    // letters "caf" stay as they are, while 0xff, which has no counterpart, becomes "_".
    hook.convert = [](uint8_t c) -> uint8_t { return c == 0xe9 ? 0x82 : 0; };
    EXPECT_EQ(convert({"caf\xe9\xff", false, level4, nullptr}, &hook), "caf\x82_");
    // Below level 4 the hook is not consulted.
    EXPECT_EQ(convert({"caf\xe9", false, nullptr, nullptr}, &hook), "CAF_.;1");
}

// A UTF-8 input or output set converts whole characters at level 4, not
// bytes; without one the conversion stays byte by byte.
TEST(MakeIsoName, LevelFourConvertsUtf8NamesByCharacter) {
    charset_registry registry;
    register_builtin_charsets(registry);
    // In the second row E2 82 AC is one character that ISO 8859-1 lacks, so it gives one "_" and
    // not three; the E9 after it is an incomplete UTF-8 sequence and gives the other. With UTF-8
    // on both sides even the invalid FF passes through. The last row has two single-byte sets,
    // where E9 maps to 82.
    struct utf8_case {
        const char* input;
        const char* output;
        const char* source;
        const char* expected;
    } cases[] = {
        {"utf-8", "iso8859-1", "caf\xC3\xA9", "caf\xE9"},
        {"utf-8", "iso8859-1", "\xE2\x82\xAC\xE9", "__"},
        {"iso8859-1", "utf-8", "caf\xE9", "caf\xC3\xA9"},
        {"utf-8", "utf-8", "caf\xC3\xA9\xFF", "caf\xC3\xA9\xFF"},
        {"iso8859-1", "cp437", "caf\xE9", "caf\x82"},
    };
    for (const utf8_case& c : cases) {
        charset_choice sets;
        sets.input = find_charset(registry, c.input);
        sets.output = find_charset(registry, c.output);
        // Both sets go into the hook, so bytes or characters is settled here and convert() is
        // called alike for each row.
        iso_charset_hook hook = make_iso_charset_hook(sets);
        EXPECT_EQ(convert({c.source, false, level4, nullptr}, &hook), c.expected)
            << c.input << " -> " << c.output;
    }
}

TEST(MakeIsoName, LongVersionedNameStaysInsideTheNameArea) {
    settings s;
    level4(s);
    // Without this the ";32767" would be ordinary name text and not a version.
    s.use_fileversion = 1;
    tree_entry e;
    // 206 characters before the version: the version would end at 212.
    std::string name = std::string(100, 'a') + "." + std::string(105, 'b') + ";32767";
    EXPECT_EQ(make_iso_name(s, name, e, false), 207);
    // The stored identifier is measured as well, since a returned length that was cut while the
    // text was not would pass the check above.
    EXPECT_EQ(e.iso_ident.size(), 207u);
}

// Builds a raw directory record with the given identifier and flags.
std::vector<uint8_t> old_record(const std::string& id, uint8_t flags) {
    // The length field of a directory record is one byte, so 256 bytes hold the longest record.
    std::vector<uint8_t> r(256, 0);
    // The fixed part takes 33 bytes, and an identifier of even length is followed by a pad byte so
    // that the record length is even: "SUBDIR" gives 33 + 6 + 1 = 40, an identifier of 39
    // characters gives 72.
    size_t length = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    r[iso_dr::length] = static_cast<uint8_t>(length);
    r[iso_dr::flags] = flags;
    r[iso_dr::name_length] = static_cast<uint8_t>(id.size());
    for (size_t i = 0; i < id.size(); ++i) r[iso_dr::name + i] = static_cast<uint8_t>(id[i]);
    return r;
}

TEST(CheckOldName, WarnsAboutNamesWrittenDifferently) {
    settings s;
    // Capturing has to begin before the call, because the warning goes to the message stream.
    captured_messages messages;
    tree_entry e;
    auto record = old_record("A_NAME_FAR_TOO_LONG_FOR_LEVEL_ONE.TXT;1", 0);
    check_old_name(s, record.data(), e);
    // The entry gets the name the current settings make, not the old one: the first eight
    // characters, the extension and the version.
    EXPECT_STREQ(e.iso_name(), "A_NAME_F.TXT;1");
    std::string text = messages.text();
    EXPECT_NE(text.find("Old session has illegal name 'A_NAME_FAR_TOO_LONG_FOR_LEVEL_ONE.TXT;1' "
                        "length 39"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("New session will use    name 'A_NAME_F.TXT;1'"), std::string::npos);
}

TEST(CheckOldName, QuietForConformingNamesAndDotRecords) {
    settings s;
    captured_messages messages;
    tree_entry file, dir, dot;
    // Each temporary record lasts until the end of its statement, so its bytes are valid during
    // the call only; the names read below must be held by the entries.
    check_old_name(s, old_record("README.TXT;1", 0).data(), file);
    // The directory flag matters: converted as a file, "SUBDIR" would become "SUBDIR.;1" and cause
    // a warning.
    check_old_name(s, old_record("SUBDIR", ISO_FLAG_DIRECTORY).data(), dir);
    check_old_name(s, old_record(std::string(1, '\1'), ISO_FLAG_DIRECTORY).data(), dot);
    EXPECT_STREQ(file.iso_name(), "README.TXT;1");
    EXPECT_STREQ(dir.iso_name(), "SUBDIR");
    // Making a name would have left 0x7fff here, so 0 shows that the parent record was skipped.
    EXPECT_EQ(dot.clash_rank, 0);  // untouched
    EXPECT_EQ(messages.text(), "");
}

}  // namespace
}  // namespace dp
