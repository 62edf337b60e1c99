// "SL" entries: component records for root, parent and current, and long
// targets split across entries and continuation areas.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// Creates real symbolic links in a scratch directory, has dp::build_rr_area write the area for
// each, and reads the built bytes back. link_fixture::build yields the tree entry, sl_entries
// keeps its "SL" entries in area order, and components_of cuts one entry into components.
// target_of joins these again across entries, so the split tests can compare the result with the
// target they started from. The defaulted equality lets whole component vectors be compared at
// once.
struct component {
    uint8_t flags;
    std::string text;
    bool operator==(const component&) const = default;
};

struct link_fixture : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/rr_sl_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        // The link has to go first, since rmdir refuses a directory that is not empty.
        unlink((dir + "/l").c_str());
        rmdir(dir.c_str());
    }
    // Builds the area of a link to `target`.
    dp::tree_entry build(const std::string& target, const dp::settings& opts) {
        std::string path = dir + "/l";
        // One test may build several links under the same name, and symlink fails when the name is
        // already there.
        unlink(path.c_str());
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
        dp::tree_entry e;
        set_iso_name(e, "L");
        // A non-zero size is planted so that a test can see build_rr_area set it to 0 for a link.
        dp::set_both32(e.iso_record + dp::iso_dr::size, 99);
        dp::file_attributes a = attrs(S_IFLNK | 0777);
        dp::build_rr_area(opts, e, path, "l", a, a);
        return e;
    }
};

std::vector<parsed_entry> sl_entries(const dp::tree_entry& e) {
    std::vector<parsed_entry> out;
    for (parsed_entry& p : parse_area(e))
        if (p.sig == "SL") out.push_back(p);
    return out;
}

std::vector<component> components_of(const bytes& sl) {
    std::vector<component> out;
    // Components start after signature (2), length, version and flags. Each is a flag byte, a
    // length byte and the text, so "usr" takes 2 + 3 = 5 bytes.
    size_t pos = 5;
    while (pos + 2 <= sl.size()) {
        uint8_t len = sl[pos + 1];
        EXPECT_LE(pos + 2 + len, sl.size());
        out.push_back({sl[pos], std::string(sl.begin() + pos + 2, sl.begin() + pos + 2 + len)});
        pos += 2 + len;
    }
    // The loop stops when fewer than two bytes remain, so a single stray byte at the end shows up
    // here.
    EXPECT_EQ(pos, sl.size());
    return out;
}

// Reassembles the target from all "SL" entries, as a reader does.
std::string target_of(const std::vector<parsed_entry>& sls) {
    std::string out;
    // Kept outside the entry loop, so a component cut at the end of one "SL" is joined without a
    // slash to its rest in the next. A root component adds no text itself; the slash put before
    // its successor becomes the leading one, as in "/usr".
    bool glue = false;
    bool first = true;
    for (const parsed_entry& sl : sls) {
        for (const component& c : components_of(sl.data)) {
            if (!first && !glue) out += "/";
            if (c.flags & dp::susp::COMPONENT_CURRENT)
                out += ".";
            else if (c.flags & dp::susp::COMPONENT_PARENT)
                out += "..";
            else
                out += c.text;
            glue = c.flags & dp::susp::COMPONENT_CONTINUE;
            first = false;
        }
    }
    return out;
}

TEST_F(link_fixture, ComponentFlagsForRootParentAndCurrent) {
    dp::tree_entry e = build("/usr/lib/../bin/./x", rock_settings());
    std::vector<parsed_entry> sls = sl_entries(e);
    ASSERT_EQ(sls.size(), 1u);
    EXPECT_EQ(sls[0].data[dp::susp::SL_FLAGS], 0);
    EXPECT_EQ(
        components_of(sls[0].data),
        (std::vector<component>{
            {0x08, ""}, {0, "usr"}, {0, "lib"}, {0x04, ""}, {0, "bin"}, {0x02, ""}, {0, "x"}}));
    // The entry head of 5 bytes plus seven components gives 29; root, parent and current take 2
    // bytes each because they carry no text.
    EXPECT_EQ(sls[0].data[2], 5 + 2 + 5 + 5 + 2 + 5 + 2 + 3);
    EXPECT_EQ(dp::get_both32(e.iso_record + dp::iso_dr::size), 0u);
    std::vector<parsed_entry> all = parse_area(e);
    EXPECT_EQ(signatures(all), (std::vector<std::string>{"RR", "NM", "PX", "SL", "TF"}));
    EXPECT_EQ(all[0].data[4],
              dp::susp::RR_PX | dp::susp::RR_NM | dp::susp::RR_SL | dp::susp::RR_TF);
}

TEST_F(link_fixture, TrailingAndDoubledSlashesWriteNoEmptyComponent) {
    const std::pair<const char*, std::vector<component>> cases[] = {
        {"a/b/", {{0, "a"}, {0, "b"}}},
        {"a//b", {{0, "a"}, {0, "b"}}},
        {"/", {{0x08, ""}}},
        {"..", {{0x04, ""}}},
    };
    for (const auto& [target, expected] : cases) {
        std::vector<parsed_entry> sls = sl_entries(build(target, rock_settings()));
        ASSERT_EQ(sls.size(), 1u) << target;
        EXPECT_EQ(components_of(sls[0].data), expected) << target;
    }
}

// The result has components * length + components - 1 bytes, so (200, 9) gives 1999. The letter
// changes with each component, so dropped or swapped neighbours alter the reassembled text.
std::string long_target(int components, int length) {
    std::string t;
    for (int i = 0; i < components; ++i) {
        if (i) t += "/";
        t += std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    }
    return t;
}

// Checks a split link: reassembles to the target, every "SL" but the last
// continues, no entry outgrows its length byte, and the record's part and
// the continuation areas stay within their limits.
void expect_sound_split(const dp::tree_entry& e, const std::string& target) {
    std::vector<parsed_entry> sls = sl_entries(e);
    ASSERT_GT(sls.size(), 1u);
    EXPECT_EQ(target_of(sls), target);
    for (size_t i = 0; i < sls.size(); ++i) {
        EXPECT_EQ(sls[i].data[dp::susp::SL_FLAGS], i + 1 < sls.size() ? 1 : 0) << i;
        EXPECT_EQ(sls[i].data[2], sls[i].data.size());
    }
    // The space before the area counts as at least 70 bytes, which leaves at most 184 for the
    // inline part.
    int before_area = std::max<int>(70, e.iso_record[dp::iso_dr::length]);
    EXPECT_LE(before_area + e.rr_inline_length, 254);
    std::vector<size_t> part_bytes;
    for (const parsed_entry& p : parse_area(e)) {
        if (part_bytes.size() <= static_cast<size_t>(p.part)) part_bytes.resize(p.part + 1);
        part_bytes[p.part] += p.data.size();
    }
    // Part 0 is the record's own part, already checked against 254, so only continuation areas are
    // measured here.
    for (size_t i = 1; i < part_bytes.size(); ++i) EXPECT_LE(part_bytes[i], 2040u) << i;
}

TEST_F(link_fixture, LongTargetSplitsAcrossEntriesAndContinuationAreas) {
    struct row {
        int components;
        int length;
    };
    // Many short components, a few long ones, and one component longer
    // than a component record can hold.
    const row rows[] = {{200, 9}, {30, 120}, {1, 600}, {3, 1300}};
    // The targets have 1999, 3629, 600 and 3902 bytes, all below the 4096 that Linux sets as the
    // limit for a path. A component's length is one byte, so 600 characters need at least three
    // records.
    for (const row& r : rows) {
        std::string target = long_target(r.components, r.length);
        SCOPED_TRACE(target.size());
        dp::tree_entry e = build(target, rock_settings());
        expect_sound_split(e, target);
    }
}

TEST_F(link_fixture, NoSplitComponentsKeepsComponentsWhole) {
    dp::settings opts = rock_settings();
    opts.split_symlink_components = 0;
    std::string target = long_target(30, 120);
    dp::tree_entry e = build(target, opts);
    expect_sound_split(e, target);
    for (const parsed_entry& sl : sl_entries(e))
        for (const component& c : components_of(sl.data)) {
            // A whole component takes 122 bytes, so an entry of at most 255 holds two of them (5 +
            // 244 = 249) and the link still needs many entries. The splits must fall between
            // components, with no continue flag.
            EXPECT_EQ(c.flags, 0);
            EXPECT_EQ(c.text.size(), 120u);
        }
}

TEST_F(link_fixture, NoSplitFieldsWarnsAboutLongTargets) {
    dp::settings opts = rock_settings();
    opts.split_symlink_fields = 0;
    captured_messages messages;
    // This makes 629 bytes, more than one entry can hold, so splitting is unavoidable even with
    // the option off; the option only adds the message.
    std::string target = long_target(30, 20);
    dp::tree_entry e = build(target, opts);
    EXPECT_EQ(messages.text(),
              "symbolic link ``" + target + "'' to long for one SL System Use Field, splitting\n");
    expect_sound_split(e, target);
    // The estimate did not fit the record: the links start in a continuation.
    EXPECT_EQ(sl_entries(e).front().part, 1);

    // With the same settings, "short/target" needs 5 + 7 + 8 = 20 bytes, fits one entry and must
    // not warn.
    captured_messages quiet;
    build("short/target", opts);
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
