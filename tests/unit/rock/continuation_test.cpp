// Continuation areas: sizing, placement with "CE" locations, and the
// extension record with its emitter.
#include <unistd.h>

#include "layout/build_context.hpp"
#include "rock/extension_record_emitter.hpp"
#include "tree/continuation_areas.hpp"
#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// Follows Rock Ridge data that does not fit a directory record from sizing to its place on disc. A
// sizing pass adds up the bytes first, then placement copies the pieces and fills in their "CE"
// locations, and both must apply the same sector rule or the reserved space would not match. The
// extension record takes a separate route: its emitter owns a sector and writes that location into
// the root's "." entry, which placement must then leave alone.
dp::tree_entry long_name_entry(size_t n) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "LONG.TXT;1");
    dp::file_attributes a = attrs(S_IFREG | 0644);
    dp::build_rr_area(opts, e, "", std::string(n, 'n'), a, a);
    return e;
}

// A piece must end before the sector end, and the total is made even afterwards. From 1871 the
// piece ends at 2047, stays and is padded to 2048. From 1872 it would end at exactly 2048, so it
// moves to the next sector and ends at 2224.
TEST(Continuation, SizingMovesPiecesThatWouldReachASectorEnd) {
    dp::tree_entry e = long_name_entry(255);  // one piece of 176 bytes
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, 176}, {1, 178}, {1870, 2046}, {1871, 2048}, {1872, 2048 + 176}, {2048, 2224},
    };
    for (auto [start, expected] : rows) {
        uint32_t bytes_used = start;
        dp::add_continuation_bytes(e, bytes_used);
        EXPECT_EQ(bytes_used, expected) << start;
    }
    // A 20-byte name fits the record, so there is no piece and the counter keeps its value.
    dp::tree_entry short_entry = long_name_entry(20);
    uint32_t none = 10;
    dp::add_continuation_bytes(short_entry, none);
    EXPECT_EQ(none, 10u);
}

TEST(Continuation, PlacementWritesLocationsAndCopiesPieces) {
    dp::tree_entry e = long_name_entry(255);
    std::vector<uint8_t> buffer(4096, 0);
    uint32_t position = 1900;  // 1900 + 176 crosses the sector end
    // The last argument is the sector number of the buffer's first byte. The piece moves to buffer
    // offset 2048, which is sector 100 + 1 with offset 0.
    dp::place_continuation_areas(e, buffer, position, 100);
    EXPECT_EQ(position, 2048u + 176u);
    // The "CE" closes the record's part of the area and is 28 bytes long, so it is found by
    // counting back from rr_inline_length.
    const uint8_t* ce = e.rr_area.data() + e.rr_inline_length - 28;
    EXPECT_EQ(ce[0], 'C');
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::block), 101u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::offset), 0u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::length), 176u);
    EXPECT_TRUE(
        std::equal(e.rr_area.begin() + e.rr_inline_length, e.rr_area.end(), buffer.begin() + 2048));
}

// A "CE" inside a continuation piece is copied with its location filled.
TEST(Continuation, ChainedPiecesCarryTheirLocations) {
    char templ[] = "/tmp/rr_ce_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string link = std::string(templ) + "/l";
    std::string target;
    // Forty components of 91 bytes make a target of 3640 bytes. That is more than a 2048-byte
    // sector can hold, so one continuation piece cannot be enough.
    for (int i = 0; i < 40; ++i) target += std::string(90, 'x') + "/";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "L");
    dp::file_attributes a = attrs(S_IFLNK | 0777);
    dp::build_rr_area(opts, e, link, "l", a, a);
    unlink(link.c_str());
    rmdir(templ);

    uint32_t expected_size = 0;
    // This pass only counts. Placement starting from the same position 0 has to end at the same
    // number.
    dp::add_continuation_bytes(e, expected_size);
    std::vector<uint8_t> buffer(expected_size + 2048, 0);
    uint32_t position = 0;
    dp::place_continuation_areas(e, buffer, position, 500);
    EXPECT_EQ(position, expected_size);

    // Follow the chain through the placed bytes as a reader would.
    const uint8_t* ce = e.rr_area.data() + e.rr_inline_length - 28;
    int pieces = 0;
    while (ce) {
        uint32_t block = dp::get_both32(ce + dp::susp::ce::block);
        uint32_t offset = dp::get_both32(ce + dp::susp::ce::offset);
        uint32_t length = dp::get_both32(ce + dp::susp::ce::length);
        ASSERT_GE(block, 500u);
        // Block numbers count from the 500 given to placement, so subtracting it turns a location
        // back into a buffer offset. The bound is asserted before the bytes are walked.
        size_t at = (block - 500) * 2048 + offset;
        ASSERT_LE(at + length, buffer.size());
        ++pieces;
        // Clearing the pointer ends the loop unless this piece holds another "CE".
        ce = nullptr;
        dp::walk_susp_entries(buffer.data() + at, length, [&](const dp::susp_entry_view& v) {
            if (v.is("CE")) ce = v.data;
            return true;
        });
    }
    EXPECT_GE(pieces, 2);
}

// The length is 8 bytes in front of the texts plus 10 + 84 + 135 text bytes, which gives 237. The
// rest of the sector is zero.
TEST(ExtensionRecord, RockRidgeBlock) {
    dp::extension_record er = dp::rock_ridge_extension_record();
    ASSERT_EQ(er.block.size(), 2048u);
    EXPECT_EQ(er.length, 237u);
    byte_writer w;
    w.header("ER", 237).raw({10, 84, 135, 1});
    w.text("RRIP_1991A");
    w.text("THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS");
    w.text(
        "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN "
        "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.");
    w.out.resize(2048, 0);
    EXPECT_EQ(er.block, w.out);
}

// The entry length is a single byte, and 8 + 2 + 200 + 100 = 310 does not fit it.
TEST(ExtensionRecord, TooLongIsFatal) {
    captured_messages messages;
    EXPECT_THROW(dp::build_extension_record("ID", std::string(200, 'd'), std::string(100, 's')),
                 dp::program_exit);
    EXPECT_NE(messages.text().find("Extension record too long"), std::string::npos);
}

TEST(ExtensionRecord, EmitterTakesOneSectorAndPointsTheRootAtIt) {
    dp::settings opts = rock_settings();
    dp::image_tree tree;
    tree.root_dir = tree.new_dir();
    tree.root_dir->parent = tree.root_dir;
    dp::tree_entry* dot = tree.new_entry();
    dot->source_name = ".";
    tree.root_dir->entries = dot;
    dp::file_attributes a = attrs(S_IFDIR | 0555, 2);
    dp::rr_request req;
    // The extension request ends the area with a "CE" whose location is still zero. The emitter
    // needs that entry to have something to fill.
    req.flags = dp::RR_REQUEST_SP | dp::RR_REQUEST_ER;
    dp::build_rr_area(opts, *dot, "", ".", a, a, req);

    dp::build_context ctx(opts, tree);
    dp::extension_record_emitter em(ctx);
    EXPECT_STREQ(em.name(), "Extension record");
    // The start sector is set by hand here and must be known before finalize, which writes it into
    // the "CE".
    em.start = 31;
    EXPECT_EQ(em.sectors(31), 1u);
    em.finalize();
    const uint8_t* ce = dot->rr_area.data() + dot->rr_area.size() - 28;
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::block), 31u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::offset), 0u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::length), 237u);

    // The directory writer leaves that "CE" where the emitter put it.
    std::vector<uint8_t> buffer;
    uint32_t position = 0;
    // This area has no bytes after its record part, so nothing is copied, the empty buffer is
    // enough and the base 90 must not appear in the "CE".
    dp::place_continuation_areas(*dot, buffer, position, 90);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(dp::get_both32(ce + dp::susp::ce::block), 31u);
}

}  // namespace
