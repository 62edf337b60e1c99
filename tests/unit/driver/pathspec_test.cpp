/*
 * Table-driven checks of splitting a pathspec at its graft separator, unescaping it, finding its
 * source path and fetching specs in order.
 */
#include "driver/pathspec.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace {

TEST(Pathspec, GraftSeparator) {
    struct row {
        const char* spec;
        size_t want;
    };
    // The separator is the first unescaped = past index 0. In x\=y=/tmp/f the = at 2 follows a
    // backslash, so 4 is returned.
    const row rows[] = {
        {"a=b", 1},
        {"=/tmp/f", std::string::npos},
        {"x\\=y=/tmp/f", 4},
        {"plain", std::string::npos},
        {"a\\=b", std::string::npos},
        {"a==b", 1},
    };
    for (const row& r : rows) EXPECT_EQ(dp::find_graft_separator(r.spec), r.want) << r.spec;
}

TEST(Pathspec, Unescape) {
    dp::settings opts;
    struct row {
        const char* in;
        const char* out;
    };
    // A backslash disappears before =, before another backslash and at the end of the string, but
    // stays before other characters such as n.
    const row rows[] = {
        {"x\\=y", "x=y"}, {"a\\\\b", "a\\b"}, {"a\\nb", "a\\nb"}, {"end\\", "end"}, {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(dp::unescape(opts, r.in), r.out) << r.in;
}

TEST(Pathspec, SourcePathOfSpecification) {
    dp::settings opts;
    EXPECT_EQ(dp::pathspec_source_path(opts, "a=b"), "a=b");
    // Without this option a=b is returned whole; with it, the part after the separator is
    // returned, unescaped.
    opts.graft_points = 1;
    EXPECT_EQ(dp::pathspec_source_path(opts, "docs/=/usr/share/doc"), "/usr/share/doc");
    EXPECT_EQ(dp::pathspec_source_path(opts, "=/tmp/f"), "=/tmp/f");
    EXPECT_EQ(dp::pathspec_source_path(opts, "x\\=y=/tmp/a\\=b"), "/tmp/a=b");
}

TEST(Pathspec, FetchOrderCommandLineThenList) {
    char a0[] = "discpress", a1[] = "/src0";
    char* argv[] = {a0, a1, nullptr};
    FILE* list = tmpfile();
    // The last line has no newline and must still be fetched.
    fputs("/src1\n/src2", list);
    rewind(list);
    dp::pathspec_source s;
    s.argc = 2;
    s.argv = argv;
    s.index = 1;
    s.path_list = list;
    std::string spec;
    std::vector<std::string> got;
    while (dp::next_pathspec(s, spec)) {
        got.push_back(spec);
        // The caller advances the index; once it reaches argc, specs come from the list.
        ++s.index;
    }
    fclose(list);
    EXPECT_EQ(got, (std::vector<std::string>{"/src0", "/src1", "/src2"}));
}

}  // namespace
