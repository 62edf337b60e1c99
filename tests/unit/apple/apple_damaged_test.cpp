// Damaged side files and containers: each is taken as a plain file (type and
// creator from the default mapping) and never read past its end; a fork that
// cannot be trusted is emptied so that the scanner drops it.
#include <gtest/gtest.h>

#include <functional>

#include "apple_fixtures.hpp"
#include "support/diagnostics.hpp"

using namespace dp;
using namespace apple_test;

namespace {

// Builds one broken metadata file per row, scans the data file it belongs to, and checks what the
// entry ends up with. A row holds a builder that fills a fresh temporary directory, and the kind,
// fork size, data size and type expected afterwards. Two further tests cover cluster sizes too
// small for a record and the wording of the warning. Most builders start from a valid fixture and
// spoil one field or length, so that the expected result can be traced to that one change.
struct damaged_case {
    const char* what;
    // Bit set of the formats switched on for the row, built with bit(kind).
    unsigned selection;
    const char* file;
    std::function<void(const temp_dir&)> build;
    int kind;           // kind the file ends with
    // Zero differs from -1: a companion exists but has been emptied.
    int64_t fork_size;  // -1: no companion was made
    int64_t data_size;  // the entry's data
    // Compared over exactly four bytes, so the literal must supply four; "EX\0\0" spells out its
    // NULs.
    const char* type;
};

// resize() would add zeros if n were larger than the file, so n has to lie below the built size
// for a row to test a cut.
bytes truncated(bytes b, size_t n) {
    b.resize(n);
    return b;
}

// A valid header whose descriptor `index` gets offset `offset`.
bytes with_offset(bytes b, size_t index, uint32_t offset) {
    // Descriptors start at byte 26 and take 12 bytes each, with the offset after a 4-byte id. For
    // index 2 that is 26 + 24 + 4 = 54.
    set_be32(&b[26 + index * 12 + 4], offset);
    return b;
}

std::vector<damaged_case> damaged_cases() {
    // The five bytes written here are the data size 5 expected in the rows that use it.
    auto plain = [](const temp_dir& t) { t.write("d/a.txt", "hello"); };
    return {
        {"AppleDouble cut inside the header", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             // 20 bytes end before the 26-byte header does.
             t.write("d/%a.txt", truncated(standard_double(APPLE_DOUBLE_MAGIC), 20));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble with a foreign magic", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/%a.txt", standard_double(0x12345678));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble with a bad version", bit(APPLE_KIND_OSX_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             bytes b = standard_double(APPLE_DOUBLE_MAGIC);
             // The version sits at byte 4, right after the magic, which stays valid here.
             set_be32(&b[4], 0x00030000);
             t.write("d/._a.txt", b);
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble cut inside its descriptors", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             // 30 bytes hold the 26-byte header and only 4 of the first descriptor's 12 bytes.
             t.write("d/%a.txt", truncated(standard_double(APPLE_DOUBLE_MAGIC), 30));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble resource fork past the end", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/%a.txt", with_offset(standard_double(APPLE_DOUBLE_MAGIC), 2, 0xFFFFFFF0));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble Finder information past the end", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             // Only descriptor 0 is spoilt, yet the fork is expected to be emptied as well: the
             // file is rejected as a whole.
             t.write("d/%a.txt", with_offset(standard_double(APPLE_DOUBLE_MAGIC), 0, 100000));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"AppleDouble declaring more descriptors than it holds", bit(APPLE_KIND_DOUBLE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             bytes b = double_file(APPLE_DOUBLE_MAGIC, APPLE_VERSION_2,
                                   {{APPLE_ID_FINDER_INFO, finder_info("OKty", "OKcr", 0)},
                                    {APPLE_ID_RESOURCE_FORK, text_bytes("RS")}});
             // The count at byte 24 claims 65535 descriptors while two exist. Both real ones are
             // still used, giving type OKty and the two bytes of "RS" as the fork; compare the
             // AppleSingle row with a count of 400, which is rejected.
             set_be16(&b[24], 0xFFFF);
             t.write("d/%a.txt", b);
         },
         APPLE_KIND_DOUBLE, 2, 5, "OKty"},
        {"MacBinary data fork past the end", bit(APPLE_KIND_MACBINARY), "a.bin",
         [](const temp_dir& t) {
             bytes b = macbinary_file("M", "hello", "RRR");
             // The file is 128 bytes of header, "hello" padded to 128 and 3 bytes of fork, 259 in
             // total. Once rejected, it is kept whole as data, hence the 259 in these rows.
             set_be32(&b[macbinary::data_length], 100000);
             t.write("d/a.bin", b);
         },
         APPLE_KIND_NONE, 0, 259, "TEXT"},
        {"MacBinary resource fork past the end", bit(APPLE_KIND_MACBINARY), "a.bin",
         [](const temp_dir& t) {
             bytes b = macbinary_file("M", "hello", "RRR");
             // Read as a signed 32-bit number this length would be -1.
             set_be32(&b[macbinary::rsrc_length], 0xFFFFFFFF);
             t.write("d/a.bin", b);
         },
         APPLE_KIND_NONE, 0, 259, "TEXT"},
        {"MacBinary name with a NUL", bit(APPLE_KIND_MACBINARY), "a.bin",
         [](const temp_dir& t) {
             bytes b = macbinary_file("MN", "hello", "RRR");
             // Puts a zero inside the two-character name. No companion is expected at all, unlike
             // the two rows before, where one is made and emptied.
             b[macbinary::name + 1] = 0;
             t.write("d/a.bin", b);
         },
         APPLE_KIND_NONE, -1, 259, "TEXT"},
        {"AppleSingle declaring more entries than it holds", bit(APPLE_KIND_SINGLE), "a.as",
         [](const temp_dir& t) {
             bytes b = double_file(APPLE_SINGLE_MAGIC, APPLE_VERSION_2,
                                   {{APPLE_ID_FINDER_INFO, finder_info("T", "C", 0)}});
             // 400 descriptors would need 26 + 4800 bytes, but the file has 26 + 12 + 32 = 70.
             set_be16(&b[24], 400);
             t.write("d/a.as", b);
         },
         APPLE_KIND_NONE, -1, 26 + 12 + 32, "TEXT"},
        {"AppleSingle data fork past the end", bit(APPLE_KIND_SINGLE), "a.as",
         [](const temp_dir& t) {
             bytes b = double_file(APPLE_SINGLE_MAGIC, APPLE_VERSION_2,
                                   {{APPLE_ID_FINDER_INFO, finder_info("T", "C", 0)},
                                    {APPLE_ID_DATA_FORK, text_bytes("data")}});
             // The second descriptor starts at 26 + 12 = 38 and its length is 8 bytes in, at byte
             // 46. It claims 5000 bytes where 4 are stored.
             set_be32(&b[26 + 12 + 8], 5000);
             t.write("d/a.as", b);
         },
         APPLE_KIND_NONE, 0, 26 + 24 + 32 + 4, "TEXT"},
        {"AppleSingle without Finder information", bit(APPLE_KIND_SINGLE), "a.as",
         [](const temp_dir& t) {
             // The descriptor is sound, but without Finder information the file is not split and
             // keeps its full 42 bytes as data.
             t.write("d/a.as", double_file(APPLE_SINGLE_MAGIC, APPLE_VERSION_1,
                                           {{APPLE_ID_DATA_FORK, text_bytes("data")}}));
         },
         APPLE_KIND_NONE, 0, 26 + 12 + 4, "TEXT"},
        {"EtherShare header too short", bit(APPLE_KIND_ETHERSHARE), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/.rsrc/a.txt", bytes(100, 1));
         },
         APPLE_KIND_NONE, 0, 5, "TEXT"},
        {"CAP info with a bad magic", bit(APPLE_KIND_CAP), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             bytes b = cap_info_file("X");
             // Only the info file is spoilt. The fork lives in a file of its own, so its one byte
             // is kept although type and creator come from the mapping.
             b[cap_info::magic] = 0;
             t.write("d/.finderinfo/a.txt", b);
             t.write("d/.resource/a.txt", "R");
         },
         APPLE_KIND_NONE, 1, 5, "TEXT"},
        {"CAP info cut short", bit(APPLE_KIND_CAP), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/.finderinfo/a.txt", truncated(cap_info_file("X"), 30));
             t.write("d/.resource/a.txt", "R");
         },
         APPLE_KIND_NONE, 1, 5, "TEXT"},
        {"SFM info one byte too long", bit(APPLE_KIND_SFM), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             bytes b = sfm_info_file();
             // The info must have its exact size; one extra byte rejects it. No fork stream is
             // written, so no companion is expected.
             b.push_back(0);
             t.write("d/a.txt:Afp_AfpInfo", b);
         },
         APPLE_KIND_NONE, -1, 5, "TEXT"},
        {"FINDER.DAT with a record cut short", bit(APPLE_KIND_EXCHANGE_UPPER), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/FINDER.DAT",
                     truncated(exchange_dat_record("N", "A", "TXT", finder_info("X", "Y", 0)), 91));
             t.write("d/RESOURCE.FRK/a.txt", "R");
         },
         APPLE_KIND_NONE, 1, 5, "TEXT"},
        {"FINDER.DAT name length above 31", bit(APPLE_KIND_EXCHANGE_UPPER), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             bytes r =
                 exchange_dat_record(std::string(31, 'n'), "A", "TXT", finder_info("EX", "EY", 0));
             // The record is still used in spite of the length byte: the row expects the Exchange
             // kind and the type from its Finder information.
             r[0] = 200;
             t.write("d/FINDER.DAT", r);
             t.write("d/RESOURCE.FRK/a.txt", "R");
         },
         APPLE_KIND_EXCHANGE_UPPER, 1, 5, "EX\0\0"},
        {".HSancillary cut inside a record", bit(APPLE_KIND_XINET), "a.txt",
         [=](const temp_dir& t) {
             plain(t);
             t.write("d/.HSancillary",
                     truncated(xinet_dat_record("a.txt", finder_info("X", "Y", 0)), 299));
             t.write("d/.HSResource/a.txt", "R");
         },
         APPLE_KIND_NONE, 1, 5, "TEXT"},
    };
}

}  // namespace

// Gives every row its own directory and state, so no cached side file carries over from one row to
// the next.
TEST(AppleDamaged, DamagedFilesAreTakenAsPlainFiles) {
    for (const damaged_case& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        temp_dir t;
        c.build(t);
        settings o = quiet_settings();
        // The next test shows that with sizes of 91 and less FINDER.DAT gives nothing. The row
        // with the overlong name length needs its record read, so a workable size is set.
        o.cluster_size = 512;
        auto state = make_state(o, c.selection);
        auto s = scan_file(*state, t.file("d"), c.file);
        if (c.kind != APPLE_KIND_NONE) {
            EXPECT_EQ(s->entry.apple_kind(), c.kind);
        }
        // The explicit length makes the comparison cover bytes after a NUL, which EXPECT_STREQ
        // would ignore.
        EXPECT_EQ(std::string(s->entry.apple_info()->mac_type, 4), std::string(c.type, 4));
        if (c.fork_size < 0) {
            EXPECT_FALSE(s->has_fork());
        } else {
            // ASSERT leaves the test here, so the fork is not looked at when there is none.
            ASSERT_TRUE(s->has_fork());
            EXPECT_EQ(s->fork.byte_size, c.fork_size);
        }
        EXPECT_EQ(s->entry.byte_size, c.data_size);
        apple_release_dir_cache(*state, s->dir);
    }
}

TEST(AppleDamaged, SmallClusterSizeReadsNothingAndEnds) {
    temp_dir t;
    t.write("d/a.txt", "hello");
    t.write("d/FINDER.DAT", exchange_dat_record("N", "A", "TXT", finder_info("X", "Y", 0)));
    t.write("d/RESOURCE.FRK/a.txt", "R");
    // Zero, a negative size and two sizes below what a record needs. The test also fails by
    // hanging if a read loop makes no progress.
    for (int cluster : {0, -5, 50, 91}) {
        settings o = quiet_settings();
        o.cluster_size = cluster;
        auto state = make_state(o, bit(APPLE_KIND_EXCHANGE_UPPER));
        auto s = scan_file(*state, t.file("d"), "a.txt");
        // The record in FINDER.DAT is valid and carries type X, so TEXT shows that it was not
        // read.
        EXPECT_STREQ(s->entry.apple_info()->mac_type, "TEXT") << cluster;
        apple_release_dir_cache(*state, s->dir);
    }
}

TEST(AppleDamaged, WarningNamesTheFileAtVerboseThree) {
    temp_dir t;
    t.write("d/a.txt", "hello");
    t.write("d/%a.txt", standard_double(0x12345678));
    settings o = quiet_settings();
    o.verbose = 3;
    auto state = make_state(o, bit(APPLE_KIND_DOUBLE));
    char* text = nullptr;
    size_t length = 0;
    FILE* capture = open_memstream(&text, &length);
    FILE* saved = message_stream;
    message_stream = capture;
    scan_file(*state, t.file("d"), "a.txt");
    message_stream = saved;
    // The text and length of an open_memstream are only dependable after a flush or close, so the
    // stream is closed before they are used. The global stream is restored first, so that nothing
    // can write to the closed one.
    std::fclose(capture);
    std::string out(text, length);
    // The buffer was allocated by open_memstream and belongs to the caller.
    std::free(text);
    EXPECT_NE(
        out.find("warning: " + t.file("d/a.txt") + " doesn't appear to be a AppleDouble file\n"),
        std::string::npos)
        << out;
}
