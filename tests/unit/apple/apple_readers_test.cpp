// Each format's side file (or container) read into the file's mac_info and
// its resource fork.
#include <gtest/gtest.h>

#include <functional>

#include "apple_fixtures.hpp"

using namespace dp;
using namespace apple_test;

namespace {

// What one scan has to yield. check_file compares these values with the entry, its companion and
// the mac_info they share. When fork_offset is -1, fork_length is ignored, because there is no
// companion to measure.
struct expected_file {
    int kind;
    const char* type;
    const char* creator;
    unsigned finder_flags;
    const char* mac_name;
    int64_t fork_offset;  // -1: no companion
    int64_t fork_length;
    int64_t data_offset;
    int64_t data_length;
    int32_t created;  // 0: not checked
    int32_t modified;
};

// One row of the table: build writes the files into an empty temporary directory, then the file is
// scanned with the formats in selection, a mask with one bit for each kind.
struct format_case {
    const char* what;
    unsigned selection;
    const char* file;  // in directory "d"
    std::function<void(const temp_dir&)> build;
    expected_file want;
};

// Five bytes, which is why the rows expect a data length of 5. Changing the text also shifts the
// fork offset in the AppleSingle row.
const char* DATA = "hello";

void data_file(const temp_dir& t, const char* name = "a.txt") {
    t.write(std::string("d/") + name, DATA);
}

std::vector<format_case> format_cases() {
    // Where the fork starts inside a standard_double file without a real name. The row that stores
    // a real name asks for the offset again with true, since the extra entry moves the fork.
    uint32_t fork_at = standard_fork_offset(false);
    return {
        {"CAP",
         bit(APPLE_KIND_CAP),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // A colon separates path parts on the Mac, so the stored "Mac:Name" must come out as
             // "Mac%Name". The MacBinary, AppleDouble and PC Exchange rows check the same
             // replacement.
             t.write("d/.finderinfo/a.txt", cap_info_file("Mac:Name"));
             t.write("d/.resource/a.txt", "RSRC!!");
         },
         {APPLE_KIND_CAP, "TEXT", "CAPc", 0x0020, "Mac%Name", 0, 6, 0, 5, 1000, 2000}},
        {"CAP without stored name",
         bit(APPLE_KIND_CAP),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // With an empty stored name, the Mac name falls back to the source file name.
             t.write("d/.finderinfo/a.txt", cap_info_file(""));
             t.write("d/.resource/a.txt", "R");
         },
         {APPLE_KIND_CAP, "TEXT", "CAPc", 0x0020, "a.txt", 0, 1, 0, 5, 1000, 2000}},
        {"Netatalk with foreign magic",
         bit(APPLE_KIND_NETATALK),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // The magic is not the AppleDouble one, yet the row expects type, dates and fork to
             // be read: for Netatalk the path identifies the file, not the magic.
             t.write("d/.AppleDouble/a.txt", standard_double(0x12345678));
         },
         {APPLE_KIND_NETATALK, "TEXT", "ttxt", 0x0020, "a.txt", fork_at, 4, 0, 5, 946684900,
          946685000}},
        {"AppleDouble with real name",
         bit(APPLE_KIND_DOUBLE),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             t.write("d/%a.txt", standard_double(APPLE_DOUBLE_MAGIC, "Real:Name"));
         },
         {APPLE_KIND_DOUBLE, "TEXT", "ttxt", 0x0020, "Real%Name", standard_fork_offset(true), 4, 0,
          5, 946684900, 946685000}},
        {"EtherShare",
         bit(APPLE_KIND_ETHERSHARE),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             t.write("d/.rsrc/a.txt", ethershare_file("0123456789"));
         },
         {APPLE_KIND_ETHERSHARE, "ESHt", "ESHc", 0x0020, "a.txt", 512, 10, 0, 5, 111, 222}},
        {"UShare",
         bit(APPLE_KIND_ETHERSHARE),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // UShare shares its kind and its .rsrc path with EtherShare, so the reader has to
             // tell the two layouts apart by content. In both, the fork starts at byte 512.
             t.write("d/.rsrc/a.txt", ushare_file("xyz"));
         },
         {APPLE_KIND_ETHERSHARE, "USHt", "USHc", 0x0001, "a.txt", 512, 3, 0, 5, 333, 0}},
        {"PC Exchange, record in the second cluster",
         bit(APPLE_KIND_EXCHANGE_UPPER),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // Five records fill a 512-byte cluster; the last 52 bytes are skipped.
             bytes dat;
             for (int i = 0; i < 5; ++i) {
                 bytes r = exchange_dat_record("", "", "", bytes(32, 0));
                 dat.insert(dat.end(), r.begin(), r.end());
             }
             // Five records of 92 bytes take 460 bytes. The gap up to 512 is filled with 0xEE
             // rather than zeros, so a reader that failed to skip it would take garbage for a
             // record.
             dat.resize(512, 0xEE);
             // The sixth record starts exactly at byte 512. Its short name, "A" plus "TXT", has to
             // match a.txt without regard to case, and its long name supplies the Mac name.
             bytes r = exchange_dat_record("Exchange:Name", "A", "TXT",
                                           finder_info("EXt ", "EXc ", 0x0400));
             dat.insert(dat.end(), r.begin(), r.end());
             t.write("d/FINDER.DAT", dat);
             t.write("d/RESOURCE.FRK/a.txt", "fork");
         },
         {APPLE_KIND_EXCHANGE_UPPER, "EXt ", "EXc ", 0x0400, "Exchange%Name", 0, 4, 0, 5, 0, 0}},
        {"XINET",
         bit(APPLE_KIND_XINET),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // A record for another file comes first, so taking the first record without comparing
             // names would give type XXXX.
             bytes dat = xinet_dat_record("other", finder_info("XXXX", "XXXX", 0));
             // The name matches a.txt despite the different case, and the record's own spelling,
             // "A.TXT", becomes the Mac name.
             bytes r = xinet_dat_record("A.TXT", finder_info("XIt ", "XIc ", 0x4000));
             dat.insert(dat.end(), r.begin(), r.end());
             t.write("d/.HSancillary", dat);
             t.write("d/.HSResource/a.txt", "xfork");
         },
         {APPLE_KIND_XINET, "XIt ", "XIc ", 0x4000, "A.TXT", 0, 5, 0, 5, 0, 0}},
        {"MacBinary",
         bit(APPLE_KIND_MACBINARY),
         "a.bin",
         [](const temp_dir& t) { t.write("d/a.bin", macbinary_file("Ma:cky", DATA, "RRR")); },
         {APPLE_KIND_MACBINARY, "APPL", "MBcr", 0x0020, "Ma%cky", 256, 3, 128, 5, 500, 600}},
        {"AppleSingle",
         bit(APPLE_KIND_SINGLE),
         "a.as",
         [](const temp_dir& t) {
             // The header takes 26 bytes and the five entry descriptors 12 each, so the contents
             // start at 86. Finder information (32) and name (6) put the data fork at 124, and its
             // 5 bytes put the resource fork at 129. Dates count from the start of 2000 UTC,
             // 946684800 in Unix time, so 10 becomes 946684810.
             t.write("d/a.as",
                     double_file(APPLE_SINGLE_MAGIC, APPLE_VERSION_2,
                                 {{APPLE_ID_FINDER_INFO, finder_info("ASt ", "ASc ", 0x0001)},
                                  {APPLE_ID_REAL_NAME, text_bytes("Single")},
                                  {APPLE_ID_DATA_FORK, text_bytes(DATA)},
                                  {APPLE_ID_RESOURCE_FORK, text_bytes("RR")},
                                  {APPLE_ID_FILE_DATES, dates_entry(10, 20)}}));
         },
         {APPLE_KIND_SINGLE, "ASt ", "ASc ", 0x0001, "Single", 26 + 5 * 12 + 32 + 6 + 5, 2,
          26 + 5 * 12 + 32 + 6, 5, 946684810, 946684820}},
        {"DAVE",
         bit(APPLE_KIND_DAVE),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // The side file is an AppleDouble container, so the fork starts at fork_at. In the PC
             // Exchange row the file in RESOURCE.FRK is the bare fork and starts at 0.
             t.write("d/resource.frk/a.txt", standard_double(APPLE_DOUBLE_MAGIC));
         },
         {APPLE_KIND_DAVE, "TEXT", "ttxt", 0x0020, "a.txt", fork_at, 4, 0, 5, 946684900,
          946685000}},
        {"SFM",
         bit(APPLE_KIND_SFM),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             t.write("d/a.txt:Afp_AfpInfo", sfm_info_file());
             t.write("d/a.txt:Afp_Resource", "sfmfork");
         },
         {APPLE_KIND_SFM, "SFMt", "SFMc", 0x0004, "a.txt", 0, 7, 0, 5, 0, 0}},
        {"SFM without fork",
         bit(APPLE_KIND_SFM),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             // Without a fork file scan_file pairs nothing and leaves the kind unset, so the
             // expected SFM kind must come from apple_fill_file, which still reads type and
             // creator from the information file.
             t.write("d/a.txt:Afp_AfpInfo", sfm_info_file());
         },
         {APPLE_KIND_SFM, "SFMt", "SFMc", 0x0004, "a.txt", -1, 0, 0, 5, 0, 0}},
        {"MacOS X AppleDouble",
         bit(APPLE_KIND_OSX_DOUBLE),
         "a.txt",
         [](const temp_dir& t) {
             data_file(t);
             t.write("d/._a.txt", standard_double(APPLE_DOUBLE_MAGIC));
         },
         {APPLE_KIND_OSX_DOUBLE, "TEXT", "ttxt", 0x0020, "a.txt", fork_at, 4, 0, 5, 946684900,
          946685000}},
        {"no format: default mapping",
         0x3fff,
         "a.txt",
         [](const temp_dir& t) { data_file(t); },
         {APPLE_KIND_NONE, "TEXT", "unix", 0, "a.txt", -1, 0, 0, 5, 0, 0}},
    };
}

// Most mismatches are reported without stopping. A missing companion ends this function, as the
// fork checks would have nothing to read, but the caller still goes on to release the directory's
// records.
void check_file(const scanned_file& s, const expected_file& w) {
    const mac_info& info = *s.entry.apple_info();
    EXPECT_EQ(s.entry.apple_kind(), w.kind);
    EXPECT_STREQ(info.mac_type, w.type);
    EXPECT_STREQ(info.mac_creator, w.creator);
    EXPECT_EQ(info.finder_flags, w.finder_flags);
    EXPECT_STREQ(info.mac_name, w.mac_name);
    // standard_double stores an icon position of 5, 6, so zeros here show that it is dropped when
    // the option is not set.
    EXPECT_EQ(info.icon_v, 0);
    EXPECT_EQ(info.icon_h, 0);
    if (w.fork_offset < 0) {
        EXPECT_FALSE(s.has_fork());
    } else {
        ASSERT_TRUE(s.has_fork());
        EXPECT_EQ(s.fork.data_offset(), w.fork_offset);
        // scan_file starts with the size of the whole side file. The reader must cut it down to
        // the fork itself, for example to 4 bytes in the AppleDouble rows, and keep the directory
        // record and rsrc_length in step.
        EXPECT_EQ(s.fork.byte_size, w.fork_length);
        EXPECT_EQ(get_both32(s.fork.iso_record + iso_dr::size),
                  static_cast<uint32_t>(w.fork_length));
        EXPECT_EQ(info.rsrc_length, static_cast<uint32_t>(w.fork_length));
    }
    // Where one file holds both forks, the data no longer starts at 0. In the MacBinary row it
    // follows the 128-byte header, and its 5 bytes are padded to 128, which puts the fork at 256.
    EXPECT_EQ(s.entry.data_offset(), w.data_offset);
    EXPECT_EQ(s.entry.byte_size, w.data_length);
    EXPECT_EQ(info.data_length, static_cast<uint32_t>(w.data_length));
    if (w.created) {
        EXPECT_EQ(info.created, w.created);
    }
    if (w.modified) {
        EXPECT_EQ(info.modified, w.modified);
    }
}

}  // namespace

// Every case gets its own directory and state, so neither files nor cached records carry over from
// one format to the next.
TEST(AppleReaders, EachFormatFillsTheFileAndItsFork) {
    for (const format_case& c : format_cases()) {
        SCOPED_TRACE(c.what);
        temp_dir t;
        c.build(t);
        settings o = quiet_settings();
        // Must equal the size to which the PC Exchange row pads its first cluster, or its sixth
        // record would not be found at byte 512.
        o.cluster_size = 512;
        auto state = make_state(o, c.selection);
        auto s = scan_file(*state, t.file("d"), c.file);
        check_file(*s, c.want);
        apple_release_dir_cache(*state, s->dir);
    }
}

// FINDER.DAT is read once for each directory and kept, apart from every other
// directory's, until the directory's scan ends.
TEST(AppleReaders, ExchangeRecordsAreKeptPerDirectoryUntilReleased) {
    temp_dir t;
    // Replaces the whole FINDER.DAT with a single record for a.txt. The type tells which version
    // of the file a scan has read.
    auto finder_dat = [&t](const std::string& dir, const char* type) {
        t.write(dir + "/FINDER.DAT",
                exchange_dat_record("Name", "A", "TXT", finder_info(type, "crea", 0)));
    };
    // Both directories hold the same file names, so only the directory can keep their records
    // apart.
    for (const char* dir : {"d", "e"}) {
        t.write(std::string(dir) + "/a.txt", "hello");
        t.write(std::string(dir) + "/RESOURCE.FRK/a.txt", "fork");
    }
    finder_dat("d", "DDt ");
    finder_dat("e", "EEt ");
    settings o = quiet_settings();
    o.cluster_size = 512;
    auto state = make_state(o, bit(APPLE_KIND_EXCHANGE_UPPER));
    auto d = scan_file(*state, t.file("d"), "a.txt");
    auto e = scan_file(*state, t.file("e"), "a.txt");
    EXPECT_STREQ(d->entry.apple_info()->mac_type, "DDt ");
    EXPECT_STREQ(e->entry.apple_info()->mac_type, "EEt ");
    EXPECT_EQ(state->dir_records.size(), 2u);

    // The file on disk changes while the old records are still cached, so the next fill shows
    // which of the two is used.
    finder_dat("d", "NEWt");
    apple_fill_file(*state, t.file("d/a.txt"), "a.txt", d->entry);
    EXPECT_STREQ(d->entry.apple_info()->mac_type, "DDt ") << "read once while the directory lasts";
    apple_release_dir_cache(*state, d->dir);
    EXPECT_EQ(state->dir_records.size(), 1u);
    // This fill also puts the records of "d" back into the cache, which is why "d" is released a
    // second time below before the cache can be empty.
    apple_fill_file(*state, t.file("d/a.txt"), "a.txt", d->entry);
    EXPECT_STREQ(d->entry.apple_info()->mac_type, "NEWt") << "read anew once released";
    EXPECT_STREQ(e->entry.apple_info()->mac_type, "EEt ");

    apple_release_dir_cache(*state, d->dir);
    apple_release_dir_cache(*state, e->dir);
    EXPECT_TRUE(state->dir_records.empty());
}

TEST(AppleReaders, IconPositionKeptOnlyWithTheOption) {
    temp_dir t;
    data_file(t);
    t.write("d/%a.txt", standard_double(APPLE_DOUBLE_MAGIC));
    settings o = quiet_settings();
    o.icon_position = 1;
    auto state = make_state(o, bit(APPLE_KIND_DOUBLE));
    auto s = scan_file(*state, t.file("d"), "a.txt");
    // The option also keeps bit 0x0100 of the flags. The same header gives 0x0020 in the format
    // table, where the option is off.
    EXPECT_EQ(s->entry.apple_info()->finder_flags, 0x0120);
    EXPECT_EQ(s->entry.apple_info()->icon_v, 5);
    EXPECT_EQ(s->entry.apple_info()->icon_h, 6);
}

// All the side files stay on disk for every row and only the selection changes, so the result
// shows both the precedence and that unselected formats are ignored.
TEST(AppleReaders, LowerKindWinsWhenTwoFormatsApply) {
    temp_dir t;
    data_file(t);
    t.write("d/%a.txt", standard_double(APPLE_DOUBLE_MAGIC));
    t.write("d/._a.txt", standard_double(APPLE_DOUBLE_MAGIC));
    t.write("d/.finderinfo/a.txt", cap_info_file("Cap"));
    t.write("d/.resource/a.txt", "R");
    settings o = quiet_settings();
    struct row {
        unsigned selection;
        int kind;
    } rows[] = {
        {bit(APPLE_KIND_DOUBLE) | bit(APPLE_KIND_OSX_DOUBLE), APPLE_KIND_DOUBLE},
        {bit(APPLE_KIND_CAP) | bit(APPLE_KIND_DOUBLE), APPLE_KIND_CAP},
        {bit(APPLE_KIND_OSX_DOUBLE), APPLE_KIND_OSX_DOUBLE},
        {0x3fff, APPLE_KIND_CAP},
    };
    for (const row& r : rows) {
        auto state = make_state(o, r.selection);
        std::string fork;
        EXPECT_EQ(apple_find_fork(*state, t.file("d/a.txt"), "a.txt", fork), r.kind) << r.selection;
    }
}

TEST(AppleReaders, ProbeOrderUnderProbeAll) {
    // Under -probe every format is tried in table order: side-file formats
    // by their paths, MacBinary and AppleSingle by the file's first bytes.
    temp_dir t;
    t.write("d/m.bin", macbinary_file("M", DATA, "R"));
    // This container has neither fork, only Finder information, so it must be recognized by its
    // header alone.
    t.write("d/s.as", double_file(APPLE_SINGLE_MAGIC, APPLE_VERSION_1,
                                  {{APPLE_ID_FINDER_INFO, finder_info("T", "C", 0)}}));
    // An empty file has no first bytes to examine, but its side file must still be found by path.
    t.write("d/e.txt", "");
    t.write("d/._e.txt", standard_double(APPLE_DOUBLE_MAGIC));
    t.write("d/p.txt", "plain");
    settings o = quiet_settings();
    auto state = make_state(o, 0x3fff);
    struct row {
        const char* name;
        int kind;
        bool fork_is_file;
    } rows[] = {{"m.bin", APPLE_KIND_MACBINARY, true},
                {"s.as", APPLE_KIND_SINGLE, true},
                {"e.txt", APPLE_KIND_OSX_DOUBLE, false},
                {"p.txt", APPLE_KIND_NONE, false}};
    for (const row& r : rows) {
        std::string fork;
        std::string path = t.file(std::string("d/") + r.name);
        EXPECT_EQ(apple_find_fork(*state, path, r.name, fork), r.kind) << r.name;
        // MacBinary and AppleSingle hold the fork in the file itself, so the fork path must be the
        // source path. For the other rows only the kind is checked.
        if (r.fork_is_file) {
            EXPECT_EQ(fork, path);
        }
    }
}

TEST(AppleReaders, EmptyForkEntryIsDropped) {
    temp_dir t;
    data_file(t);
    t.write("d/%a.txt", double_file(APPLE_DOUBLE_MAGIC, APPLE_VERSION_2,
                                    {{APPLE_ID_FINDER_INFO, finder_info("TEXT", "ttxt", 0)},
                                     {APPLE_ID_RESOURCE_FORK, bytes()}}));
    settings o = quiet_settings();
    auto state = make_state(o, bit(APPLE_KIND_DOUBLE));
    auto s = scan_file(*state, t.file("d"), "a.txt");
    // scan_file pairs a fork whenever the side file is not empty. The zero length comes to light
    // only when the reader parses the entries, so the empty companion has to be removed
    // afterwards.
    ASSERT_TRUE(s->has_fork());
    EXPECT_EQ(s->fork.byte_size, 0);
    tree_entry after;
    // Extends the chain to entry, fork, after. Dropping the fork must join entry directly to
    // after, or the rest of the directory would be lost.
    s->fork.next_in_dir = &after;
    apple_drop_empty_fork(s->entry);
    EXPECT_EQ(s->entry.companion(), nullptr);
    EXPECT_EQ(s->entry.next_in_dir, &after);
    // The fork shared its mac_info with the file, and the dropped entry must not keep pointing to
    // it.
    EXPECT_EQ(s->fork.apple_info(), nullptr);
}

TEST(AppleReaders, FolderReaders) {
    temp_dir t;
    t.mkdir("d/sub");
    bytes folder_finder(32, 0);
    // Bit 0x0100 is expected to be cleared, as for files without the icon option, leaving 0x4000.
    set_be16(&folder_finder[8], 0x4100);  // flags
    // AppleDouble keeps a folder's side file next to the folder, while Netatalk keeps it inside,
    // as .AppleDouble/.Parent. The Netatalk one below has zero magic and version and must still be
    // accepted.
    t.write("d/%sub", double_file(APPLE_DOUBLE_MAGIC, APPLE_VERSION_2,
                                  {{APPLE_ID_FINDER_INFO, folder_finder},
                                   {APPLE_ID_REAL_NAME, text_bytes("Folder")}}));
    t.mkdir("d/net");
    t.write("d/net/.AppleDouble/.Parent",
            double_file(0, 0, {{APPLE_ID_FINDER_INFO, folder_finder}}));
    // No side file describes this folder, so its name is the source name and its flags are 0. The
    // kind then depends on the selection alone: none with AppleDouble, APPLE_KIND_OSX_HFS with
    // 0x3fff.
    t.mkdir("d/plain");
    settings o = quiet_settings();
    struct row {
        unsigned selection;
        const char* name;
        int kind;
        const char* mac_name;
        unsigned flags;
    } rows[] = {
        {bit(APPLE_KIND_DOUBLE), "sub", APPLE_KIND_DOUBLE, "Folder", 0x4000},
        {bit(APPLE_KIND_NETATALK), "net", APPLE_KIND_NETATALK, "net", 0x4000},
        {bit(APPLE_KIND_DOUBLE), "plain", APPLE_KIND_NONE, "plain", 0},
        {0x3fff, "plain", APPLE_KIND_OSX_HFS, "plain", 0},
    };
    for (const row& r : rows) {
        auto state = make_state(o, r.selection);
        tree_dir parent;
        tree_entry e;
        e.owner_dir = &parent;
        e.set_whole_path(t.file(std::string("d/") + r.name));
        e.source_name = r.name;
        apple_fill_dir(*state, e.whole_path(), r.name, e);
        // Unlike scan_file, this test attaches no mac_info beforehand, so apple_fill_dir must
        // supply one even when no format applies.
        ASSERT_NE(e.apple_info(), nullptr);
        EXPECT_EQ(e.apple_kind(), r.kind) << r.name;
        EXPECT_STREQ(e.apple_info()->mac_name, r.mac_name) << r.name;
        EXPECT_EQ(e.apple_info()->finder_flags, r.flags) << r.name;
        apple_release_dir_cache(*state, parent);
    }
}

TEST(AppleReaders, RootInfoFromAFolderHeader) {
    temp_dir t;
    bytes folder_finder(32, 0);
    // A folder's Finder information begins with the window rectangle, where a file has its type
    // and creator. Reading it with the file layout would lose the window and scroll values.
    set_be16(&folder_finder[0], 10);      // window top
    set_be16(&folder_finder[8], 0x0400);  // flags
    set_be16(&folder_finder[16], 3);      // scroll v
    t.write("info", double_file(APPLE_DOUBLE_MAGIC, APPLE_VERSION_2,
                                {{APPLE_ID_FINDER_INFO, folder_finder}}));
    settings o = quiet_settings();
    o.root_info = t.file("info");
    auto state = make_state(o, bit(APPLE_KIND_CAP) | bit(APPLE_KIND_DOUBLE));
    tree_dir root;
    tree_entry self;
    // The link must exist before the call, since the root and its own entry have to end up with
    // the same mac_info, not two equal ones.
    root.self_entry = &self;
    apple_root_info(*state, root, t.file("info"));
    ASSERT_NE(root.apple_info, nullptr);
    EXPECT_EQ(self.apple_info(), root.apple_info);
    EXPECT_EQ(root.apple_info->finder_flags, 0x0400);
    EXPECT_EQ(root.apple_info->window_rect[0], 10);
    EXPECT_EQ(root.apple_info->scroll_v, 3);
}
