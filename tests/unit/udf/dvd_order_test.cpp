// DVD-Video order: the weights that sort a VIDEO_TS directory into the
// order a player expects, and the pad each file takes from the layout.
#include "udf/dvd_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree/tree.hpp"

namespace {

// A small directory tree whose root is its own parent. The nodes point at other members of the
// same object, so a copy would still point into the original; the tests use it only as a local.
struct dirs {
    dp::tree_dir root, video_ts, nested, other;
    dirs() {
        root.parent = &root;
        root.dir_name = "";
        video_ts.parent = &root;
        video_ts.dir_name = "VIDEO_TS";
        nested.parent = &other;
        nested.dir_name = "VIDEO_TS";
        other.parent = &root;
        other.dir_name = "VIDEO_TSX";
    }
};

TEST(dvd_order, weights_of_the_names) {
    dirs d;
    // The expected weights leave 12 places for each title set: the IFO, up to ten VOBs numbered 0
    // to 9, and the backup. Set 1 starts at 11199 - 12 = 11187, so its VOB 9 is at 11187 - 1 - 9 =
    // 11177 and its backup at 11176. Set 99 starts at 11199 - 12 * 99 = 10011. The audio names
    // have the same pattern 10000 higher.
    const struct {
        const char* name;
        int32_t weight;
    } cases[] = {
        {"VIDEO_TS.IFO", 11199},
        {"VIDEO_TS.VOB", 11198},
        {"VIDEO_TS.BUP", 11188},
        {"VTS_01_0.IFO", 11187},
        {"VTS_01_0.VOB", 11186},
        {"VTS_01_1.VOB", 11185},
        {"VTS_01_9.VOB", 11177},
        {"VTS_01_0.BUP", 11176},
        {"VTS_02_0.BUP", 11164},
        {"VTS_99_0.IFO", 10011},
        {"AUDIO_TS.IFO", 21199},
        {"ATS_01_1.AOB", 21185},
        {"ATS_01_0.BUP", 21176},
        // Anything else keeps the current weight.
        {"VIDEO_TS.TXT", 7},
        {"VIDEO_TS.IFOX", 7},
        {"VIDEO_TSIFO", 7},
        {"VTS_1_0.IFO", 7},
        {"VTS_01-0.IFO", 7},
        {"VTS_01_A.VOB", 7},
        {"VTS_01_1.AOB", 7},
        {"ATS_01_1.VOB", 7},
        {"VTS_", 7},
        {"README", 7},
        {"video_ts.ifo", 7},
        {"", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is far from every computed weight, so a name that is not recognised shows clearly as
        // having kept it.
        EXPECT_EQ(dp::dvd_file_weight(c.name, &d.video_ts, &d.root, 7), c.weight);
    }
}

TEST(dvd_order, only_the_roots_video_ts_directory_gives_weights) {
    dirs d;
    // Each directory fails for a different reason: the root is not VIDEO_TS, the nested one has
    // the right name under the wrong parent, and the other has the right parent but a name that
    // only begins alike.
    for (const dp::tree_dir* dir : {&d.root, &d.nested, &d.other}) {
        SCOPED_TRACE(dir->dir_name);
        EXPECT_EQ(dp::dvd_file_weight("VIDEO_TS.IFO", dir, &d.root, 3), 3);
    }
}

TEST(dvd_order, weights_put_a_title_set_tree_in_player_order) {
    dirs d;
    std::vector<std::string> names = {"VTS_02_0.BUP", "VTS_01_2.VOB", "VIDEO_TS.BUP",
                                      "VTS_01_0.VOB", "VTS_02_1.VOB", "VTS_01_0.IFO",
                                      "VIDEO_TS.VOB", "VTS_01_1.VOB", "VTS_02_0.IFO",
                                      "VTS_01_0.BUP", "VIDEO_TS.IFO"};
    // Heavier names come first, hence the `>`. Every name here has a weight of its own, so the
    // result does not depend on the input order.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return dp::dvd_file_weight(a, &d.video_ts, &d.root, 0) >
               dp::dvd_file_weight(b, &d.video_ts, &d.root, 0);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP",
                                               "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
                                               "VTS_01_2.VOB", "VTS_01_0.BUP", "VTS_02_0.IFO",
                                               "VTS_02_1.VOB", "VTS_02_0.BUP"}));
}

// Leaves the lengths at their defaults, because these tests look up pads and need only the title
// VOB count besides.
dp::title_set_layout pads(int32_t ifo, int32_t menu, int32_t title, int32_t bup, int count) {
    dp::title_set_layout l;
    l.ifo_pad = ifo;
    l.menu_vob_pad = menu;
    l.title_vob_pad = title;
    l.bup_pad = bup;
    l.title_vob_count = count;
    return l;
}

TEST(dvd_order, pads_of_the_names) {
    dp::dvd_layout layout;
    layout.title_set_count = 2;
    // Element 0 is the manager, followed by sets 1 and 2. Apart from the manager's 0 all pads
    // differ, so a lookup in the wrong set or field gives a wrong number.
    layout.sets = {pads(1, 2, 0, 3, 0), pads(4, 5, 6, 7, 3), pads(8, 9, 10, 11, 1)};
    // With a count of 3 in set 1, part 3 takes the pad 6, while parts 1, 2 and the uncounted part
    // 4 take 0. Set 2 has one part, which is therefore also its last. `VTS_00_0.IFO` must not fall
    // through to element 0 and return the manager's 1, and `VTS_03_0.IFO` would index past the end
    // of the three sets.
    const struct {
        const char* name;
        int pad;
    } cases[] = {
        {"VIDEO_TS.IFO", 1},
        {"VIDEO_TS.VOB", 2},
        {"VIDEO_TS.BUP", 3},
        {"VIDEO_TS.TXT", 0},
        {"VTS_01_0.IFO", 4},
        {"VTS_01_0.VOB", 5},
        {"VTS_01_0.BUP", 7},
        // The title VOB pad follows the last part only.
        {"VTS_01_1.VOB", 0},
        {"VTS_01_2.VOB", 0},
        {"VTS_01_3.VOB", 6},
        {"VTS_01_4.VOB", 0},
        {"VTS_02_0.IFO", 8},
        {"VTS_02_1.VOB", 10},
        {"VTS_02_0.BUP", 11},
        // Sets the manager does not count, and names that are no set's.
        {"VTS_03_0.IFO", 0},
        {"VTS_00_0.IFO", 0},
        {"VTS_XX_0.IFO", 0},
        {"VTS_0", 0},
        {"README", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dp::dvd_file_pad(layout, c.name), c.pad);
    }
}

}  // namespace
