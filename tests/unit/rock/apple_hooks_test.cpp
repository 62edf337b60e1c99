// The installed Rock Ridge hooks carry each entry's Apple information into
// "AA" (and the -mac-name "NM"), and rebuild a resource fork's area.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "charset/charset.hpp"
#include "hfs/lib/mac_info.hpp"
#include "rock/install_hooks.hpp"
#include "rr_test_support.hpp"

using namespace rr_test;

namespace {

dp::mac_info pict_info() {
    dp::mac_info info;
    std::memcpy(info.mac_type, "PICT", 5);
    std::memcpy(info.mac_creator, "ttxt", 5);
    std::memcpy(info.mac_name, "Mac Pict", 9);
    info.finder_flags = 0x4020;
    return info;
}

bytes pict_aa() {
    byte_writer w;
    w.header("AA", 14, 2).text("PICTttxt").raw({0x40, 0x20});
    return w.out;
}

struct aa_case {
    const char* what;
    bool apple;     // -apple (else -hfs alone)
    bool has_info;  // the entry has a mac_info
    mode_t mode;
    bool expect_aa;
};

const aa_case AA_CASES[] = {
    {"file with Apple information", true, true, S_IFREG | 0644, true},
    {"file without Apple information", true, false, S_IFREG | 0644, false},
    {"directory", true, true, S_IFDIR | 0755, false},
    {"-hfs without -apple", false, true, S_IFREG | 0644, false},
};

}  // namespace

TEST(RockAppleHooks, AaEntryFromTheEntrysMacInfo) {
    dp::charset_choice sets;
    for (const aa_case& c : AA_CASES) {
        SCOPED_TRACE(c.what);
        dp::settings opts = rock_settings();
        opts.apple = c.apple;
        opts.hfs = !c.apple;
        const dp::rr_area_builder areas(opts, sets);
        dp::mac_info info = pict_info();
        dp::tree_entry e;
        set_iso_name(e, "PICT.;1");
        if (c.has_info) e.set_apple_info(&info);
        e.set_apple_kind(2);
        dp::file_attributes a = attrs(c.mode);
        areas.build("", "pict", e, a, a, 0);
        std::vector<parsed_entry> entries = parse_area(e);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].sig == "AA", c.expect_aa);
        if (c.expect_aa) {
            EXPECT_EQ(entries[0].data, pict_aa());
        }
    }
}

// -mac-name: only a file of a recognized Apple format is named by its
// Macintosh name; a mapped one keeps its Unix name.
TEST(RockAppleHooks, MacNameOnlyForRecognizedAppleFiles) {
    dp::charset_choice sets;
    dp::settings opts = rock_settings();
    opts.apple = 1;
    opts.mac_name = 1;
    const dp::rr_area_builder areas(opts, sets);
    for (int kind : {2, 0}) {
        dp::mac_info info = pict_info();
        dp::tree_entry e;
        set_iso_name(e, "PICT.;1");
        e.set_apple_info(&info);
        e.set_apple_kind(kind);
        dp::file_attributes a = attrs(S_IFREG | 0644);
        areas.build("", "pict", e, a, a, 0);
        std::vector<parsed_entry> entries = parse_area(e);
        ASSERT_GE(entries.size(), 3u);
        ASSERT_EQ(entries[2].sig, "NM");
        EXPECT_EQ(std::string(entries[2].data.begin() + 5, entries[2].data.end()),
                  kind ? "Mac Pict" : "pict");
    }
}

// A resource fork's area is made again from its own source once its data
// file has named it and filled the shared Apple information.
TEST(RockAppleHooks, CompanionAreaRebuiltWithAaAndTheFilesName) {
    char dir[] = "/tmp/dp-rock-apple.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fork = std::string(dir) + "/fork";
    std::ofstream(fork) << "resource";

    dp::charset_choice sets;
    dp::settings opts = rock_settings();
    dp::mac_info info = pict_info();
    dp::tree_entry c;
    c.source_name = "pict";
    c.set_whole_path(fork);
    c.set_apple_info(&info);
    c.set_apple_kind(2);
    set_iso_name(c, "PICT.;1");
    {
        const dp::rr_area_builder areas(opts, sets);
        areas.build_companion(c);
        EXPECT_TRUE(c.rr_area.empty()) << "rebuilt without -apple";
    }

    opts.apple = 1;
    const dp::rr_area_builder areas(opts, sets);
    areas.build_companion(c);
    std::vector<parsed_entry> entries = parse_area(c);
    EXPECT_EQ(signatures(entries), (std::vector<std::string>{"AA", "RR", "NM", "PX", "TF"}));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].data, pict_aa());
    EXPECT_EQ(c.iso_record[dp::iso_dr::name_length], 7);
    EXPECT_EQ(c.iso_record[dp::iso_dr::length], 40);

    unlink(fork.c_str());
    rmdir(dir);
}
