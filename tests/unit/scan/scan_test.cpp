/*
 * Scans small real source trees under /tmp into an image_tree and checks the entries, directories,
 * messages and counters that result. The fixture holds the settings, the tree, the scan state with
 * its hooks and a message stream redirected to a temporary file; scan() makes a root and runs
 * scan_directory on it, and entry(), subdir() and messages() read the outcome. Directories already
 * seen are remembered from one scan to the next, so a test that scans repeatedly replaces tree and
 * state before each pass. Doubles stand in for the hooks where the scanner's own calls are
 * checked. The last tests compare scans with different numbers of directories kept open, with and
 * without lookup threads.
 */
#include "scan/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boot/eltorito.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "test_support/hook_doubles.hpp"
#include "tree/directories.hpp"
#include "tree/finish.hpp"
#include "tree/relocate.hpp"
#include "tree/rr_requests.hpp"
#include "unit/tree/index_check.hpp"

namespace dp {
namespace {

// A temporary source tree, a fresh image tree and captured messages.
class scan_test : public ::testing::Test {
   protected:
    void SetUp() override {
        char templ[] = "/tmp/scan_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
        // Stream and program name are globals used by all code that reports, so both are saved for
        // TearDown. tmpfile gives a file without a name that disappears when it is closed.
        saved_stream = message_stream;
        saved_name = program_name;
        message_stream = tmpfile();
        program_name = "discpress";
    }
    void TearDown() override {
        fclose(message_stream);
        message_stream = saved_stream;
        program_name = saved_name;
        // Mounts go before the tree is removed: the walk would otherwise enter a bind mount and
        // delete through it, and a mount point itself cannot be removed. MNT_DETACH succeeds even
        // while something still uses the mount.
        for (const std::string& m : mounts) umount2(m.c_str(), MNT_DETACH);
        nftw(
            base.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    std::string at(const std::string& rel) const { return base + "/" + rel; }
    void make_dir(const std::string& rel) { ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0) << rel; }
    // An mtime of 0 means "leave the time as created", so the epoch itself cannot be asked for.
    // Any other value is set as both access and modification time, after the file is closed, since
    // writing would change it again.
    void make_file(const std::string& rel, const std::string& text = "", time_t mtime = 0) {
        FILE* f = fopen(at(rel).c_str(), "w");
        ASSERT_NE(f, nullptr) << rel;
        fputs(text.c_str(), f);
        fclose(f);
        if (mtime) {
            struct utimbuf times = {mtime, mtime};
            utime(at(rel).c_str(), &times);
        }
    }
    // ftruncate sets the length without writing data, so on a file system with sparse files even
    // the files of several GiB below take almost no space.
    void make_sparse(const std::string& rel, off_t size) {
        int fd = open(at(rel).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    // The arguments come in the order of symlink: first the target, then the link. The target is
    // stored as written, need not exist, and when relative is read from the directory the link
    // lies in, not from the base.
    void make_link(const std::string& target, const std::string& rel) {
        ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0);
    }

    // Names looked up ahead by threads from the first directory on, a few
    // names ahead; or every call made by the scan itself.
    void use_lookup_pool(bool on) {
        // Writes to both opts and state, so a test that replaces them for a new pass must call
        // this afterwards. Both name limits are set to 0 because the trees here are small and
        // should not fall below them.
        opts.scan_lookup_threads = on ? 3 : 0;
        opts.scan_lookup_window = 3;
        state.lookup_start_names = 0;
        state.lookup_least_names = 0;
    }

    tree_dir* make_root() {
        // A null parent and an empty path ask for the root of the tree. The new entry becomes
        // root->self_entry, which scan_directory later takes as the entry that describes the
        // directory.
        return find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
    }
    // Scans `rel` (the whole temporary tree by default) into a new root.
    tree_dir* scan(const std::string& rel = "") {
        tree_dir* root = make_root();
        std::string path = rel.empty() ? base : at(rel);
        // EXPECT and not ASSERT, because this function returns a value. The root is handed back
        // even after a failed scan, so the checks of the caller still run.
        EXPECT_EQ(scan_directory(opts, tree, state, root, path, root->self_entry), 1);
        return root;
    }

    void clear_messages() {
        // ftruncate empties the file but leaves the position of the stream alone. Without the
        // rewind the next message would land at the old offset, behind a gap of zero bytes.
        ASSERT_EQ(ftruncate(fileno(message_stream), 0), 0);
        rewind(message_stream);
    }
    std::string messages() {
        // Buffered text must reach the file before it is read back. Reading runs to the end of the
        // file, so later messages are appended there, and a second call returns the whole text
        // again from the last clearing on.
        fflush(message_stream);
        rewind(message_stream);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, message_stream)) > 0) text.append(buffer, n);
        return text;
    }
    // The search goes on one character after each hit, so overlapping pieces are counted too. The
    // tests use this count to tell a message given once from one repeated.
    static size_t count(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
        return n;
    }

    // Goes by the name in the source, not by the name made for the image, and gives null when
    // nothing is found, which the tests read as "left out". Of two entries with the same name the
    // first in the list is returned; a file and its resource fork are such a pair.
    static tree_entry* entry(tree_dir* dir, const std::string& name) {
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
            if (e->source_name == name) return e;
        return nullptr;
    }
    static tree_dir* subdir(tree_dir* dir, const std::string& name) {
        for (tree_dir* d = dir->first_child; d; d = d->next_sibling)
            if (d->dir_name == name) return d;
        return nullptr;
    }
    // Counts the list as it stands, "." and ".." included, so a scanned directory without contents
    // has 2.
    static size_t entry_count(tree_dir* dir) {
        size_t n = 0;
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir) ++n;
        return n;
    }

    // Records what the Rock Ridge builder was asked for, per source path.
    struct rr_call {
        // The file type bits alone are kept of both modes, so that umask and permissions do not
        // enter into the comparisons.
        mode_t followed_type, link_type;
        unsigned requests;
        time_t link_atime;
    };
    std::map<std::string, rr_call> rr_calls;
    void record_rr_calls() {
        // Calls are filed by source path, so a second request for the same path replaces the
        // first. Returning 0 leaves the entry as it was.
        areas.on_build = [this](const std::string& path, const std::string&, tree_entry&,
                                const file_attributes& followed, const file_attributes& link,
                                unsigned requests) {
            rr_calls[path] = {static_cast<mode_t>(followed.mode & S_IFMT),
                              static_cast<mode_t>(link.mode & S_IFMT), requests, link.atime};
            return 0;
        };
        // The pointer sits in state, so replacing state drops it. That is why the table tests call
        // this function again in each pass.
        state.hooks.rr_areas = &areas;
    }

    // The hooks' doubles, which a test points state.hooks at.
    test::fake_rr_areas areas;
    test::fake_filters filters;
    test::fake_relocation relocation;
    test::fake_apple_files apple;

    std::string base;
    // Places a test has mounted something on. A path belongs here right after the mount succeeds,
    // before a failing check can end the test, or TearDown would not detach it.
    std::vector<std::string> mounts;
    settings opts;
    image_tree tree;
    scan_state state;
    FILE* saved_stream = nullptr;
    std::string saved_name;
};

TEST_F(scan_test, regular_files_get_their_record_fields) {
    const time_t moment = 1000000000;
    make_file("hello.txt", "hello", moment);
    make_file("empty");
    opts.volume_set_seqno = 3;
    tree_dir* root = scan();

    EXPECT_EQ(tree.root_dir, root);
    EXPECT_EQ(root->parent, root);
    EXPECT_EQ(root->nesting_depth, 0u);
    EXPECT_TRUE(root->status_flags & DIR_SCANNED);
    EXPECT_TRUE(root->status_flags & DIR_DOT_ADDED);
    EXPECT_TRUE(root->status_flags & DIR_DOTDOT_ADDED);
    // The two files plus "." and "..".
    EXPECT_EQ(entry_count(root), 4u);

    tree_entry* hello = entry(root, "hello.txt");
    ASSERT_NE(hello, nullptr);
    struct stat st;
    ASSERT_EQ(stat(at("hello.txt").c_str(), &st), 0);
    EXPECT_EQ(hello->whole_path(), at("hello.txt"));
    EXPECT_EQ(hello->owner_dir, root);
    EXPECT_EQ(hello->byte_size, 5);
    // ISO 9660 stores numbers in both byte orders side by side: the size as four little-endian
    // bytes followed by four big-endian ones, the volume sequence number as two and two. Both
    // halves are checked, since readers may use either.
    EXPECT_EQ(get_le32(hello->iso_record + iso_dr::size), 5u);
    EXPECT_EQ(get_be32(hello->iso_record + iso_dr::size + 4), 5u);
    EXPECT_EQ(hello->iso_flags(), 0);
    EXPECT_EQ(get_le16(hello->iso_record + iso_dr::volume_seqno), 3u);
    EXPECT_EQ(get_be16(hello->iso_record + iso_dr::volume_seqno + 2), 3u);
    uint8_t date[7];
    iso_date7(date, moment);
    EXPECT_EQ(memcmp(hello->iso_record + iso_dr::date, date, 7), 0);
    EXPECT_EQ(hello->source_inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(hello->source_device, static_cast<uint64_t>(st.st_dev));
    EXPECT_STRNE(hello->iso_name(), "");
    // Empty because no translation table was asked for; the lines are made only under that
    // setting.
    EXPECT_EQ(hello->table_text(), "");

    tree_entry* empty = entry(root, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->byte_size, 0);

    // The root's ".." describes the root itself.
    tree_entry* dot = entry(root, ".");
    tree_entry* dotdot = entry(root, "..");
    ASSERT_TRUE(dot && dotdot);
    EXPECT_TRUE(dot->is_directory());
    EXPECT_TRUE(dotdot->is_directory());
    EXPECT_EQ(dotdot->source_inode, dot->source_inode);
    // ISO 9660 names "." by a single zero byte and ".." by a single byte of value 1, so a length
    // of 1 goes with a name that is not text.
    EXPECT_EQ(dot->iso_record[iso_dr::name_length], 1);
    EXPECT_EQ(dot->iso_name_byte(0), 0);
    EXPECT_EQ(dotdot->iso_name_byte(0), 1);
    EXPECT_EQ(messages(), "");
}

TEST_F(scan_test, subdirectories_recurse_and_link_in_creation_order) {
    make_dir("a");
    make_dir("a/b");
    make_file("a/b/f", "x");
    tree_dir* root = scan();
    tree_dir* a = subdir(root, "a");
    ASSERT_NE(a, nullptr);
    tree_dir* b = subdir(a, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->nesting_depth, 1u);
    EXPECT_EQ(b->nesting_depth, 2u);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(a->self_entry, entry(root, "a"));
    EXPECT_TRUE(a->self_entry->is_directory());
    EXPECT_EQ(a->self_entry->byte_size, 0);
    EXPECT_EQ(a->whole_path(), at("a"));
    EXPECT_NE(entry(b, "f"), nullptr);
    // A ".." read from the source belongs to the directory that lists it. In a directory made for
    // a graft point, tested further down, it belongs to the parent instead.
    EXPECT_EQ(entry(b, "..")->owner_dir, b);
    EXPECT_EQ(entry_count(b), 3u);
}

// The scan walks depth first: a subdirectory is read to its end before the
// next name of its parent, and a directory's Rock Ridge area is built once
// its contents are in. The reference below is that walk written as a
// recursion over the names in the order the system returns them.
TEST_F(scan_test, names_are_taken_depth_first_in_directory_order) {
    for (const char* d : {"a", "a/x", "a/x/deep", "b", "c", "c/y"}) make_dir(d);
    for (const char* f : {"a/1", "a/x/2", "a/x/deep/3", "b/4", "c/5", "c/y/6", "7"}) make_file(f);
    // Level 2 prints a "Scanning" line when a directory is entered. These lines give the order of
    // entering, and the area hook gives the order of completion.
    opts.verbose = 2;
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    // This list hides the fixture's double of the same name, which is therefore reached as
    // this->areas below.
    std::vector<std::string> areas;
    this->areas.on_build = [&](const std::string& path, const std::string& name, tree_entry&,
                               const file_attributes&, const file_attributes&, unsigned) {
        if (name != "." && name != "..") areas.push_back(path);
        return 0;
    };
    state.hooks.rr_areas = &this->areas;
    std::string scanned, reference_scanned;
    std::vector<std::string> reference_areas;
    // A std::function and not a plain lambda, because the body calls itself by name.
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        reference_scanned += "Scanning " + path + "\n";
        DIR* d = opendir(path.c_str());
        ASSERT_NE(d, nullptr);
        // Nothing is sorted: both the walk and the scan take the names as readdir gives them, and
        // the comparison counts on an unchanged directory being listed in the same order twice.
        std::vector<std::string> names;
        while (struct dirent* n = readdir(d)) names.push_back(n->d_name);
        closedir(d);
        for (const std::string& name : names) {
            if (name == "." || name == "..") continue;
            std::string full = path + "/" + name;
            struct stat st;
            ASSERT_EQ(lstat(full.c_str(), &st), 0);
            // The descent comes before the push_back, so for a, a/x and a/x/deep the areas are
            // expected in the order a/x/deep, a/x, a.
            if (S_ISDIR(st.st_mode)) walk(full);
            reference_areas.push_back(full);
        }
    };
    walk(base);
    scan();
    EXPECT_EQ(messages(), reference_scanned);
    EXPECT_EQ(areas, reference_areas);
}

// The scan's stack use does not grow with the depth of the tree: 600 levels
// are scanned (with -D, every level a directory of the image) on a thread
// with a 512 KiB stack, where a recursion of a few KiB per level would
// overflow it.
TEST_F(scan_test, depth_does_not_grow_the_stack) {
    // Raises the depth limit far above 600, so that the directories are neither ignored nor
    // relocated.
    opts.deep_relocation_depth = 0x7fff;
    constexpr int LEVELS = 600;
    std::string rel;
    // One-letter names keep the whole path near 1200 characters, well below the length at which
    // the scan gives up on a path.
    for (int i = 0; i < LEVELS; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string("d");
        make_dir(rel);
    }
    make_file(rel + "/bottom", "x");
    tree_dir* root = make_root();
    // A thread body receives one pointer, so the arguments travel in this struct. They are
    // references to objects of this test, which outlive the thread because it is joined before
    // they are used again. The result starts at -1, which is neither of the answers 0 and 1 seen
    // from scan_directory.
    struct job {
        const settings& opts;
        image_tree& tree;
        scan_state& state;
        tree_dir* root;
        const std::string& path;
        int result;
    } run{opts, tree, state, root, base, -1};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        job* j = static_cast<job*>(arg);
        j->result =
            scan_directory(j->opts, j->tree, j->state, j->root, j->path, j->root->self_entry);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(run.result, 1);

    // Goes down step by step to the bottom, proving that all 600 levels are linked and none was
    // cut off. The last one holds ".", ".." and the file.
    tree_dir* d = root;
    for (int i = 0; i < LEVELS; ++i) {
        d = subdir(d, "d");
        ASSERT_NE(d, nullptr) << i;
    }
    EXPECT_EQ(d->nesting_depth, static_cast<uint32_t>(LEVELS));
    EXPECT_EQ(d->whole_path(), at(rel));
    EXPECT_NE(entry(d, "bottom"), nullptr);
    EXPECT_EQ(entry_count(d), 3u);
    EXPECT_EQ(messages(), "");
}

// The output image inside a source tree is left out (under any of its
// names), with a note at verbose level 1; a symbolic link to it stays a link
// under Rock Ridge and is left out too when links are followed.
TEST_F(scan_test, the_output_image_is_left_out) {
    struct row {
        int verbose;
        bool follow;
    } rows[] = {{1, false}, {0, false}, {1, true}};
    make_file("a", "data");
    make_file("out.iso", "old image");
    // A second name for the same inode, which a comparison of names would let through.
    ASSERT_EQ(link(at("out.iso").c_str(), at("link.iso").c_str()), 0);
    make_link("out.iso", "to_out");
    struct stat st;
    ASSERT_EQ(stat(at("out.iso").c_str(), &st), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.verbose) + (r.follow ? " -f" : ""));
        settings o;
        o.rock_ridge = 1;
        o.system_use_areas = true;
        o.verbose = r.verbose;
        o.follow_links = r.follow;
        image_tree t;
        scan_state s;
        s.exclude_output = true;
        // The image is known by device and inode. The hard link shares both, and so does the
        // symbolic link once it is followed; unfollowed, to_out has an inode of its own and is
        // kept.
        s.output_device = st.st_dev;
        s.output_inode = st.st_ino;
        clear_messages();
        tree_dir* root = find_or_create_dir(o, t, s.hooks, nullptr, "", t.new_entry(), true);
        ASSERT_EQ(scan_directory(o, t, s, root, base, root->self_entry), 1);
        EXPECT_NE(entry(root, "a"), nullptr);
        EXPECT_EQ(entry(root, "to_out") != nullptr, !r.follow);
        std::string text = messages();
        std::vector<std::string> left_out = {"out.iso", "link.iso"};
        if (r.follow) left_out.push_back("to_out");
        for (const std::string& name : left_out) {
            EXPECT_EQ(entry(root, name), nullptr) << name;
            std::string note = "Excluding the output image " + at(name) + "\n";
            // Exactly one note for each name at level 1 and none at level 0. Counting, unlike a
            // plain search, would also catch a note printed twice.
            EXPECT_EQ(count(text, note), r.verbose > 0 ? 1u : 0u) << text;
        }
    }
}

TEST_F(scan_test, symbolic_links_under_each_setting) {
    struct row {
        const char* name;
        int rock, follow;
        bool inserted;
        const char* message;  // expected message ("" for none)
    } rows[] = {
        {"plain", 0, 0, false, "discpress: Symlink %s ignored - continuing.\n"},
        {"rock", 1, 0, true, ""},
        {"follow", 0, 1, true, ""},
        {"both", 1, 1, true, ""},
    };
    make_file("target", "12345");
    make_link("target", "link");
    struct stat target;
    ASSERT_EQ(stat(at("target").c_str(), &target), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Settings, tree and state start fresh in every row, so nothing seen in one scan affects
        // the next. The recording hook has to be installed again after that.
        opts = settings();
        opts.rock_ridge = r.rock;
        opts.system_use_areas = r.rock;
        opts.follow_links = r.follow;
        tree = image_tree();
        state = scan_state();
        rr_calls.clear();
        record_rr_calls();
        clear_messages();
        tree_dir* root = scan();
        tree_entry* e = entry(root, "link");
        ASSERT_EQ(e != nullptr, r.inserted);
        // The row's text is a format that takes the path of the link; the empty format gives an
        // empty string, so this also proves that no message was printed.
        EXPECT_EQ(messages(), format_string(r.message, at("link").c_str()));
        if (!e) continue;
        // Followed, the link is entered as the file it leads to: 5 bytes and the target's inode.
        if (r.follow) {
            EXPECT_EQ(e->byte_size, 5);
            EXPECT_EQ(e->source_inode, static_cast<uint64_t>(target.st_ino));
        } else {
            // Described through Rock Ridge as the link itself.
            EXPECT_EQ(e->byte_size, 0);
            EXPECT_EQ(e->source_inode, NO_INODE);
            EXPECT_EQ(e->source_device, NO_INODE);
            // The builder is given two snapshots: the link itself and what it leads to. Both types
            // are checked, as swapping the two arguments would still compile.
            EXPECT_EQ(rr_calls[at("link")].link_type, static_cast<mode_t>(S_IFLNK));
            EXPECT_EQ(rr_calls[at("link")].followed_type, static_cast<mode_t>(S_IFREG));
        }
    }
}

TEST_F(scan_test, dangling_links) {
    struct row {
        int rock, follow;
        bool inserted;
        const char* message;
    } rows[] = {
        {0, 1, false,
         "discpress: No such file or directory. Unable to stat file %s - ignoring and "
         "continuing.\n"},
        {1, 1, false, "discpress: No such file or directory. File %s is not readable - ignoring\n"},
        {1, 0, true, ""},
    };
    make_link("nowhere", "dangling");
    for (const row& r : rows) {
        SCOPED_TRACE(r.rock * 2 + r.follow);
        opts = settings();
        opts.rock_ridge = r.rock;
        opts.system_use_areas = r.rock;
        opts.follow_links = r.follow;
        tree = image_tree();
        state = scan_state();
        clear_messages();
        tree_dir* root = scan();
        tree_entry* e = entry(root, "dangling");
        EXPECT_EQ(e != nullptr, r.inserted);
        EXPECT_EQ(messages(), format_string(r.message, at("dangling").c_str()));
        if (e) {
            EXPECT_EQ(e->byte_size, 0);
        }
    }
}

TEST_F(scan_test, special_files_have_no_data) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0644), 0);
    // Making a device node takes the superuser, and can be refused even then, for instance in a
    // container. In that case the device part is left out, and the pipe is still checked.
    bool device = geteuid() == 0 && mknod(at("null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    opts.translation_table = 1;
    tree_dir* root = scan();
    tree_entry* pipe = entry(root, "pipe");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->byte_size, 0);
    EXPECT_EQ(pipe->table_text(), "P\tpipe\n");
    if (device) {
        tree_entry* null = entry(root, "null");
        ASSERT_NE(null, nullptr);
        EXPECT_EQ(null->byte_size, 0);
        // A device's line has a third field with its major and minor number, as given to makedev
        // above.
        EXPECT_EQ(null->table_text(), "C\tnull\t1 3\n");
    }
}

// The superuser scans as an ordinary user (the read check uses the real
// user id), keeping the saved id to become the superuser again.
struct run_as_nobody {
    bool active = false;
    run_as_nobody() {
        // The saved id stays 0, which lets the process take 0 back later, since the kernel allows
        // a change to any of the three current ids. If the test was not started by the superuser,
        // or the change fails, active stays false and the destructor does nothing. Users of the
        // guard then look at geteuid() to see whether they still are the superuser.
        if (geteuid() == 0) active = setresuid(65534, 65534, 0) == 0;
    }
    ~run_as_nobody() {
        if (active) {
            // EXPECT, because ASSERT cannot be used in a destructor. If this fails, the tests that
            // follow go on as the ordinary user.
            EXPECT_EQ(setresuid(0, 0, 0), 0);
        }
    }
};

TEST_F(scan_test, unreadable_file_is_skipped) {
    make_file("secret", "x");
    ASSERT_EQ(chmod(at("secret").c_str(), 0), 0);
    // mkdtemp makes its directory with mode 0700. Without this the ordinary user could not enter
    // the tree at all, and the scan would fail for a different reason.
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    tree_dir* root = nullptr;
    {
        // The guard lives in a block of its own, so the superuser is back before the checks and
        // before TearDown deletes the files. GTEST_SKIP returns from the test, and the destructor
        // runs on that way too.
        run_as_nobody guard;
        if (geteuid() == 0) GTEST_SKIP() << "cannot drop privileges";
        root = scan();
    }
    EXPECT_EQ(entry(root, "secret"), nullptr);
    EXPECT_EQ(messages(), "discpress: Permission denied. File " + at("secret") +
                              " is not readable - ignoring\n");
}

// What is left out as unreadable is counted by what failed, and a source
// given to scan_directory or insert_entry is marked unreadable only when
// nothing of it could be read: not for what fails below it, nor for an
// object skipped for another reason.
TEST_F(scan_test, unreadable_sources_are_counted_and_marked) {
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    make_dir("locked");
    make_dir("tree");
    make_dir("tree/locked");
    make_file("tree/secret", "s");
    make_file("tree/kept", "k");
    make_link("nowhere", "tree/dangling");
    make_file("secret", "s");
    make_link("nowhere", "dangling");
    for (const char* rel : {"locked", "tree/locked", "tree/secret", "secret"})
        ASSERT_EQ(chmod(at(rel).c_str(), 0), 0);
    // 4 GiB - 1 is the first size left out at the default level. It is skipped as too large and
    // not as unreadable, so its row expects all counters at 0.
    make_sparse("too_big", 4294967295LL);
    struct row {
        const char* source;
        bool directory;  // scan_directory, else insert_entry
        bool follow;
        bool unreadable;
        uint64_t directories, files, others;
    } rows[] = {
        {"locked", true, false, true, 1, 0, 0},    {"tree", true, true, false, 1, 1, 1},
        {"tree", true, false, false, 1, 1, 0},  // the link is skipped as a link
        {"secret", false, false, true, 0, 1, 0},   {"dangling", false, true, true, 0, 0, 1},
        {"too_big", false, false, false, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.source) + (r.follow ? " -f" : ""));
        opts = settings();
        opts.follow_links = r.follow;
        tree = image_tree();
        state = scan_state();
        // Set to the opposite of what is expected, so the call has to write the flag in both
        // directions; one that left it alone would fail.
        state.source_unreadable = !r.unreadable;
        run_as_nobody guard;
        if (geteuid() == 0) GTEST_SKIP() << "cannot drop privileges";
        tree_dir* root = make_root();
        // The return value does not tell the cases apart: scan_directory answers 1 even for the
        // locked directory. The flag does. For "tree" the locked directory and the secret file are
        // counted, yet the flag is false, because the source itself could be read.
        if (r.directory)
            EXPECT_EQ(scan_directory(opts, tree, state, root, at(r.source), root->self_entry), 1);
        else
            EXPECT_EQ(insert_entry(opts, tree, state, root, at(r.source), r.source, 0), 0);
        EXPECT_EQ(state.source_unreadable, r.unreadable);
        EXPECT_EQ(state.unreadable.directories, r.directories);
        EXPECT_EQ(state.unreadable.files, r.files);
        EXPECT_EQ(state.unreadable.others, r.others);
    }
    // Run without the superuser, TearDown could not list a directory of mode 0, and so could not
    // empty it.
    for (const char* rel : {"locked", "tree/locked"}) chmod(at(rel).c_str(), 0755);
}

TEST_F(scan_test, hard_links_share_their_identity) {
    make_file("one", "data");
    ASSERT_EQ(link(at("one").c_str(), at("two").c_str()), 0);
    tree_dir* root = scan();
    tree_entry* one = entry(root, "one");
    tree_entry* two = entry(root, "two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->source_inode, two->source_inode);
    EXPECT_EQ(one->source_device, two->source_device);
    // The second name keeps its full size and is not reduced to an empty entry for being a repeat.
    EXPECT_EQ(two->byte_size, 4);
}

TEST_F(scan_test, followed_link_to_a_seen_directory) {
    make_dir("a");
    make_file("a/f");
    // Read from inside a, the target "../a" is a itself. The scan is then already in that
    // directory, so following the link would never end.
    make_link("../a", "a/loop");
    opts.follow_links = 1;
    tree_dir* root = scan();
    tree_dir* a = subdir(root, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(entry(a, "loop"), nullptr);
    EXPECT_EQ(messages(), "Already cached directory seen (" + at("a/loop") + ")\n");
}

TEST_F(scan_test, followed_link_to_a_seen_directory_with_rock_ridge_stays_a_link) {
    make_dir("a");
    make_link("../a", "a/loop");
    opts.follow_links = 1;
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    record_rr_calls();
    tree_dir* root = scan();
    tree_dir* a = subdir(root, "a");
    ASSERT_NE(a, nullptr);
    tree_entry* loop = entry(a, "loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_FALSE(loop->is_directory());
    // No directory is made for the link, so there is no way down into the loop. It is entered
    // under its own type without an identity, and since nothing is left out, no message is due.
    EXPECT_EQ(a->first_child, nullptr);
    EXPECT_EQ(loop->source_inode, NO_INODE);
    EXPECT_EQ(rr_calls[at("a/loop")].link_type, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(messages(), "");
}

TEST_F(scan_test, directory_reached_twice_without_following_is_a_loop) {
    make_dir("a");
    make_file("a/f");
    tree_dir* root = scan();
    struct stat st;
    ASSERT_EQ(stat(at("a").c_str(), &st), 0);
    // Answers 1: the repeat draws a warning but is still entered, as a directory under its new
    // name.
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("a"), "again", 0), 1);
    // The message holds the low 32 bits of both numbers, the device in hexadecimal and the inode
    // in decimal, so the expected text masks them in the same way.
    EXPECT_EQ(messages(),
              format_string("discpress: Warning: Directory loop (%s dev: %lx ino: %lu).\n",
                            at("a").c_str(), static_cast<unsigned long>(st.st_dev & 0xffffffff),
                            static_cast<unsigned long>(st.st_ino & 0xffffffff)));
    tree_entry* again = entry(root, "again");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->is_directory());
}

TEST_F(scan_test, bind_mounted_loop_is_detected_unless_caching_is_off) {
    make_dir("a");
    make_dir("a/b");
    // Needs rights that an ordinary user and many containers do not have. A plain hard link cannot
    // take its place, as the system does not allow one to a directory.
    if (mount(at("a").c_str(), at("a/b").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here";
    mounts.push_back(at("a/b"));
    // The bind mount shows a's contents again at a/b; a/b/b is the plain
    // directory underneath, so the loop is seen once and then ends.
    tree_dir* root = scan();
    std::string text = messages();
    EXPECT_EQ(count(text, "Warning: Directory loop ("), 1u);
    EXPECT_EQ(count(text, "Warning: Directory loop (" + at("a/b") + " dev: "), 1u);
    tree_dir* b = subdir(subdir(root, "a"), "b");
    // The warning does not stop the scan: a/b is entered with a's contents, including the b found
    // below it.
    ASSERT_NE(b, nullptr);
    EXPECT_NE(subdir(b, "b"), nullptr);

    clear_messages();
    // With the cache off nothing is remembered, so the repeat cannot be noticed. The scan still
    // ends, because the plain directory under the mount holds nothing.
    opts.cache_inodes = 0;
    tree = image_tree();
    state = scan_state();
    scan();
    EXPECT_EQ(count(messages(), "Directory loop"), 0u);
}

TEST_F(scan_test, backup_names) {
    // One name for each form taken as a backup: a trailing "~", a "#" inside the name and a
    // trailing ".bak".
    const char* backups[] = {"a~", "b#c", "old.bak"};
    for (const char* name : backups) make_file(name);
    make_file("keep.txt");
    struct row {
        int include, verbose;
        bool kept, noted;
    } rows[] = {{1, 1, true, false}, {0, 1, false, true}, {0, 0, false, false}};
    for (const row& r : rows) {
        opts = settings();
        opts.include_backups = r.include;
        opts.verbose = r.verbose;
        tree = image_tree();
        state = scan_state();
        clear_messages();
        tree_dir* root = scan();
        std::string text = messages();
        EXPECT_NE(entry(root, "keep.txt"), nullptr);
        for (const char* name : backups) {
            EXPECT_EQ(entry(root, name) != nullptr, r.kept) << name;
            // The note gives the short name without a path and, as the search below checks,
            // without the program name in front.
            EXPECT_EQ(count(text, std::string("Ignoring file ") + name + "\n"), r.noted ? 1u : 0u);
        }
        if (r.noted) {
            EXPECT_EQ(text.find("discpress:"), std::string::npos);
        }
    }
}

TEST_F(scan_test, too_deep_without_rock_ridge) {
    std::string rel;
    for (const char* level : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
        rel += (rel.empty() ? "" : "/") + std::string(level);
        make_dir(rel);
    }
    make_dir("a/b/c/d/e/f/x");  // a second directory at depth 7
    // The source itself is depth 0, so g and x are both at depth 7, one more than the limit of 6.
    tree_dir* root = scan();
    tree_dir* d = root;
    for (const char* level : {"a", "b", "c", "d", "e", "f", "g"}) {
        d = subdir(d, level);
        ASSERT_NE(d, nullptr) << level;
    }
    EXPECT_EQ(d->nesting_depth, 7u);
    // The directory at depth 7 is in the tree and marked as scanned, but nothing was read into it,
    // not even "." and "..". h and i are therefore never reached.
    EXPECT_EQ(d->entries, nullptr);
    EXPECT_TRUE(d->status_flags & DIR_SCANNED);
    std::string text = messages();
    EXPECT_EQ(count(text, "discpress: Directories too deep for '" + at("a/b/c/d/e/f/g") +
                              "' (7) max is 6; ignored - continuing.\n"),
              1u);
    // One message for g and one for x, while the advice on how to include the whole tree comes
    // once for the entire scan.
    EXPECT_EQ(count(text, "; ignored - continuing.\n"), 2u);
    EXPECT_EQ(count(text,
                    "discpress: To incude the complete directory tree,\n"
                    "discpress: use Rock Ridge extensions via -R or -r,\n"
                    "discpress: or allow deep ISO9660 directory nesting via -D.\n"),
              1u);
}

// A directory below a hidden one that is not read (too deep without Rock
// Ridge, or not readable) is hidden from the trees its entry is hidden
// from, so finishing gives it no "." and ".." copied from that hidden
// entry (which left it with no visible entry: "Directory size too small").
TEST_F(scan_test, a_hidden_directory_that_is_not_read_stays_hidden) {
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    struct row {
        const char* why;
        const char* dir;  // the directory not read, below the hidden "a"
        bool as_nobody;
    } rows[] = {{"too deep", "a/b/c/d/e/f/g", false}, {"unreadable", "a/locked", true}};
    make_dir("a");
    std::string rel = "a";
    // a is depth 1, so this chain brings g to depth 7, where the scan stops reading. h exists so
    // that g is not simply empty.
    for (const char* level : {"b", "c", "d", "e", "f", "g", "h"}) {
        rel += "/" + std::string(level);
        make_dir(rel);
    }
    make_dir("a/locked");
    make_file("a/locked/inside", "x");
    make_file("top", "t");
    ASSERT_EQ(chmod(at("a/locked").c_str(), 0), 0);
    for (const row& r : rows) {
        for (bool joliet_only : {false, true}) {
            SCOPED_TRACE(std::string(r.why) + (joliet_only ? " -hide-joliet" : " -hide"));
            opts = settings();
            tree = image_tree();
            state = scan_state();
            auto is_a = [](const std::string& name) { return name == "a"; };
            // The double belongs to the fixture and would keep the handler of the pass before.
            // Without this reset the second pass would hide "a" from both trees.
            filters = test::fake_filters();
            if (joliet_only)
                filters.on_hidden_joliet = is_a;
            else
                filters.on_hidden_iso = is_a;
            state.hooks.filters = &filters;
            tree_dir* root = nullptr;
            if (r.as_nobody) {
                run_as_nobody guard;
                if (geteuid() == 0) GTEST_SKIP() << "cannot drop privileges";
                root = scan();
            } else {
                root = scan();
            }
            tree_dir* d = root;
            std::string path = r.dir;
            // Takes one name at a time: "a/locked" gives "a" from 0 to 1, then "locked" from 2 to
            // 8, where no further "/" is found and the length is used instead. The next start, 9,
            // lies beyond the end and stops the loop.
            for (size_t from = 0, to; from <= path.size(); from = to + 1) {
                to = std::min(path.find('/', from), path.size());
                d = subdir(d, path.substr(from, to - from));
                ASSERT_NE(d, nullptr) << path.substr(0, to);
            }
            EXPECT_EQ(d->entries, nullptr);
            uint16_t flag = joliet_only ? DIR_NO_JOLIET : DIR_NO_ISO9660;
            // Both bits are masked out, so this fails as well when the directory is hidden from a
            // tree that its entry is still visible in.
            EXPECT_EQ(d->status_flags & (DIR_NO_JOLIET | DIR_NO_ISO9660), flag);
            finish_results finished;
            // Finishing can fail by its return value or by an exception, so both are checked, here
            // with the same hooks the scan used.
            EXPECT_NO_THROW(EXPECT_EQ(finish_tree(opts, tree, root, finished, &state.hooks), 0));
        }
    }
    chmod(at("a/locked").c_str(), 0755);
}

// Levels 1 and 2 store a file in one extent: from 4 GiB - 1 on it is left
// out, with the hint that level 3 stores it. Levels 3 and 4 keep it, and
// its directory counts one record per extent of at most 0xFFFFF800 bytes.
TEST_F(scan_test, file_size_limit) {
    // 4294967294 is the largest size levels 1 and 2 accept, and the next file is one byte larger.
    // Together they pin the limit to the byte.
    make_sparse("fits", 4294967294LL);
    make_sparse("too_big", 4294967295LL);
    make_sparse("nine_gib", (9LL << 30) + 1);
    for (int level : {1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        opts = settings();
        opts.iso_level = level;
        opts.long_iso_names = level >= 2;
        tree = image_tree();
        state = scan_state();
        // Rewinding first writes out what the stream still holds in its buffer, so the truncation
        // that follows removes that too.
        rewind(message_stream);
        ASSERT_EQ(ftruncate(fileno(message_stream), 0), 0);
        tree_dir* root = scan();
        tree_entry* fits = entry(root, "fits");
        ASSERT_NE(fits, nullptr);
        EXPECT_EQ(fits->byte_size, 4294967294LL);
        EXPECT_EQ(get_le32(fits->iso_record + iso_dr::size), 0xFFFFFFFEu);
        tree_entry* too_big = entry(root, "too_big");
        tree_entry* nine = entry(root, "nine_gib");
        if (level < 3) {
            EXPECT_EQ(too_big, nullptr);
            EXPECT_EQ(nine, nullptr);
            std::string text = messages();
            for (const char* name : {"too_big", "nine_gib"})
                EXPECT_NE(
                    text.find("discpress: " + system_error_text(EOVERFLOW) + ". File " + at(name) +
                              " is too large - ignoring (-iso-level 3 stores it)\n"),
                    std::string::npos)
                    << text;
            continue;
        }
        EXPECT_EQ(messages(), "");
        ASSERT_NE(too_big, nullptr);
        ASSERT_NE(nine, nullptr);
        EXPECT_EQ(too_big->byte_size, 4294967295LL);
        EXPECT_EQ(nine->byte_size, (9LL << 30) + 1);
        finish_results finished;
        ASSERT_EQ(finish_tree(opts, tree, root, finished, &state.hooks), 0);
        // ".", "..", then fits, nine_gib and too_big: 2, 3 and 2 records
        // (0xFFFFFFFE bytes are more than one extent of 0xFFFFF800).
        uint64_t size = 0;
        size_t records = 0;
        for (const tree_entry* e = root->entries; e; e = e->next_in_dir) {
            // An extent holds 0xFFFFF800 = 4294965248 bytes. fits and too_big are slightly larger
            // and need 2. nine_gib is 9663676417 bytes: two full extents take 8589930496, and the
            // remaining 1073745921 need a third. With one record each for "." and ".." that makes
            // 1 + 1 + 2 + 3 + 2 = 9.
            size_t n = e == nine ? 3 : e == too_big || e == fits ? 2 : 1;
            // The expected size is built up record by record in list order, as how records fall
            // into sectors depends on that order. finish_tree must have arrived at the same total.
            for (size_t i = 0; i < n; ++i) place_record(size, e->iso_record[iso_dr::length]);
            records += n;
        }
        EXPECT_EQ(records, 9u);
        EXPECT_EQ(root->iso_size, size);
    }
}

TEST_F(scan_test, a_directory_given_twice_is_merged) {
    make_dir("one");
    make_dir("one/sub");
    make_file("one/sub/x");
    make_dir("two");
    make_dir("two/sub");
    make_file("two/sub/y");
    tree_dir* root = make_root();
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("one/sub"), "sub", 0), 1);
    // Answers 0 because no new entry is made: "sub" already exists, so the contents of the second
    // source are read into that directory.
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("two/sub"), "sub", 0), 0);
    ASSERT_NE(root->first_child, nullptr);
    EXPECT_EQ(root->first_child->next_sibling, nullptr);
    tree_dir* sub = root->first_child;
    EXPECT_NE(entry(sub, "x"), nullptr);
    EXPECT_NE(entry(sub, "y"), nullptr);
    EXPECT_EQ(entry_count(sub), 4u);  // ".", "..", x, y
    // The root was never scanned itself, so it has no "." and "..", just the one "sub".
    EXPECT_EQ(entry_count(root), 1u);
}

// Whoever links an entry or a directory keeps the name indexes right: the
// scan, a directory given twice, graft points, relocation, the boot catalog
// and the translation tables of finishing.
TEST_F(scan_test, every_insertion_keeps_the_name_indexes) {
    std::string deep = "one";
    make_dir(deep);
    // "one" is the scanned source at depth 0, so b is depth 1, h is depth 7 and i is depth 8. i is
    // thus the one that moves to the relocation directory, where it is looked up below.
    for (const char* level : {"b", "c", "d", "e", "f", "g", "h", "i"}) {
        deep += "/" + std::string(level);
        make_dir(deep);
    }
    make_file(deep + "/leaf");
    make_dir("one/same");
    make_file("one/same/x");
    make_dir("two");
    make_dir("two/same");
    make_file("two/same/y");
    make_dir("two/boot");
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    opts.translation_table = 1;
    opts.table_name = "TRANS.TBL";
    opts.boot_catalog = "boot/boot.cat";
    tree_relocation tree_moves;
    // The real relocation, not the fixture's double, because its own linking of entries is part of
    // what is checked.
    state.hooks.relocation = &tree_moves;

    tree_dir* root = make_root();
    ASSERT_EQ(scan_directory(opts, tree, state, root, at("one"), root->self_entry), 1);
    // A second source read into the same root: "same" exists in both, so x and y must end up in
    // one directory and in one index.
    ASSERT_EQ(scan_directory(opts, tree, state, root, at("two"), root->self_entry), 1);
    tree_dir* graft = find_or_create_dir(opts, tree, state.hooks, root, "g", nullptr, true);
    find_or_create_dir(opts, tree, state.hooks, graft, "g/h", nullptr, true);
    EXPECT_EQ(find_or_create_dir(opts, tree, state.hooks, root, "g", nullptr, true), graft);
    eltorito_state boot;
    // The catalog's path has to be noted before add_boot_catalog, which works from the state
    // filled in here. Its directory "boot" came into the tree from the second source.
    note_catalog_path(opts, state.hooks, at("two"), boot);
    tree_entry* catalog = add_boot_catalog(opts, tree, state, boot);
    ASSERT_NE(tree.relocation_dir, nullptr);

    tree_dir* same = find_child_dir(root, "same");
    ASSERT_NE(same, nullptr);
    EXPECT_NE(find_entry(same, "x"), nullptr);
    EXPECT_NE(find_entry(same, "y"), nullptr);
    // Looked up through the index and compared with the pointer the tree holds, so a directory
    // that was linked into the list but not into the index is found out.
    EXPECT_EQ(find_child_dir(root, tree.relocation_dir->dir_name), tree.relocation_dir);
    EXPECT_EQ(find_entry(root, tree.relocation_dir->dir_name), tree.relocation_dir->self_entry);
    EXPECT_EQ(find_entry(tree.relocation_dir, "i"), tree.relocation_dir->first_child->self_entry);
    EXPECT_EQ(find_entry(find_child_dir(root, "boot"), "boot.cat"), catalog);
    test::expect_indexes_match_lists(root);

    finish_results finished;
    // Finishing adds the table entries to directories whose indexes were already checked, so the
    // comparison is made once more after it.
    ASSERT_EQ(finish_tree(opts, tree, root, finished, &state.hooks), 0);
    EXPECT_NE(find_entry(same, "TRANS.TBL"), nullptr);
    test::expect_indexes_match_lists(root);
}

TEST_F(scan_test, translation_table_lines) {
    make_file("file");
    make_dir("dir");
    make_link("some/target", "link");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock_path = at("sock");
    // sun_path is a short fixed array. The strict comparison leaves room for the final zero byte
    // that strcpy writes.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock_path.c_str());
    // Binding is what creates the socket file. Closing the descriptor later does not remove it, so
    // TearDown does.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    make_file("TRANS.TBL", "old table");
    opts.translation_table = 1;
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    opts.verbose = 2;
    tree_dir* root = scan();
    close(sock);
    struct row {
        const char* name;
        const char* line;
    } rows[] = {{"file", "F\tfile\n"},
                {"dir", "D\tdir\n"},
                {"link", "L\tlink\tsome/target\n"},
                {"fifo", "P\tfifo\n"},
                {"sock", "S\tsock\n"},
                {".", ""},
                {"..", ""}};
    // Each line is a type letter, a tab, the name and a newline. A link adds its target as a third
    // field, as it stands in the link and without checking that it exists. "." and ".." get no
    // line.
    for (const row& r : rows) {
        tree_entry* e = entry(root, r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->table_text(), r.line) << r.name;
    }
    // A table already in the source is left out, as the image gets one of its own under that name.
    // The old one is mentioned at verbose level 2.
    EXPECT_EQ(entry(root, "TRANS.TBL"), nullptr);
    std::string text = messages();
    EXPECT_EQ(count(text, "Excluded: " + at("TRANS.TBL") + "\n"), 1u);
    EXPECT_EQ(count(text, "Scanning " + base + "\n"), 1u);
    EXPECT_EQ(count(text, "Scanning " + at("dir") + "\n"), 1u);
}

TEST_F(scan_test, path_too_long_is_fatal) {
    opts.deep_relocation_depth = 0x7fff;
    const std::string long_name(250, 'n');
    std::string rel;
    // Adds names of 200 characters until the directory, a "/", the long name and the final zero
    // byte no longer fit in 4096. The last round starts from at most 3844 characters, so the
    // directory itself stays within 4045 and can still be opened by its path.
    while (rel.empty() || at(rel).size() + 1 + long_name.size() + 1 <= 4096) {
        rel += (rel.empty() ? "" : "/") + std::string(200, 'd');
        make_dir(rel);
    }
    // The file's own path is too long for the system calls: create it
    // relative to its directory.
    std::string dir_path = at(rel);
    int dir_fd = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    int fd = openat(dir_fd, long_name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    close(dir_fd);
    // The fatal error leaves the scan (and the threads looking names up
    // ahead of it, which stop) at once.
    for (bool pool : {false, true}) {
        SCOPED_TRACE(pool);
        tree = image_tree();
        state = scan_state();
        use_lookup_pool(pool);
        clear_messages();
        tree_dir* root = make_root();
        // The exception passes through scan_directory, so the tree may be half filled. Each round
        // therefore begins with a new tree and state.
        EXPECT_THROW(scan_directory(opts, tree, state, root, base, root->self_entry), program_exit);
        std::string text = messages();
        EXPECT_EQ(count(text, "discpress: Path name " + dir_path + "/" + long_name +
                                  " too long.\n"
                                  "discpress: Overflow of stat buffer\n"),
                  1u);
    }
    // The tree cleanup cannot remove what the system cannot name.
    dir_fd = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY);
    // Removed by its name relative to the open directory. Every path that is left fits the limit
    // again, and the ordinary cleanup can handle it.
    unlinkat(dir_fd, long_name.c_str(), 0);
    close(dir_fd);
}

TEST_F(scan_test, scanning_a_file_is_refused) {
    make_file("plain");
    tree_dir* root = make_root();
    tree_entry* describing = tree.new_entry();
    // The directory flag is set beforehand so that its removal can be seen: a source that turns
    // out not to be a directory must not leave an entry that claims to be one.
    describing->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
    EXPECT_EQ(scan_directory(opts, tree, state, root, at("plain"), describing), 0);
    EXPECT_FALSE(describing->is_directory());
    EXPECT_EQ(messages(),
              "discpress: Not a directory. Unable to open directory " + at("plain") + "\n");
}

TEST_F(scan_test, hooks_exclude_hide_and_weigh) {
    make_dir("hidden");
    make_file("hidden/inner");
    make_file("skip.o");
    make_file("mark");
    make_file("nojol");
    make_file("heavy");
    opts.verbose = 2;
    opts.sort_files = {"sort"};  // its weights come from the hook below
    // The handlers compare partly with short names and partly with full paths. Both have to work,
    // since the scanner offers a name in either form.
    filters.on_excluded = [](const std::string& s) { return s == "skip.o"; };
    filters.on_hidden_iso = [](const std::string& s) { return s == "hidden"; };
    filters.on_hidden_attr = [](const std::string& s) { return s == "mark"; };
    filters.on_hidden_joliet = [this](const std::string& s) { return s == at("nojol"); };
    // The handler receives the weight the entry would otherwise have and must return it for paths
    // it does not know. Returning 0 there would wipe out the weight that "inner" inherits from its
    // directory.
    filters.on_sort_weight = [this](const std::string& p, int32_t w) {
        return p == at("heavy") ? 50 : p == at("hidden") ? 7 : w;
    };
    state.hooks.filters = &filters;
    tree_dir* root = scan();
    EXPECT_EQ(entry(root, "skip.o"), nullptr);
    tree_entry* hidden = entry(root, "hidden");
    ASSERT_NE(hidden, nullptr);
    // Compared as a whole and not bit by bit, so an additional flag would also fail.
    EXPECT_EQ(hidden->entry_flags, ENTRY_NO_ISO9660);
    tree_dir* hidden_dir = subdir(root, "hidden");
    ASSERT_NE(hidden_dir, nullptr);
    // Hiding a directory is passed down: the flag goes to the directory, and from there to "inner"
    // and to ".". The weight 7 travels the same way through default_weight.
    EXPECT_TRUE(hidden_dir->status_flags & DIR_NO_ISO9660);
    EXPECT_EQ(hidden_dir->default_weight, 7);
    tree_entry* inner = entry(hidden_dir, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->entry_flags, ENTRY_NO_ISO9660);
    EXPECT_EQ(inner->sort_weight, 7);
    EXPECT_EQ(entry(hidden_dir, ".")->entry_flags, ENTRY_NO_ISO9660);
    tree_entry* mark = entry(root, "mark");
    EXPECT_EQ(mark->entry_flags, ENTRY_HIDDEN_ATTR);
    EXPECT_EQ(mark->iso_flags(), ISO_FLAG_EXISTENCE);
    EXPECT_EQ(entry(root, "nojol")->entry_flags, ENTRY_NO_JOLIET);
    EXPECT_EQ(entry(root, "heavy")->sort_weight, 50);
    EXPECT_EQ(entry(root, "mark")->sort_weight, 0);
    std::string text = messages();
    EXPECT_EQ(count(text, "Excluded by match: " + at("skip.o") + "\n"), 1u);
    EXPECT_EQ(count(text, "Hidden from ISO9660 tree: " + at("hidden") + "\n"), 1u);
    EXPECT_EQ(count(text, "Hidden ISO9660 attribute: " + at("mark") + "\n"), 1u);
    EXPECT_EQ(count(text, "Hidden from Joliet tree: " + at("nojol") + "\n"), 1u);
}

TEST_F(scan_test, root_dot_asks_for_the_susp_indicator) {
    make_dir("d");
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    record_rr_calls();
    scan();
    // SUSP places its SP indicator in the "." record of the root, so that entry alone is to carry
    // the request, together with ER. An ordinary directory such as "d" asks for nothing extra.
    EXPECT_EQ(rr_calls[at(".")].requests, RR_REQUEST_SP | RR_REQUEST_ER);
    EXPECT_EQ(rr_calls[at("d")].requests, 0u);
    EXPECT_EQ(rr_calls[at("d")].followed_type, static_cast<mode_t>(S_IFDIR));
}

TEST_F(scan_test, generated_directories_for_graft_points) {
    make_dir("src");
    tree_dir* root = scan("src");
    tree_dir* a = find_or_create_dir(opts, tree, state.hooks, root, "a", nullptr, true);
    // The directory's name is the last part of the path, while the whole "a/b" is kept as its
    // path. The parent is given separately, so the earlier part of the path is not used to find
    // it.
    tree_dir* b = find_or_create_dir(opts, tree, state.hooks, a, "a/b", nullptr, true);
    EXPECT_EQ(find_or_create_dir(opts, tree, state.hooks, root, "a", nullptr, true), a);
    EXPECT_EQ(a->dir_name, "a");
    EXPECT_EQ(b->dir_name, "b");
    EXPECT_EQ(b->whole_path(), "a/b");
    EXPECT_EQ(b->nesting_depth, 2u);
    tree_entry* e = b->self_entry;
    EXPECT_EQ(e, entry(a, "b"));
    EXPECT_EQ(e->clash_rank, 0x8000);
    // Nothing on disk stands behind a generated directory, so it has no identity, and its "."
    // below has an empty path.
    EXPECT_EQ(e->source_inode, NO_INODE);
    EXPECT_EQ(e->source_device, NO_INODE);
    EXPECT_EQ(e->owner_dir, a);
    EXPECT_TRUE(e->is_directory());
    EXPECT_EQ(b->status_flags & (DIR_DOT_ADDED | DIR_DOTDOT_ADDED),
              DIR_DOT_ADDED | DIR_DOTDOT_ADDED);
    ASSERT_EQ(entry_count(b), 2u);
    EXPECT_EQ(entry(b, ".")->owner_dir, b);
    // Generated together with the directory, ".." is owned by the parent, whereas "." is owned by
    // the directory itself.
    EXPECT_EQ(entry(b, "..")->owner_dir, a);
    EXPECT_EQ(entry(b, "..")->iso_name_byte(0), 1);
    EXPECT_TRUE(entry(b, "..")->is_directory());
    EXPECT_EQ(entry(b, ".")->whole_path(), "");
}

TEST_F(scan_test, graft_path_deeper_than_the_limit_is_fatal) {
    tree_dir* dir = make_root();
    std::string path;
    // Seven steps reach depth 7, which is still accepted here, unlike an eighth.
    for (int i = 0; i < 7; ++i) {
        path += (path.empty() ? "" : "/") + std::string(1, static_cast<char>('a' + i));
        dir = find_or_create_dir(opts, tree, state.hooks, dir, path, nullptr, true);
    }
    EXPECT_EQ(dir->nesting_depth, 7u);
    // h would be at depth 8. The message gives 7, the depth of the directory it would go into, and
    // the graft path is fatal where a scan would pass over the directory and go on.
    EXPECT_THROW(find_or_create_dir(opts, tree, state.hooks, dir, path + "/h", nullptr, true),
                 program_exit);
    EXPECT_EQ(
        count(messages(), "discpress: Directories too deep for '" + path + "/h' (7) max is 6.\n"),
        1u);
}

TEST_F(scan_test, delete_dir_checks_emptiness_and_membership) {
    tree_dir* root = make_root();
    tree_dir* a = find_or_create_dir(opts, tree, state.hooks, root, "a", nullptr, true);
    EXPECT_THROW(delete_dir(root, a), program_exit);  // has "." and ".."
    // Cleared by hand to make the directory count as empty, so that the last call can succeed.
    a->entries = nullptr;
    // Made by the tree but linked below no parent. It has no entries, so it gets past the
    // emptiness check and fails on the search through the root's children.
    tree_dir* stray = tree.new_dir();
    EXPECT_THROW(delete_dir(root, stray), program_exit);
    delete_dir(root, a);
    EXPECT_EQ(root->first_child, nullptr);
    EXPECT_EQ(messages(),
              "discpress: Unable to delete non-empty directory\n"
              "discpress: Unable to locate child directory in parent list\n");
}

TEST_F(scan_test, too_deep_with_rock_ridge_goes_to_relocation) {
    std::string rel;
    for (const char* level : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
        rel += (rel.empty() ? "" : "/") + std::string(level);
        make_dir(rel);
    }
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    record_rr_calls();
    std::vector<std::string> moved;
    tree_dir* elsewhere = nullptr;  // stands for the copy in relocation_dir
    // Called with the directory at depth 7 and the entry for h, which is already linked as the
    // first of that directory. What is returned is where h's contents are read to.
    relocation.on_begin = [&](const settings&, image_tree& t, const entry_hooks&, tree_dir* dir,
                              tree_entry* e, const std::string& path,
                              const file_attributes& followed) {
        EXPECT_EQ(dir->nesting_depth, 7u);
        EXPECT_EQ(e, dir->entries);
        EXPECT_TRUE(S_ISDIR(followed.mode));
        moved.push_back(path);
        elsewhere = t.new_dir();
        elsewhere->self_entry = t.new_entry();
        // A small depth, so that "i" below the copy is within the limit again. With depth 8 the
        // scan would want to relocate it as well.
        elsewhere->nesting_depth = 2;
        return elsewhere;
    };
    // Called after the copy has been read, with the result of that scan. The order matters: the
    // child "i" must already hang below the copy.
    relocation.on_end = [&](tree_dir* dir, tree_entry* e, tree_dir* m, int scanned,
                            file_attributes& followed) {
        EXPECT_EQ(dir->nesting_depth, 7u);
        EXPECT_EQ(m, elsewhere);
        EXPECT_EQ(scanned, 1);
        ASSERT_NE(m->first_child, nullptr);  // scanned before the stub is made
        EXPECT_EQ(m->first_child->dir_name, "i");
        e->entry_flags |= ENTRY_RELOCATED_STUB;
        // The snapshot is passed by reference. Without its type bits the entry no longer counts as
        // a directory for the rest of its handling, and no directory is made for it where it was
        // found.
        followed.mode &= ~static_cast<mode_t>(S_IFMT);
    };
    state.hooks.relocation = &relocation;
    tree_dir* root = scan();
    // One move for the whole branch: "i" goes along inside the copy and needs none of its own.
    EXPECT_EQ(moved, std::vector<std::string>{at("a/b/c/d/e/f/g/h")});
    tree_dir* g = root;
    for (const char* level : {"a", "b", "c", "d", "e", "f", "g"}) g = subdir(g, level);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->first_child, nullptr);  // the stub is not scanned where it was found
    ASSERT_NE(entry(g, "h"), nullptr);
    // The entry left behind asks for a CL field, the Rock Ridge link from the old place to the
    // relocated directory.
    EXPECT_EQ(rr_calls[at("a/b/c/d/e/f/g/h")].requests, RR_REQUEST_CL);
    EXPECT_EQ(messages(), "");
}

TEST_F(scan_test, dotdot_below_the_relocation_dir_asks_for_a_parent_link) {
    make_dir("d");
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    record_rr_calls();
    tree_dir* root = make_root();
    // Set by hand, so that an insertion into the relocation directory can be tested without eight
    // levels of source tree.
    tree.relocation_dir =
        find_or_create_dir(opts, tree, state.hooks, root, "./rr_moved", nullptr, true);
    // Entries normally take over such a flag from their directory. It is set here to show that
    // directories placed below the relocation directory do not.
    tree.relocation_dir->status_flags |= DIR_NO_JOLIET;
    EXPECT_EQ(insert_entry(opts, tree, state, tree.relocation_dir, at("d"), "d", 0), 1);
    tree_entry* d = entry(tree.relocation_dir, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->entry_flags & ENTRY_NO_JOLIET, 0u);  // not inherited in relocation_dir
    tree_dir* moved = subdir(tree.relocation_dir, "d");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->nesting_depth, 2u);
    tree_entry* dotdot = entry(moved, "..");
    ASSERT_NE(dotdot, nullptr);
    // In a relocated directory ".." leads to the relocation directory and not to the parent it
    // came from. The entry is therefore cut off from its source identity and asks for PL, the Rock
    // Ridge link to the original parent.
    EXPECT_EQ(dotdot->source_inode, NO_INODE);
    EXPECT_EQ(dotdot->source_device, NO_INODE);
    EXPECT_EQ(rr_calls[at("d/..")].requests, RR_REQUEST_PL);
    EXPECT_NE(entry(moved, ".")->source_inode, NO_INODE);
}

TEST_F(scan_test, resource_fork_becomes_the_companion) {
    make_file("data", "data fork");
    make_dir("forks");
    make_file("forks/data", "resource");
    opts.apple = opts.apple_active = 1;
    // Answers true for one path, filling in the kind and the path of the fork. It must refuse all
    // others, the file below "forks" included, or the fork would be given a fork of its own.
    apple.on_find_fork = [this](tree_dir*, const std::string& path, const std::string&, int& kind,
                                std::string& fork_path) {
        if (path != at("data")) return false;
        kind = 3;
        fork_path = at("forks/data");
        return true;
    };
    state.hooks.apple = &apple;
    tree_dir* root = scan();
    tree_entry* data = entry(root, "data");
    ASSERT_NE(data, nullptr);
    tree_entry* fork = data->companion();
    ASSERT_NE(fork, nullptr);
    // The companion directly follows its file in the list and bears the same name, so the
    // associated-file flag is what tells the two records apart.
    EXPECT_EQ(data->next_in_dir, fork);
    EXPECT_EQ(fork->source_name, "data");
    EXPECT_EQ(fork->whole_path(), at("forks/data"));
    EXPECT_EQ(fork->iso_flags(), ISO_FLAG_ASSOCIATED);
    EXPECT_EQ(fork->entry_flags, ENTRY_NO_JOLIET);
    EXPECT_EQ(fork->source_inode, NO_INODE);
    EXPECT_EQ(fork->apple_kind(), 3);
    EXPECT_EQ(data->apple_kind(), 3);
    // 8 bytes of "resource" against the 9 of "data fork": each entry has the size of its own file.
    EXPECT_EQ(fork->byte_size, 8);
    EXPECT_EQ(data->byte_size, 9);
}

TEST_F(scan_test, root_dotdot_listed_first_still_describes_the_root) {
    make_dir("src");
    tree_dir* root = make_root();
    // On disk src/.. is the base directory, with an inode of its own. The root of an image has no
    // parent, so its ".." must take the identity of src, even though "." comes after it here.
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("src/.."), "..", 0), 1);
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("src/."), ".", 0), 1);
    struct stat st;
    ASSERT_EQ(stat(at("src").c_str(), &st), 0);
    EXPECT_EQ(entry(root, "..")->source_inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(entry(root, ".")->source_inode, static_cast<uint64_t>(st.st_ino));
}

TEST_F(scan_test, missing_source_is_reported) {
    tree_dir* root = make_root();
    EXPECT_EQ(insert_entry(opts, tree, state, root, at("missing"), "missing", 0), 0);
    // Nothing is linked for a source that could not be found: the new entry must not stay behind
    // in the list.
    EXPECT_EQ(root->entries, nullptr);
    EXPECT_EQ(messages(), "discpress: No such file or directory. Non-existent or inaccessible: " +
                              at("missing") + "\n");
}

TEST(rationalize_attributes, rewrites_owner_group_and_modes) {
    struct row {
        const char* what;
        int uid_on, gid_on, file_on, dir_on;
        unsigned file_mode, dir_mode;
        mode_t mode;
        mode_t expected_mode;
        uid_t expected_uid;
    } rows[] = {
        {"off", 0, 0, 0, 0, 0, 0, S_IFREG | 04711, S_IFREG | 04711, 1000},
        {"-r file", 1, 1, 1, 1, 0, 0, S_IFREG | 0640, S_IFREG | 0444, 0},
        {"-r exec", 1, 1, 1, 1, 0, 0, S_IFREG | 04710, S_IFREG | 0555, 0},
        {"-r dir", 1, 1, 1, 1, 0, 0, S_IFDIR | 01777, S_IFDIR | 0555, 0},
        {"-file-mode", 0, 0, 1, 0, 0600, 0, S_IFREG | 0755, S_IFREG | 0600, 1000},
        {"-file-mode leaves dirs", 0, 0, 1, 0, 0600, 0, S_IFDIR | 0700, S_IFDIR | 0700, 1000},
        {"-file-mode fifo", 0, 0, 1, 0, 0600, 0, S_IFIFO | 0620, S_IFIFO | 0444, 1000},
        {"-dir-mode", 0, 0, 0, 1, 0, 0750, S_IFDIR | 0700, S_IFDIR | 0750, 1000},
        {"-dir-mode leaves files", 0, 0, 0, 1, 0, 0750, S_IFREG | 0600, S_IFREG | 0600, 1000},
        {"-uid only", 1, 0, 0, 0, 0, 0, S_IFREG | 0600, S_IFREG | 0600, 0},
    };
    // With the default modes, any execute bit gives 0555 and its absence 0444: 04710 becomes 0555
    // and 0640 becomes 0444, with the set-user-id bit dropped. A file mode that was given applies
    // to regular files, while a fifo under it still gets 0444. The type bits stay in every row.
    for (const row& r : rows) {
        settings opts;
        opts.rationalize_uid = r.uid_on;
        opts.rationalize_gid = r.gid_on;
        opts.rationalize_file_mode = r.file_on;
        opts.rationalize_dir_mode = r.dir_on;
        // A 0 in the row means "not given" and leaves the default from settings in place.
        if (r.file_mode) opts.file_mode = r.file_mode;
        if (r.dir_mode) opts.dir_mode = r.dir_mode;
        file_attributes a;
        a.mode = r.mode;
        a.uid = 1000;
        a.gid = 100;
        rationalize_attributes(opts, a);
        EXPECT_EQ(a.mode, r.expected_mode) << r.what;
        EXPECT_EQ(a.uid, r.expected_uid) << r.what;
        EXPECT_EQ(a.gid, r.gid_on ? 0u : 100u) << r.what;
    }
    // In the table the new owner and group are the defaults, both 0. Different numbers for the two
    // show that each comes from its own setting.
    settings opts;
    opts.rationalize_uid = opts.rationalize_gid = 1;
    opts.uid = 42;
    opts.gid = 43;
    file_attributes a;
    rationalize_attributes(opts, a);
    EXPECT_EQ(a.uid, 42u);
    EXPECT_EQ(a.gid, 43u);
}

TEST_F(scan_test, attribute_wrappers_report_failure_like_the_system) {
    make_link("nowhere", "dangling");
    file_attributes a;
    // Cleared first, so that the ENOENT checked below is known to come from this call.
    errno = 0;
    EXPECT_EQ(get_followed_attributes(opts, at("dangling"), a), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(get_link_attributes(opts, at("dangling"), a), 0);
    EXPECT_TRUE(S_ISLNK(a.mode));
    // The size of a link is the length of its target, here the 7 letters of "nowhere".
    EXPECT_EQ(a.size, 7);
}

}  // namespace
}  // namespace dp

namespace dp {
namespace {

// Every entry of the tree below `dir` with what the scan filled in, one a
// line, directories depth first.
std::string tree_dump(const tree_dir* dir) {
    // The entries are written in list order and not sorted, so two trees with the same contents in
    // a different order give different texts. The directory's path begins each line, which also
    // shows an entry that ended up in the wrong directory.
    std::string text;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        text += format_string("%s|%s|%s|%u|%lld|%llu|%u|%s", dir->whole_path().c_str(),
                              e->source_name.c_str(), e->whole_path().c_str(), e->iso_flags(),
                              static_cast<long long>(e->byte_size),
                              static_cast<unsigned long long>(e->source_inode), e->entry_flags,
                              e->table_text().c_str()) +
                "\n";
    for (const tree_dir* d = dir->first_child; d; d = d->next_sibling) text += tree_dump(d);
    return text;
}

// Objects below the directories kept open are reached by their paths: with
// no descriptor kept, one, two or the default number, the tree, the Rock
// Ridge requests and the messages are the same, under each link setting.
TEST_F(scan_test, kept_directories_change_nothing) {
    // Every level gets the same set of objects. The chain links each point at the one before:
    // chain4 to chain3, down to chain1, which points at to_file and so at file. Five levels are
    // more than the limits 0, 1 and 2 keep open, so there both ways of reaching an object are
    // used.
    std::string rel;
    for (int level = 0; level < 5; ++level) {
        rel += (rel.empty() ? "" : "/") + std::string("level") + std::to_string(level);
        make_dir(rel);
        make_file(rel + "/file", std::string(static_cast<size_t>(level) + 1, 'x'));
        make_link("file", rel + "/to_file");
        make_link("nowhere", rel + "/dangling");
        make_link("..", rel + "/up");
        make_dir(rel + "/empty");
        make_file(rel + "/TRANS.TBL", "old table");
        ASSERT_EQ(mkfifo(at(rel + "/fifo").c_str(), 0644), 0);
        make_file(rel + "/secret", "s");
        ASSERT_EQ(chmod(at(rel + "/secret").c_str(), 0), 0);
        make_link("secret", rel + "/to_secret");
        make_link("loop", rel + "/loop");
        // Links reached through other links: following one sets the access
        // time of the next, which Rock Ridge records.
        for (const char* chain : {"chain1", "chain2", "chain3", "chain4"})
            make_link(chain[5] == '1' ? "to_file" : std::string("chain") + char(chain[5] - 1),
                      rel + "/" + chain);
    }
    // Every link's access time older than its change, as after creation:
    // the first reading through the link then sets it.
    static constexpr time_t AGED = 1000000;
    // Run before every pass, because a scan that reads through links changes their access times
    // and the next one would start from different ones. AT_SYMLINK_NOFOLLOW sets the time of the
    // link and not of its target, and UTIME_OMIT leaves the modification time as it is.
    auto age_links = [&] {
        // The superuser again for a moment, to change them.
        bool dropped = geteuid() != 0;
        if (dropped) {
            ASSERT_EQ(setresuid(-1, 0, -1), 0);
        }
        nftw(
            base.c_str(),
            [](const char* p, const struct stat* st, int, struct FTW*) {
                struct timespec times[2] = {{AGED, 0}, {UTIME_OMIT, 0}};
                if (S_ISLNK(st->st_mode)) utimensat(AT_FDCWD, p, times, AT_SYMLINK_NOFOLLOW);
                return 0;
            },
            16, FTW_PHYS);
        if (dropped) {
            // Just the effective id is switched; -1 leaves the other two alone. The saved id stays
            // 0, so the guard's destructor can still go back.
            ASSERT_EQ(setresuid(-1, 65534, -1), 0);
        }
    };
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    // Read as an ordinary user, so that the secret files are unreadable.
    run_as_nobody guard;
    struct row {
        int rock, follow;
    } rows[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const row& r : rows) {
        std::string expected;
        // Four limits, each without and with the lookup threads: variant 5 is limit 2 with
        // threads. Variant 0, with nothing kept open and no threads, provides the text the other
        // seven are compared with.
        for (int variant = 0; variant < 8; ++variant) {
            size_t limit = std::vector<size_t>{0, 1, 2, 64}[static_cast<size_t>(variant / 2)];
            bool pool = variant % 2;
            SCOPED_TRACE(format_string("rock %d follow %d limit %zu pool %d", r.rock, r.follow,
                                       limit, pool));
            age_links();
            opts = settings();
            opts.rock_ridge = r.rock;
            opts.system_use_areas = r.rock;
            opts.follow_links = r.follow;
            opts.translation_table = 1;
            opts.deep_relocation_depth = 0x7fff;
            opts.verbose = 2;
            tree = image_tree();
            state = scan_state();
            state.dir_descriptor_limit = limit;
            use_lookup_pool(pool);
            rr_calls.clear();
            record_rr_calls();
            clear_messages();
            tree_dir* root = scan();
            std::string seen = tree_dump(root) + messages();
            // The map lists its calls sorted by path, so this part compares what was asked for
            // each path and not in which order. The access time is reduced to "aged" or "read", as
            // the actual time differs from pass to pass.
            for (const auto& [path, call] : rr_calls)
                seen += format_string("%s %o %o %u %s\n", path.c_str(), call.followed_type,
                                      call.link_type, call.requests,
                                      call.link_atime == AGED ? "aged" : "read");
            if (variant == 0)
                expected = seen;
            else
                EXPECT_EQ(seen, expected);
        }
        // Eight equal texts would prove nothing if the scan had stopped early, so the deepest file
        // has to appear in them.
        EXPECT_NE(expected.find("/level4/file|"), std::string::npos);
        if (guard.active) {
            EXPECT_NE(expected.find("/level4/secret is not readable"), std::string::npos);
        }
    }
}

// A directory that changes between its snapshot and its opening is refused,
// or followed, as its path alone would be: whether its parent is kept open
// or not.
TEST_F(scan_test, directory_changed_before_it_is_read) {
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    make_dir("parent");
    make_dir("other");
    make_file("other/inside", "x");
    struct row {
        const char* change;
        const char* message;  // %s: the directory's path
        const char* entries;  // names read below it, sorted
        bool as_nobody;
    } rows[] = {
        {"unreadable", "discpress: Permission denied. Unable to open directory %s\n", "", true},
        {"symlink", "", ". .. inside", false},
        {"file", "discpress: Not a directory. Unable to open directory %s\n", "", false},
        {"removed", "discpress: No such file or directory. Unable to open directory %s\n", "",
         false},
    };
    for (const row& r : rows) {
        for (int variant = 0; variant < 4; ++variant) {
            size_t limit = variant / 2 ? 64 : 0;
            bool pool = variant % 2;
            SCOPED_TRACE(format_string("%s limit %zu pool %d", r.change, limit, pool));
            std::string victim = at("parent/victim");
            // Clears what the pass before left, which may be a directory, a file or a link.
            // FTW_PHYS matters here: the link's target, "other", has to survive. In the first pass
            // the path does not exist and the walk ends at once.
            nftw(
                victim.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
            make_dir("parent/victim");
            make_file("parent/victim/gone", "y");
            opts = settings();
            tree = image_tree();
            state = scan_state();
            state.dir_descriptor_limit = limit;
            use_lookup_pool(pool);
            std::string change = r.change;
            // Called once the victim's snapshot says "directory", before it
            // is opened.
            filters.on_hidden_iso = [&](const std::string& name) {
                // This filter serves as a moment in time: it makes the change and then answers
                // false, so that nothing is hidden and the scan goes on with the snapshot it
                // already took.
                if (name != "victim") return false;
                if (change == "unreadable") {
                    // The superuser again for a moment, to change it.
                    bool dropped = geteuid() != 0;
                    if (dropped) {
                        EXPECT_EQ(setresuid(-1, 0, -1), 0);
                    }
                    EXPECT_EQ(chmod(victim.c_str(), 0), 0);
                    if (dropped) {
                        EXPECT_EQ(setresuid(-1, 65534, -1), 0);
                    }
                } else {
                    // After this, "symlink" and "file" put a different object under the same name,
                    // and "removed" leaves the name empty.
                    EXPECT_EQ(system(("rm -rf '" + victim + "'").c_str()), 0);
                    if (change == "symlink") {
                        EXPECT_EQ(symlink("../other", victim.c_str()), 0);
                    } else if (change == "file") {
                        make_file("parent/victim", "z");
                    }
                }
                return false;
            };
            // The handler refers to variables of this pass, so it is set anew in each one before
            // the scan starts.
            state.hooks.filters = &filters;
            clear_messages();
            tree_dir* root = nullptr;
            if (r.as_nobody) {
                run_as_nobody guard;
                if (geteuid() == 0) GTEST_SKIP() << "cannot drop privileges";
                root = scan();
            } else {
                root = scan();
            }
            EXPECT_EQ(messages(), format_string(r.message, victim.c_str()));
            tree_dir* parent = subdir(root, "parent");
            ASSERT_NE(parent, nullptr);
            tree_entry* e = entry(parent, "victim");
            // The entry stays in the parent whatever happened to the directory: it was entered
            // from the snapshot, and a failed opening does not take it out again.
            ASSERT_NE(e, nullptr);
            tree_dir* d = subdir(parent, "victim");
            std::vector<std::string> names;
            if (d)
                for (tree_entry* x = d->entries; x; x = x->next_in_dir)
                    names.push_back(x->source_name);
            // Sorted because the order in which the system lists a directory is not fixed. "."
            // comes before ".." and both before letters, as in the expected text.
            std::sort(names.begin(), names.end());
            std::string listed;
            for (const std::string& n : names) listed += (listed.empty() ? "" : " ") + n;
            if (*r.entries) {
                EXPECT_EQ(listed, r.entries);
            }
            // The directory flag is lost when a plain file has taken the directory's place.
            // Failing for lack of permission, or because the name is gone, leaves the flag as the
            // snapshot set it.
            EXPECT_EQ(e->is_directory(),
                      change == "symlink" || change == "unreadable" || change == "removed");
            // Makes the unreadable directory accessible again, so that the next pass and TearDown
            // can delete it.
            chmod(victim.c_str(), 0755);
        }
    }
}

}  // namespace
}  // namespace dp
