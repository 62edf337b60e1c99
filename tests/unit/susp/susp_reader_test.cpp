// The SUSP walk over outside bytes: valid, truncated and damaged areas.
#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// Hand-written byte areas go through dp::walk_susp_entries, directly or under the lookup and the
// name joiner, and the last test reads back an area made by dp::build_rr_area. An entry is two
// signature letters, a length that counts its own 4-byte header, a version and then the data:
// {'N', 'M', 7, 1, 0, 'a', 'b'} is one entry of 7 bytes. A table row pairs an area with what the
// callback should gather and how the walk should end.
struct walk_case {
    const char* what;
    bytes area;
    bool whole;                     // walk ended cleanly
    std::vector<std::string> seen;  // signatures visited
};

TEST(SuspReader, WalkTable) {
    const bytes xa = {0, 0, 0, 0, 0x0D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
    // Puts the 14-byte XA record, with its letters at offset 6, before the entries. The walk has
    // to step over it, so the row using it expects RE alone.
    auto with_xa = [&](bytes rest) {
        bytes b = xa;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    const walk_case cases[] = {
        {"two entries", {'R', 'R', 5, 1, 0, 'R', 'E', 4, 1}, true, {"RR", "RE"}},
        {"after XA", with_xa({'R', 'E', 4, 1}), true, {"RE"}},
        {"stops at ST", {'R', 'E', 4, 1, 'S', 'T', 4, 1, 'P', 'X', 4, 1}, true, {"RE"}},
        {"runs past end", {'R', 'E', 4, 1, 'N', 'M', 40, 1, 0}, false, {"RE"}},
        {"length zero", {'R', 'E', 0, 1, 'P', 'X', 4, 1}, false, {}},
        {"padding byte", {'R', 'E', 4, 1, 0}, true, {"RE"}},
        {"empty", {}, true, {}},
    };
    for (const walk_case& c : cases) {
        std::vector<std::string> seen;
        bool whole =
            dp::walk_susp_entries(c.area.data(), c.area.size(), [&](const dp::susp_entry_view& v) {
                seen.emplace_back(reinterpret_cast<const char*>(v.data), 2);
                // True asks for the next entry, so here only the area itself can end the walk.
                return true;
            });
        EXPECT_EQ(whole, c.whole) << c.what;
        EXPECT_EQ(seen, c.seen) << c.what;
    }
}

// Version 3 on RE draws a warning but does not stop the search: PX is still found 4 bytes in,
// right after RE.
TEST(SuspReader, FindWarnsAboutBadVersions) {
    captured_messages messages;
    bytes area = {'R', 'E', 4, 3, 'P', 'X', 4, 1};
    const uint8_t* px = dp::find_susp_entry(area.data(), area.size(), "PX");
    EXPECT_EQ(px, area.data() + 4);
    EXPECT_EQ(messages.text(), "discpress: **BAD RRVERSION (3) for RE\n");
    EXPECT_EQ(dp::find_susp_entry(area.data(), area.size(), "TF"), nullptr);
}

// The pieces of a Rock Ridge name joined through the walk, as the reader of
// a previous session takes them.
TEST(SuspReader, NameJoinsItsPieces) {
    struct name_case {
        const char* what;
        bytes area;
        std::string name;
        bool whole;
    };
    // The fifth byte of an NM entry holds its flags: 1 says another piece follows, 2 and 4 stand
    // for dot and dot-dot. In "continued", 'a' with flag 1 waits across the RE entry until 'b'
    // with flag 0 completes "ab".
    const name_case cases[] = {
        {"one piece", {'N', 'M', 7, 1, 0, 'a', 'b'}, "ab", true},
        {"continued", {'N', 'M', 6, 1, 1, 'a', 'R', 'E', 4, 1, 'N', 'M', 6, 1, 0, 'b'}, "ab", true},
        {"a later name is no piece", {'N', 'M', 6, 1, 0, 'a', 'N', 'M', 6, 1, 0, 'b'}, "a", true},
        {"an empty last piece", {'N', 'M', 6, 1, 1, 'a', 'N', 'M', 5, 1, 0}, "a", true},
        {"the last piece continues", {'N', 'M', 6, 1, 1, 'a'}, "a", false},
        {"dot and dot-dot name nothing", {'N', 'M', 5, 1, 2, 'N', 'M', 6, 1, 4, 'x'}, "", false},
        {"an empty piece starts nothing", {'N', 'M', 5, 1, 0, 'N', 'M', 6, 1, 0, 'c'}, "c", true},
        {"no flags byte", {'N', 'M', 4, 1, 'N', 'M', 6, 1, 0, 'c'}, "c", true},
        {"no name", {'R', 'E', 4, 1}, "", false},
    };
    for (const name_case& c : cases) {
        dp::nm_name name;
        dp::walk_susp_entries(c.area.data(), c.area.size(),
                              [&](const dp::susp_entry_view& v) { return name.add(v); });
        EXPECT_EQ(name.name(), c.name) << c.what;
        EXPECT_EQ(name.found(), !c.name.empty()) << c.what;
        // Found and whole differ: a lone 'a' with flag 1 is a name, but one whose end never came.
        EXPECT_EQ(name.whole(), c.whole) << c.what;
    }
}

TEST(SuspReader, ReadsBackABuiltArea) {
    dp::settings opts = rock_settings();
    opts.xa = 1;
    opts.xa_records = true;
    dp::tree_entry e;
    set_iso_name(e, "F");
    dp::file_attributes a = attrs(S_IFREG | 0644);
    dp::build_rr_area(opts, e, "", "file", a, a);
    EXPECT_TRUE(dp::has_xa_record(e.rr_area.data(), e.rr_area.size()));
    // The XA record is no SUSP entry, so it is checked by itself above and is absent from this
    // list.
    EXPECT_EQ(signatures(parse_area(e)), (std::vector<std::string>{"RR", "NM", "PX", "TF"}));
}

}  // namespace
