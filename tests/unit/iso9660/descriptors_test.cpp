// Volume descriptors, the version block, and the sectors of a whole image
// of an empty directory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "iso9660/directory_emitter.hpp"
#include "iso9660/iso_reader.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "layout/cleanup_emitter.hpp"
#include "layout/emitter_chain.hpp"
#include "layout/file_data_emitter.hpp"
#include "layout/padding_emitters.hpp"
#include "output/output_sink.hpp"
#include "support/encoders.hpp"
#include "support/version.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

using namespace dp;
using namespace iso_test;

// The right-hand numbers are written out by hand, because a test that writes and reads with the
// same constant would still pass if that constant were wrong. The standard counts bytes from 1, so
// the root directory record at byte position 157 appears here as 156. The "end of" rows check
// widths by adding a length to a start: 156 + 34 must give 190, where the volume set identifier
// begins.
TEST(FieldOffsets, MatchTheStandardLayouts) {
    struct row {
        const char* field;
        size_t ours;
        size_t standard;  // ECMA-119 byte position - 1
    };
    const row rows[] = {
        // Primary volume descriptor, ECMA-119 8.4.
        {"pvd type", iso_pvd::type, 0},
        {"pvd standard id", iso_pvd::standard_id, 1},
        {"pvd version", iso_pvd::version, 6},
        {"pvd system id", iso_pvd::system_id, 8},
        {"pvd volume id", iso_pvd::volume_id, 40},
        {"pvd space size", iso_pvd::space_size, 80},
        {"pvd set size", iso_pvd::set_size, 120},
        {"pvd sequence number", iso_pvd::seqno, 124},
        {"pvd logical block size", iso_pvd::block_size, 128},
        {"pvd path table size", iso_pvd::path_table_size, 132},
        {"pvd type L table", iso_pvd::l_table, 140},
        {"pvd optional type L table", iso_pvd::optional_l_table, 144},
        {"pvd type M table", iso_pvd::m_table, 148},
        {"pvd optional type M table", iso_pvd::optional_m_table, 152},
        {"pvd root record", iso_pvd::root_record, 156},
        {"pvd volume set id", iso_pvd::volume_set_id, 190},
        {"pvd publisher id", iso_pvd::publisher_id, 318},
        {"pvd preparer id", iso_pvd::preparer_id, 446},
        {"pvd application id", iso_pvd::application_id, 574},
        {"pvd copyright file", iso_pvd::copyright_file, 702},
        {"pvd abstract file", iso_pvd::abstract_file, 739},
        {"pvd bibliographic file", iso_pvd::biblio_file, 776},
        {"pvd creation date", iso_pvd::creation_date, 813},
        {"pvd modification date", iso_pvd::modification_date, 830},
        {"pvd expiration date", iso_pvd::expiration_date, 847},
        {"pvd effective date", iso_pvd::effective_date, 864},
        {"pvd file structure version", iso_pvd::file_structure_version, 881},
        {"pvd application use", iso_pvd::application_use, 883},
        {"pvd reserved", iso_pvd::reserved, 1395},
        // Field widths, as the ends of the fields they bound.
        {"end of system id", iso_pvd::system_id + iso_pvd::short_text, 40},
        {"end of volume id", iso_pvd::volume_id + iso_pvd::short_text, 72},
        {"end of root record", iso_pvd::root_record + ROOT_RECORD_LENGTH, 190},
        {"end of volume set id", iso_pvd::volume_set_id + iso_pvd::long_text, 318},
        {"end of application id", iso_pvd::application_id + iso_pvd::long_text, 702},
        {"end of copyright file", iso_pvd::copyright_file + iso_pvd::file_text, 739},
        {"end of bibliographic file", iso_pvd::biblio_file + iso_pvd::file_text, 813},
        {"end of effective date", iso_pvd::effective_date + iso_pvd::date_length, 881},
        {"end of application use", iso_pvd::application_use + iso_pvd::application_use_length,
         1395},
        // Directory record, ECMA-119 9.1.
        {"dr length", iso_dr::length, 0},
        {"dr extended attribute length", iso_dr::ext_attr_length, 1},
        {"dr extent", iso_dr::extent, 2},
        {"dr data length", iso_dr::size, 10},
        {"dr recording date", iso_dr::date, 18},
        {"dr file flags", iso_dr::flags, 25},
        {"dr file unit size", iso_dr::file_unit_size, 26},
        {"dr interleave gap", iso_dr::interleave, 27},
        {"dr volume sequence number", iso_dr::volume_seqno, 28},
        {"dr identifier length", iso_dr::name_length, 32},
        {"dr identifier", iso_dr::name, 33},
        // Path table record, ECMA-119 9.4.
        {"pt identifier length", iso_pt::name_length, 0},
        {"pt extended attribute length", iso_pt::ext_attr_length, 1},
        {"pt extent", iso_pt::extent, 2},
        {"pt parent number", iso_pt::parent, 6},
        {"pt identifier", iso_pt::name, 8},
        // Version block of this program.
        {"version block start time", version_block::start_time, 4},
        {"version block version text", version_block::version_text, 29},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every wrong field.
    for (const row& r : rows) EXPECT_EQ(r.ours, r.standard) << r.field;
}

namespace {

// Holds the inputs of a primary descriptor and the sector built from them. Members are initialised
// in the order they are declared, so `opts` and `tree` must stay above `ctx`, which is made from
// them. The context sees later changes to `opts`; tests rely on this when they set options first
// and call build() afterwards.
struct descriptor_fixture : ::testing::Test {
    settings opts;
    image_tree tree;
    build_context ctx{opts, tree};
    uint8_t root_record[ROOT_RECORD_LENGTH];
    uint8_t sector[SECTOR_SIZE];

    descriptor_fixture() {
        // These are the numbers of an empty image: descriptors and version block in sectors 16 to
        // 18, two path tables of two sectors each at 19 and 21, and the root directory at 23. The
        // 10 path table bytes are one root record: 8 fixed bytes, a one-byte identifier and a pad
        // byte.
        ctx.counters.next_free_sector = 174;
        ctx.iso.path_table_bytes = 10;
        ctx.iso.path_table_le = 19;
        ctx.iso.path_table_be = 21;
        // 68 bytes are two directory records of 34 bytes, the root's entries for itself and its
        // parent. The size is rounded up to whole sectors, so it reads back as 2048.
        build_root_record(root_record, 23, 68, SOME_TIME, 1);
    }
    // Builds the descriptor into `sector` and reads it back through the checked reader. `sector`
    // keeps the raw bytes, so a test can also look at bytes that have no parsed field. Call it
    // after changing `opts` or `ctx`, since the sector is not updated by itself.
    volume_descriptor_fields build() {
        build_primary_descriptor(ctx, SOME_TIME, root_record, sector);
        volume_descriptor_fields f;
        read_status s = read_volume_descriptor(sector, sizeof sector, f);
        // ASSERT macros need a function returning void, so a failed read is only recorded here and
        // the caller goes on with whatever `f` holds.
        EXPECT_TRUE(s.ok()) << s.error;
        return f;
    }
};

// The text must not be longer than `width`: the subtraction is unsigned and would wrap to a huge
// count. For "CDROM" and 32 it adds 27 spaces.
std::string padded(const std::string& text, size_t width) {
    return text + std::string(width - text.size(), ' ');
}

// The length is passed explicitly because the 17th byte is a binary time zone offset, not a digit,
// and may be zero. A string built up to the first zero would lose it.
std::string date17(time_t t) {
    uint8_t d[17];
    iso_date17(d, t);
    return std::string(reinterpret_cast<char*>(d), 17);
}

}  // namespace

TEST_F(descriptor_fixture, PrimaryDescriptorFieldsWithDefaults) {
    volume_descriptor_fields f = build();
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.standard_id, "CD001");
    EXPECT_EQ(f.version, 1);
    // Byte 7 has no parsed field, so it is checked in the raw sector.
    EXPECT_EQ(sector[7], 0);
    EXPECT_EQ(f.system_id, padded("LINUX", 32));
    EXPECT_EQ(f.volume_id, padded("CDROM", 32));
    EXPECT_EQ(f.space_size, 174u);
    EXPECT_EQ(f.set_size, 1);
    EXPECT_EQ(f.seqno, 1);
    EXPECT_EQ(f.block_size, 2048);
    EXPECT_EQ(f.path_table_size, 10u);
    EXPECT_EQ(f.l_table, 19u);
    // Zero means that there is no optional copy of the path table.
    EXPECT_EQ(f.optional_l_table, 0u);
    EXPECT_EQ(f.m_table, 21u);
    EXPECT_EQ(f.optional_m_table, 0u);
    // The root record must be copied in unchanged, byte for byte, before its parsed fields are
    // looked at.
    EXPECT_EQ(0, memcmp(sector + iso_pvd::root_record, root_record, ROOT_RECORD_LENGTH));
    EXPECT_EQ(f.root.extent, 23u);
    EXPECT_EQ(f.root.data_length, 2048u);
    EXPECT_EQ(f.volume_set_id, std::string(128, ' '));
    EXPECT_EQ(f.publisher_id, std::string(128, ' '));
    EXPECT_EQ(f.preparer_id, std::string(128, ' '));
    // The cut to 128 comes first to meet the precondition of padded(), whatever the length of the
    // default text.
    EXPECT_EQ(f.application_id, padded(opts.application_id.substr(0, 128), 128));
    EXPECT_EQ(f.copyright_file, std::string(37, ' '));
    EXPECT_EQ(f.abstract_file, std::string(37, ' '));
    EXPECT_EQ(f.biblio_file, std::string(37, ' '));
    EXPECT_EQ(f.creation_date, date17(SOME_TIME));
    EXPECT_EQ(f.modification_date, date17(SOME_TIME));
    EXPECT_EQ(f.effective_date, date17(SOME_TIME));
    // An unset date is sixteen '0' characters followed by a zero byte. That byte is appended
    // separately, because a string made from a literal would stop at it.
    EXPECT_EQ(f.expiration_date, std::string("0000000000000000") + '\0');
    EXPECT_EQ(f.file_structure_version, 1);
    // Byte 882 lies between the file structure version at 881 and the application use area at 883.
    EXPECT_EQ(sector[882], 0);
    // Without XA the 512 bytes of application use are spaces, while the reserved tail from 1395 is
    // zeros. ASSERT stops at the first wrong byte instead of reporting hundreds.
    for (size_t i = 883; i < 1395; ++i) ASSERT_EQ(sector[i], ' ') << i;
    for (size_t i = 1395; i < 2048; ++i) ASSERT_EQ(sector[i], 0) << i;
}

TEST_F(descriptor_fixture, TextFieldsAreCutAtTheirWidth) {
    opts.publisher = std::string(200, 'P');
    // This name has 42 characters, so the last 10 are dropped and the field ends in "TOO_L" with
    // no padding.
    opts.volume_id = "MY_VOLUME_NAME_THAT_IS_FAR_TOO_LONG_FOR_IT";
    opts.copyright_file = "COPYING.TXT;1";
    volume_descriptor_fields f = build();
    EXPECT_EQ(f.publisher_id, std::string(128, 'P'));
    EXPECT_EQ(f.volume_id, opts.volume_id.substr(0, 32));
    EXPECT_EQ(f.copyright_file, padded("COPYING.TXT;1", 37));
    // The preparer field starts at 318 + 128 = 446, right behind the publisher, so the first byte
    // of an overlong publisher would land here.
    EXPECT_EQ(sector[iso_pvd::preparer_id], ' ') << "the next field is untouched";
}

TEST_F(descriptor_fixture, SpaceSizeCoversTheMediumUpToThisSession) {
    // With a session starting at 20000 the size is still counted from sector 0 of the medium:
    // 20174, not the 174 sectors this session adds.
    ctx.counters.session_origin = 20000;
    ctx.counters.next_free_sector = 20174;
    EXPECT_EQ(build().space_size, 20174u);
}

TEST_F(descriptor_fixture, XaSignatureInTheApplicationUseArea) {
    // The two XA options are switched on one at a time and must leave the same bytes in this area.
    for (int which = 0; which < 2; ++which) {
        opts.xa = which == 0;
        opts.rational_xa = which == 1;
        opts.xa_records = true;
        build();
        // The signature sits at 1024, which is 141 bytes into the application use area. It covers
        // 8 bytes of text and 18 zeros, up to 1049; the bytes just before and after it keep their
        // space filling.
        EXPECT_EQ(0, memcmp(sector + 1024, "CD-XA001", 8));
        for (size_t i = 1032; i < 1050; ++i) ASSERT_EQ(sector[i], 0) << i;
        EXPECT_EQ(sector[1023], ' ');
        EXPECT_EQ(sector[1050], ' ');
    }
}

TEST_F(descriptor_fixture, EnhancedDescriptorDiffersInThreeBytes) {
    build();
    uint8_t enhanced[SECTOR_SIZE];
    // The change is made in place, so it works on a copy and `sector` stays as the primary
    // descriptor to compare with.
    memcpy(enhanced, sector, SECTOR_SIZE);
    make_enhanced_descriptor(enhanced);
    for (size_t i = 0; i < SECTOR_SIZE; ++i) {
        // Offsets 0, 6 and 881 are the descriptor type, the descriptor version and the file
        // structure version. They go from 1 to 2, and any other difference fails the test.
        if (i == 0 || i == 6 || i == 881)
            EXPECT_EQ(enhanced[i], 2) << i;
        else
            ASSERT_EQ(enhanced[i], sector[i]) << i;
    }
    volume_descriptor_fields f;
    EXPECT_TRUE(read_volume_descriptor(enhanced, SECTOR_SIZE, f).ok());
}

TEST(Terminator, TypeIdentifierVersionAndZeros) {
    uint8_t sector[SECTOR_SIZE];
    // The buffer is filled with a nonzero pattern first, so a byte that build_terminator() leaves
    // unwritten shows up in the zero check below.
    memset(sector, 0xee, sizeof sector);
    build_terminator(sector);
    const uint8_t head[7] = {255, 'C', 'D', '0', '0', '1', 1};
    EXPECT_EQ(0, memcmp(sector, head, 7));
    for (size_t i = 7; i < SECTOR_SIZE; ++i) ASSERT_EQ(sector[i], 0) << i;
}

// The result keeps a trailing slash as part of the last component. Text with nothing before that
// component, such as "plain", "dir/" or "/", comes back unchanged. The result can be longer than
// the input: "/x" has 2 characters and ".../x" has 5, which matters where the text has to fit a
// fixed space.
TEST(ShortenPath, KeepsTheLastComponent) {
    const std::pair<const char*, const char*> rows[] = {
        {"/home/user/cd/data", ".../data"},
        {"src/dir/", ".../dir/"},
        {"/tmp/x.iso", ".../x.iso"},
        {"/x", ".../x"},
        {"plain", "plain"},
        {"/", "/"},
        {"dir/", "dir/"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(shorten_path(in), out) << in;
}

TEST(CtimeText, MatchesTheSystemLibrary) {
    for (time_t t : {time_t{0}, SOME_TIME, time_t{951782400}, time_t{4102444799}}) {
        char expected[64];
        // The expected text depends on the local time zone, so it is taken from the C library at
        // run time rather than written out here.
        ASSERT_NE(ctime_r(&t, expected), nullptr);
        EXPECT_EQ(ctime_text(t), expected) << t;
        // The 25 characters include the closing newline. The version block relies on this width: 4
        // header bytes + 25 put its version text at 29.
        EXPECT_EQ(ctime_text(t).size(), 25u);
    }
}

namespace {

// The text after the version text in a version block, up to the first zero.
std::string command_line_of(const settings& opts) {
    uint8_t block[SECTOR_SIZE];
    build_version_block(opts, SOME_TIME, block);
    // A zero in the last byte guarantees that the string read below ends inside the block.
    EXPECT_EQ(block[2047], 0);
    // With the present version text of 23 characters this is 29 + 23 = 52.
    size_t from = version_block::version_text + strlen(PROGRAM_VERSION_TEXT);
    return std::string(reinterpret_cast<const char*>(block + from));
}

}  // namespace

TEST(VersionBlock, HeaderTimeAndVersionText) {
    settings opts;
    // The program name alone gives an empty command line, so nothing may follow the version text.
    opts.arguments = {"discpress"};
    uint8_t block[SECTOR_SIZE];
    build_version_block(opts, SOME_TIME, block);
    EXPECT_EQ(0, memcmp(block, "DPR ", 4));
    // The time has no zero after it and runs straight into the version text, so its length must be
    // given.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 4), 25), ctime_text(SOME_TIME));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 29)), "discpress 2.01r24+UTF-8");
    for (size_t i = 29 + 23; i < SECTOR_SIZE; ++i) ASSERT_EQ(block[i], 0) << i;
}

// The rows pin down which arguments are shortened. Before the first path, an absolute value such
// as "/tmp/x.iso" is shortened but "my/vol" is kept; from the first path on, relative paths are
// shortened too. With graft points on, the part up to an unescaped '=' is kept and only the source
// behind it is shortened. Debug keeps everything as typed, and the program name is left out in
// each case.
TEST(VersionBlock, CommandLineForms) {
    struct row {
        const char* what;
        std::vector<std::string> args;
        // Index into `args` of the first path, counting the program name as 0; 0 itself means that
        // there is no path.
        int first_pathspec;
        int graft_points;
        int debug;
        std::string expected;
    };
    const row rows[] = {
        {"options, values and paths",
         {"discpress", "-o", "/tmp/x.iso", "-R", "/home/a/dir"},
         4,
         0,
         0,
         " -o .../x.iso -R .../dir"},
        {"relative values stay",
         {"p", "-V", "my/vol", "-R", "src/dir/"},
         4,
         0,
         0,
         " -V my/vol -R .../dir/"},
        {"graft point",
         {"p", "-graft-points", "img/sub=/src/a/b"},
         2,
         1,
         0,
         " -graft-points img/sub=.../b"},
        {"escaped separator", {"p", "-graft-points", "a\\=b/c/d"}, 2, 1, 0, " -graft-points .../d"},
        {"no graft points", {"p", "img/sub=/src/a/b"}, 1, 0, 0, " .../b"},
        {"debug keeps all",
         {"p", "-debug", "-o", "/tmp/x.iso", "/home/a/dir"},
         4,
         0,
         1,
         " -debug -o /tmp/x.iso /home/a/dir"},
        {"no path on the command line", {"p", "-path-list", "list"}, 0, 0, 0, " -path-list list"},
    };
    for (const row& r : rows) {
        // Fresh settings for each row, so no flag carries over from the row before.
        settings opts;
        opts.arguments = r.args;
        opts.first_pathspec = r.first_pathspec;
        opts.graft_points = r.graft_points;
        opts.debug = r.debug;
        EXPECT_EQ(command_line_of(opts), r.expected) << r.what;
    }
}

TEST(VersionBlock, ArgumentsThatDoNotFitAreLeftOut) {
    settings opts;
    opts.debug = 1;
    opts.arguments = {"p"};
    // Eight arguments of 300 characters, 'a' to 'h'. Each takes 301 bytes in the block because a
    // space goes in front.
    for (int i = 0; i < 8; ++i) opts.arguments.push_back(std::string(300, 'a' + i));
    std::string text = command_line_of(opts);
    // 52 + 6 * 301 = 1858; a seventh would need 1858 + 300 + 2 > 2047.
    EXPECT_EQ(text.size(), 6u * 301);
    // The text ends with the complete sixth argument: one that does not fit is dropped whole, not
    // cut.
    EXPECT_EQ(text.substr(text.size() - 300), std::string(300, 'f'));

    opts.debug = 0;
    opts.first_pathspec = 1;
    opts.graft_points = 1;
    // A graft form may grow by "..."; it is still cut inside the block.
    opts.arguments = {"p", std::string(1980, 'x') + "=" + "a/" + std::string(10, 'y')};
    text = command_line_of(opts);
    EXPECT_EQ(52 + text.size(), 2047u);
}

// A whole image of an empty directory --------------------------------------

namespace {

std::vector<uint8_t> read_all(FILE* f) {
    std::vector<uint8_t> bytes;
    // Writing left the position at the end of the file, so reading has to start over from the
    // front.
    rewind(f);
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    return bytes;
}

// Builds the image of an empty root directory through the whole chain.
std::vector<uint8_t> empty_image(bool enhanced, std::string& messages_out,
                                 time_t build_time = SOME_TIME) {
    settings opts;
    opts.verbose = 0;
    opts.arguments = {"discpress", "-o", "/tmp/x.iso", "/home/a/dir"};
    opts.first_pathspec = 3;
    image_tree tree;
    build_context ctx{opts, tree};
    ctx.build_time = build_time;
    make_root(tree);
    // The path table sizes are set by hand: one 10-byte root record, and two sectors for each of
    // the two tables.
    ctx.iso.path_table_bytes = 10;
    ctx.iso.path_table_sectors = 2;

    // The order of linking is the order of the sectors in the image, so the optional enhanced
    // descriptor must go between the primary one and the terminator.
    emitter_chain chain;
    chain.link_emitter(std::make_unique<initial_padblock_emitter>(ctx));
    chain.link_emitter(std::make_unique<primary_descriptor_emitter>(ctx));
    if (enhanced) chain.link_emitter(std::make_unique<enhanced_descriptor_emitter>(ctx));
    chain.link_emitter(std::make_unique<end_descriptor_emitter>(ctx));
    chain.link_emitter(std::make_unique<version_block_emitter>(ctx));
    chain.link_emitter(std::make_unique<path_table_emitter>(ctx));
    chain.link_emitter(std::make_unique<directory_emitter>(ctx));
    chain.link_emitter(std::make_unique<cleanup_emitter>(ctx));
    chain.link_emitter(std::make_unique<file_data_emitter>(ctx));
    if (opts.padding) chain.link_emitter(std::make_unique<ending_padblock_emitter>(ctx));
    // Positions are assigned along the whole chain before anything is written, because the primary
    // descriptor in sector 16 already has to state where the path tables behind it lie and how
    // large the image is.
    chain.place(ctx.counters);
    chain.finalize();

    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    // This function returns a value and so cannot use ASSERT. The empty result makes the callers'
    // size check stop their test.
    if (!file) return {};
    {
        // The inner block ends the life of the sink before the file is read back and closed. The
        // messages are copied out while their capture still exists.
        captured_messages messages;
        output_sink out(opts, ctx.counters, file, "");
        chain.write_pass(ctx.counters, out, opts.verbose);
        messages_out = messages.text();
    }
    std::vector<uint8_t> image = read_all(file);
    fclose(file);
    return image;
}

}  // namespace

TEST(EmptyImage, SectorsAndFieldsOfTheFixedLayout) {
    std::string messages;
    std::vector<uint8_t> image = empty_image(false, messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(image.size(), 174u * SECTOR_SIZE);
    auto at = [&](uint32_t s) { return image.data() + s * SECTOR_SIZE; };
    // Tells whether the sectors from `from` up to but not including `to` hold only zeros.
    auto zero = [&](uint32_t from, uint32_t to) {
        for (size_t i = from * SECTOR_SIZE; i < to * SECTOR_SIZE; ++i)
            if (image[i]) return false;
        return true;
    };
    EXPECT_TRUE(zero(0, 16));

    volume_descriptor_fields pvd;
    ASSERT_TRUE(read_volume_descriptor(at(16), SECTOR_SIZE, pvd).ok());
    EXPECT_EQ(pvd.type, 1);
    EXPECT_EQ(pvd.space_size, 174u);
    EXPECT_EQ(pvd.l_table, 19u);
    EXPECT_EQ(pvd.m_table, 21u);
    EXPECT_EQ(pvd.path_table_size, 10u);
    EXPECT_EQ(pvd.root.extent, 23u);
    EXPECT_EQ(pvd.root.data_length, 2048u);
    EXPECT_EQ(pvd.creation_date, date17(SOME_TIME));

    uint8_t type = 0, version = 0;
    // The terminator is read with the header reader, since read_volume_descriptor() refuses type
    // 255.
    ASSERT_TRUE(read_descriptor_header(at(17), SECTOR_SIZE, type, version).ok());
    EXPECT_EQ(type, 255);
    EXPECT_EQ(0, memcmp(at(18), "DPR ", 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(18)) + 52), " -o .../x.iso .../dir");

    // Both tables must describe the same single directory, in opposite byte orders. The root is
    // record 1 and names itself as its parent.
    for (auto [sector, order] :
         {std::pair{19u, table_order::little_endian}, std::pair{21u, table_order::big_endian}}) {
        std::vector<path_table_record_fields> pt;
        ASSERT_TRUE(read_path_table(at(sector), 2 * SECTOR_SIZE, 10, order, pt).ok());
        ASSERT_EQ(pt.size(), 1u);
        EXPECT_EQ(pt[0].extent, 23u);
        EXPECT_EQ(pt[0].parent, 1);
    }

    std::vector<directory_record_fields> dir;
    ASSERT_TRUE(read_directory(at(23), SECTOR_SIZE, dir).ok());
    ASSERT_EQ(dir.size(), 2u);
    // In the root directory the entries for itself and for its parent both point at the root, so
    // they differ only in their identifiers, the single bytes 0 and 1.
    for (const directory_record_fields& r : dir) {
        EXPECT_EQ(r.extent, 23u);
        EXPECT_EQ(r.data_length, 2048u);
        EXPECT_EQ(r.flags, ISO_FLAG_DIRECTORY);
    }
    EXPECT_EQ(dir[0].identifier, std::string(1, '\0'));
    EXPECT_EQ(dir[1].identifier, std::string(1, '\1'));
    // The root directory takes sector 23 alone; the remaining 150 sectors are padding.
    EXPECT_TRUE(zero(24, 174));
}

// A build time of 0 (SOURCE_DATE_EPOCH=0) is a moment like any other, not
// "no build time": the descriptor dates are 1970-01-01.
TEST(EmptyImage, BuildTimeZeroIsTheEpoch) {
    std::string messages;
    std::vector<uint8_t> image = empty_image(false, messages, 0);
    ASSERT_EQ(image.size(), 174u * SECTOR_SIZE);
    volume_descriptor_fields pvd;
    ASSERT_TRUE(read_volume_descriptor(image.data() + 16 * SECTOR_SIZE, SECTOR_SIZE, pvd).ok());
    EXPECT_EQ(pvd.creation_date, date17(0));
    EXPECT_EQ(pvd.modification_date, date17(0));
    EXPECT_EQ(pvd.effective_date, date17(0));
}

TEST(EmptyImage, EnhancedDescriptorFollowsThePrimaryOne) {
    std::string messages;
    std::vector<uint8_t> image = empty_image(true, messages);
    EXPECT_EQ(messages, "");
    // The extra descriptor takes sector 17 and moves everything behind it up by one: the
    // terminator to 18, the little-endian path table to 20 and the image size to 175.
    ASSERT_EQ(image.size(), 175u * SECTOR_SIZE);
    const uint8_t* primary = image.data() + 16 * SECTOR_SIZE;
    const uint8_t* enhanced = image.data() + 17 * SECTOR_SIZE;
    for (size_t i = 0; i < SECTOR_SIZE; ++i) {
        if (i == 0 || i == 6 || i == 881)
            EXPECT_EQ(enhanced[i], 2) << i;
        else
            ASSERT_EQ(enhanced[i], primary[i]) << i;
    }
    // The size is stored in both byte orders; this reads the little-endian half, which comes
    // first.
    EXPECT_EQ(get_le32(primary + iso_pvd::space_size), 175u);
    EXPECT_EQ(image[18 * SECTOR_SIZE], 255) << "terminator after the enhanced descriptor";
    EXPECT_EQ(get_le32(primary + iso_pvd::l_table), 20u);
}
