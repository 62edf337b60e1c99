// The extension mapping file, the magic file and the type/creator lookup.
#include <gtest/gtest.h>

#include "apple/type_mapping.hpp"
#include "apple_fixtures.hpp"
#include "support/diagnostics.hpp"

using namespace dp;
using namespace apple_test;

namespace {

// Runs `step` with the message stream captured; returns what was written.
template <typename F>
std::string captured(F&& step) {
    char* text = nullptr;
    size_t length = 0;
    FILE* capture = open_memstream(&text, &length);
    FILE* saved = message_stream;
    // message_stream is global, so whatever step() calls writes into the buffer without being
    // told.
    message_stream = capture;
    // An exception leaving step() would skip the restore below, so tests that expect one catch it
    // inside the lambda with EXPECT_THROW.
    step();
    message_stream = saved;
    // Closing flushes the stream and settles text and length; only then may they be read.
    std::fclose(capture);
    std::string out(text, length);
    std::free(text);
    return out;
}

// The default is set before the file is read, because a "*" line in the file has to replace it.
type_mapping loaded(const temp_dir& t, const std::string& text) {
    type_mapping m;
    set_default_mapping(m, "TEXT", "unix", 0);
    read_mapping_file(m, t.write("map", text), 0);
    return m;
}

}  // namespace

// On a line the creator comes before the type, the reverse of set_default_mapping. Blanks inside
// the quotes count, as in 'A B ', either quote sign works, and text after the type is ignored. A
// missing field or an unclosed quote rejects the line.
TEST(AppleMapping, LineParsing) {
    struct row {
        const char* line;
        bool ok;
        const char* suffix;
        const char* creator;
        const char* type;
    } rows[] = {
        {".hqx Ascii 'BnHq' 'TEXT' BinHex\n", true, ".hqx", "BnHq", "TEXT"},
        {".c  Ascii  'CWIE'  'TEXT'\n", true, ".c", "CWIE", "TEXT"},
        {".x Raw 'A B ' 'TE T'\n", true, ".x", "A B ", "TE T"},
        {"* Ascii \"ttxt\" \"TEXT\"\n", true, "*", "ttxt", "TEXT"},
        {".z Ascii 'AB'\n", false, "", "", ""},
        {".z Ascii\n", false, "", "", ""},
        {".z\n", false, "", "", ""},
        {".z Ascii 'ABCD' 'EF", false, "", "", ""},
    };
    for (const row& r : rows) {
        type_map_entry e;
        ASSERT_EQ(parse_mapping_line(r.line, e), r.ok) << r.line;
        // A rejected line says nothing dependable about the entry, so its fields are not compared.
        if (!r.ok) continue;
        EXPECT_EQ(e.suffix, r.suffix);
        EXPECT_EQ(e.suffix_length, static_cast<int32_t>(std::strlen(r.suffix)));
        EXPECT_STREQ(e.map_creator, r.creator);
        EXPECT_STREQ(e.map_type, r.type);
    }
}

TEST(AppleMapping, FileWithCommentsBadAndOverlongLines) {
    temp_dir t;
    // Ends in a well-formed pair of quoted names, so that a reader which splits the line and
    // accepts its tail would add a third entry.
    std::string overlong = ".long " + std::string(5000, 'w') + " 'LONG' 'LONG'\n";
    type_mapping m;
    std::string out = captured([&] {
        m = loaded(t,
                   "# comment\n\n   \n   # indented comment\n.hqx Ascii 'BnHq' 'TEXT' x\n"
                   "bad line\n" +
                       overlong + "gz Raw 'Gzip' 'ZIVU'\n");
    });
    ASSERT_EQ(m.type_map.size(), 2u);
    EXPECT_EQ(m.type_map[0].suffix, ".hqx");
    EXPECT_EQ(m.type_map[1].suffix, "gz");
    // The shorter of ".hqx" (4) and "gz" (2).
    EXPECT_EQ(m.shortest_suffix, 2);
    std::string warning = "error scanning afpfile " + t.file("map") + " - continuing";
    // The bad line and the two pieces of the overlong line.
    size_t count = 0;
    for (size_t at = out.find(warning); at != std::string::npos; at = out.find(warning, at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << out;
}

TEST(AppleMapping, LookupBySuffixIgnoringCase) {
    temp_dir t;
    type_mapping m =
        loaded(t, ".hqx Ascii 'BnHq' 'TEXT'\ntar.gz Raw 'Gzip' 'Gzip'\ngz Raw 'Gzip' 'ZIVU'\n");
    struct row {
        const char* name;
        const char* type;
        const char* creator;
    } rows[] = {
        {"a.HQX", "TEXT", "BnHq"}, {"b.hqx", "TEXT", "BnHq"},  {"x.gz", "ZIVU", "Gzip"},
        {"q", "TEXT", "unix"},     {"readme", "TEXT", "unix"},
    };
    for (const row& r : rows) {
        // The path names no file: without a magic table, the name alone decides. "q" is shorter
        // than the shortest suffix, 2, and gets the default.
        type_creator tc = lookup_type_creator(m, r.name, "/nonexistent");
        EXPECT_EQ(tc.type, r.type) << r.name;
        EXPECT_EQ(tc.creator, r.creator) << r.name;
    }
    // The search goes on from the last match: after "gz" matched, tar.gz
    // files get the "gz" entry; after a tar.gz entry match, its own.
    EXPECT_EQ(lookup_type_creator(m, "a.tar.gz", "").type, "ZIVU");
    // Entry 1 is tar.gz and entry 2 is gz, and "a.tar.gz" ends in both. The starting point
    // therefore decides: from 2 the type is ZIVU, from 1 it is Gzip.
    m.last_match = 1;
    EXPECT_EQ(lookup_type_creator(m, "a.tar.gz", "").type, "Gzip");
}

// A suffix is compared with the end of the whole name, not with an extension after a dot.
TEST(AppleMapping, SuffixNeedNotBeginWithADot) {
    temp_dir t;
    type_mapping m = loaded(t, "hqx Ascii 'BnHq' 'TEXT'\n");
    EXPECT_EQ(lookup_type_creator(m, "fooxhqx", "").creator, "BnHq");
}

TEST(AppleMapping, StarLineReplacesTheDefault) {
    temp_dir t;
    type_mapping m = loaded(t, "* Raw 'CrEa' 'TyPe'\n");
    // The "*" line goes into the default mapping and takes no place in the list.
    EXPECT_TRUE(m.type_map.empty());
    type_creator tc = lookup_type_creator(m, "anything.at.all", "");
    EXPECT_EQ(tc.type, "TyPe");
    EXPECT_EQ(tc.creator, "CrEa");
}

// Type and creator have exactly four characters: "LONGER" is cut to "LONG" and "ab" is filled with
// blanks.
TEST(AppleMapping, DefaultFromSettingsCutAndPadded) {
    type_mapping m;
    set_default_mapping(m, "LONGER", "ab", 0);
    EXPECT_STREQ(m.default_mapping.map_type, "LONG");
    EXPECT_STREQ(m.default_mapping.map_creator, "ab  ");
}

TEST(AppleMapping, UnopenableMappingFileIsFatal) {
    type_mapping m;
    // program_exit has to be caught inside the lambda, so that captured() can restore the stream
    // and return the message.
    std::string out =
        captured([&] { EXPECT_THROW(read_mapping_file(m, "/nonexistent/map", 0), program_exit); });
    EXPECT_NE(out.find("unable to open mapping file"), std::string::npos);
}

TEST(AppleMagic, LineParsing) {
    struct row {
        const char* line;
        bool ok;
        // The number of ">" signs in front of the offset; 0 starts a new test.
        int level;
        // Read in C notation, so 0x10 is 16 and 010 is 8. For the indirect form (4.l+2) it holds
        // the 4.
        uint64_t offset;
        magic_type type;
        // "=" when the line gives no sign. In a string test "!" is no sign but part of the text,
        // as "!x" shows.
        char relation;
        // Values of signed types are sign-extended to 32 bits: 0x80 as byte becomes 0xffffff80,
        // and 0xff as byte becomes 0xffffffff, while ubyte keeps 0xff.
        uint32_t number;
        const char* text;
        const char* description;
    } rows[] = {
        {"0 string %PDF- PDF CARO", true, 0, 0, magic_type::string_, '=', 0, "%PDF-", "PDF CARO"},
        {"0 belong 0xcafebabe JAVA", true, 0, 0, magic_type::belong, '=', 0xcafebabe, "", "JAVA"},
        {"0x10 leshort >-2 x", true, 0, 16, magic_type::leshort, '>', 0xfffffffe, "", "x"},
        {"010 byte &0x80 hi", true, 0, 8, magic_type::byte_, '&', 0xffffff80, "", "hi"},
        {"0 ubyte 0xff u", true, 0, 0, magic_type::byte_, '=', 0xff, "", "u"},
        {"0 byte 0xff s", true, 0, 0, magic_type::byte_, '=', 0xffffffff, "", "s"},
        {">4 long x \\bcont", true, 1, 4, magic_type::long_, 'x', 0, "", "cont"},
        {">>(4.l+2) byte 1 ind", true, 2, 4, magic_type::byte_, '=', 1, "", "ind"},
        {"0 string a\\tb\\x41\\101\\q TEXTttxt", true, 0, 0, magic_type::string_, '=', 0, "a\tbAAq",
         "TEXTttxt"},
        {"0 string !x EXCL", true, 0, 0, magic_type::string_, '=', 0, "!x", "EXCL"},
        {"0 quad 1 bad", false, 0, 0, magic_type::byte_, '=', 0, "", ""},
        {"zero byte 1 bad", false, 0, 0, magic_type::byte_, '=', 0, "", ""},
        {"0 byte notanumber", false, 0, 0, magic_type::byte_, '=', 0, "", ""},
    };
    for (const row& r : rows) {
        magic_entry e;
        ASSERT_EQ(parse_magic_line(r.line, e), r.ok) << r.line;
        if (!r.ok) continue;
        EXPECT_EQ(e.level, r.level) << r.line;
        EXPECT_EQ(e.offset, r.offset) << r.line;
        EXPECT_EQ(e.type, r.type) << r.line;
        EXPECT_EQ(e.relation, r.relation) << r.line;
        // A string test has its value in text and the others have it in number, so only the one in
        // use is compared.
        if (e.type == magic_type::string_)
            EXPECT_EQ(e.text, r.text) << r.line;
        else
            EXPECT_EQ(e.number, r.number) << r.line;
        EXPECT_EQ(e.description, r.description) << r.line;
    }
}

TEST(AppleMagic, OverlongStringAndDescriptionAreCut) {
    magic_entry e;
    std::string value(40, 'v');
    std::string line = "0 string " + value + " " + std::string(80, 'd');
    // The ASSERT leaves only the lambda when it fails; the checks below would still run.
    std::string out = captured([&] { ASSERT_TRUE(parse_magic_line(line, e)); });
    // The value is cut to 31 characters and the description to 50. The warning still quotes the
    // full 40 characters of the value.
    EXPECT_EQ(e.text, std::string(31, 'v'));
    EXPECT_EQ(e.description, std::string(50, 'd'));
    EXPECT_NE(out.find("String too long: " + value), std::string::npos);
}

TEST(AppleMagic, MatchingFirstBytes) {
    magic_table table;
    ASSERT_TRUE(
        parse_magic_text("# comment\n\n0 string %PDF- PDF  CARO\n"
                         ">5 byte 0x31 never tried\n"
                         "0 belong 0xcafebabe JAVA jbin\n"
                         "2 beshort&0xff00 0x1200 MASK mask\n"
                         "0 lelong <0 NEG neg\n"
                         "0 ulelong >0x7fffffff UNS uns\n",
                         table));
    // The ">5" line is stored and counted. It would match too, since byte 5 of "%PDF-1.4" is '1'
    // (0x31), but its text must not show up in the result.
    ASSERT_EQ(table.size(), 6u);
    struct row {
        bytes data;
        const char* description;  // null: no match
    } rows[] = {
        {text_bytes("%PDF-1.4\n"), "PDF  CARO"},
        {{0xca, 0xfe, 0xba, 0xbe}, "JAVA jbin"},
        {{0x00, 0x00, 0x12, 0x34}, "MASK mask"},
        {{0x00, 0x00, 0x00, 0x80}, "NEG neg"},
        {text_bytes("%PD"), nullptr},
        {{0x01, 0x00, 0x00, 0x00}, nullptr},
    };
    for (const row& r : rows) {
        // Bytes 00 00 00 80 are 0x80000000 in little-endian order, which satisfies both lelong <0
        // and ulelong >0x7fffffff; the earlier line wins, giving NEG. In the mask row, 0x1234 &
        // 0xff00 gives the wanted 0x1200.
        auto d = magic_match(table, r.data.data(), r.data.size());
        if (r.description) {
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(*d, r.description);
        } else {
            EXPECT_FALSE(d.has_value());
        }
    }
    // An offset far past the data reads zeros.
    ASSERT_TRUE(parse_magic_text("100000 byte 0 ZERO zero\n", table));
    EXPECT_EQ(magic_match(table, nullptr, 0).value_or(""), "ZERO zero");
}

// One bad line spoils the whole file, even after a good one, unlike the mapping file, where
// reading goes on.
TEST(AppleMagic, BadLineMakesTheFileUnusable) {
    magic_table table;
    EXPECT_FALSE(parse_magic_text("0 string A ok\n0 quad 1 bad\n", table));
    temp_dir t;
    std::string path = t.write("magic", "0 string A ok\n0 quad 1 bad\n");
    // Captured only to keep the error message out of the test output; the text itself is dropped.
    captured([&] { EXPECT_THROW(read_magic_file(path, table), program_exit); });
    captured([&] { EXPECT_THROW(read_magic_file("/nonexistent/magic", table), program_exit); });
}

TEST(AppleMagic, DescriptionGivesTypeAndCreatorInLookupOrder) {
    temp_dir t;
    std::string pdf = t.write("doc", "%PDF-1.4 ...");
    std::string empty = t.write("empty", "");
    struct row {
        const char* magic_line;
        lookup_order order;
        const char* file;
        const char* type;
        const char* creator;
    } rows[] = {
        {"0 string %PDF- TEXTttxt", lookup_order::mapping_first, "doc", "TEXT", "ttxt"},
        {"0 string %PDF- TEXT ttxt", lookup_order::mapping_first, "doc", "TEXT", "ttxt"},
        {"0 string %PDF- PDF", lookup_order::mapping_first, "doc", "TEXT", "unix"},
        {"0 string %PDF- PDF  CARO", lookup_order::mapping_first, "doc.pdf", "PDFm", "MAPc"},
        {"0 string %PDF- PDF  CARO", lookup_order::magic_first, "doc.pdf", "PDF", "CARO"},
        {"0 byte x EMPT empt", lookup_order::mapping_first, "empty", "TEXT", "unix"},
    };
    for (const row& r : rows) {
        type_mapping m = loaded(t, ".pdf Raw 'MAPc' 'PDFm'\n");
        ASSERT_TRUE(parse_magic_text(std::string(r.magic_line) + "\n", m.magic));
        // parse_magic_text fills only the table it is given, so the flag is set by hand.
        m.magic_loaded = true;
        m.order = r.order;
        // Name and path are separate inputs: "doc.pdf" supplies the suffix while the bytes are
        // read from the file "doc". The test "byte x" accepts whatever it reads, yet an empty file
        // must still get the default.
        std::string path = std::string(r.file) == "empty" ? empty : pdf;
        type_creator tc = lookup_type_creator(m, r.file, path);
        EXPECT_EQ(tc.type, r.type) << r.magic_line;
        EXPECT_EQ(tc.creator, r.creator) << r.magic_line;
    }
}

TEST(AppleMapping, SetupLoadsBothFilesAndTheKindZeroReaderPads) {
    temp_dir t;
    std::string map = t.write("map", ".sit Raw 'SIT!' 'SITD'\n");
    t.write("d/x.sit", "data");
    t.write("d/y.txt", "data");
    settings o = quiet_settings();
    // Too short on purpose: y.txt has no entry in the map, so its default type must arrive as "AB"
    // with two blanks.
    o.hfs_type = "AB";
    auto state = make_state(o, 0, map);
    auto sit = scan_file(*state, t.file("d"), "x.sit");
    EXPECT_STREQ(sit->entry.apple_info()->mac_type, "SITD");
    EXPECT_STREQ(sit->entry.apple_info()->mac_creator, "SIT!");
    auto txt = scan_file(*state, t.file("d"), "y.txt");
    EXPECT_STREQ(txt->entry.apple_info()->mac_type, "AB  ");
    // Cleanup empties the mapping, so the types are checked before it.
    apple_cleanup(*state);
    EXPECT_TRUE(state->mapping.type_map.empty());
}
