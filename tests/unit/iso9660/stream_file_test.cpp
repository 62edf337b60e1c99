/*
 * Checks an image whose size is fixed beforehand and whose one file is copied from an input stream
 * while the image is being written. The first tests call the area calculation and the path table
 * builder directly; the later ones link a chain of emitters, write a temporary image and parse its
 * sectors back. Sector numbers follow from one sum: metadata, file area, zeros, one directory
 * sector, then padding. Options and input have to be set before build() runs, because placing and
 * writing both happen inside it.
 */
#include "iso9660/stream_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iso9660/iso_reader.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "layout/emitter_chain.hpp"
#include "layout/padding_emitters.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace dp {
namespace {

constexpr size_t SECTOR = 2048;

// The area is what remains once everything else is taken off: 1000 - 21 metadata - 28 zeros - 1
// directory - 150 padding = 800. Metadata, zeros and directory together come to 50 sectors (21 +
// 28 + 1), so a start of 22 costs one zero and leaves the area at 800. From a start of 49 there
// are no zeros left to give up, and a later start shortens the area: 1000 - 60 - 1 - 150 = 789.
TEST(stream_file_area, fills_the_medium_after_the_metadata) {
    struct row {
        long media;
        uint32_t start;
        uint32_t padding;
        uint32_t sectors;
        uint32_t zeros;
    } rows[] = {
        {1000, 21, 150, 800, 28},                            // the zeros reach sector 50
        {1000, 21, 0, 950, 28},   {1000, 22, 150, 800, 27},  // with an enhanced descriptor
        {1000, 49, 150, 800, 0},  // the directory sector itself reaches 50
        {1000, 60, 150, 789, 0},  // metadata beyond 50: no zeros
        {51, 21, 0, 1, 28},       // the smallest medium without padding
        {201, 21, 150, 1, 28},
    };
    for (const row& r : rows) {
        stream_area area = stream_file_area(r.media, r.start, r.padding);
        EXPECT_EQ(area.sectors, r.sectors) << r.media << "/" << r.start;
        EXPECT_EQ(area.zero_sectors, r.zeros) << r.media << "/" << r.start;
        // The directory sector and the padding end the medium exactly.
        EXPECT_EQ(r.start + area.sectors + area.zero_sectors + 1 + r.padding, r.media);
    }
}

// The smallest medium holds those 50 sectors, the padding and one area sector: 50 + 150 + 1 = 201,
// or 51 without padding. Zero and negative sizes get the same message, with the size printed as it
// was given.
TEST(stream_file_area, a_medium_too_small_for_the_metadata_is_refused) {
    struct row {
        long media;
        uint32_t padding;
        const char* message;
    } rows[] = {
        {200, 150, "-stream-media-size 200 is too small: the image needs at least 201 sectors\n"},
        {50, 0, "-stream-media-size 50 is too small: the image needs at least 51 sectors\n"},
        {0, 150, "-stream-media-size 0 is too small: the image needs at least 201 sectors\n"},
        {-5, 0, "-stream-media-size -5 is too small: the image needs at least 51 sectors\n"},
    };
    // The expected text starts with the program name, so a fixed one is set here and the old one
    // restored for later tests in the same process.
    std::string saved_name = program_name;
    program_name = "discpress";
    for (const row& r : rows) {
        FILE* saved = message_stream;
        // The message goes to a temporary file, which is read back after the exit exception has
        // been caught.
        message_stream = tmpfile();
        try {
            stream_file_area(r.media, 21, r.padding);
            ADD_FAILURE() << "accepted " << r.media;
        } catch (const program_exit& e) {
            EXPECT_EQ(e.status, 255);
        }
        fflush(message_stream);
        rewind(message_stream);
        char text[256] = {};
        size_t n = fread(text, 1, sizeof text - 1, message_stream);
        EXPECT_EQ(std::string(text, n), std::string("discpress: ") + r.message);
        fclose(message_stream);
        message_stream = saved;
    }
    program_name = saved_name;
}

// The table is 10 bytes long: 8 fixed bytes, one identifier byte and one pad byte that keeps the
// length even. The root counts as its own parent, hence parent 1. The buffer starts uninitialised,
// so the builder itself has to clear the bytes from 10 onwards.
TEST(stream_path_table, one_root_record_in_each_byte_order) {
    uint8_t sector[SECTOR];
    for (bool big : {false, true}) {
        build_stream_path_table(849, big, sector);
        std::vector<path_table_record_fields> records;
        table_order order = big ? table_order::big_endian : table_order::little_endian;
        ASSERT_TRUE(read_path_table(sector, SECTOR, 10, order, records).ok());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].identifier_length, 1);
        EXPECT_EQ(records[0].extent, 849u);
        EXPECT_EQ(records[0].parent, 1);
        EXPECT_EQ(records[0].identifier, std::string(1, '\0'));
        for (size_t i = 10; i < SECTOR; ++i) ASSERT_EQ(sector[i], 0) << i;
    }
}

// A stream image built through the whole chain: fixed sectors, descriptor
// fields, the directory and the copied input.
struct stream_chain : ::testing::Test {
    settings opts;
    image_tree tree;
    // Built from opts and tree, which therefore have to be declared first. Options that a test
    // changes afterwards still take effect in build().
    build_context ctx{opts, tree};
    stream_state stream;
    FILE* image = tmpfile();
    // Stays empty unless a test calls give_input(), which is how the empty-input case arises.
    FILE* input = tmpfile();

    stream_chain() {
        opts.stream_media_size = 1000;
        opts.verbose = 0;
        iso_test::make_root(tree);
        ctx.build_time = iso_test::SOME_TIME;
    }
    ~stream_chain() override {
        fclose(image);
        fclose(input);
    }

    void give_input(const std::vector<uint8_t>& bytes) {
        fwrite(bytes.data(), 1, bytes.size(), input);
        // Writing leaves the position at the end; without going back, the file emitter would find
        // no data to read.
        rewind(input);
    }
    // Link order is sector order: 16 blank sectors, the primary descriptor at 16, the end
    // descriptor at 17, the version block at 18, path tables at 19 and 20, the file from 21.
    // Placement comes before writing because the descriptor and the path tables name the
    // directory's sector, which lies behind them.
    std::vector<uint8_t> build() {
        emitter_chain chain;
        chain.link_emitter(std::make_unique<initial_padblock_emitter>(ctx));
        chain.link_emitter(std::make_unique<primary_descriptor_emitter>(ctx));
        chain.link_emitter(std::make_unique<end_descriptor_emitter>(ctx));
        chain.link_emitter(std::make_unique<version_block_emitter>(ctx));
        chain.link_emitter(std::make_unique<stream_path_table_emitter>(ctx));
        // The length of the input is known only after it has been copied, so the directory that
        // records it comes behind the data. Both emitters work on the same stream state.
        chain.link_emitter(std::make_unique<stream_file_emitter>(ctx, stream, input));
        chain.link_emitter(std::make_unique<stream_directory_emitter>(ctx, stream));
        if (opts.padding) chain.link_emitter(std::make_unique<ending_padblock_emitter>(ctx));
        chain.place(ctx.counters);
        chain.finalize();
        {
            // The inner block ends the sink's life before the image is flushed, measured and read
            // back.
            output_sink out(opts, ctx.counters, image, "");
            chain.write_pass(ctx.counters, out, opts.verbose);
            out.finish();
        }
        fflush(image);
        fseek(image, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(ftell(image)));
        rewind(image);
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), image), bytes.size());
        return bytes;
    }
    // Counts in whole sectors and excludes the end: first 850 with count 150 covers 850 to 999.
    static bool zero_sectors(const std::vector<uint8_t>& img, size_t first, size_t count) {
        for (size_t i = first * SECTOR; i < (first + count) * SECTOR; ++i)
            if (img[i] != 0) return false;
        return true;
    }
    // One sector is enough here: the three records take 34 + 34 + 46 = 114 bytes.
    static std::vector<directory_record_fields> directory(const std::vector<uint8_t>& img,
                                                          uint32_t sector) {
        std::vector<directory_record_fields> records;
        EXPECT_TRUE(read_directory(img.data() + sector * SECTOR, SECTOR, records).ok());
        return records;
    }
};

// The area keeps its 800 sectors even though the file's length is 0. The directory lands at 21 +
// 800 + 28 = 849, and the padding fills 850 to 999.
TEST_F(stream_chain, empty_input_gives_the_fixed_layout_of_a_1000_sector_medium) {
    std::vector<uint8_t> img = build();
    ASSERT_EQ(img.size(), 1000 * SECTOR);
    EXPECT_TRUE(zero_sectors(img, 0, 16));
    volume_descriptor_fields pvd;
    ASSERT_TRUE(read_volume_descriptor(img.data() + 16 * SECTOR, SECTOR, pvd).ok());
    EXPECT_EQ(pvd.type, 1);
    EXPECT_EQ(pvd.space_size, 1000u);
    EXPECT_EQ(pvd.path_table_size, 10u);
    EXPECT_EQ(pvd.l_table, 19u);
    EXPECT_EQ(pvd.m_table, 20u);
    EXPECT_EQ(pvd.root.extent, 849u);
    EXPECT_EQ(pvd.root.data_length, SECTOR);
    uint8_t type = 0, version = 0;
    ASSERT_TRUE(read_descriptor_header(img.data() + 17 * SECTOR, SECTOR, type, version).ok());
    EXPECT_EQ(type, 255);
    EXPECT_EQ(std::string(img.begin() + 18 * SECTOR, img.begin() + 18 * SECTOR + 4), "DPR ");

    std::vector<path_table_record_fields> le, be;
    ASSERT_TRUE(
        read_path_table(img.data() + 19 * SECTOR, SECTOR, 10, table_order::little_endian, le).ok());
    ASSERT_TRUE(
        read_path_table(img.data() + 20 * SECTOR, SECTOR, 10, table_order::big_endian, be).ok());
    ASSERT_EQ(le.size(), 1u);
    ASSERT_EQ(be.size(), 1u);
    EXPECT_EQ(le[0].extent, 849u);
    EXPECT_EQ(be[0].extent, 849u);

    EXPECT_TRUE(zero_sectors(img, 21, 849 - 21));  // 800 area sectors and 28 zeros
    EXPECT_TRUE(zero_sectors(img, 850, 150));
    std::vector<directory_record_fields> records = directory(img, 849);
    ASSERT_EQ(records.size(), 3u);
    // Identifiers of "." and ".." are the single bytes 0 and 1. The comparison passes a length of
    // 1, since a plain C string would end at the zero byte.
    const char* ids[] = {"\0", "\1"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].length, 34);
        EXPECT_EQ(records[i].identifier, std::string(ids[i], 1));
        EXPECT_EQ(records[i].extent, 849u);
        EXPECT_EQ(records[i].data_length, SECTOR);
        EXPECT_EQ(records[i].flags, ISO_FLAG_DIRECTORY);
        EXPECT_EQ(records[i].volume_seqno, 1);
    }
    // 33 fixed bytes and 12 name bytes make 45, and a pad byte brings the record to an even 46.
    EXPECT_EQ(records[2].length, 46);
    EXPECT_EQ(records[2].identifier, "STREAM.IMG;1");
    EXPECT_EQ(records[2].extent, 21u);
    EXPECT_EQ(records[2].data_length, 0u);
    EXPECT_EQ(records[2].flags, 0);
    // All three records carry the moment of the build.
    uint8_t when[7];
    iso_date7(when, iso_test::SOME_TIME);
    for (const directory_record_fields& r : records)
        EXPECT_TRUE(std::equal(when, when + 7, r.date));
}

// The 150 sectors go to the area instead: 1000 - 21 - 28 - 1 = 950, which moves the directory to
// 21 + 950 + 28 = 999.
TEST_F(stream_chain, without_padding_the_directory_is_the_last_sector) {
    opts.padding = 0;
    std::vector<uint8_t> img = build();
    ASSERT_EQ(img.size(), 1000 * SECTOR);
    EXPECT_EQ(stream.sectors, 950u);
    std::vector<directory_record_fields> records = directory(img, 999);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].extent, 21u);
}

TEST_F(stream_chain, input_is_copied_and_its_last_sector_completed_with_zeros) {
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    give_input(data);
    std::vector<uint8_t> img = build();
    ASSERT_EQ(img.size(), 1000 * SECTOR);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), img.begin() + 21 * SECTOR));
    // 10000 bytes fill four sectors and 1808 bytes of the fifth, leaving 240 zero bytes before
    // sector 26. The recorded length stays 10000 and is not rounded up.
    for (size_t i = 21 * SECTOR + data.size(); i < 26 * SECTOR; ++i) ASSERT_EQ(img[i], 0) << i;
    EXPECT_TRUE(zero_sectors(img, 26, 849 - 26));
    EXPECT_EQ(directory(img, 849)[2].data_length, 10000u);
}

TEST_F(stream_chain, input_longer_than_the_area_is_cut_one_sector_short_of_it) {
    opts.stream_media_size = 210;  // an area of 10 sectors
    // The input is 24581 bytes against an area of 20480. Nine sectors, 18432 bytes, are kept and
    // recorded, and the tenth, sector 30, stays zero. The directory follows at 21 + 10 + 28 = 59.
    std::vector<uint8_t> data(12 * SECTOR + 5, 0xab);
    give_input(data);
    std::vector<uint8_t> img = build();
    ASSERT_EQ(img.size(), 210 * SECTOR);
    EXPECT_EQ(stream.sectors, 10u);
    std::vector<directory_record_fields> records = directory(img, 59);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].data_length, 9 * SECTOR);
    EXPECT_TRUE(std::all_of(img.begin() + 21 * SECTOR, img.begin() + 30 * SECTOR,
                            [](uint8_t b) { return b == 0xab; }));
    EXPECT_TRUE(zero_sectors(img, 30, 59 - 30));
}

TEST_F(stream_chain, a_read_error_on_the_input_is_fatal) {
    // A directory opens for reading, but every read of it fails (EISDIR).
    fclose(input);
    // Stored in the fixture's member so that the destructor closes this stream in place of the one
    // just closed.
    input = fopen("/", "r");
    ASSERT_NE(input, nullptr);
    iso_test::captured_messages messages;
    try {
        build();
        ADD_FAILURE() << "the run went on";
    } catch (const program_exit& end) {
        // The exit status is the errno value of the failed read.
        EXPECT_EQ(end.status, EISDIR);
    }
    EXPECT_NE(messages.text().find("cannot read from standard input"), std::string::npos)
        << messages.text();
}

}  // namespace
}  // namespace dp
