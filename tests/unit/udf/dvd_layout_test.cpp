// The DVD-Video layout: the sectors each part of a set must occupy, the
// pads that follow, the size checks that refuse a layout, and the whole
// layout read from a synthetic VIDEO_TS tree.
#include "udf/dvd_layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/captured_messages.hpp"
#include "unit/udf/dvd_test_ifo.hpp"

namespace {

using dp::test::captured_messages;
using dvd_test::ifo_fields;
using dvd_test::make_ifo;

// Builds just the fields the layout arithmetic needs. The two `last` values are sector numbers
// counted from 0, so a set with `last_set` 35 spans 36 sectors.
dp::ifo_header header(uint32_t last_set, uint32_t last_ifo, uint32_t menu_start,
                      uint32_t title_vob_start = 0) {
    dp::ifo_header h;
    h.last_set_sector = last_set;
    h.last_ifo_sector = last_ifo;
    h.menu_vob_start = menu_start;
    h.title_vob_start = title_vob_start;
    return h;
}

// A negative `menu` means there is no menu VOB, while 0 means one that exists but is empty. The
// two are kept apart because the layout is tested with both.
dp::title_set_files files(uint32_t ifo, int menu, uint32_t titles = 0, int title_count = 0) {
    dp::title_set_files f;
    f.ifo_sectors = ifo;
    f.has_menu_vob = menu >= 0;
    f.menu_vob_sectors = menu >= 0 ? static_cast<uint32_t>(menu) : 0;
    f.title_vob_sectors = titles;
    f.title_vob_count = title_count;
    return f;
}

// Lengths and pads in one line, so a table row states its whole result.
struct lengths {
    // The order of these members is the order of the numbers in every expected row: four lengths,
    // then the four pads for the same parts.
    uint32_t ifo, menu, title, bup;
    int32_t ifo_pad, menu_pad, title_pad, bup_pad;
};

// `ASSERT_TRUE` leaves only this helper when there is no layout; the calling test goes on, so a
// caller that reads the optional afterwards must check it itself.
void expect_lengths(const std::optional<dp::title_set_layout>& got, const lengths& want) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ifo_length, want.ifo);
    EXPECT_EQ(got->menu_vob_length, want.menu);
    EXPECT_EQ(got->title_vob_length, want.title);
    EXPECT_EQ(got->bup_length, want.bup);
    EXPECT_EQ(got->ifo_pad, want.ifo_pad);
    EXPECT_EQ(got->menu_vob_pad, want.menu_pad);
    EXPECT_EQ(got->title_vob_pad, want.title_pad);
    EXPECT_EQ(got->bup_pad, want.bup_pad);
}

// Titles of one set repeat its start, so duplicates must collapse before the position in the list
// can stand for the set number.
TEST(dvd_layout, title_set_starts_are_sorted_and_distinct) {
    EXPECT_EQ(dp::title_set_starts({40, 12, 40, 7, 12}), (std::vector<uint32_t>{7, 12, 40}));
    EXPECT_TRUE(dp::title_set_starts({}).empty());
}

// The values on both sides of 2048 catch a division that rounds down and one that adds a sector to
// an exact fit.
TEST(dvd_layout, sectors_round_up) {
    EXPECT_EQ(dp::dvd_sectors(0), 0u);
    EXPECT_EQ(dp::dvd_sectors(1), 1u);
    EXPECT_EQ(dp::dvd_sectors(2048), 1u);
    EXPECT_EQ(dp::dvd_sectors(2049), 2u);
}

struct manager_case {
    const char* what;
    dp::ifo_header ifo;
    dp::title_set_files files;
    std::vector<uint32_t> starts;
    int title_sets;
    lengths want;
};

TEST(dvd_layout, video_manager_lengths_and_pads) {
    // In each row the IFO, menu and backup lengths add up to the sectors up to the next boundary.
    // The first has 36: 14 + 10 + 12. When the menu start of 5 lies inside the 12-sector IFO, the
    // IFO keeps 12 and the menu VOB takes the remaining 12, two of them pad. In the last row the
    // manager spans 11 sectors but the first set starts at 12, so the backup grows from 2 to 3
    // with a pad of 1.
    const manager_case cases[] = {
        // A 12-sector IFO whose menu VOB starts at 14: two free sectors follow it.
        {"menu start past the IFO",
         header(35, 11, 14),
         files(12, 10),
         {},
         0,
         {14, 10, 0, 12, 2, 0, 0, 0}},
        {"menu start inside the IFO",
         header(35, 11, 5),
         files(12, 10),
         {},
         0,
         {12, 12, 0, 12, 0, 2, 0, 0}},
        {"no menu VOB: the IFO takes all but the backup",
         header(9, 1, 0),
         files(2, -1),
         {},
         0,
         {8, 0, 0, 2, 6, 0, 0, 0}},
        {"no menu VOB, set just holds two IFOs",
         header(3, 1, 0),
         files(2, -1),
         {},
         0,
         {2, 0, 0, 2, 0, 0, 0, 0}},
        {"title sets: the backup reaches the first set",
         header(10, 1, 4),
         files(2, 3),
         {12, 24},
         2,
         {4, 5, 0, 3, 2, 2, 0, 1}},
    };
    for (const manager_case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_lengths(dp::video_manager_layout(c.ifo, c.files, c.starts, c.title_sets), c.want);
    }
}

// Shared by the manager and title-set refusals; `message` is the complete expected output, prefix
// and newline included.
struct refusal_case {
    const char* what;
    dp::ifo_header ifo;
    dp::title_set_files files;
    const char* message;
};

TEST(dvd_layout, video_manager_too_small_for_its_files) {
    // Both sets are one sector short, counting the IFO twice for its backup. The first has 10
    // sectors for 3 + 5 + 3 = 11, the second has 5 for 3 + 3 = 6. Which message appears depends on
    // whether there is a menu VOB.
    const refusal_case cases[] = {
        {"with a menu VOB", header(9, 1, 4), files(3, 5),
         "discpress: Either VIDEO_TS.IFO or VIDEO_TS.VOB is not of correct size\n"},
        {"without one", header(4, 1, 0), files(3, -1),
         "discpress: IFO is not of correct size aborting\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        captured_messages messages("discpress");
        EXPECT_FALSE(dp::video_manager_layout(c.ifo, c.files, {}, 0));
        EXPECT_EQ(messages.text(), c.message);
    }
}

// `k` is the number of the title set, counted from 1, so its start is element `k - 1` of the
// starts. The title VOB count is checked apart from the lengths.
struct set_case {
    const char* what;
    dp::ifo_header ifo;
    dp::title_set_files files;
    int k;
    lengths want;
    int title_count;
};

TEST(dvd_layout, title_set_lengths_and_pads) {
    const std::vector<uint32_t> starts = {12, 24};
    // In the first row set 1 runs from sector 12 to 24, and its lengths 2 + 2 + 6 + 2 fill those
    // 12 sectors. Its header claims only 11, so the extra one becomes the backup pad. Set 2 has no
    // set after it, so its backup gets no pad. In the last row the header gives the IFO 1 sector
    // while the file has 3, hence the pad of -2; the title part is 8 - 1 - 3 = 4.
    const set_case cases[] = {
        // Three title VOBs of 4 sectors in a 6-sector part: 2 after the last.
        {"first of two, menu and three parts",
         header(10, 0, 2, 4),
         files(1, 1, 4, 3),
         1,
         {2, 2, 6, 2, 1, 1, 2, 1},
         3},
        {"last, no menu VOB",
         header(4, 0, 0, 1),
         files(1, -1, 2, 1),
         2,
         {1, 0, 3, 1, 0, 0, 1, 0},
         1},
        {"menu VOB start 0 and an empty menu VOB",
         header(4, 0, 0, 1),
         files(1, 0, 2, 1),
         2,
         {1, 0, 3, 1, 0, 0, 1, 0},
         1},
        // An IFO header that claims less than the file holds: a negative pad.
        {"IFO longer than its header says",
         header(7, 0, 0, 0),
         files(3, -1, 1, 1),
         2,
         {1, 0, 4, 3, -2, 0, 3, 0},
         1},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<dp::title_set_layout> got =
            dp::title_set_layout_of(c.ifo, c.files, starts, c.k, 2, "/dvd");
        expect_lengths(got, c.want);
        // A missing layout has already been reported by `expect_lengths`, and reading through an
        // empty optional would be undefined.
        if (got) {
            EXPECT_EQ(got->title_vob_count, c.title_count);
        }
    }
}

TEST(dvd_layout, title_set_refusals) {
    // The first set has 3 sectors for two 2-sector IFOs, the second 6 for 1 + 2 + 3 + 1 = 7. The
    // third is large enough, 10 sectors for 5, and is refused only because a menu VOB with content
    // has start 0; an empty one with start 0 is accepted in the test above.
    const refusal_case cases[] = {
        {"set smaller than two IFOs", header(2, 0, 0, 1), files(2, -1),
         "discpress: IFO is not of correct size aborting.\n"},
        {"set smaller than its files", header(5, 0, 1, 2), files(1, 2, 3, 1),
         "discpress: Either VIDEO_TS.IFO or VIDEO_TS.VOB is not of correct size.\n"},
        {"menu VOB with no start", header(9, 0, 0, 2), files(1, 1, 2, 1),
         "discpress: /dvd/VIDEO_TS/VTS_01_0.IFO appears to be corrupted.\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        captured_messages messages("discpress");
        EXPECT_FALSE(dp::title_set_layout_of(c.ifo, c.files, {12}, 1, 1, "/dvd"));
        EXPECT_EQ(messages.text(), c.message);
    }
}

// The tree of the end-to-end test: a manager with a menu and two title sets,
// the first with a menu VOB and three title VOBs, the second with one.
struct two_set_tree : dvd_test::dvd_tree {
    // The sizes are chosen to give the same numbers as the table rows above. The 5000-byte menu
    // VOB takes 3 sectors. The title VOBs of set 1 take 1 + 2 + 1 = 4 sectors, each file rounded
    // up by itself; their 6058 bytes rounded together would give only 3. The titles 24, 12, 12
    // must be reduced to the starts 12 and 24.
    two_set_tree() {
        ifo_fields vmg;
        vmg.last_set = 10;
        vmg.last_ifo = 1;
        vmg.title_sets = 2;
        vmg.menu_start = 4;
        vmg.at_196 = 1;
        vmg.titles = {24, 12, 12};
        vmg.size = 4096;
        write("VIDEO_TS.IFO", make_ifo(vmg));
        sized("VIDEO_TS.VOB", 5000);
        ifo_fields vts1;
        vts1.manager = false;
        vts1.last_set = 10;
        vts1.menu_start = 2;
        vts1.at_196 = 4;
        write("VTS_01_0.IFO", make_ifo(vts1));
        sized("VTS_01_0.VOB", 100);
        sized("VTS_01_1.VOB", 2048);
        sized("VTS_01_2.VOB", 4000);
        sized("VTS_01_3.VOB", 10);
        sized("VTS_01_5.VOB", 10);  // after a gap: not a title VOB of the set
        ifo_fields vts2;
        vts2.manager = false;
        vts2.last_set = 4;
        vts2.at_196 = 1;
        write("VTS_02_0.IFO", make_ifo(vts2));
        sized("VTS_02_1.VOB", 4096);
    }
};

TEST(dvd_layout, built_from_a_tree) {
    two_set_tree tree;
    // The trailing slash checks that a root given with one is still found.
    std::optional<dp::dvd_layout> layout = dp::build_dvd_layout(tree.root + "/");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->title_set_count, 2);
    // Element 0 is the manager and element `k` is title set `k`, so two title sets need three
    // entries.
    ASSERT_EQ(layout->sets.size(), 3u);
    expect_lengths(layout->sets[0], {4, 5, 0, 3, 2, 2, 0, 1});
    expect_lengths(layout->sets[1], {2, 2, 6, 2, 1, 1, 2, 1});
    expect_lengths(layout->sets[2], {1, 0, 3, 1, 0, 0, 1, 0});
    EXPECT_EQ(layout->sets[1].title_vob_count, 3);
    EXPECT_EQ(layout->sets[2].title_vob_count, 1);
}

TEST(dvd_layout, unusable_trees_give_no_layout) {
    struct tree_case {
        const char* what;
        void (*damage)(const two_set_tree&);
        std::vector<std::string> messages;
    };
    // Each row breaks one thing in an otherwise usable tree. The lambdas capture nothing, which is
    // what lets them convert to the plain function pointer. The cut to 2060 bytes leaves the title
    // count at byte 2048 readable but removes the starts, which begin at 2064. An empty message
    // list checks only that no layout is returned.
    const tree_case cases[] = {
        {"no manager IFO",
         [](const two_set_tree& t) { std::filesystem::remove(t.path("VIDEO_TS.IFO")); },
         {"Faild to open", "Can't open VMG info for '"}},
        {"no title-set IFO",
         [](const two_set_tree& t) { std::filesystem::remove(t.path("VTS_02_0.IFO")); },
         {"Faild to open", "Can't open VTS info.\n"}},
        {"bad identifier",
         [](const two_set_tree& t) { t.write("VTS_01_0.IFO", dvd_test::bytes(2048, 'x')); },
         {"Giving up this is not a valid IFO file\n", "Can't open VTS info.\n"}},
        {"truncated manager",
         [](const two_set_tree& t) { std::filesystem::resize_file(t.path("VIDEO_TS.IFO"), 2060); },
         {"Faild to read VIDEO_TS.IFO\n", "Can't open VMG info for '"}},
        {"fewer set starts than sets",
         [](const two_set_tree& t) {
             // Two titles that both start at sector 12 leave one distinct start for the two sets
             // the manager counts, so the second set has no start to be placed at.
             ifo_fields vmg;
             vmg.last_set = 10, vmg.last_ifo = 1, vmg.title_sets = 2, vmg.menu_start = 4;
             vmg.at_196 = 1, vmg.titles = {12, 12}, vmg.size = 4096;
             t.write("VIDEO_TS.IFO", make_ifo(vmg));
         },
         {}},
    };
    for (const tree_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each row keeps one row's damage out of the next, and it is damaged before
        // the capture begins.
        two_set_tree tree;
        c.damage(tree);
        captured_messages messages("discpress");
        EXPECT_FALSE(dp::build_dvd_layout(tree.root));
        for (const std::string& m : c.messages)
            EXPECT_NE(messages.text().find(m), std::string::npos) << messages.text();
    }
}

TEST(dvd_layout, a_root_that_cannot_be_read) {
    two_set_tree tree;
    // The two roots fail at different steps: the missing one at the stat, and the VOB, a regular
    // file that exists, when it is opened as a directory. Each writes its own cause first, then
    // both end in the same line about the device, so the order of the messages is checked too.
    const struct {
        std::string root;
        std::string message;
    } cases[] = {
        {tree.root + "/missing",
         "No such file or directory. Can't stat " + tree.root + "/missing\n"},
        {tree.path("VIDEO_TS.VOB"), "Could not open " + tree.path("VIDEO_TS.VOB") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        captured_messages messages("discpress");
        EXPECT_FALSE(dp::build_dvd_layout(c.root));
        EXPECT_EQ(messages.text(),
                  "discpress: " + c.message + "discpress: Can't open device '" + c.root + "'\n");
    }
}

}  // namespace
