// The format table, side-file paths, metadata names, Macintosh names and
// date conversion.
#include <gtest/gtest.h>

#include "apple/apple_common.hpp"
#include "apple_test_support.hpp"
#include "charset/charset.hpp"

using namespace dp;
using namespace apple_test;

// Checks the fixed knowledge about the Macintosh side-file formats and the small conversions built
// on it. The format table is compared by kind, then the paths, selection flags and metadata names
// that depend on the kind are checked row by row. The later tests turn Unix, stored and
// length-prefixed names into HFS names of at most 31 bytes, and Macintosh dates into Unix time.
// They need only a state from make_state or plain byte arrays, and touch no scanned directory.
TEST(AppleFormats, TableIsIndexedByKindWithLabelsAndFlags) {
    const auto& t = apple_formats();
    const char* labels[] = {"None",
                            "CAP",
                            "Netatalk",
                            "AppleDouble",
                            "EtherShare/UShare",
                            "Exchange",
                            "Exchange",
                            "XINET/SGI",
                            "MacBinary",
                            "AppleSingle",
                            "DAVE",
                            "SFM",
                            "MacOS X AppleDouble",
                            "MacOS X HFS"};
    for (int k = 0; k < APPLE_KIND_COUNT; ++k) {
        EXPECT_EQ(t[k].kind, k);
        EXPECT_STREQ(t[k].label, labels[k]);
    }
    EXPECT_EQ(t[APPLE_KIND_EXCHANGE_UPPER].format_flags, FMT_DIR_WIDE);
    EXPECT_EQ(t[APPLE_KIND_SFM].format_flags, FMT_SUFFIX | FMT_FORK_OPTIONAL);
    EXPECT_EQ(t[APPLE_KIND_OSX_HFS].format_flags, FMT_SUFFIX | FMT_NATIVE);
}

// The info path and the fork path are equal where one side file holds both, and differ for CAP,
// the two Exchange kinds, XINET and SFM. MacBinary and AppleSingle are not listed, since they keep
// everything in the file itself.
TEST(AppleFormats, InfoAndForkPaths) {
    struct row {
        int kind;
        // Exchange and XINET keep one info file per directory, so the file's own name is missing
        // from this path.
        const char* info;
        const char* fork;
    } rows[] = {
        {APPLE_KIND_CAP, "/s/d/.finderinfo/a.txt", "/s/d/.resource/a.txt"},
        {APPLE_KIND_NETATALK, "/s/d/.AppleDouble/a.txt", "/s/d/.AppleDouble/a.txt"},
        {APPLE_KIND_DOUBLE, "/s/d/%a.txt", "/s/d/%a.txt"},
        {APPLE_KIND_ETHERSHARE, "/s/d/.rsrc/a.txt", "/s/d/.rsrc/a.txt"},
        {APPLE_KIND_EXCHANGE_UPPER, "/s/d/FINDER.DAT", "/s/d/RESOURCE.FRK/a.txt"},
        {APPLE_KIND_EXCHANGE_LOWER, "/s/d/finder.dat", "/s/d/resource.frk/a.txt"},
        {APPLE_KIND_XINET, "/s/d/.HSancillary", "/s/d/.HSResource/a.txt"},
        {APPLE_KIND_DAVE, "/s/d/resource.frk/a.txt", "/s/d/resource.frk/a.txt"},
        {APPLE_KIND_SFM, "/s/d/a.txt:Afp_AfpInfo", "/s/d/a.txt:Afp_Resource"},
        {APPLE_KIND_OSX_DOUBLE, "/s/d/._a.txt", "/s/d/._a.txt"},
        {APPLE_KIND_OSX_HFS, "/s/d/a.txt/rsrc", "/s/d/a.txt/rsrc"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(apple_info_path(r.kind, "/s/d/a.txt", "a.txt", false), r.info) << r.kind;
        EXPECT_EQ(apple_fork_path(r.kind, "/s/d/a.txt", "a.txt"), r.fork) << r.kind;
    }
    // The last argument marks a directory. Netatalk then looks inside the directory itself, at
    // .Parent, while AppleDouble still uses a sibling with a "%" in front.
    EXPECT_EQ(apple_info_path(APPLE_KIND_NETATALK, "/s/d/sub", "sub", true),
              "/s/d/sub/.AppleDouble/.Parent");
    EXPECT_EQ(apple_info_path(APPLE_KIND_DOUBLE, "/s/d/sub", "sub", true), "/s/d/%sub");
}

// A non-empty selection keeps the full table and marks the kinds not chosen with FMT_OFF, so kinds
// remain usable as indexes. An empty selection gives a count of 0 instead.
TEST(AppleFormats, SetupSelectsFormatsOrNone) {
    settings o = quiet_settings();
    auto some = make_state(o, bit(APPLE_KIND_CAP) | bit(APPLE_KIND_SFM));
    EXPECT_EQ(some->format_count, APPLE_KIND_COUNT);
    // Starts at 1 because kind 0 stands for no format.
    for (int k = 1; k < APPLE_KIND_COUNT; ++k) {
        bool off = (some->format_flags[k] & FMT_OFF) != 0;
        EXPECT_EQ(off, k != APPLE_KIND_CAP && k != APPLE_KIND_SFM) << k;
    }
    // A chosen kind keeps exactly its flags from the table.
    EXPECT_EQ(some->format_flags[APPLE_KIND_SFM], FMT_SUFFIX | FMT_FORK_OPTIONAL);
    auto none = make_state(o, 0);
    EXPECT_EQ(none->format_count, 0);
    // The default type and creator are set up even when no format is selected, since plain files
    // still need them.
    EXPECT_STREQ(none->mapping.default_mapping.map_type, "TEXT");
    EXPECT_STREQ(none->mapping.default_mapping.map_creator, "unix");
}

// Names match with regard to case, apart from the spellings that are listed themselves. For
// AppleDouble a "%" in front marks a side file unless two hex digits follow that form an escaped
// character: "%41" is a file called A, while "%zz" is metadata. "%00x" is metadata too, as %00 is
// not taken as an escape. For SFM the stream name must follow the first colon, so "a:b:Comments"
// is an ordinary name.
TEST(AppleFormats, MetadataNamesPerFormat) {
    struct row {
        int kind;
        const char* name;
        bool metadata;
    } rows[] = {
        {APPLE_KIND_CAP, ".finderinfo", true},
        {APPLE_KIND_CAP, ".resource", true},
        {APPLE_KIND_CAP, ".ADeskTop", true},
        {APPLE_KIND_CAP, ".IDeskTop", true},
        {APPLE_KIND_CAP, "Network Trash Folder", true},
        {APPLE_KIND_CAP, ".rootinfo", true},
        {APPLE_KIND_CAP, ".Finderinfo", false},
        {APPLE_KIND_ETHERSHARE, ".rsrc", true},
        {APPLE_KIND_ETHERSHARE, ".Desktop", true},
        {APPLE_KIND_ETHERSHARE, ".DeskServer", true},
        {APPLE_KIND_ETHERSHARE, ".Label", true},
        {APPLE_KIND_DOUBLE, "%RootInfo", true},
        {APPLE_KIND_DOUBLE, "%a.txt", true},
        {APPLE_KIND_DOUBLE, "%zz", true},
        {APPLE_KIND_DOUBLE, "%", true},
        {APPLE_KIND_DOUBLE, "%00x", true},
        {APPLE_KIND_DOUBLE, "%41", false},
        {APPLE_KIND_DOUBLE, "%2fb", false},
        {APPLE_KIND_DOUBLE, "a%zz", false},
        {APPLE_KIND_NETATALK, ".AppleDouble", true},
        {APPLE_KIND_NETATALK, ".AppleDesktop", true},
        {APPLE_KIND_EXCHANGE_UPPER, "FINDER.DAT", true},
        {APPLE_KIND_EXCHANGE_UPPER, "resource.frk", true},
        {APPLE_KIND_EXCHANGE_UPPER, "fileid.dat", true},
        {APPLE_KIND_EXCHANGE_UPPER, "DESKTOP", true},
        {APPLE_KIND_EXCHANGE_UPPER, "Desktop", false},
        {APPLE_KIND_XINET, ".HSResource", true},
        {APPLE_KIND_XINET, ".HSancillary", true},
        {APPLE_KIND_DAVE, "resource.frk", true},
        {APPLE_KIND_DAVE, "DesktopFolderDB", true},
        {APPLE_KIND_DAVE, "RESOURCE.FRK", false},
        {APPLE_KIND_SFM, "a.txt:Afp_Resource", true},
        {APPLE_KIND_SFM, "a:b:Comments", false},
        {APPLE_KIND_SFM, "a:Comments", true},
        {APPLE_KIND_SFM, "a.txt:Afp_AfpInfo", true},
        {APPLE_KIND_SFM, "a.txt:Afp_AfpInfoX", false},
        {APPLE_KIND_OSX_DOUBLE, "._a.txt", true},
        {APPLE_KIND_OSX_DOUBLE, "._", true},
        {APPLE_KIND_OSX_DOUBLE, "_.a", false},
    };
    settings o = quiet_settings();
    for (const row& r : rows) {
        // With one format on, a match can only come from that format's own list.
        auto on = make_state(o, bit(r.kind));
        EXPECT_EQ(apple_is_metadata_name(*on, r.name), r.metadata) << r.kind << " " << r.name;
        // MacBinary lists no names at all.
        auto off = make_state(o, bit(APPLE_KIND_MACBINARY));
        EXPECT_FALSE(apple_is_metadata_name(*off, r.name)) << r.name;
    }
    // 0x3fff sets the low fourteen bits, one for each kind in the table.
    auto all = make_state(o, 0x3fff);
    EXPECT_FALSE(apple_is_metadata_name(*all, "."));
    EXPECT_FALSE(apple_is_metadata_name(*all, ".."));
}

// Both "%2f" and ":2f" are decoded, so "a:2fb" becomes "a/b". A colon that is left over, or that
// comes out of an escape, turns into "%", because HFS uses it as the path separator. "%00" stays
// as it is, since a decoded NUL would end the name early.
TEST(AppleNames, FromUnixName) {
    struct row {
        const char* unix_name;
        const char* mac;
    } rows[] = {
        {"a.txt", "a.txt"},
        {"a:2fb", "a/b"},
        {"%41%42", "AB"},
        {"x%2Fy", "x/y"},
        {"%zz", "%zz"},
        {"a:b", "a%b"},
        // An escaped ":" cannot be in an HFS name either.
        {"a%3Ab", "a%b"},
        {"%3a%3A", "%%"},
        {"a:3ab", "a%b"},
        {"%00", "%00"},
        {"%4", "%4"},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
    };
    settings o = quiet_settings();
    auto s = make_state(o, 0);
    for (const row& r : rows) {
        // Room for the 31 bytes of the longest HFS name and the closing NUL; the 40-digit row is
        // cut to fit.
        char out[32];
        mac_name_from_unix(*s, r.unix_name, out);
        EXPECT_STREQ(out, r.mac) << r.unix_name;
    }
}

// Unix names go from the input set to the HFS output set; a well-formed
// UTF-8 sequence is one character whatever the input set.
TEST(AppleNames, FromUnixNameThroughTheCharacterSets) {
    // As an example, byte e9 is an accented e in Latin-1 and becomes 8e in Mac Roman. A character
    // that the output set lacks becomes "_", one for the whole sequence: the three bytes e4 b8 ad
    // give a single "_".
    struct row {
        const char* input;
        const char* output;
        const char* unix_name;
        // A hex escape in a literal takes in every hex digit that follows, so "\xa7" and "e" have
        // to be written as two adjacent literals.
        const char* mac;
    } rows[] = {
        {"iso8859-1", "cp10000", "caf\xe9", "caf\x8e"},
        {"iso8859-1", "cp10000",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr\x9f\xa7"
         "e"},
        {"iso8859-1", "cp10000", "\xe2\x82\xac 5", "\xdb 5"},   // the euro sign
        {"iso8859-1", "cp10000", "\xe4\xb8\xad.txt", "_.txt"},  // none in Mac Roman
        {"iso8859-1", "cp10000", "\xf0\x9f\x98\x80", "_"},      // past 16 bits
        // Not UTF-8: a lead byte without its continuation, an overlong
        // form and a surrogate go byte by byte through the input set.
        {"iso8859-1", "cp10000", "\xc3(", "\xcc("},
        {"iso8859-1", "cp10000", "\xc0\xaf", "\xcb\xf8"},
        {"iso8859-1", "cp10000", "\xed\xa0\x80", "\x92\xca_"},  // 0x80: none in Latin-1
        {"iso8859-1", "cp10000", "x%2Fy:zz", "x/y%zz"},
        {"cp437", "cp10000", "\x81", "\x9f"},            // u with diaeresis
        {"cp10000", "cp10000", "\xc3\xa9", "\xc3\xa9"},  // the same set: bytes kept
    };
    settings o = quiet_settings();
    // Declared outside the loop so that it outlives the states whose sets are looked up in it.
    charset_registry registry;
    register_builtin_charsets(registry);
    for (const row& r : rows) {
        auto s = make_state(o, 0);
        s->input_set = find_charset(registry, r.input);
        s->hfs_output_set = find_charset(registry, r.output);
        // A misspelt set name stops the test here, before the conversion runs without a set.
        ASSERT_TRUE(s->input_set && s->hfs_output_set) << r.input << " " << r.output;
        char out[32];
        mac_name_from_unix(*s, r.unix_name, out);
        EXPECT_STREQ(out, r.mac) << r.unix_name;
    }
}

TEST(AppleNames, StoredAndRealNames) {
    char out[32];
    // The NUL ends the name although sizeof passes all five bytes, so the 'c' is dropped.
    const uint8_t stored[] = {'a', ':', 'b', 0, 'c'};
    mac_name_from_stored(stored, sizeof stored, out);
    EXPECT_STREQ(out, "a%b");
    // The first byte, 3, is taken as a length, which leaves out the 'q'.
    uint8_t prefixed[32] = {3, 'x', 'y', 'z', 'q'};
    mac_name_from_real_name(prefixed, 32, out);
    EXPECT_STREQ(out, "xyz");
    // 'L' is 76, too large to be a length in a 32-byte field, so the bytes are read as plain text.
    uint8_t plain[32] = {'L', 'o', 'n', 'g'};
    mac_name_from_real_name(plain, 32, out);
    EXPECT_STREQ(out, "Long");
    // The source is twice the size of the output buffer, so the copy must be bounded by the
    // output.
    std::vector<uint8_t> long_name(64, 'n');
    mac_name_from_real_name(long_name.data(), long_name.size(), out);
    EXPECT_EQ(std::strlen(out), 31u);
}

TEST(AppleDates, MacintoshAndVersion2Dates) {
    settings o = quiet_settings();
    auto s = make_state(o, 0);
    // Macintosh dates count seconds from 1904; 2082844800 seconds lie between that and the Unix
    // epoch.
    EXPECT_EQ(unix_from_mac_date(*s, 2082844800u), 0);
    EXPECT_EQ(unix_from_mac_date(*s, 2082844800u + 1000), 1000);
    // Version 2 dates are signed seconds from the start of 2000, which is 946684800 in Unix time,
    // so negative values reach back before it.
    EXPECT_EQ(unix_from_v2_date(*s, 0), 946684800);
    EXPECT_EQ(unix_from_v2_date(*s, -946684800), 0);
    // Macintosh dates are in local time: with an offset of 3600, a value 3600 past the epoch comes
    // back as 0.
    s->utc_offset = 3600;
    EXPECT_EQ(unix_from_mac_date(*s, 2082844800u + 3600), 0);
}
