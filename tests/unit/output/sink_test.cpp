#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using iso_test::captured_messages;

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Recognisable content: a counter pattern that is never zero.
bytes pattern(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + i % 251);
    return b;
}

struct sink_fixture : ::testing::Test {
    dp::settings opts;
    dp::layout_counters counters;
    std::string dir;

    sink_fixture() {
        char tmpl[] = "/tmp/sink_test_XXXXXX";
        dir = mkdtemp(tmpl);
        opts.verbose = 0;
        dp::program_name = "discpress";
    }
    ~sink_fixture() override { std::system(("rm -rf " + dir).c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs `body` with a sink on a fresh image file and returns its bytes.
    template <typename F>
    bytes with_sink(F&& body, bool kernel = true, const std::string& name = "image",
                    uint64_t threshold = dp::SPLIT_PIECE_BYTES) {
        FILE* f = fopen(path(name).c_str(), "wb");
        {
            dp::output_sink out(opts, counters, f, path(name), threshold);
            out.allow_kernel_copy(kernel);
            out.kernel_copy_from(0);  // every file size takes the path under test
            body(out);
            out.finish();
        }
        fclose(f);
        return read_file(path(name));
    }
};

TEST_F(sink_fixture, xa1_frames_every_sector_with_its_subheader) {
    opts.sectors = dp::sector_type::xa1;
    bytes data = pattern(3 * 2048);
    bytes image = with_sink([&](dp::output_sink& out) {
        out.write_sectors(data.data(), 2048, 2, true);
        out.write_sectors(data.data() + 4096, 2048, 1, false);
    });
    ASSERT_EQ(image.size(), 3u * 2056);
    const uint8_t submodes[] = {0x08, 0x89, 0x08};
    for (size_t s = 0; s < 3; ++s) {
        const uint8_t* sector = &image[s * 2056];
        uint8_t m = submodes[s];
        bytes header(sector, sector + 8);
        EXPECT_EQ(header, (bytes{0, 0, m, 0, 0, 0, m, 0})) << "sector " << s;
        EXPECT_EQ(bytes(sector + 8, sector + 2056),
                  bytes(data.begin() + s * 2048, data.begin() + (s + 1) * 2048));
    }
}

TEST_F(sink_fixture, xa1_refuses_partial_sectors) {
    opts.sectors = dp::sector_type::xa1;
    captured_messages messages;
    EXPECT_THROW(with_sink([](dp::output_sink& out) {
                     uint8_t b[100] = {};
                     out.write_sectors(b, 100, 1, false);
                 }),
                 dp::program_exit);
    EXPECT_EQ(messages.text(), "discpress: Trying to write 100 bytes (not a multiple of 2048).\n");
}

TEST_F(sink_fixture, split_output_starts_a_piece_past_the_threshold) {
    opts.split_output = 1;
    bytes data = pattern(3 * 2048);
    // Pieces of 4096 bytes: the check comes before each write, so a piece
    // may exceed it by one write.
    with_sink(
        [&](dp::output_sink& out) {
            out.write_sectors(data.data(), 2048, 1, false);
            out.write_sectors(data.data() + 2048, 2048, 2, false);
            out.write_sectors(data.data(), 2048, 1, false);
            out.write_sectors(data.data(), 2048, 1, false);
        },
        true, "image", 4096);
    EXPECT_NE(access(path("image").c_str(), F_OK), 0) << "the unsplit file must be gone";
    EXPECT_EQ(read_file(path("image_00")), data);
    bytes first(data.begin(), data.begin() + 2048), second_piece = first;
    second_piece.insert(second_piece.end(), first.begin(), first.end());
    EXPECT_EQ(read_file(path("image_01")), second_piece);
    EXPECT_NE(access(path("image_02").c_str(), F_OK), 0);
}

TEST_F(sink_fixture, split_output_needs_a_named_image) {
    opts.split_output = 1;
    captured_messages messages;
    EXPECT_THROW(dp::output_sink(opts, counters, stdout, ""), dp::program_exit);
    EXPECT_EQ(messages.text(),
              "discpress: -split-output needs an image file named with -o: standard output "
              "cannot be split.\n");
}

TEST_F(sink_fixture, full_disk_is_fatal_with_the_system_error) {
    for (bool kernel : {true, false}) {
        FILE* full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        write_file(path("src"), pattern(5000));
        captured_messages messages;
        try {
            dp::output_sink out(opts, counters, full, "/dev/full");
            out.allow_kernel_copy(kernel);
            out.kernel_copy_from(0);  // every file size takes the path under test
            out.write_zero_sectors(2);
            out.copy_file(path("src"), 5000, 0);
            out.finish();
            ADD_FAILURE() << "a write to a full disk reported success";
        } catch (const dp::program_exit& e) {
            EXPECT_EQ(e.status, ENOSPC);
        }
        fclose(full);
        EXPECT_NE(messages.text().find("cannot fwrite"), std::string::npos) << messages.text();
    }
}

TEST_F(sink_fixture, closed_pipe_is_fatal_with_the_system_error) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    FILE* writer = fdopen(fds[1], "wb");
    captured_messages messages;
    try {
        dp::output_sink out(opts, counters, writer, "");
        out.write_zero_sectors(1);
        out.finish();
        ADD_FAILURE() << "a write to a closed pipe reported success";
    } catch (const dp::program_exit& e) {
        EXPECT_EQ(e.status, EPIPE);
    }
    fclose(writer);
    EXPECT_NE(messages.text().find("cannot fwrite 2048*1"), std::string::npos) << messages.text();
}

// One file's data: recorded size against what the source holds now.
struct copy_case {
    const char* what;
    size_t source_bytes;
    int64_t recorded;
    const char* failure;  // nullptr: the copy succeeds
    size_t sectors_before_failure;
};

const copy_case COPY_CASES[] = {
    {"one byte", 1, 1, nullptr, 0},
    {"exactly one chunk", 32768, 32768, nullptr, 0},
    {"one chunk and a byte", 32769, 32769, nullptr, 0},
    {"several stage blocks", 3 * 1048576 + 5, 3 * 1048576 + 5, nullptr, 0},
    {"grown: cut at its recorded sectors", 40000, 35000, nullptr, 0},
    {"shrunk within its last chunk", 33000, 40000, nullptr, 0},
    {"shrunk mid-sector", 3000, 4096, nullptr, 0},
    {"emptied", 0, 5000, "cannot read from", 0},
    {"shrunk to a chunk boundary", 32768, 40000, "cannot read from", 16},
    {"shrunk by more than a chunk", 3000, 100000, "cannot read from", 16},
};

// What the image must hold for a case: the source's bytes up to the
// recorded size rounded to sectors, zeros after them.
bytes expected_image(const copy_case& c, const bytes& source) {
    size_t sectors = c.failure ? c.sectors_before_failure : (c.recorded + 2047) / 2048;
    bytes out(sectors * 2048, 0);
    std::copy(source.begin(), source.begin() + std::min(source.size(), out.size()), out.begin());
    return out;
}

// The ways a file's data reaches the image: the kernel's copy where the
// source's pages line up with the image's, writes from a mapping of the
// source where one 2048-byte sector before it puts the file half a page off,
// and the buffered copy.
struct copy_path {
    const char* what;
    bool kernel;
    uint32_t lead_sectors;  // zero sectors written before the file
    bool read_ahead;        // read into memory first, copy_file only where that fails
    bool evicted = false;   // the source's pages dropped from the page cache first
};
const copy_path COPY_PATHS[] = {
    {"kernel copy", true, 0, false},
    {"mapped copy", true, 1, false},
    {"half a page off, not in the page cache", true, 1, false, true},
    {"buffered copy", false, 0, false},
    {"buffered copy, half a page off", false, 1, false},
    {"read ahead", true, 0, true},
};

// Drops the file's pages from the page cache, so that the copy meets it as
// a file that has to be read from the disk.
void evict(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// What the writer does with a file: as the read-ahead threads and the
// writer together do when the path reads ahead.
void copy_by(const copy_path& way, dp::output_sink& out, const std::string& source,
             int64_t recorded, int64_t offset) {
    dp::io_bytes data;
    if (way.read_ahead &&
        dp::read_source_ahead(source, offset, dp::round_up_to_sector(uint64_t(recorded)), data))
        out.copy_read_ahead(data);
    else
        out.copy_file(source, recorded, offset);
}

TEST_F(sink_fixture, copy_file_writes_whole_sectors_the_same_on_every_path) {
    for (const copy_case& c : COPY_CASES) {
        SCOPED_TRACE(c.what);
        bytes source = pattern(c.source_bytes);
        write_file(path("src"), source);
        for (const copy_path& way : COPY_PATHS) {
            SCOPED_TRACE(way.what);
            if (way.evicted) evict(path("src"));
            counters.sectors_written = 7;
            captured_messages messages;
            bool failed = false;
            bytes image;
            try {
                image = with_sink(
                    [&](dp::output_sink& out) {
                        EXPECT_EQ(out.kernel_copy_possible(), way.kernel);
                        out.write_zero_sectors(way.lead_sectors);
                        copy_by(way, out, path("src"), c.recorded, 0);
                    },
                    way.kernel);
            } catch (const dp::program_exit& e) {
                failed = true;
                EXPECT_EQ(e.status, 255);
                image = read_file(path("image"));
            }
            EXPECT_EQ(failed, c.failure != nullptr);
            if (c.failure) {
                EXPECT_EQ(messages.text(),
                          std::string("discpress: ") + c.failure + " '" + path("src") + "'\n");
            }
            bytes expected(way.lead_sectors * 2048, 0);
            bytes file = expected_image(c, source);
            expected.insert(expected.end(), file.begin(), file.end());
            EXPECT_EQ(image.size(), expected.size());
            EXPECT_TRUE(image == expected);
            if (!c.failure) {
                EXPECT_EQ(counters.sectors_written, 7 + expected.size() / 2048);
            }
        }
    }
}

TEST_F(sink_fixture, copy_file_in_xa1_marks_the_last_sector_of_the_file) {
    opts.sectors = dp::sector_type::xa1;
    bytes source = pattern(40000);  // chunks of 16 and 4 sectors
    write_file(path("src"), source);
    bytes image = with_sink([&](dp::output_sink& out) { out.copy_file(path("src"), 40000, 0); });
    ASSERT_EQ(image.size(), 20u * 2056);
    for (size_t s = 0; s < 20; ++s) EXPECT_EQ(image[s * 2056 + 2], s == 19 ? 0x89 : 0x08) << s;
    EXPECT_EQ(bytes(image.begin() + 8, image.begin() + 2056),
              bytes(source.begin(), source.begin() + 2048));
}

TEST_F(sink_fixture, copy_file_starts_at_the_data_offset) {
    bytes source = pattern(10000);
    write_file(path("src"), source);
    // A data offset past a page as well, so that a mapping starts within
    // the file.
    for (int64_t offset : {300, 4096 + 300}) {
        for (const copy_path& way : COPY_PATHS) {
            SCOPED_TRACE(way.what);
            bytes image = with_sink(
                [&](dp::output_sink& out) {
                    out.write_zero_sectors(way.lead_sectors);
                    copy_by(way, out, path("src"), 2000, offset);
                },
                way.kernel);
            size_t lead = way.lead_sectors * 2048;
            ASSERT_EQ(image.size(), lead + 2048u);
            EXPECT_EQ(bytes(image.begin() + lead, image.end()),
                      bytes(source.begin() + offset, source.begin() + offset + 2048));
        }
    }
}

// Reading ahead takes a file only where copy_file would copy it without a
// word: what it refuses is left to copy_file, which reports it.
TEST_F(sink_fixture, read_ahead_refuses_what_copy_file_would_report) {
    for (const copy_case& c : COPY_CASES) {
        SCOPED_TRACE(c.what);
        bytes source = pattern(c.source_bytes);
        write_file(path("src"), source);
        dp::io_bytes data;
        bool ok = dp::read_source_ahead(path("src"), 0,
                                        dp::round_up_to_sector(uint64_t(c.recorded)), data);
        EXPECT_EQ(ok, c.failure == nullptr);
        if (ok) {
            EXPECT_TRUE(bytes(data.begin(), data.end()) == expected_image(c, source));
        }
    }
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    dp::io_bytes data;
    EXPECT_FALSE(dp::read_source_ahead(path("fifo"), 0, 2048, data)) << "a FIFO is left alone";
    EXPECT_FALSE(dp::read_source_ahead(path("nothing"), 0, 2048, data));
    EXPECT_FALSE(dp::read_source_ahead(dir, 0, 2048, data)) << "a directory";
}

// The copy takes a file's data only from the object the scan recorded, on
// every path: a symbolic link in its place (unless links are followed) or
// another file is refused, and a file whose size or modification time is
// no longer what the scan saw is copied and reported as changed. Reading
// ahead leaves every such file to copy_file.
TEST_F(sink_fixture, copy_file_takes_only_the_scanned_file_and_tells_what_changed) {
    bytes source = pattern(5000);
    write_file(path("src"), source);
    write_file(path("other"), source);
    ASSERT_EQ(symlink(path("src").c_str(), path("link").c_str()), 0);
    struct stat st, other;
    ASSERT_EQ(stat(path("src").c_str(), &st), 0);
    ASSERT_EQ(stat(path("other").c_str(), &other), 0);
    dp::scanned_file scanned;
    scanned.identity_known = scanned.size_known = scanned.mtime_known = true;
    scanned.device = st.st_dev;
    scanned.inode = st.st_ino;
    scanned.size = 5000;
    scanned.mtime = static_cast<uint32_t>(st.st_mtime);
    struct scanned_case {
        const char* what;
        const char* name;
        dp::scanned_file scanned;
        bool refused;
        unsigned changes;
    };
    dp::scanned_file follow = scanned, moved = scanned, shorter = scanned, older = scanned,
                     unknown = scanned;
    follow.follow_links = true;
    moved.inode = other.st_ino;
    moved.device = other.st_dev;
    shorter.size = 5010;
    older.mtime -= 10;
    unknown.identity_known = false;
    const scanned_case cases[] = {
        {"unchanged", "src", scanned, false, 0},
        {"a link in its place", "link", scanned, true, 0},
        {"a link, followed with -f", "link", follow, false, 0},
        {"another file", "other", scanned, true, 0},
        {"another file, recorded identity", "src", moved, true, 0},
        {"identity unknown", "other", unknown, false, 0},
        {"size changed", "src", shorter, false, dp::SOURCE_SIZE_CHANGED},
        {"modification time changed", "src", older, false, dp::SOURCE_MTIME_CHANGED},
    };
    for (const scanned_case& c : cases) {
        for (const copy_path& way : COPY_PATHS) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.what);
            dp::io_bytes data;
            bool ahead = dp::read_source_ahead(path(c.name), 0, 6144, data, &c.scanned);
            EXPECT_EQ(ahead, !c.refused && c.changes == 0);
            captured_messages messages;
            unsigned changes = 99;
            auto copy = [&] {
                with_sink(
                    [&](dp::output_sink& out) {
                        out.write_zero_sectors(way.lead_sectors);
                        changes = out.copy_file(path(c.name), 5000, 0, &c.scanned);
                    },
                    way.kernel);
            };
            if (c.refused) {
                EXPECT_THROW(copy(), dp::program_exit);
                EXPECT_NE(messages.text().find("cannot read from '" + path(c.name) +
                                               "': it is not the file scanned"),
                          std::string::npos)
                    << messages.text();
            } else {
                copy();
                EXPECT_EQ(changes, c.changes);
            }
        }
    }
}

TEST_F(sink_fixture, copy_file_of_a_missing_source_is_fatal) {
    captured_messages messages;
    EXPECT_THROW(with_sink([&](dp::output_sink& out) { out.copy_file(path("nothing"), 10, 0); }),
                 dp::program_exit);
    EXPECT_NE(messages.text().find("cannot open '" + path("nothing") + "'"), std::string::npos);
}

// Progress lines come when the copy takes sectors_written past a multiple
// of the interval, the same on both paths.
TEST_F(sink_fixture, progress_lines_at_interval_crossings) {
    struct progress_case {
        int verbose, gui;
        size_t lines;
    } cases[] = {{1, 1, 2}, {1, 0, 0}, {0, 1, 0}};
    write_file(path("src"), pattern(1200 * 2048));  // sectors 10..1210: crosses 500 and 1000
    for (const progress_case& p : cases) {
        for (const copy_path& way : COPY_PATHS) {
            SCOPED_TRACE(way.what);
            opts.verbose = p.verbose;
            opts.gui = p.gui;
            // The lead sector counts as written before the file.
            counters.sectors_written = 10 - way.lead_sectors;
            counters.next_free_sector = 2000;
            captured_messages messages;
            with_sink(
                [&](dp::output_sink& out) {
                    out.start_time = time(nullptr);
                    out.write_zero_sectors(way.lead_sectors);
                    copy_by(way, out, path("src"), 1200 * 2048, 0);
                },
                way.kernel);
            std::string text = messages.text();
            std::regex line(
                R"(( 25\.30| 50\.10)% done, estimate finish \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n)");
            size_t n = std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                                     std::sregex_iterator());
            EXPECT_EQ(n, p.lines) << text;
        }
    }
}

}  // namespace
