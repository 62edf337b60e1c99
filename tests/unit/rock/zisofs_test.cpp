// The compressed-file header read from the start of a file, and the "ZF"
// entry that -z gives a regular file carrying one.
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "rock/zisofs_header.hpp"
#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// A header as the compression tools write it: 70000 bytes in 32 KiB blocks.
bytes good_header() {
    return {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07,  // magic
            0x70, 0x11, 0x01, 0x00,                          // 70000, little-endian
            4,    15,   0,    0};                            // 16-byte header, 2^15 blocks
}

// A temporary file with the given bytes, removed at the end of the test.
struct temp_file {
    std::string path;
    explicit temp_file(const bytes& content) {
        char name[] = "/tmp/dp_zisofs_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~temp_file() { unlink(path.c_str()); }
};

TEST(ZisofsHeader, SoundHeaderGivesItsFields) {
    bytes h = good_header();
    for (uint8_t log2 : {15, 16, 17}) {
        h[13] = log2;
        std::optional<dp::zisofs_header> got = dp::parse_zisofs_header(h.data(), h.size());
        ASSERT_TRUE(got) << int(log2);
        EXPECT_EQ(got->uncompressed_size, 70000u);
        EXPECT_EQ(got->header_units, 4);
        EXPECT_EQ(got->block_log2, log2);
    }
    // A longer header (more 4-byte units) is accepted as it stands.
    h[12] = 8;
    ASSERT_TRUE(dp::parse_zisofs_header(h.data(), h.size()));
    EXPECT_EQ(dp::parse_zisofs_header(h.data(), h.size())->header_units, 8);
}

// Every damaged or odd header gives nothing; the parser never reads more
// than the length it is given (checked under AddressSanitizer by the
// exact-size copies).
TEST(ZisofsHeader, DamagedOrOddHeadersAreRefused) {
    struct row {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const row rows[] = {
        {"first magic byte", 0, 0x38}, {"last magic byte", 7, 0x06},  {"header size 0", 12, 0},
        {"header size 3", 12, 3},      {"block size 2^14", 13, 14},   {"block size 2^18", 13, 18},
        {"block size 2^0", 13, 0},     {"block size 2^255", 13, 255},
    };
    for (const row& r : rows) {
        bytes h = good_header();
        h[r.offset] = r.value;
        EXPECT_FALSE(dp::parse_zisofs_header(h.data(), h.size())) << r.what;
    }
    bytes h = good_header();
    for (size_t n = 0; n < h.size(); ++n) {
        bytes cut(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(dp::parse_zisofs_header(cut.data(), cut.size())) << n << " bytes";
    }
    EXPECT_FALSE(dp::parse_zisofs_header(nullptr, 16));
}

TEST(ZisofsHeader, ReadFromFileStart) {
    bytes content = good_header();
    content.resize(200, 0xAA);  // pointer table and data follow the header
    temp_file whole(content);
    std::optional<dp::zisofs_header> got = dp::read_zisofs_header(whole.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uncompressed_size, 70000u);

    bytes cut = good_header();
    cut.resize(15);
    temp_file short_file(cut);
    EXPECT_FALSE(dp::read_zisofs_header(short_file.path));
    temp_file empty(bytes{});
    EXPECT_FALSE(dp::read_zisofs_header(empty.path));
    EXPECT_FALSE(dp::read_zisofs_header("/nonexistent/zisofs"));
    EXPECT_FALSE(dp::read_zisofs_header("/tmp"));  // a directory is no file
}

// The "ZF" entry of a compressed file, after "PX" and "TF"; the RR flag
// byte does not name it. Without -z, or for plain files, there is none.
TEST(ZisofsArea, CompressedFileGetsZfOnlyWithZ) {
    bytes content = good_header();
    content[13] = 16;
    content.resize(64, 0);
    temp_file compressed(content);
    bytes plain_content(64, 'x');
    temp_file plain(plain_content);
    dp::file_attributes a = attrs(S_IFREG | 0644);

    struct row {
        const char* what;
        int z;
        const std::string& path;
        bool zf;
    };
    const row rows[] = {
        {"compressed with -z", 1, compressed.path, true},
        {"compressed without -z", 0, compressed.path, false},
        {"plain with -z", 1, plain.path, false},
        {"missing source with -z", 1, "/nonexistent/file", false},
    };
    for (const row& r : rows) {
        dp::settings opts = rock_settings();
        opts.transparent_compression = r.z;
        dp::tree_entry e;
        set_iso_name(e, "F.GZ;1");
        dp::build_rr_area(opts, e, r.path, "f.gz", a, a);
        std::vector<parsed_entry> entries = parse_area(e);
        if (!r.zf) {
            EXPECT_EQ(signatures(entries), (std::vector<std::string>{"RR", "NM", "PX", "TF"}))
                << r.what;
            continue;
        }
        ASSERT_EQ(signatures(entries), (std::vector<std::string>{"RR", "NM", "PX", "TF", "ZF"}))
            << r.what;
        byte_writer w;
        w.header("ZF", 16).text("pz").raw({4, 16}).both32(70000);
        EXPECT_EQ(entries.back().data, w.out);
        EXPECT_EQ(entries[0].data[4], dp::susp::RR_PX | dp::susp::RR_NM | dp::susp::RR_TF);
    }
}

// Only an entry whose snapshot is a regular file is examined, even when its
// source path leads to a compressed file.
TEST(ZisofsArea, OnlyRegularFilesAreExamined) {
    dp::settings opts = rock_settings();
    opts.transparent_compression = 1;
    bytes content = good_header();
    temp_file compressed(content);
    for (mode_t mode : {mode_t(S_IFDIR | 0755), mode_t(S_IFIFO | 0644), mode_t(S_IFCHR | 0600)}) {
        dp::file_attributes a = attrs(mode);
        dp::tree_entry e;
        set_iso_name(e, "X");
        dp::build_rr_area(opts, e, compressed.path, "x", a, a);
        EXPECT_EQ(dp::find_susp_entry(e.rr_area.data(), e.rr_area.size(), "ZF"), nullptr)
            << std::oct << mode;
    }
}

// With a long name the "ZF" goes into the continuation area like any other
// entry that no longer fits in the record.
TEST(ZisofsArea, ZfFollowsIntoContinuationArea) {
    dp::settings opts = rock_settings();
    opts.transparent_compression = 1;
    temp_file compressed(good_header());
    dp::file_attributes a = attrs(S_IFREG | 0644);
    dp::tree_entry e;
    set_iso_name(e, "LONG.GZ;1");
    dp::build_rr_area(opts, e, compressed.path, std::string(200, 'n'), a, a);
    std::vector<parsed_entry> entries = parse_area(e);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().sig, "ZF");
    EXPECT_EQ(entries.back().part, 1);
    EXPECT_EQ(dp::get_both32(entries.back().data.data() + dp::susp::zf::real_size), 70000u);
}

}  // namespace
