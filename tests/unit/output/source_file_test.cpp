// Opening sources: never blocking, telling regular files apart, and leaving
// access times alone.
#include "output/source_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

struct temp_dir {
    std::string path;
    temp_dir() {
        char name[] = "/tmp/dp-source-XXXXXX";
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

    errno = 0;
    EXPECT_EQ(dp::open_source(dir.path + "/missing"), -1);
    EXPECT_EQ(errno, ENOENT);

    // Relative to an open directory, and a directory refused for reading
    // names when it is none.
    int dir_fd = dp::open_source(dir.path, O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    fd = dp::open_source_at(dir_fd, "file");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    close(fd);
    errno = 0;
    EXPECT_EQ(dp::open_source_at(dir_fd, "file", O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    close(dir_fd);
}

// The names come as readdir gives them, in its order; a descriptor that is
// no directory, or a directory removed, yields no name and the error.
TEST(OpenSource, DirectoryNamesInTheSystemsOrder) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    // Enough long names to take several reads of the listing.
    for (int i = 0; i < 600; ++i)
        write_file(dir.path + "/" + std::string(120, 'a' + i % 26) + std::to_string(i), "");
    std::vector<std::string> expected;
    DIR* d = opendir(dir.path.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d)) expected.emplace_back(e->d_name);
    closedir(d);

    dp::owned_fd fd(dp::open_source(dir.path, O_DIRECTORY));
    ASSERT_TRUE(fd);
    std::vector<std::string> names;
    EXPECT_EQ(dp::read_dir_names(fd.get(), names), 0);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 602u);

    // The listing was read to its end: a second read appends nothing.
    EXPECT_EQ(dp::read_dir_names(fd.get(), names), 0);
    EXPECT_EQ(names.size(), 602u);

    dp::owned_fd file(dp::open_source(dir.path + "/" + expected.back()));
    ASSERT_TRUE(file);
    names.clear();
    EXPECT_EQ(dp::read_dir_names(file.get(), names), ENOTDIR);
    EXPECT_TRUE(names.empty());

    std::string gone = dir.path + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    dp::owned_fd gone_fd(dp::open_source(gone, O_DIRECTORY));
    ASSERT_TRUE(gone_fd);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    EXPECT_EQ(dp::read_dir_names(gone_fd.get(), names), 0);
    EXPECT_TRUE(names.empty());
}

// The owner closes its descriptor when it goes or takes another, and hands
// it on when moved.
TEST(OpenSource, OwnedDescriptors) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        dp::owned_fd first(fd);
        dp::owned_fd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), fd);
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    dp::owned_fd owner(a);
    owner.reset();
    EXPECT_EQ(fcntl(a, F_GETFD), -1);
    EXPECT_FALSE(owner);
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
    dp::owned_fd d(dp::open_source(dir.path, O_DIRECTORY));
    ASSERT_TRUE(d);
    std::vector<std::string> names;
    EXPECT_EQ(dp::read_dir_names(d.get(), names), 0);

    for (const std::string& path : {file, dir.path}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_atime, 1000000000) << path;
    }
}

}  // namespace
