// The numbers of -C, the descriptor search and the extension lines.
#include "multi/previous_session.hpp"

#include <gtest/gtest.h>

#include "iso9660/volume_descriptors.hpp"
#include "settings/settings.hpp"
#include "unit/multi/old_image.hpp"

namespace dp {
namespace {

using test::bytes;

// Each row checks both what read_session_params returns through `start` and the three counters it
// sets to the second number. Leading blanks and a plus sign are accepted, and a leading zero
// doesn't make a number octal: "007,010" gives 7 and 10, not 8.
TEST(ReadSessionParams, TakesBothNumbers) {
    struct row {
        const char* value;
        uint32_t start, origin;
    } rows[] = {
        {"0,180", 0, 180}, {"100,20000", 100, 20000}, {" 12, 34", 12, 34},
        {"+7,+0", 7, 0},   {"007,010", 7, 10},
    };
    for (const row& r : rows) {
        settings opts;
        opts.session_params = r.value;
        // The counters start at nonzero values so that the "+7,+0" row, which expects 0, would
        // fail if one of them were left untouched.
        layout_counters c{1, 2, 3};
        // No row expects 99, so a start that was never stored shows up.
        uint32_t start = 99;
        read_session_params(opts, c, &start);
        EXPECT_EQ(start, r.start) << r.value;
        EXPECT_EQ(c.session_origin, r.origin) << r.value;
        EXPECT_EQ(c.next_free_sector, r.origin) << r.value;
        EXPECT_EQ(c.sectors_written, r.origin) << r.value;
    }
}

TEST(ReadSessionParams, WithoutCEverythingIsZeroAndNoCommaIsFatal) {
    settings opts;
    layout_counters c{5, 6, 7};
    read_session_params(opts, c, nullptr);
    // The counters went in as 5, 6 and 7, so a sum of 0 shows that a missing -C resets them
    // instead of leaving them alone.
    EXPECT_EQ(c.session_origin + c.next_free_sector + c.sectors_written, 0u);

    opts.session_params = "180";
    // Must be constructed before the failing call, or the message would not be caught.
    test::captured_messages m;
    EXPECT_THROW(read_session_params(opts, c, nullptr), program_exit);
    EXPECT_NE(m.text().find("Malformed burnkit parameters"), std::string::npos);
}

// 4294967296 is one more than a uint32_t holds, and 4294967396 cut to 32 bits would pass as sector
// 100, so the range has to be checked before narrowing. "12x", "1e9" and "0x10" begin with valid
// digits and catch a parser that stops at the first bad character.
TEST(ReadSessionParams, NumbersThatAreNoSectorNumberAreMalformed) {
    // A number is decimal digits, after blanks and a "+" at most: text that
    // is no number or has more after its digits names no sector either.
    for (const char* value : {"0,4294967296", "0,4294967396", "4294967296,0", "0,-5", "-1,0",
                              "0, -1", "0,99999999999999999999999", "0,abc", "0,1e9", "12x,34",
                              "12,34y", ",5", "7,", "0,5 ", "0, ", "0,+", "0,0x10", "1,2,3"}) {
        settings opts;
        opts.session_params = value;
        layout_counters c;
        uint32_t start = 0;
        test::captured_messages m;
        EXPECT_THROW(read_session_params(opts, c, &start), program_exit) << value;
        EXPECT_NE(m.text().find("Malformed burnkit parameters"), std::string::npos) << value;
    }
    {
        // Also where the first number is not wanted (-C without -M).
        settings opts;
        opts.session_params = "abc,5";
        layout_counters c;
        test::captured_messages m;
        EXPECT_THROW(read_session_params(opts, c, nullptr), program_exit);
        EXPECT_NE(m.text().find("Malformed burnkit parameters"), std::string::npos);
    }
    settings opts;
    // The largest uint32_t is still accepted on both sides of the comma, one below the value
    // refused above.
    opts.session_params = "4294967295,4294967295";
    layout_counters c;
    uint32_t start = 0;
    read_session_params(opts, c, &start);
    EXPECT_EQ(start, 4294967295u);
    EXPECT_EQ(c.session_origin, 4294967295u);
}

// A primary descriptor at `sector` with the given block and set sizes.
void put_pvd(test::old_image& img, uint32_t sector, uint16_t block, uint16_t set, uint32_t root) {
    // There is no bounds check here: the caller's image must be large enough to contain `sector`.
    uint8_t* p = img.data.data() + size_t{sector} * SECTOR_SIZE;
    p[iso_pvd::type] = VD_TYPE_PRIMARY;
    std::copy_n("CD001", 5, p + iso_pvd::standard_id);
    p[iso_pvd::version] = 1;
    set_both16(p + iso_pvd::block_size, block);
    set_both16(p + iso_pvd::set_size, set);
    // The root's identifier is a single zero byte. The count constructor keeps its length at 1,
    // where a "\0" literal would give an empty string.
    bytes r = test::record(std::string(1, '\0'), root, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
    std::copy(r.begin(), r.end(), p + iso_pvd::root_record);
}

// With "16,50" the search covers sectors 16 to 115, so a descriptor at 115 is found and one at 116
// is not. The last two rows put a descriptor within reach but with block size 512 or set size 2,
// and it is passed over.
TEST(FindPreviousPvd, SearchesOneHundredSectorsFromTheFirstNumber) {
    struct row {
        uint32_t pvd_sector;
        const char* params;
        uint16_t block, set;
        bool found;
    } rows[] = {
        {16, "0,50", 2048, 1, true}, {116, "16,50", 2048, 1, false}, {115, "16,50", 2048, 1, true},
        {16, "0,50", 512, 1, false}, {16, "0,50", 2048, 2, false},
    };
    for (const row& r : rows) {
        // With 130 sectors, sector 116 lies inside the image, so missing it comes from the search
        // limit and not from the image's end.
        test::old_image img(130);
        put_pvd(img, r.pvd_sector, r.block, r.set, 40);
        old_session s;
        use_previous_session_image(s, img.data.data(), img.data.size());
        settings opts;
        opts.session_params = r.params;
        layout_counters c;
        EXPECT_EQ(find_previous_pvd(s, opts, c), r.found) << r.pvd_sector << " " << r.params;
        // Checked for rows without a match too: the origin is set from the parameters whether or
        // not a descriptor turns up.
        EXPECT_EQ(c.session_origin, 50u);
        if (r.found) {
            // An assertion that ends the test, because the next line reads from inside the record
            // and needs its bytes to be there.
            ASSERT_EQ(s.root_record.size(), OLD_ROOT_RECORD_BYTES);
            EXPECT_EQ(get_le32(s.root_record.data() + iso_dr::extent), 40u);
        }
    }
}

TEST(ReadOldSectors, PastTheImageIsFatal) {
    test::old_image img(4);
    old_session s;
    use_previous_session_image(s, img.data.data(), img.data.size());
    uint8_t buffer[2 * SECTOR_SIZE];
    // Sectors 2 and 3 are the last of four, so this read ends exactly at the image's end.
    EXPECT_EQ(read_old_sectors(s, 2, buffer, 2), 2 * SECTOR_SIZE);
    test::captured_messages m;
    // Sector 3 exists but sector 4 does not: a read that is only partly inside the image is fatal,
    // not shortened.
    EXPECT_THROW(read_old_sectors(s, 3, buffer, 2), program_exit);
    EXPECT_NE(m.text().find("Read error on old image"), std::string::npos);
}

bytes sp_entry() {
    return test::susp_entry("SP", {0xBE, 0xEF, 0});
}
// Fourteen bytes with "XA" at offset 6, unlike a SUSP entry, whose signature comes first.
// Detection has to step over all of them to reach the PX entry that follows in the test.
bytes xa_header() {
    return {0, 0, 0, 0, 0x8d, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
}
bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The PX row with version 3 expects 0 although a valid SP precedes it: a bad version drops the
// bits already gathered and prints a warning.
TEST(DetectOldExtensions, OrsTheBitsOfEveryKnownSignature) {
    bytes px = test::susp_entry("PX", bytes(32, 0));
    bytes tf = test::susp_entry("TF", {0});
    // AA is built with version 2, so the version accepted depends on the signature.
    bytes aa = test::susp_entry("AA", bytes(10, 0), 2);
    struct row {
        bytes area;
        unsigned flags;
        const char* warning;
    } rows[] = {
        {join({sp_entry(), px, tf}), OLD_EXT_SP | OLD_EXT_PX | OLD_EXT_TF, nullptr},
        {join({xa_header(), px}), OLD_EXT_XA | OLD_EXT_PX, nullptr},
        {join({aa}), OLD_EXT_AA, nullptr},
        {join({sp_entry(), test::susp_entry("PX", bytes(32, 0), 3)}), 0,
         "**BAD RRVERSION (3) for PX"},
        {{}, 0, nullptr},
    };
    for (const row& r : rows) {
        test::old_image img(1);
        // The whole record is passed, not just the area, so detection must find where the area
        // starts after the one-byte name.
        bytes rec = test::record(std::string(1, '\0'), 20, SECTOR_SIZE, ISO_FLAG_DIRECTORY, r.area);
        old_session s;
        test::captured_messages m;
        EXPECT_EQ(detect_old_extensions(s, rec.data(), rec.size()), r.flags);
        if (r.warning) {
            EXPECT_NE(m.text().find(r.warning), std::string::npos) << m.text();
        }
    }
}

TEST(DetectOldExtensions, FollowsAContinuation) {
    test::old_image img(8);
    // Three numbers of 8 bytes each, stored in both byte orders: extent at 0, offset at 8, length
    // at 16.
    bytes ce_data(24, 0);
    set_both32(ce_data.data(), 5);        // extent
    set_both32(ce_data.data() + 8, 100);  // offset
    bytes tf = test::susp_entry("TF", {0});
    set_both32(ce_data.data() + 16, static_cast<uint32_t>(tf.size()));
    // The entry goes where the CE data points: 5 * 2048 + 100 = byte 10340 of the image.
    std::copy(tf.begin(), tf.end(), img.data.begin() + 5 * SECTOR_SIZE + 100);
    bytes rec = test::record(std::string(1, '\0'), 20, SECTOR_SIZE, ISO_FLAG_DIRECTORY,
                             join({sp_entry(), test::susp_entry("CE", ce_data)}));
    old_session s;
    use_previous_session_image(s, img.data.data(), img.data.size());
    // TF exists only in the continuation, so its bit proves that the CE entry was followed.
    EXPECT_EQ(detect_old_extensions(s, rec.data(), rec.size()), OLD_EXT_SP | OLD_EXT_TF);
}

// PX without SP counts as bad, and no signatures at all as absent; both switch Rock Ridge off
// unless force_rr is set. XA alone leaves it on despite the "NO Rock Ridge" line, and no_rr
// switches it off even when the signatures are good.
TEST(ReportOldExtensions, LinesAndRockRidgeSwitch) {
    struct row {
        unsigned flags;
        int force_rr, no_rr;
        const char* lines;
        bool off;
    } rows[] = {
        {OLD_EXT_SP | OLD_EXT_PX, 0, 0, "Rock Ridge signatures found\n", false},
        {OLD_EXT_PX, 0, 0,
         "Bad Rock Ridge signatures found (SU record missing)\nDisabling Rock Ridge / XA / AA\n",
         true},
        {OLD_EXT_PX, 1, 0, "Bad Rock Ridge signatures found (SU record missing)\n", false},
        {0, 0, 0, "NO Rock Ridge present\nDisabling Rock Ridge / XA / AA\n", true},
        {0, 1, 0, "NO Rock Ridge present\n", false},
        {OLD_EXT_XA, 0, 0, "XA signatures found\nNO Rock Ridge present\n", false},
        {OLD_EXT_AA | OLD_EXT_SP, 0, 0, "AA signatures found\nRock Ridge signatures found\n",
         false},
        {OLD_EXT_SP, 0, 1, "Rock Ridge signatures found\nDisabling Rock Ridge / XA / AA\n", true},
    };
    for (const row& r : rows) {
        settings opts;
        opts.force_rr = r.force_rr;
        opts.no_rr = r.no_rr;
        old_session s;
        test::captured_messages m;
        report_old_extensions(s, opts, r.flags);
        // Compares the whole text, so the order of the lines counts and an extra line fails.
        EXPECT_EQ(m.text(), r.lines) << r.flags;
        EXPECT_EQ(s.old_rr_off, r.off) << r.flags;
    }
}

}  // namespace
}  // namespace dp
