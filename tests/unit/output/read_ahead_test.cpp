#include "output/read_ahead.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sectors.hpp"

namespace {

using dp::file_item;
using dp::read_ahead;
using dp::read_ahead_window;

// Items named "0", "1", ... with the given sizes; a negative size makes an
// in-memory item, which has nothing to read. Their entries live for the
// whole test program.
std::vector<file_item> make_items(const std::vector<int64_t>& sizes) {
    static std::deque<dp::tree_entry> entries;
    std::vector<file_item> items(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        dp::tree_entry& e = entries.emplace_back();
        items[i].entry = &e;
        if (sizes[i] < 0) {
            e.source_inode = dp::GENERATED_INODE;
            items[i].byte_size = -sizes[i];
        } else {
            e.set_whole_path(std::to_string(i));
            items[i].byte_size = sizes[i];
        }
    }
    return items;
}

size_t thread_count() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// The count once threads joined before have left it.
size_t settled_thread_count() {
    size_t n = thread_count();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        size_t m = thread_count();
        if (m == n) break;
        n = m;
    }
    return n;
}

// A joined thread may still be listed for a moment while the kernel ends
// it: waits (up to two seconds) for the count to come down to `expected`.
size_t thread_count_after_exits(size_t expected) {
    size_t n = thread_count();
    for (int i = 0; i < 200 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count();
    }
    return n;
}

// A warmer that records every call, checks that the files from the writer's
// last announced item up to this one fit in the window, and can hold its
// callers until the test opens the gate.
struct fake_warmer {
    const std::vector<file_item>& items;
    read_ahead_window window;
    std::mutex m;
    std::condition_variable changed;
    bool gate_open = true;
    int in_progress = 0;
    std::vector<size_t> warmed;
    std::vector<int64_t> lengths;
    std::vector<std::string> faults;
    long writer_at = -1;  // set before the writer announces an item

    fake_warmer(const std::vector<file_item>& i, read_ahead_window w) : items(i), window(w) {}

    dp::warm_function function() {
        return [this](const std::string& path, const dp::scanned_file&, int64_t, int64_t length) {
            return warm(path, length);
        };
    }

    // Files from this index on are reported as missing from the cache.
    size_t cached_before = 0;

    bool warm(const std::string& path, int64_t length) {
        std::unique_lock<std::mutex> lock(m);
        size_t index = std::stoul(path);
        // Everything after the writer up to this file was let in before it.
        uint64_t bytes = 0;
        uint32_t files = 0;
        for (size_t k = static_cast<size_t>(writer_at + 1); k <= index; ++k) {
            if (dp::item_in_memory(items[k]) || items[k].byte_size == 0) continue;
            ++files;
            bytes += std::min<uint64_t>(items[k].byte_size, window.bytes);
        }
        if (files > window.files) faults.push_back("more files than the window: " + path);
        if (bytes > window.bytes) faults.push_back("more bytes than the window: " + path);
        warmed.push_back(index);
        lengths.push_back(length);
        ++in_progress;
        changed.notify_all();
        changed.wait(lock, [this] { return gate_open; });
        --in_progress;
        return index < cached_before;
    }

    void wait_for(size_t calls) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return warmed.size() >= calls; });
    }
    void wait_for_item(size_t index) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return !warmed.empty() && warmed.back() == index; });
    }
    void open_gate() {
        std::lock_guard<std::mutex> lock(m);
        gate_open = true;
        changed.notify_all();
    }
    void writer(read_ahead& ahead, size_t index) {
        {
            std::lock_guard<std::mutex> lock(m);
            writer_at = static_cast<long>(index);
        }
        ahead.writing(index);
    }
};

// With the writer held at its first item, reading ahead fills the window and
// stops there; a file longer than the window is warmed alone and only as far
// as the window reaches.
TEST(read_ahead, fills_the_window_in_front_of_a_waiting_writer) {
    struct window_case {
        const char* what;
        std::vector<int64_t> sizes;
        read_ahead_window window;
        std::vector<size_t> warmed;  // in order of taking
        std::vector<int64_t> lengths;
    } cases[] = {
        {"file limit", {-10, 10, 10, 10, 10, 10}, {1000, 3, 4}, {1, 2, 3}, {10, 10, 10}},
        {"byte limit", {-10, 10, 10, 10, 10, 10}, {35, 100, 4}, {1, 2, 3}, {10, 10, 10}},
        {"in-memory and empty items pass",
         {-10, 0, 10, -5, 10, 10},
         {1000, 2, 2},
         {2, 4},
         {10, 10}},
        {"file longer than the window", {-10, 500, 10}, {100, 10, 2}, {1}, {100}},
        {"exact fit", {-10, 20, 30, 5}, {50, 10, 1}, {1, 2}, {20, 30}},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<file_item> items = make_items(c.sizes);
        fake_warmer fake(items, c.window);
        {
            // The writer stays at the first item, which is in memory.
            read_ahead ahead(items, c.window, fake.function());
            fake.wait_for(c.warmed.size());
        }
        std::multiset<size_t> got(fake.warmed.begin(), fake.warmed.end());
        EXPECT_EQ(got, std::multiset<size_t>(c.warmed.begin(), c.warmed.end()));
        std::multiset<int64_t> lengths(fake.lengths.begin(), fake.lengths.end());
        EXPECT_EQ(lengths, std::multiset<int64_t>(c.lengths.begin(), c.lengths.end()));
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
        EXPECT_LE(fake.warmed.size(), c.warmed.size());
    }
}

// A writer that moves on frees room: each file passed lets one more in, and
// everything is warmed once, in front of the writer, within the window.
TEST(read_ahead, follows_the_writer_to_the_end) {
    std::vector<int64_t> sizes;
    for (int i = 0; i < 300; ++i) sizes.push_back(i % 7 == 0 ? -100 : 1 + i % 13 * 1000);
    std::vector<file_item> items = make_items(sizes);
    read_ahead_window window{20000, 6, 3};
    fake_warmer fake(items, window);
    dp::read_ahead_stats stats;
    {
        read_ahead ahead(items, window, fake.function());
        for (size_t i = 0; i < items.size(); ++i) fake.writer(ahead, i);
        stats = ahead.stats();
    }
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
    std::set<size_t> unique(fake.warmed.begin(), fake.warmed.end());
    EXPECT_EQ(unique.size(), fake.warmed.size()) << "a file was warmed twice";
    EXPECT_LE(stats.peak_files, window.files);
    EXPECT_LE(stats.peak_bytes, window.bytes);
    EXPECT_EQ(stats.warmed_files, fake.warmed.size());
}

// On a tree that is in the cache, most files are passed over once many in
// a row were found cached; the first file found missing brings every later
// one back.
TEST(read_ahead, passes_over_cached_files_until_one_is_missing) {
    std::vector<file_item> items = make_items(std::vector<int64_t>(1000, 100));
    read_ahead_window window{1 << 30, 2000, 1};  // one thread, never held back
    fake_warmer fake(items, window);
    fake.cached_before = 500;
    dp::read_ahead_stats stats;
    {
        read_ahead ahead(items, window, fake.function());
        fake.wait_for_item(items.size() - 1);  // always warmed, and last
        stats = ahead.stats();
    }
    size_t early =
        std::count_if(fake.warmed.begin(), fake.warmed.end(), [](size_t i) { return i < 500; });
    EXPECT_LT(early, 100u);
    EXPECT_GE(early, 32u);
    // The first missing file is found within one sampling step of 500.
    std::set<size_t> warmed(fake.warmed.begin(), fake.warmed.end());
    for (size_t i = 520; i < items.size(); ++i) EXPECT_EQ(warmed.count(i), 1u) << i;
    EXPECT_EQ(stats.warmed_files + stats.skipped_files, items.size());
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
}

// Ending early (a fatal error unwinds the writer, or the last item is
// written while threads are busy) stops every thread after its current file:
// nothing new starts, nothing is left running.
TEST(read_ahead, stops_cleanly_when_the_writer_ends_early) {
    // A sanitizer may start a helper thread of its own with the first thread
    // the program makes; one made and joined here keeps it out of the count.
    std::thread([] {}).join();
    size_t threads_before = settled_thread_count();
    std::vector<file_item> items = make_items(std::vector<int64_t>(50, 4096));
    read_ahead_window window{1 << 20, 20, 2};
    fake_warmer fake(items, window);
    fake.gate_open = false;
    try {
        read_ahead ahead(items, window, fake.function());
        fake.writer(ahead, 0);
        fake.wait_for(2);  // both threads are held in their first file
        EXPECT_EQ(thread_count(), threads_before + 2);
        ahead.stop();
        fake.open_gate();
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fake.warmed.size(), 2u);
    EXPECT_EQ(fake.in_progress, 0);
    EXPECT_EQ(thread_count_after_exits(threads_before), threads_before);
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
}

// Nothing is read ahead that would not help: an empty window, or fewer
// than two files to read, starts no thread.
TEST(read_ahead, starts_no_thread_without_work) {
    struct idle_case {
        std::vector<int64_t> sizes;
        read_ahead_window window;
    } cases[] = {
        {{10, 10, 10}, {0, 10, 4}},   {{10, 10, 10}, {100, 0, 4}}, {{10, 10, 10}, {100, 10, 0}},
        {{10, -10, 0}, {100, 10, 4}}, {{}, {100, 10, 4}},
    };
    size_t threads_before = settled_thread_count();
    for (const idle_case& c : cases) {
        std::vector<file_item> items = make_items(c.sizes);
        fake_warmer fake(items, c.window);
        read_ahead ahead(items, c.window, fake.function());
        EXPECT_EQ(thread_count(), threads_before);
        for (size_t i = 0; i < items.size(); ++i) fake.writer(ahead, i);
        EXPECT_TRUE(fake.warmed.empty());
    }
}

// Small files are read into memory ahead and handed to the writer in its
// order, each exactly once; larger ones are only warmed; a file whose read
// failed is left to the writer; the window holds the bytes read and not yet
// taken.
TEST(read_ahead, hands_small_files_read_ahead_to_the_writer) {
    std::vector<int64_t> sizes;
    for (int i = 0; i < 400; ++i)
        sizes.push_back(i % 9 == 0 ? -50 : i % 10 == 3 ? 9000 : 1 + i * 7);
    std::vector<file_item> items = make_items(sizes);
    read_ahead_window window{40000, 16, 4, 4096};
    fake_warmer fake(items, window);
    std::mutex m;
    std::vector<size_t> fetched;
    auto fetch = [&](const std::string& path, const dp::scanned_file&, int64_t, uint64_t bytes,
                     dp::io_bytes& data) {
        size_t index = std::stoul(path);
        {
            std::lock_guard<std::mutex> lock(m);
            fetched.push_back(index);
        }
        data.assign(bytes, static_cast<uint8_t>(index));
        return index % 11 != 5;  // these reads fail
    };
    dp::read_ahead_stats stats;
    dp::io_bytes data;
    std::set<size_t> handed;
    {
        read_ahead ahead(items, window, fake.function(), fetch);
        // The writer starts once the threads have read some files.
        for (int wait = 0; wait < 400; ++wait) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (fetched.size() >= 5) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (size_t i = 0; i < items.size(); ++i) {
            {
                std::lock_guard<std::mutex> lock(fake.m);
                fake.writer_at = static_cast<long>(i);
            }
            bool got = ahead.writing(i, &data);
            if (got) handed.insert(i);
            const file_item& item = items[i];
            bool small = !dp::item_in_memory(item) && item.byte_size > 0 && item.byte_size <= 4096;
            if (got) {
                EXPECT_TRUE(small) << i;
                EXPECT_NE(i % 11, 5u) << i;
                EXPECT_EQ(data.size(), dp::round_up_to_sector(uint64_t(item.byte_size))) << i;
                EXPECT_EQ(std::count(data.begin(), data.end(), uint8_t(i)), long(data.size())) << i;
            }
        }
        stats = ahead.stats();
    }
    std::set<size_t> unique(fetched.begin(), fetched.end());
    EXPECT_EQ(unique.size(), fetched.size()) << "a file was read twice";
    // A file taken by a thread is in front of the writer, which waits for
    // it: every good read reaches the writer.
    std::set<size_t> good;
    for (size_t i : fetched)
        if (i % 11 != 5) good.insert(i);
    EXPECT_EQ(handed, good);
    EXPECT_GT(good.size(), 0u);
    for (size_t i : fake.warmed)
        EXPECT_EQ(items[i].byte_size, 9000) << "only larger files are warmed";
    for (size_t i : fetched) EXPECT_LE(items[i].byte_size, 4096) << i;
    EXPECT_LE(stats.peak_bytes, window.bytes);
    EXPECT_LE(stats.peak_files, window.files);
    EXPECT_EQ(stats.fetched_files, fetched.size());
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
}

// A writer that comes to a file still being read waits for it and gets it.
TEST(read_ahead, writer_waits_for_a_read_in_progress) {
    std::vector<file_item> items = make_items({-10, 100, 100, 100});
    read_ahead_window window{1 << 20, 10, 1, 4096};
    std::mutex m;
    std::condition_variable cv;
    bool release = false, started = false;
    auto fetch = [&](const std::string& path, const dp::scanned_file&, int64_t, uint64_t bytes,
                     dp::io_bytes& data) {
        std::unique_lock<std::mutex> lock(m);
        started = true;
        cv.notify_all();
        if (path == "1") cv.wait(lock, [&] { return release; });
        data.assign(bytes, uint8_t(std::stoul(path)));
        return true;
    };
    read_ahead ahead(
        items, window,
        [](const std::string&, const dp::scanned_file&, int64_t, int64_t) { return false; }, fetch);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started; });
    }
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    dp::io_bytes data;
    EXPECT_FALSE(ahead.writing(0, &data));
    EXPECT_TRUE(ahead.writing(1, &data));
    EXPECT_EQ(data, dp::io_bytes(2048, 1));
    opener.join();
    // The next file may or may not have been taken by then: when it was
    // not, the writer copies it itself.
    if (ahead.writing(2, &data)) {
        EXPECT_EQ(data, dp::io_bytes(2048, 2));
    }
}

// Memory that runs out in a reading thread (making a path, or holding a
// file's bytes) stops that thread, never the program: the file it had taken
// is handed back unread, and the writer copies it and every later file
// itself instead of waiting.
TEST(read_ahead, out_of_memory_in_a_thread_hands_the_files_to_the_writer) {
    std::vector<file_item> items = make_items({100, 100, 100, 100, 100});
    read_ahead_window window{1 << 20, 10, 2, 4096};
    auto fetch = [](const std::string&, const dp::scanned_file&, int64_t, uint64_t,
                    dp::io_bytes&) -> bool { throw std::bad_alloc(); };
    read_ahead ahead(
        items, window,
        [](const std::string&, const dp::scanned_file&, int64_t, int64_t) -> bool {
            throw std::bad_alloc();
        },
        fetch);
    dp::io_bytes data;
    for (size_t i = 0; i < items.size(); ++i) EXPECT_FALSE(ahead.writing(i, &data)) << i;
}

struct warm_fixture : ::testing::Test {
    std::string dir;
    warm_fixture() {
        char tmpl[] = "/tmp/read_ahead_test_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~warm_fixture() override { std::system(("rm -rf " + dir).c_str()); }
};

// The real warmer opens nothing but regular files (a FIFO would block an
// opener until a writer comes), shrugs off missing files, and leaves the
// access time of a file it may open without one as it was.
TEST_F(warm_fixture, warms_regular_files_only_and_keeps_access_times) {
    std::string fifo = dir + "/fifo", file = dir + "/file", big = dir + "/big";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(file) << std::string(5000, 'x');
    std::ofstream(big) << std::string(3 << 20, 'y');
    for (const std::string& path : {file, big}) {
        // An access time older than the change makes a plain read update it.
        struct timespec times[2] = {{946684800, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_FALSE(dp::warm_page_cache(fifo, dp::scanned_file(), 0, 100));
    EXPECT_FALSE(dp::warm_page_cache(dir + "/missing", dp::scanned_file(), 0, 100));
    EXPECT_FALSE(dp::warm_page_cache(dir, dp::scanned_file(), 0, 100));
    dp::warm_page_cache(file, dp::scanned_file(), 0, 5000);
    dp::warm_page_cache(big, dp::scanned_file(), 0, 3 << 20);
    for (const std::string& path : {file, big}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (geteuid() == 0 || st.st_uid == geteuid()) {
            EXPECT_EQ(st.st_atime, 946684800) << path;
        }
    }
}

}  // namespace
