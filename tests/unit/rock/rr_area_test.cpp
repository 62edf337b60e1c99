// The System Use area of one entry: exact bytes of the record's part and of
// continuation areas, and the fields of each Rock Ridge entry.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// The running alphabet makes a byte lost, repeated or moved at the split show up, which a single
// repeated letter would hide.
std::string long_name(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// With a short ISO9660 name the record's part holds "RR" and 146 name
// bytes (254 - 70 - 5 - 33); the other 109 open the continuation area.
TEST(RrArea, LongNameSplitsIntoRecordAndContinuation) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "ABCDEFGH.TXT;1");
    dp::file_attributes a = attrs(S_IFREG | 0644, 1);
    std::string name = long_name(255);

    int total = dp::build_rr_area(opts, e, "/nonexistent", name, a, a);

    byte_writer w;
    w.header("RR", 5).raw({dp::susp::RR_PX | dp::susp::RR_NM | dp::susp::RR_TF});
    // Flag 0x01 says that the name goes on in another "NM"; the last piece has 0x00. Its length is
    // 5 bytes of header and flags plus 146 of name.
    w.header("NM", 151).raw({0x01}).text(name.substr(0, 146));
    // The length covers the whole continuation area: 114 for the rest of the name, 36 for "PX" and
    // 26 for "TF" make 176. Block and offset are still zero, as no place on the disc is known yet.
    w.ce(0, 0, 176);
    w.header("NM", 114).raw({0x00}).text(name.substr(146));
    w.px(a).tf(a);
    EXPECT_EQ(e.rr_area, w.out);
    // The record's part is 5 + 151 + 28 = 184 bytes, and 184 + 176 = 360.
    EXPECT_EQ(total, 360);
    EXPECT_EQ(e.rr_total_length, 360);
    EXPECT_EQ(e.rr_inline_length, 184);
    EXPECT_EQ(e.iso_record[dp::iso_dr::name_length], 14);
    // 33 fixed bytes, 14 of name and one of padding to an even length. The area is not included in
    // this field yet.
    EXPECT_EQ(e.iso_record[dp::iso_dr::length], 48);
    EXPECT_EQ(signatures(parse_area(e)),
              (std::vector<std::string>{"RR", "NM", "CE", "NM", "PX", "TF"}));
}

// A long ISO9660 name leaves less room: the record's part shrinks with it.
TEST(RrArea, LongIsoNameLeavesLessRoomForTheName) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    std::string iso(101, 'A');  // record 33 + 101 -> 134 before the area
    set_iso_name(e, iso.c_str());
    dp::file_attributes a = attrs(S_IFREG | 0644);
    dp::build_rr_area(opts, e, "", long_name(200), a, a);
    std::vector<parsed_entry> entries = parse_area(e);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1].sig, "NM");
    // 82 name bytes fit here against 146 for a short ISO9660 name. The 33 set aside are the 5
    // bytes before the name and the 28 of the "CE" that must follow it.
    EXPECT_EQ(entries[1].data.size(), 5u + (254 - 134 - 5 - 33));
    EXPECT_EQ(e.iso_record[dp::iso_dr::length], 134);
    // The sum comes to the limit exactly: 134 + 5 + 87 + 28 = 254.
    EXPECT_LE(134 + e.rr_inline_length, 254);
}

TEST(RrArea, RootDotCarriesSpFirstAndEndsWithCeForTheExtensionRecord) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    e.source_name = ".";
    dp::file_attributes a = attrs(S_IFDIR | 0555, 2);
    dp::rr_request req;
    // The "ER" request does not put an "ER" entry into this area. It leaves a "CE" at the end, to
    // be pointed at the extension record once its place is known.
    req.flags = dp::RR_REQUEST_SP | dp::RR_REQUEST_ER;
    dp::build_rr_area(opts, e, "", ".", a, a, req);

    byte_writer w;
    w.header("SP", 7).raw({0xBE, 0xEF, 0});
    // The flag byte leaves out the name bit because "." gets no "NM".
    w.header("RR", 5).raw({dp::susp::RR_PX | dp::susp::RR_TF});
    w.px(a).tf(a).ce(0, 0, 0);
    EXPECT_EQ(e.rr_area, w.out);
    // Nothing of this entry's own area is continued, so both lengths agree although a "CE" is
    // present.
    EXPECT_EQ(e.rr_inline_length, e.rr_total_length);
    EXPECT_EQ(e.iso_record[dp::iso_dr::name_length], 1);
    // No ISO9660 name was set, and a new entry's record already has a one-byte name: 33 + 1 = 34.
    EXPECT_EQ(e.iso_record[dp::iso_dr::length], 34);

    dp::point_root_continuation(e, 23, 237);
    // The "CE" is found by counting its 28 bytes back from the end, which holds only while it is
    // the last entry.
    const uint8_t* ce = e.rr_area.data() + e.rr_area.size() - 28;
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::block), 23u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::offset), 0u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::length), 237u);
}

TEST(RrArea, PosixAttributesAndTimes) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "F.;1");
    dp::file_attributes a = attrs(S_IFREG | 0640, 3);
    dp::build_rr_area(opts, e, "", "f", a, a);
    const uint8_t* px = dp::find_susp_entry(e.rr_area.data(), e.rr_area.size(), "PX");
    ASSERT_NE(px, nullptr);
    // A 4-byte header and four numbers of 8 bytes each: mode, links, uid and gid.
    EXPECT_EQ(px[2], 36);
    EXPECT_EQ(dp::get_both32(px + dp::susp::px::mode), static_cast<uint32_t>(S_IFREG | 0640));
    // Each number is stored twice, low byte first and then high byte first, so the second copy is
    // read on its own.
    EXPECT_EQ(dp::get_be32(px + dp::susp::px::mode + 4), static_cast<uint32_t>(S_IFREG | 0640));
    EXPECT_EQ(dp::get_both32(px + dp::susp::px::links), 3u);
    EXPECT_EQ(dp::get_both32(px + dp::susp::px::uid), 1000u);
    EXPECT_EQ(dp::get_both32(px + dp::susp::px::gid), 100u);
    const uint8_t* tf = dp::find_susp_entry(e.rr_area.data(), e.rr_area.size(), "TF");
    ASSERT_NE(tf, nullptr);
    uint8_t dates[21];
    dp::iso_date7(dates, a.mtime);
    dp::iso_date7(dates + 7, a.atime);
    dp::iso_date7(dates + 14, a.ctime);
    // 0x0E sets three bits, one for each date present. The dates follow in the order modification,
    // access, attribute change, 7 bytes each, so the entry ends at 5 + 21 = 26.
    EXPECT_EQ(tf[dp::susp::tf::flags], 0x0E);
    EXPECT_EQ(bytes(tf + 5, tf + 26), bytes(dates, dates + 21));
    // A regular file has no device number to record.
    EXPECT_EQ(dp::find_susp_entry(e.rr_area.data(), e.rr_area.size(), "PN"), nullptr);
}

struct device_case {
    mode_t type;
    unsigned major_number;
    unsigned minor_number;
};

// Character and block devices take the same path, and "PN" stands between "PX" and "TF". The major
// number goes into the high field and the minor number into the low one, not packed together into
// one device number.
TEST(RrArea, DevicesGetPnWithMajorAndMinor) {
    const device_case cases[] = {
        {S_IFCHR, 4, 64}, {S_IFBLK, 8, 1}, {S_IFBLK, 259, 300},  // beyond the old 8-bit fields
    };
    for (const device_case& c : cases) {
        dp::settings opts = rock_settings();
        dp::tree_entry e;
        set_iso_name(e, "DEV");
        dp::file_attributes a = attrs(c.type | 0600);
        a.special_device = makedev(c.major_number, c.minor_number);
        dp::build_rr_area(opts, e, "", "dev", a, a);
        std::vector<parsed_entry> entries = parse_area(e);
        EXPECT_EQ(signatures(entries), (std::vector<std::string>{"RR", "NM", "PX", "PN", "TF"}));
        const bytes& pn = entries[3].data;
        // A 4-byte header and two 8-byte numbers.
        ASSERT_EQ(pn.size(), 20u);
        EXPECT_EQ(dp::get_both32(pn.data() + dp::susp::pn::high), c.major_number);
        EXPECT_EQ(dp::get_be32(pn.data() + dp::susp::pn::high + 4), c.major_number);
        EXPECT_EQ(dp::get_both32(pn.data() + dp::susp::pn::low), c.minor_number);
        EXPECT_EQ(entries[0].data[4],
                  dp::susp::RR_PX | dp::susp::RR_NM | dp::susp::RR_TF | dp::susp::RR_PN);
    }
}

// Each request adds one entry after the usual "RR", "NM", "PX" and "TF", and sets its own bit in
// the flag byte of "RR". The location stays zero until finish_relocation fills it.
TEST(RrArea, RelocationRequestsAddEntriesWithZeroLocations) {
    struct row {
        unsigned request;
        const char* sig;
        size_t length;
        uint8_t flag;
    };
    const row rows[] = {
        {dp::RR_REQUEST_RE, "RE", 4, dp::susp::RR_RE},
        {dp::RR_REQUEST_PL, "PL", 12, dp::susp::RR_PL},
        {dp::RR_REQUEST_CL, "CL", 12, dp::susp::RR_CL},
    };
    for (const row& r : rows) {
        dp::settings opts = rock_settings();
        dp::tree_entry e;
        set_iso_name(e, "D");
        dp::file_attributes a = attrs(S_IFDIR | 0755, 2);
        dp::rr_request req;
        req.flags = r.request;
        dp::build_rr_area(opts, e, "", "d", a, a, req);
        std::vector<parsed_entry> entries = parse_area(e);
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries.back().sig, r.sig);
        EXPECT_EQ(entries.back().data, [&] {
            byte_writer w;
            w.header(r.sig, static_cast<uint8_t>(r.length));
            // "RE" is a bare 4-byte header, while "PL" and "CL" add an 8-byte location to reach
            // 12.
            if (r.length == 12) w.both32(0);
            return w.out;
        }());
        EXPECT_EQ(entries[0].data[4], dp::susp::RR_PX | dp::susp::RR_NM | dp::susp::RR_TF | r.flag);
    }
}

TEST(RrArea, XaRecordLeadsTheAreaAndSpSkipsIt) {
    dp::settings opts = rock_settings();
    opts.xa = 1;
    opts.xa_records = true;
    dp::tree_entry e;
    dp::file_attributes a = attrs(S_IFDIR | 0755, 2);
    dp::rr_request req;
    req.flags = dp::RR_REQUEST_SP | dp::RR_REQUEST_ER;
    dp::build_rr_area(opts, e, "", ".", a, a, req);
    // gid, uid, attributes (owner/group/other read+execute, form 1, directory).
    bytes xa = {0x00, 100, 0x03, 0xE8, 0x8D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
    // gid 100 and uid 1000 (0x03E8) are stored high byte first. In 0x8D55 the permissions give
    // 0x0555, form 1 adds 0x0800 and the directory bit 0x8000.
    EXPECT_EQ(bytes(e.rr_area.begin(), e.rr_area.begin() + 14), xa);
    std::vector<parsed_entry> entries = parse_area(e);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].sig, "SP");
    // The XA record has no SUSP header, so "SP" tells a reader to skip 14 bytes before it looks
    // for entries. parse_area depends on this to find "SP" first.
    EXPECT_EQ(entries[0].data[6], 14);
}

TEST(RrArea, XaWithoutRockRidgeIsTheXaRecordAlone) {
    // Plain settings are used in place of rock_settings, which would turn Rock Ridge on and add
    // entries after the XA record.
    dp::settings opts;
    opts.rational_xa = 1;
    opts.xa_records = opts.system_use_areas = true;
    dp::tree_entry e;
    set_iso_name(e, "A.TXT;1");
    dp::file_attributes a = attrs(S_IFREG | 0604);
    EXPECT_EQ(dp::build_rr_area(opts, e, "", "a.txt", a, a), 14);
    // Mode 0604 gives 0x0901: 0x0001 for owner read, 0x0100 for read by others and 0x0800 for form
    // 1. The owner's write permission leaves no trace.
    bytes xa = {0x00, 100, 0x03, 0xE8, 0x09, 0x01, 'X', 'A', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(e.rr_area, xa);
    EXPECT_EQ(e.rr_inline_length, 14);
}

TEST(RrArea, HiddenEntryGetsNoArea) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    e.entry_flags = dp::ENTRY_NO_ISO9660;
    dp::file_attributes a = attrs(S_IFREG | 0644);
    // The entry is hidden from the ISO9660 tree, so the call returns 0 before any part of an area
    // is made.
    EXPECT_EQ(dp::build_rr_area(opts, e, "", "x", a, a), 0);
    EXPECT_TRUE(e.rr_area.empty());
    EXPECT_EQ(e.rr_inline_length, 0);
    EXPECT_EQ(e.rr_total_length, 0);
}

TEST(RrArea, NameIsConvertedAndSlashBecomesUnderscore) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "A_B");
    dp::file_attributes a = attrs(S_IFREG | 0644);
    // The brackets show that the converter ran exactly once over the whole name; a second pass
    // would double them.
    struct bracketing final : dp::rr_name_converter {
        std::string convert(const std::string& s, bool) const override { return "[" + s + "]"; }
    } brackets;
    dp::rr_request req;
    // The request keeps just a pointer, so the converter has to live until build_rr_area returns.
    req.convert_name = &brackets;
    dp::build_rr_area(opts, e, "", "a/b", a, a, req);
    std::vector<parsed_entry> entries = parse_area(e);
    ASSERT_EQ(entries[1].sig, "NM");
    EXPECT_EQ(std::string(entries[1].data.begin() + 5, entries[1].data.end()), "[a_b]");
}

TEST(RrArea, AppleEntryComesFirstWithVersionTwo) {
    dp::settings opts = rock_settings();
    opts.apple = 1;
    opts.mac_name = 1;
    dp::tree_entry e;
    set_iso_name(e, "F");
    dp::file_attributes a = attrs(S_IFREG | 0644);
    // The request points at this data too, so it must outlive the call. type and creator are four
    // bytes each with no terminator, hence memcpy.
    dp::rr_apple_data apple;
    apple.has_info = true;
    std::memcpy(apple.type, "TEXT", 4);
    std::memcpy(apple.creator, "ttxt", 4);
    apple.finder_flags = 0x0102;
    apple.recognized = true;
    apple.mac_name = "Mac Name";
    dp::rr_request req;
    req.apple = &apple;
    dp::build_rr_area(opts, e, "", "f", a, a, req);
    std::vector<parsed_entry> entries = parse_area(e);
    ASSERT_EQ(entries[0].sig, "AA");
    byte_writer w;
    // 4 bytes of header, 4 of type, 4 of creator and 2 of Finder flags make 14. The flags are
    // written high byte first.
    w.header("AA", 14, 2).text("TEXTttxt").raw({0x01, 0x02});
    EXPECT_EQ(entries[0].data, w.out);
    // With mac_name set, the Mac name takes the place of "f" in "NM", which is third here after
    // "AA" and "RR".
    EXPECT_EQ(std::string(entries[2].data.begin() + 5, entries[2].data.end()), "Mac Name");
}

// A file that already carries a compressed-file header gets "ZF" with -z.
TEST(RrArea, CompressedFileHeaderGivesZf) {
    char path[] = "/tmp/rr_zf_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t header[16] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07,
                                0x00, 0x10, 0x02, 0x00, 4,    15,   0,    0};
    ASSERT_EQ(write(fd, header, sizeof header), 16);
    close(fd);

    dp::settings opts = rock_settings();
    opts.transparent_compression = 1;
    dp::tree_entry e;
    set_iso_name(e, "Z");
    dp::file_attributes a = attrs(S_IFREG | 0644);
    dp::build_rr_area(opts, e, path, "z", a, a);
    const uint8_t* zf = dp::find_susp_entry(e.rr_area.data(), e.rr_area.size(), "ZF");
    ASSERT_NE(zf, nullptr);
    byte_writer w;
    // The size bytes 00 10 02 00 are read low byte first as 0x021000 and written again in both
    // byte orders. The 4 and the 15 are copied as they stand.
    w.header("ZF", 16).text("pz").raw({4, 15}).both32(0x021000);
    EXPECT_EQ(bytes(zf, zf + 16), w.out);

    // A short or plain file gets none.
    truncate(path, 15);
    // Cut to 15 bytes, the file is one short of a full header, so its length alone rules it out.
    dp::tree_entry plain;
    set_iso_name(plain, "Z");
    dp::build_rr_area(opts, plain, path, "z", a, a);
    EXPECT_EQ(dp::find_susp_entry(plain.rr_area.data(), plain.rr_area.size(), "ZF"), nullptr);
    unlink(path);
}

// An ISO9660 name so long that not even a "CE" fits stops the program.
TEST(RrArea, NoRoomForContinuationEntryPanics) {
    captured_messages messages;
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    // The record takes 33 + 207 = 240 bytes, which leaves 14 up to the limit of 254. A "CE" needs
    // 28, so 14 are missing, the number in the message.
    std::string iso(207, 'A');
    set_iso_name(e, iso.c_str());
    dp::file_attributes a = attrs(S_IFREG | 0644);
    EXPECT_THROW(dp::build_rr_area(opts, e, "", "x", a, a), dp::program_exit);
    std::string text = messages.text();
    // The text is compared letter for letter, so its spelling and spacing here must match what the
    // program prints.
    EXPECT_NE(text.find("Panic: no space, cannot add RR CE entry (14 bytes mising) for RR line"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("currlen: 240 ipnt: 0, recstart: 0\n"), std::string::npos);
    EXPECT_NE(text.find("Send  bug report to the maintainer.\n"), std::string::npos);
    EXPECT_NE(text.find("Aborting."), std::string::npos);
}

}  // namespace
