// Opening sources: never blocking, telling regular files apart, and leaving
// access times alone.
#include "support/source_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each test fills a scratch directory of its own, opens what it put there through dp::open_source
// or dp::open_source_dir, and judges the result with plain POSIX calls and errno. temp_dir makes
// that directory when constructed and removes it with its contents when destroyed, so it goes even
// when a failed ASSERT leaves the test early. If mkdtemp fails, path stays empty, and a test has
// to check for that before it builds file names from it.
struct temp_dir {
    std::string path;
    temp_dir() {
        char name[] = "/tmp/dp-source-XXXXXX";
        // mkdtemp writes the real name over the X's, so name has to be a writable array and not a
        // string literal.
        path = mkdtemp(name) ? name : "";
    }
    ~temp_dir() {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty() && system(command.c_str()) != 0) perror("rm");
    }
};

void write_file(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

TEST(OpenSource, RegularFilesFifosAndDirectories) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir.path + "/file", fifo = dir.path + "/fifo";
    write_file(file, "data");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    int fd = dp::open_source(file);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(dp::is_regular_file(fd));
    char buffer[8] = {};
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    close(fd);

    // A FIFO without a writer opens at once instead of waiting for one.
    fd = dp::open_source(fifo);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(dp::is_regular_file(fd));
    close(fd);

    fd = dp::open_source(dir.path);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(dp::is_regular_file(fd));
    close(fd);

    // Cleared first, so that the ENOENT checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(dp::open_source(dir.path + "/missing"), -1);
    EXPECT_EQ(errno, ENOENT);

    DIR* d = dp::open_source_dir(dir.path);
    ASSERT_NE(d, nullptr);
    closedir(d);
    errno = 0;
    EXPECT_EQ(dp::open_source_dir(file), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(OpenSource, ReadingLeavesTheAccessTimeAlone) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir.path + "/file";
    write_file(file, "data");
    // An access time long past, which any read would move on (relatime too).
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path.c_str(), old_times, 0), 0);

    int fd = dp::open_source(file);
    ASSERT_GE(fd, 0);
    char buffer[8];
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    close(fd);
    DIR* d = dp::open_source_dir(dir.path);
    ASSERT_NE(d, nullptr);
    // Opening a directory does not touch its access time; reading its entries is what would, so
    // the listing is read to the end.
    while (readdir(d)) {
    }
    closedir(d);

    for (const std::string& path : {file, dir.path}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_atime, 1000000000) << path;
    }
}

}  // namespace
