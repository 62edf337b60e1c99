// An area built again under a new "NM" name is the area build_rr_area
// makes with that name from the start: the same entries, split the same
// way between the record and its continuation areas.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "rr_test_support.hpp"

using namespace rr_test;

namespace {

// One row of the test: mode and requests choose the entries beside the name, and xa puts the
// 14-byte XA record in front of them.
struct rename_case {
    const char* what;
    mode_t mode;
    std::string old_name;
    std::string new_name;
    bool xa;
    unsigned requests;
};

TEST(RenameRrArea, MatchesAFreshBuildUnderTheNewName) {
    char dir[] = "/tmp/dp-rock-rename.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/link";
    // The target need not exist, as only its text is wanted. At 300 bytes it is too long for one
    // entry, whose length field is a single byte.
    ASSERT_EQ(symlink(std::string(300, 't').c_str(), link.c_str()), 0);

    // With a short ISO9660 name the record has room for 146 name bytes. The second row starts
    // exactly there and grows to 149, which pushes 3 bytes into the continuation area; the third
    // is split both before and after.
    const rename_case cases[] = {
        {"short file name", S_IFREG | 0644, "_", "_000", false, 0},
        {"name grows past the record", S_IFREG | 0644, std::string(146, 'a'),
         std::string(146, 'a') + "000", false, 0},
        {"long name in two pieces", S_IFREG | 0644, std::string(250, 'b'),
         std::string(249, 'b') + "000", false, 0},
        {"with the XA record", S_IFDIR | 0755, "d", "d000", true, 0},
        {"stub of a moved directory", S_IFDIR | 0755, "s", "s000", false, dp::RR_REQUEST_CL},
        {"device", S_IFCHR | 0600, "c", "c000", false, 0},
        {"symbolic link", S_IFLNK | 0777, std::string(120, 'l'), std::string(120, 'l') + "000",
         false, 0},
    };
    for (const rename_case& c : cases) {
        SCOPED_TRACE(c.what);
        dp::settings opts = rock_settings();
        opts.xa = c.xa;
        opts.xa_records = c.xa;
        dp::file_attributes a = attrs(c.mode);
        a.special_device = makedev(4, 5);
        std::string path = S_ISLNK(c.mode) ? link : "";
        dp::tree_entry renamed, fresh;
        set_iso_name(renamed, "NAME.;1");
        set_iso_name(fresh, "NAME.;1");
        // rename_rr_area takes no path argument, so the entry itself has to carry the link's path.
        if (!path.empty()) renamed.set_whole_path(path);
        dp::rr_request request;
        request.flags = c.requests;
        dp::build_rr_area(opts, renamed, path, c.old_name, a, a, request);
        dp::rename_rr_area(opts, renamed, c.new_name);
        dp::build_rr_area(opts, fresh, path, c.new_name, a, a, request);
        EXPECT_EQ(renamed.rr_area, fresh.rr_area);
        // Equal bytes alone would not show where the record's part ends; this length does.
        EXPECT_EQ(renamed.rr_inline_length, fresh.rr_inline_length);
        EXPECT_EQ(renamed.rr_total_length, fresh.rr_total_length);
        parse_area(renamed);  // checks every part is whole
    }
    // The link goes first, since rmdir removes only an empty directory.
    unlink(link.c_str());
    rmdir(dir);
}

}  // namespace
