// The label, generic boot and boot partition emitters in a chain of their
// own (with the padding emitters around them), written to a temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot/generic_boot_emitter.hpp"
#include "boot/sun_boot_emitter.hpp"
#include "boot/sun_label_emitter.hpp"
#include "layout/emitter_chain.hpp"
#include "layout/padding_emitters.hpp"
#include "output/output_sink.hpp"
#include "support/encoders.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace {

using dp::build_context;
using iso_test::captured_messages;

// Stands for the descriptors and data: `sectors` sectors of 0x11.
struct filler_emitter : dp::emitter {
    build_context& ctx;
    uint32_t count;
    filler_emitter(build_context& c, uint32_t n) : ctx(c), count(n) {}
    const char* name() const override { return "filler"; }
    // The start sector passed in is ignored, so the filler has the same length wherever it lands
    // and later positions can be worked out by hand.
    uint32_t sectors(uint32_t) override { return count; }
    void write(dp::output_sink& out) override {
        std::vector<uint8_t> data(count * dp::SECTOR_SIZE, 0x11);
        out.write_bytes_padded(data.data(), data.size(), false);
    }
};

// Builds, places and writes a small chain. A test fills in opts first, because link() reads them
// to choose the emitters, then calls link(), run() and bytes() in that order. ctx is built from
// opts and tree, so both must stay declared above it.
struct sun_chain : ::testing::Test {
    dp::settings opts;
    dp::image_tree tree;
    build_context ctx{opts, tree};
    dp::emitter_chain chain;
    std::unique_ptr<dp::sun_label_state> sun_label;
    std::string dir;
    FILE* image = tmpfile();

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sun-emitter-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Closing a tmpfile() stream also deletes the file, so only the boot files in dir are left
        // to remove.
        fclose(image);
        (void)system(("rm -rf '" + dir + "'").c_str());
    }
    // A file whose byte i is (i * 13 + seed) & 0xFF.
    std::string make(const std::string& name, size_t bytes, int seed) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        for (size_t i = 0; i < bytes; ++i) fputc(static_cast<int>((i * 13 + seed) & 0xFF), f);
        fclose(f);
        return path;
    }
    // Must stay the same formula as in make(), since the tests use it to predict a file's bytes
    // without reading the file again.
    static uint8_t pattern_byte(size_t i, int seed) {
        return static_cast<uint8_t>((i * 13 + seed) & 0xFF);
    }

    // Links what the driver links for these options, with `filler` sectors
    // of image after the 16 system sectors.
    void link(uint32_t filler) {
        bool label = opts.sun_label;
        // The label and boot emitters share this one state: the label at the front describes the
        // partitions that the boot emitter adds at the end. It must therefore exist before either
        // is made and outlive the writing.
        if (label) sun_label = dp::setup_sun_label(opts);
        if (label) chain.link_emitter(dp::make_sun_label_emitter(ctx, *sun_label));
        if (opts.generic_boot) chain.link_emitter(dp::make_generic_boot_emitter(ctx));
        chain.link_emitter(std::make_unique<dp::initial_padblock_emitter>(ctx));
        chain.link_emitter(std::make_unique<filler_emitter>(ctx, filler));
        if (label && opts.padding)
            chain.link_emitter(std::make_unique<dp::intermediate_padblock_emitter>(ctx));
        if (label) chain.link_emitter(dp::make_sun_boot_emitter(ctx, *sun_label));
        if (opts.padding) chain.link_emitter(std::make_unique<dp::ending_padblock_emitter>(ctx));
    }
    void run() {
        // The whole chain is placed before a byte is written, because the label in the first
        // sector holds the positions of partitions that come last.
        chain.place(ctx.counters);
        chain.finalize();
        dp::output_sink out(opts, ctx.counters, image, "");
        chain.write_pass(ctx.counters, out, 0);
    }
    std::vector<uint8_t> bytes() {
        // The stream was last used for writing, so it needs a flush or a reposition before it can
        // be read. The length is then taken from the position at the end.
        fflush(image);
        fseek(image, 0, SEEK_END);
        std::vector<uint8_t> all(static_cast<size_t>(ftell(image)));
        rewind(image);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(fread(all.data(), 1, all.size(), image), all.size());
        return all;
    }
};

TEST_F(sun_chain, GenericBootAloneFillsTheSystemArea) {
    // Longer than 16 sectors: only the first 16 go in.
    opts.generic_boot = make("boot.bin", 20 * 2048, 5);
    link(3);
    run();
    auto img = bytes();
    // 16 system sectors, 3 of filler and 150 of ending padding make 169. The last four sectors of
    // the boot file would show up here as a longer image.
    ASSERT_EQ(img.size(), (16 + 3 + 150) * 2048u);
    for (size_t i = 0; i < 16 * 2048; ++i) ASSERT_EQ(img[i], pattern_byte(i, 5)) << "byte " << i;
    EXPECT_EQ(img[16 * 2048], 0x11);
}

TEST_F(sun_chain, ShortGenericBootFileIsPaddedWithZeros) {
    opts.generic_boot = make("boot.bin", 3000, 9);
    link(1);
    run();
    auto img = bytes();
    for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(img[i], pattern_byte(i, 9)) << "byte " << i;
    // 3000 bytes end inside the second sector, so zeros are due both in the rest of that sector
    // and in the fourteen sectors after it.
    for (size_t i = 3000; i < 16 * 2048; ++i) ASSERT_EQ(img[i], 0) << "byte " << i;
}

TEST_F(sun_chain, SparcLabelOverGenericBootAndBootPartitionAfterTheImage) {
    opts.generic_boot = make("boot.bin", 16 * 2048, 3);
    opts.sparc_boot = make("sparc.img", 5000, 7);
    opts.sun_label = true;
    opts.sparc_label = "test label";
    captured_messages messages;
    link(10);  // the image ends at sector 26, padded to 32, then to 160
    run();
    auto img = bytes();
    // A cylinder is 160 sectors. The image fills one after padding, the 5000-byte boot file takes
    // a whole one although it needs three sectors, and 150 sectors of ending padding follow.
    ASSERT_EQ(img.size(), (160 + 160 + 150) * 2048u);
    // The label over the file's first sector; the file beyond it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data())), "test label");
    EXPECT_EQ(dp::get_be16(img.data() + 508), 0xDABEu);
    EXPECT_EQ(dp::get_be32(img.data() + 452), 1u);    // partition 1 at cylinder 1
    // 640 blocks of 512 bytes are the same 327680 bytes as 160 sectors of 2048.
    EXPECT_EQ(dp::get_be32(img.data() + 456), 640u);  // of one cylinder
    for (size_t i = 512; i < 16 * 2048; ++i) ASSERT_EQ(img[i], pattern_byte(i, 3)) << "byte " << i;
    // Zeros from the image's end to the cylinder; then the boot file.
    for (size_t i = 26 * 2048; i < 160 * 2048; ++i) ASSERT_EQ(img[i], 0) << "byte " << i;
    for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(img[160 * 2048 + i], pattern_byte(i, 7)) << i;
    // Covers the unused rest of the boot partition as well as the ending padding.
    for (size_t i = 160 * 2048 + 5000; i < img.size(); ++i) ASSERT_EQ(img[i], 0) << "byte " << i;
    // The reported total is 160 + 160 and leaves out the ending padding, so it is smaller than the
    // file's 470 sectors.
    EXPECT_NE(messages.text().find("Total extents including sparc boot = 320\n"),
              std::string::npos);
}

TEST_F(sun_chain, X86BootPartitionsInPlacementOrderWithoutPadding) {
    opts.padding = 0;
    // A name's place in the list is its partition number, so the two empty names skip partitions 1
    // and 2 and three.img becomes partition 3.
    opts.sunx86_boot = make("zero.img", 100, 1) + ",,," + make("three.img", 400000, 2);
    opts.sun_label = true;
    captured_messages messages;
    link(200);  // the image ends at 216, padded to 320 (2 cylinders)
    run();
    auto img = bytes();
    // zero.img takes one cylinder; three.img, with 400000 bytes against 327680 in a cylinder,
    // takes two.
    ASSERT_EQ(img.size(), (320 + 160 + 320) * 2048u);
    EXPECT_EQ(img[446], 0x80);
    // The length field of the first MBR entry, at 446 + 12. The medium has 3200 blocks, and the
    // entry leaves out block 0, which holds the MBR itself.
    EXPECT_EQ(dp::get_le32(img.data() + 458), 320u * 4 + 640 + 1280 - 1);
    EXPECT_EQ(dp::get_le16(img.data() + 1024 + 508), 0xDABEu);
    // Partition 0 (first boot image) at medium block 1280, partition 3 next.
    EXPECT_EQ(dp::get_le32(img.data() + 1024 + 76) + 1, 1280u);
    EXPECT_EQ(dp::get_le32(img.data() + 1024 + 112) + 1, 1280u + 640);
    EXPECT_EQ(img[320 * 2048], pattern_byte(0, 1));
    EXPECT_EQ(img[320 * 2048 + 99], pattern_byte(99, 1));
    EXPECT_EQ(img[320 * 2048 + 100], 0);
    // Partition 3 starts at block 1280 + 640 = 1920, and with four blocks to a sector that is
    // sector 480.
    EXPECT_EQ(img[480 * 2048], pattern_byte(0, 2));
    EXPECT_EQ(img[480 * 2048 + 399999], pattern_byte(399999, 2));
    EXPECT_NE(messages.text().find("Total extents including sparc boot = 800\n"),
              std::string::npos);
}

TEST_F(sun_chain, RepeatedPartitionIsWrittenOnce) {
    opts.padding = 0;
    opts.sparc_boot = make("a.img", 10, 4) + ",...";
    opts.sun_label = true;
    captured_messages messages;
    link(1);
    run();
    // One cylinder of image and one of boot data. Seven separate copies of the partition would
    // give 1280 sectors.
    EXPECT_EQ(bytes().size(), 320u * 2048);
}

// An emitter placed before the label or the boot area.
TEST_F(sun_chain, LabelAndBootAreaMustOpenTheSession) {
    opts.sparc_boot = make("a.img", 10, 4);
    opts.sun_label = true;
    opts.generic_boot = make("boot.bin", 10, 4);
    struct row {
        bool label_first;  // else the generic boot area
        std::string message;
    };
    for (const row& r : {row{true, "Cannot create sparc boot on offset != 0.\n"},
                         row{false, "Cannot create generic boot on offset != 0.\n"}}) {
        dp::emitter_chain c;
        // The row before ended with an exception in the middle of placing, so the counters are
        // reset to let each row start from sector 0.
        ctx.counters = {};
        c.link_emitter(std::make_unique<filler_emitter>(ctx, r.label_first ? 1 : 2));
        if (r.label_first) sun_label = dp::setup_sun_label(opts);
        c.link_emitter(r.label_first ? dp::make_sun_label_emitter(ctx, *sun_label)
                                     : dp::make_generic_boot_emitter(ctx));
        captured_messages messages;
        // The check belongs to placing, so the run ends before finalize() or any writing.
        EXPECT_THROW(c.place(ctx.counters), dp::program_exit);
        EXPECT_NE(messages.text().find(r.message), std::string::npos) << messages.text();
    }
}

TEST_F(sun_chain, UnreadableGenericBootFileEndsTheRun) {
    opts.generic_boot = dir + "/none.bin";
    // Linking goes through although the file is missing; the failure comes only from run().
    link(1);
    captured_messages messages;
    EXPECT_THROW(run(), dp::program_exit);
    EXPECT_NE(messages.text().find("Cannot open '" + dir + "/none.bin'."), std::string::npos);
}

TEST_F(sun_chain, BootImageThatCannotBeReadEndsTheRun) {
    // A directory passes the access check but every read of it fails.
    opts.sparc_boot = dir;
    opts.sun_label = true;
    // The access check happens in here, outside EXPECT_THROW, so it has to accept the directory
    // for the test to reach the read error.
    link(1);
    captured_messages messages;
    EXPECT_THROW(run(), dp::program_exit);
    EXPECT_NE(messages.text().find("Read error on '" + dir + "'."), std::string::npos)
        << messages.text();
}

}  // namespace
