/*
 * Checks the SPARC and x86 Sun labels as plain data, without emitters or an image file. The usual
 * path is that a comma-separated list of boot files is parsed into a sun_label_state,
 * place_boot_partitions() gives the partitions their positions from the image's length in sectors,
 * and an encoder or the overlay turns the state into bytes. Placing has to come before encoding
 * wherever positions are compared. Three units meet in the numbers: sectors of 2048 bytes, blocks
 * of 512, and cylinders of 160 sectors or 640 blocks. Faulty lists end the run with an exception,
 * and the fixture collects the message.
 */
#include "boot/sun_label.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace {

using dp::sun_label_kind;
using dp::sun_label_state;
using iso_test::captured_messages;

// Boot image files of given sizes in a temporary directory.
struct boot_files : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/sun-label-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
    std::string make(const std::string& name, size_t bytes) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        // fputc keeps the low byte of the value. The tests here depend on the files' sizes and not
        // on their contents.
        for (size_t i = 0; i < bytes; ++i) fputc(static_cast<int>(i * 7 + 1), f);
        fclose(f);
        return path;
    }
    // Runs `body`, which must end the run; returns the message it gave.
    template <typename F>
    std::string fatal_message(F body) {
        captured_messages messages;
        // A non-fatal check, since this function returns a value. If the body does not throw, the
        // test is marked as failed and the text collected so far is still returned.
        EXPECT_THROW(body(), dp::program_exit);
        return messages.text();
    }
};

// One field of a label: offset, width in bytes (2 or 4) and value.
struct field_row {
    size_t offset;
    int width;
    uint32_t value;
};

// Compares the listed fields and carries on after a mismatch, so one run shows all the wrong
// offsets. The same kind of table serves both labels: SPARC fields are read big-endian and x86
// fields little-endian. A width other than 4 is read as 2 bytes.
void expect_fields(const uint8_t* label, bool big_endian, const std::vector<field_row>& rows) {
    for (const field_row& r : rows) {
        uint32_t got =
            r.width == 4
                ? (big_endian ? dp::get_be32(label + r.offset) : dp::get_le32(label + r.offset))
                : (big_endian ? dp::get_be16(label + r.offset) : dp::get_le16(label + r.offset));
        EXPECT_EQ(got, r.value) << "field at offset " << r.offset;
    }
}

// The XOR of all 256 words of a label with a valid checksum is 0.
unsigned xor_all_words(const uint8_t* label, bool big_endian) {
    unsigned sum = 0;
    // The checksum word is the XOR of the other 255 words, so adding it cancels them. With just
    // the words 0x1234 and 0xDABE set, the checksum would be 0xC88A, and the XOR of all three is
    // 0.
    for (size_t at = 0; at < dp::SUN_LABEL_SIZE; at += 2)
        sum ^= big_endian ? dp::get_be16(label + at) : dp::get_le16(label + at);
    return sum;
}

std::string text_at(const uint8_t* p, size_t limit) {
    // The limit is tested before the byte is read, so a field without a terminating zero yields
    // exactly `limit` characters and nothing past the field is touched.
    std::string s;
    while (s.size() < limit && p[s.size()] != 0) s.push_back(static_cast<char>(p[s.size()]));
    return s;
}

TEST_F(boot_files, SparcLabelAfterPlacingOneBootFile) {
    // 1000 sectors and a 400000-byte boot file: the image is padded to
    // 1120 sectors (7 cylinders), partition 1 takes 2 cylinders.
    sun_label_state state = dp::setup_sparc_partitions(make("boot.img", 400000));
    // The result is the number of sectors added after the image: 120 to reach the cylinder
    // boundary at 1120, then 320 for the two cylinders of the boot file.
    EXPECT_EQ(dp::place_boot_partitions(state, 1000), 440u);
    auto label = dp::encode_sparc_label(state);
    // In the partition table, starts are in cylinders and lengths in blocks. Partition 0 is the
    // padded image, 7 * 640 = 4480 blocks from cylinder 0, so partition 1 starts at cylinder 7 and
    // has 2 * 640 = 1280 blocks.
    expect_fields(label.data(), true,
                  {
                      {128, 4, 1},                             // table version
                      {132, 4, 0},                             // volume name
                      {136, 4, 0},      {140, 2, 8},           // number of partitions
                      {142, 2, 4},                             // partition 0 tag: the image
                      {144, 2, 0x10},                          // partition 0 flags
                      {146, 2, 2},                             // partition 1 tag: boot
                      {148, 2, 0x10},                          // partition 1 flags
                      {150, 2, 0},                             // partition 2 tag: none
                      {152, 2, 0},      {188, 4, 0x600DDEEE},  // sanity
                      {420, 2, 350},                           // rotations per minute
                      {422, 2, 2048},                          // physical cylinders
                      {430, 2, 1},                             // interleave
                      {432, 2, 2048},                          // data cylinders
                      {434, 2, 0},                             // alternate cylinders
                      {436, 2, 1},                             // heads
                      {438, 2, 640},                           // blocks per track
                      {444, 4, 0},                             // partition 0 start cylinder
                      {448, 4, 4480},                          // partition 0 blocks
                      {452, 4, 7},                             // partition 1 start cylinder
                      {456, 4, 1280},                          // partition 1 blocks
                      {460, 4, 0},                             // partition 2 start
                      {464, 4, 0},                             // partition 2 blocks
                      {508, 2, 0xDABE},                        // magic
                  });
    EXPECT_EQ(text_at(label.data(), 128), dp::SPARC_DEFAULT_LABEL);
    EXPECT_EQ(xor_all_words(label.data(), true), 0u);
    // The function runs on the finished label, with the checksum already stored, so the two agree
    // only if it leaves bytes 510 and 511 out of its sum.
    EXPECT_EQ(dp::get_be16(label.data() + 510), dp::sun_label_checksum(label.data(), true));
    // Nothing outside the named fields is set.
    for (size_t i : {size_t{192}, size_t{300}, size_t{419}, size_t{424}, size_t{440}, size_t{506}})
        EXPECT_EQ(label[i], 0) << "byte " << i;
}

TEST_F(boot_files, SparcRepeatNameCopiesThePartitionBefore) {
    sun_label_state state = dp::setup_sparc_partitions(make("a.img", 1) + ",...");
    // 160 sectors end on a cylinder boundary and need no padding. The one-byte file still takes a
    // whole cylinder, and the six copies add nothing because they share it.
    EXPECT_EQ(dp::place_boot_partitions(state, 160), 160u);
    for (size_t i = 1; i < dp::SUN_PARTITIONS; ++i) {
        EXPECT_EQ(state.partitions[i].start, 1u) << i;
        EXPECT_EQ(state.partitions[i].blocks, 640u) << i;
        EXPECT_EQ(state.partitions[i].tag, dp::SUN_TAG_BOOT) << i;
        EXPECT_EQ(state.partitions[i].flags, dp::SUN_FLAG_READ_ONLY) << i;
    }
}

TEST_F(boot_files, SparcEmptyNamesAreSkippedAndLaterFilesFollow) {
    // 160 sectors of 2048 bytes are 327680, so this file must not spill into a second cylinder,
    // while the next one, a byte longer, must.
    std::string a = make("a.img", 327680);  // exactly one cylinder
    std::string b = make("b.img", 327681);  // one byte into a second
    // SPARC names count from partition 1, as partition 0 is the image. Here a.img is partition 1,
    // the empty name leaves 2 unused, and b.img is partition 3.
    sun_label_state state = dp::setup_sparc_partitions(a + ",," + b);
    EXPECT_EQ(state.partitions[2].blocks, 0u);
    // One cylinder for a.img and two for b.img. The 320 sectors of image already fill two
    // cylinders, so there is no padding to add.
    EXPECT_EQ(dp::place_boot_partitions(state, 320), 3u * 160);
    EXPECT_EQ(state.partitions[0].blocks, 1280u);
    EXPECT_EQ(state.partitions[1].start, 2u);
    EXPECT_EQ(state.partitions[2].tag, 0u);
    // The skipped partition takes no room: b.img starts right after the one cylinder of a.img, at
    // 2 + 1.
    EXPECT_EQ(state.partitions[3].start, 3u);
    EXPECT_EQ(state.partitions[3].blocks, 1280u);
}

TEST_F(boot_files, LabelTextKeepsAtMost127Characters) {
    sun_label_state sparc = dp::setup_sparc_partitions(make("a.img", 10));
    // The text is replaced after parsing, so the encoder has to do the cutting. The field is 128
    // bytes and its last one must stay zero; without that zero, text_at() would return 128
    // letters.
    sparc.label_text = std::string(200, 'L');
    auto label = dp::encode_sparc_label(sparc);
    EXPECT_EQ(text_at(label.data(), 128), std::string(127, 'L'));
    EXPECT_EQ(xor_all_words(label.data(), true), 0u);

    sun_label_state x86 = dp::setup_x86_partitions(make("b.img", 10));
    x86.label_text = "my disc";
    auto xlabel = dp::encode_x86_label(x86);
    EXPECT_EQ(text_at(xlabel.data() + 328, 128), "my disc");
}

TEST_F(boot_files, X86LabelAndPartitionTableAfterPlacing) {
    // boot.img in partition 0 (2 cylinders), x.img in partition 3 (1).
    std::string list = make("boot.img", 400000) + ",,," + make("x.img", 100);
    sun_label_state state = dp::setup_x86_partitions(list);
    // 120 sectors pad the image to 1120, then come two cylinders for boot.img and one for x.img,
    // ten cylinders in all.
    EXPECT_EQ(dp::place_boot_partitions(state, 1000), 120u + 320 + 160);
    auto label = dp::encode_x86_label(state);
    // An entry is 12 bytes (tag, flags, start, length), so partition n begins at 72 + 12 * n and
    // partition 3 at 108. Unlike SPARC, starts are in blocks and one less than the block of the
    // medium, because they count from the MBR partition, which begins at block 1. Partition 3 lies
    // at block 9 * 640 = 5760 and is stored as 5759.
    expect_fields(label.data(), false,
                  {
                      {12, 4, 0x600DDEEE},  // sanity
                      {16, 4, 1},           // version
                      {28, 2, 512},         // sector size
                      {30, 2, 16},          // number of partitions
                      {72, 2, 2},           // partition 0: first boot image
                      {74, 2, 0x10},
                      {76, 4, 4479},  // after the image (block 4480 of the medium)
                      {80, 4, 1280},
                      {84, 2, 4},  // partition 1: the image
                      {86, 2, 0x10},
                      {88, 4, 0},
                      {92, 4, 4479},
                      {96, 2, 0},  // partition 2: the whole disk
                      {98, 2, 0},
                      {100, 4, 0},
                      {104, 4, 4480 + 1920},
                      {108, 2, 4},  // partition 3: x.img
                      {110, 2, 0x10},
                      {112, 4, 9 * 640 - 1},
                      {116, 4, 640},
                      {120, 2, 0},  // partition 4: none
                      {124, 4, 0},
                      {456, 4, 2048},    // physical cylinders
                      {460, 4, 2048},    // data cylinders
                      {464, 2, 0},       // alternate cylinders
                      {468, 4, 1},       // heads
                      {472, 4, 640},     // blocks per track
                      {476, 2, 1},       // interleave
                      {478, 2, 0},       // skew
                      {482, 2, 350},     // rotations per minute
                      {508, 2, 0xDABE},  // magic
                  });
    EXPECT_EQ(text_at(label.data() + 328, 128), dp::X86_DEFAULT_LABEL);
    EXPECT_EQ(xor_all_words(label.data(), false), 0u);

    // These 66 bytes are the end of a 512-byte MBR: four 16-byte entries and the two signature
    // bytes.
    auto mbr = dp::encode_mbr_table(state);
    EXPECT_EQ(mbr[0], 0x80);  // active
    // The OR is zero only when all three bytes are, so one check covers the whole cylinder, head
    // and sector address.
    EXPECT_EQ(mbr[1] | mbr[2] | mbr[3], 0);
    EXPECT_EQ(mbr[4], 0x82);  // type
    EXPECT_EQ(mbr[5] | mbr[6] | mbr[7], 0);
    EXPECT_EQ(dp::get_le32(mbr.data() + 8), 1u);
    // Ten cylinders are 6400 blocks, less block 0 in front of the partition.
    EXPECT_EQ(dp::get_le32(mbr.data() + 12), 4480u + 1920 - 1);
    for (size_t i = 16; i < 64; ++i) EXPECT_EQ(mbr[i], 0) << "byte " << i;
    EXPECT_EQ(mbr[64], 0x55);
    EXPECT_EQ(mbr[65], 0xAA);
}

TEST_F(boot_files, X86WithoutPartitionZeroPlacesLaterFilesAfterTheImage) {
    sun_label_state state = dp::setup_x86_partitions(",,," + make("x.img", 100));
    EXPECT_EQ(dp::place_boot_partitions(state, 160), 160u);
    EXPECT_EQ(state.partitions[0].blocks, 0u);
    // An unused partition 0 still gets the position after the image, 640 - 1. Having no length, it
    // leaves the same start to partition 3.
    EXPECT_EQ(state.partitions[0].start, 639u);
    EXPECT_EQ(state.partitions[3].start, 639u);
    // The whole disk: 640 blocks of image and 640 of x.img. The MBR partition is one block
    // shorter.
    EXPECT_EQ(state.partitions[2].blocks, 1280u);
    EXPECT_EQ(state.mbr_blocks, 1279u);
}

TEST_F(boot_files, OverlayPutsEachLabelAtItsPlace) {
    // 0xEE appears in neither label at the places checked, so a byte that still has this value was
    // left alone.
    std::vector<uint8_t> sector(2048, 0xEE);
    sun_label_state x86 = dp::setup_x86_partitions(make("a.img", 10));
    dp::place_boot_partitions(x86, 100);
    dp::overlay_sun_label(x86, sector.data());
    EXPECT_EQ(sector[445], 0xEE);  // before the table: untouched
    EXPECT_EQ(sector[446], 0x80);
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    EXPECT_EQ(sector[1023], 0xEE);
    EXPECT_EQ(dp::get_le16(sector.data() + 1024 + 508), 0xDABEu);
    // The x86 label fills bytes 1024 to 1535, and the checks at 1023 and 1536 sit just outside it.
    EXPECT_EQ(sector[1536], 0xEE);

    sun_label_state sparc = dp::setup_sparc_partitions(make("b.img", 10));
    dp::place_boot_partitions(sparc, 100);
    // The same sector is used again: the SPARC label covers the first 512 bytes, the MBR table
    // among them, and must stop there.
    dp::overlay_sun_label(sparc, sector.data());
    EXPECT_EQ(dp::get_be16(sector.data() + 508), 0xDABEu);
    EXPECT_EQ(sector[512], 0xEE);
}

TEST_F(boot_files, ListFaults) {
    std::string a = make("a.img", 10);
    struct fault_row {
        sun_label_kind kind;
        std::string list;
        std::string message;
    };
    // SPARC has seven places for names, since partition 0 is the image. On x86 the list starts at
    // partition 0, empty names count as places, and partitions 1 and 2 are reserved for the image
    // and the whole disk.
    const fault_row rows[] = {
        {sun_label_kind::sparc,
         a + "," + a + "," + a + "," + a + "," + a + "," + a + "," + a + "," + a,
         "Too many boot partitions."},
        {sun_label_kind::x86, a + ",,,,,,,," + a, "Too many boot partitions."},
        {sun_label_kind::x86, a + "," + a, "Partition 1 may not have a filename."},
        {sun_label_kind::x86, ",," + a, "Partition 2 may not have a filename."},
        {sun_label_kind::sparc, dir + "/missing.img", "Cannot access '" + dir + "/missing.img'."},
        {sun_label_kind::x86, dir + "/missing.img", "Cannot access '" + dir + "/missing.img'."},
    };
    for (const fault_row& r : rows) {
        std::string text = fatal_message([&] {
            if (r.kind == sun_label_kind::sparc)
                dp::setup_sparc_partitions(r.list);
            else
                dp::setup_x86_partitions(r.list);
        });
        // Searches for the message inside the text, so anything printed around it does not matter.
        EXPECT_NE(text.find(r.message), std::string::npos) << r.list << ": " << text;
    }
    // Seven names are as many as SPARC takes; eight as many as x86 takes.
    std::string seven = a + "," + a + "," + a + "," + a + "," + a + "," + a + "," + a;
    // Lengths are known as soon as the list is parsed, so this needs no placing: a 10-byte file
    // already counts as 640 blocks.
    EXPECT_EQ(dp::setup_sparc_partitions(seven).partitions[7].blocks, 640u);
    EXPECT_EQ(dp::setup_x86_partitions(a + ",,," + a + "," + a + "," + a + "," + a + "," + a)
                  .partitions[7]
                  .blocks,
              640u);
}

}  // namespace
