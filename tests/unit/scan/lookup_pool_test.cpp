#include "scan/lookup_pool.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"

namespace dp {
namespace {

bool same_attributes(const file_attributes& a, const file_attributes& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.links == b.links &&
           a.uid == b.uid && a.gid == b.gid && a.special_device == b.special_device &&
           a.size == b.size && a.atime == b.atime && a.mtime == b.mtime && a.ctime == b.ctime;
}

void expect_same(const name_lookup& seen, const name_lookup& expected, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(same_attributes(seen.link, expected.link));
    EXPECT_TRUE(same_attributes(seen.followed, expected.followed));
    EXPECT_EQ(seen.link_errno, expected.link_errno);
    EXPECT_EQ(seen.followed_errno, expected.followed_errno);
    EXPECT_EQ(seen.followed_asked, expected.followed_asked);
    EXPECT_EQ(seen.access_asked, expected.access_asked);
    EXPECT_EQ(seen.access_errno, expected.access_errno);
}

// A directory of objects of every kind the scan meets, open as `fd`.
class lookup_pool_test : public ::testing::Test {
   protected:
    void SetUp() override {
        char templ[] = "/tmp/lookup_pool_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        // One level down, so that ".." is a directory nothing else changes.
        top = templ;
        base = top + "/names";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        write_file("file");
        write_file("unreadable");
        ASSERT_EQ(chmod(at("unreadable").c_str(), 0), 0);
        ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
        ASSERT_EQ(symlink("file", at("to_file").c_str()), 0);
        ASSERT_EQ(symlink("dir", at("to_dir").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
        ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
        for (int i = 0; i < 40; ++i) write_file("many" + std::to_string(i));
        names = {".",       "..",     "file",     "unreadable", "dir",    "fifo",
                 "to_file", "to_dir", "dangling", "loop",       "missing"};
        for (int i = 0; i < 40; ++i) names.push_back("many" + std::to_string(i));
        fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        nftw(
            top.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string at(const std::string& name) const { return base + "/" + name; }
    void write_file(const std::string& name) {
        int f = open(at(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(write(f, "x", 1), 1);
        close(f);
    }
    // Waits until a thread has claimed the next name of `b`.
    static void settle(lookup_pool& pool, lookup_pool::batch* b) {
        while (pool.ahead(b).now == 0) std::this_thread::yield();
    }

    std::string top, base;
    std::vector<std::string> names;
    int fd = -1;
    settings opts;
};

// Every result is what the calls made in place give, in the names' order,
// whether the directory is open or its names are reached by whole paths,
// and within the window.
TEST_F(lookup_pool_test, results_are_the_calls_in_order_within_the_window) {
    for (int follow : {0, 1}) {
        for (bool by_path : {false, true}) {
            for (size_t window : {size_t(1), size_t(5), size_t(4096)}) {
                SCOPED_TRACE(::testing::Message() << "follow " << follow << " by path " << by_path
                                                  << " window " << window);
                opts.follow_links = follow;
                lookup_pool pool(opts, {3, window, 0, 0});
                lookup_pool::batch* b = pool.begin(by_path ? -1 : fd, base, names);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(pool.running_threads(), 3u);
                for (size_t i = 0; i < names.size(); ++i) {
                    settle(pool, b);
                    EXPECT_LE(pool.ahead(b).now, window);
                    name_lookup seen, expected;
                    bool taken = pool.take(b, seen);
                    std::string whole = at(names[i]);
                    if (by_path)
                        look_up_name(opts, AT_FDCWD, whole.c_str(), true, expected);
                    else
                        look_up_name(opts, fd, names[i].c_str(), true, expected);
                    EXPECT_EQ(taken, stands_for_the_scan(expected)) << names[i];
                    if (taken) expect_same(seen, expected, names[i]);
                    // The caller may move a name away once taken.
                    names[i] += "~taken";
                }
                EXPECT_LE(pool.ahead(b).most, window);
                pool.end(b);
                for (std::string& n : names) n.resize(n.size() - 6);
            }
        }
    }
}

// Ahead of the scan no link is followed and a regular file's read check is
// made; what the scan asks at once follows links and failures.
TEST_F(lookup_pool_test, what_is_asked_ahead_and_at_once) {
    struct row {
        const char* name;
        bool ahead, followed, access, stands;
    } rows[] = {
        {"file", true, false, true, true},      {"file", false, false, false, false},
        {"fifo", true, false, false, true},     {"dir", true, false, false, false},
        {"to_file", true, false, false, false}, {"to_file", false, true, false, false},
        {"missing", true, false, false, false}, {"missing", false, true, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.name << " ahead " << r.ahead);
        name_lookup l;
        look_up_name(opts, fd, r.name, r.ahead, l);
        EXPECT_EQ(l.followed_asked, r.followed);
        EXPECT_EQ(l.access_asked, r.access);
        if (r.ahead) {
            EXPECT_EQ(stands_for_the_scan(l), r.stands);
        }
    }
    name_lookup missing;
    look_up_name(opts, fd, "missing", false, missing);
    EXPECT_EQ(missing.link_errno, ENOENT);
    EXPECT_EQ(missing.followed_errno, ENOENT);
}

// The threads work on the innermost directory first; the outer one goes on
// where it stood.
TEST_F(lookup_pool_test, inner_directory_before_the_rest_of_the_outer) {
    lookup_pool pool(opts, {2, 8, 0, 0});
    lookup_pool::batch* outer = pool.begin(fd, base, names);
    name_lookup seen, expected;
    settle(pool, outer);
    EXPECT_FALSE(pool.take(outer, seen));  // "." is a directory
    std::vector<std::string> inner_names = {"many1", "many2", "file"};
    lookup_pool::batch* inner = pool.begin(fd, base, inner_names);
    for (const std::string& n : inner_names) {
        settle(pool, inner);
        ASSERT_TRUE(pool.take(inner, seen));
        look_up_name(opts, fd, n.c_str(), true, expected);
        expect_same(seen, expected, n);
    }
    pool.end(inner);
    for (size_t i = 1; i < names.size(); ++i) {
        settle(pool, outer);
        look_up_name(opts, fd, names[i].c_str(), true, expected);
        ASSERT_EQ(pool.take(outer, seen), stands_for_the_scan(expected));
        if (stands_for_the_scan(expected)) expect_same(seen, expected, names[i]);
    }
    pool.end(outer);
}

// Before `start_after` names no thread runs and every name is left to the
// caller; a pool without threads or window, or a directory of fewer names
// than the least, gives no batch at all.
TEST_F(lookup_pool_test, small_trees_start_no_thread) {
    std::vector<std::string> few(names.begin(), names.begin() + 5);
    lookup_pool pool(opts, {4, 16, 8, 0});
    lookup_pool::batch* b = pool.begin(fd, base, few);
    EXPECT_EQ(pool.running_threads(), 0u);
    name_lookup seen;
    for (size_t i = 0; i < few.size(); ++i) EXPECT_FALSE(pool.take(b, seen));
    pool.end(b);
    b = pool.begin(fd, base, few);
    EXPECT_EQ(pool.running_threads(), 4u);
    pool.end(b);

    lookup_pool no_threads(opts, {0, 16, 0, 0});
    EXPECT_EQ(no_threads.begin(fd, base, few), nullptr);
    lookup_pool no_window(opts, {4, 0, 0, 0});
    EXPECT_EQ(no_window.begin(fd, base, few), nullptr);
    EXPECT_EQ(no_window.running_threads(), 0u);
    // A directory of fewer names than the least is left to the caller.
    lookup_pool least(opts, {4, 16, 0, 6});
    EXPECT_EQ(least.begin(fd, base, few), nullptr);
    EXPECT_EQ(least.running_threads(), 0u);
    few.push_back("file");
    b = least.begin(fd, base, few);
    EXPECT_NE(b, nullptr);
    least.end(b);
}

// Names left untaken when the caller gives up (an error thrown through the
// scan) do not keep the pool from stopping: its destructor joins.
TEST_F(lookup_pool_test, stops_and_joins_on_an_early_exit) {
    std::vector<std::string> lots;
    for (int i = 0; i < 2000; ++i) lots.push_back(names[static_cast<size_t>(i) % names.size()]);
    for (size_t taken : {size_t(0), size_t(3)}) {
        bool caught = false;
        try {
            lookup_pool pool(opts, {4, 64, 0, 0});
            lookup_pool::batch* outer = pool.begin(fd, base, lots);
            lookup_pool::batch* inner = pool.begin(-1, base, lots);
            name_lookup seen;
            for (size_t i = 0; i < taken; ++i) {
                pool.take(outer, seen);
                pool.take(inner, seen);
            }
            throw std::runtime_error("fatal");
        } catch (const std::runtime_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }
}

}  // namespace
}  // namespace dp
