// The boot catalog in the tree, the catalog sector and the boot images'
// information table, on small trees built in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/eltorito.hpp"
#include "boot/eltorito_emitter.hpp"
#include "boot/eltorito_image.hpp"
#include "boot/eltorito_records.hpp"
#include "layout/build_context.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "test_support/hook_doubles.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

// Builds boot catalogs and boot information tables from small in-memory trees and compares them
// byte by byte. The fixture holds the settings, tree and scan state that the tests share; a test
// adds image files and boot entries, places the catalog at a sector, then builds and gets back the
// catalog bytes, the boot record and the messages. Placement must come before the build, which
// reads the sectors from the tree. The information table tests call the patch functions directly
// on files in a scratch directory, and check that the source file keeps its bytes.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so code that opens the path next sees all the bytes.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes 0..n-1 of a pattern that makes every word different.
std::string pattern_bytes(size_t n) {
    std::string s(n, '\0');
    // The multiplier 7 alone would repeat after 256 bytes. Adding i / 256 shifts each further run
    // by one: byte 0 is 0 and byte 256 is 1. A checksum over the wrong block is then noticed.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

// A root directory, a scratch directory for boot image files, and helpers
// that place entries the way extent assignment would.
struct boot_fixture : ::testing::Test {
    settings opts;
    image_tree tree;
    scan_state scan;
    tree_dir* root = nullptr;
    std::string scratch;
    // Expected messages start with "prog:", so SetUp replaces the global program name, and this
    // copy lets TearDown restore it for other tests.
    std::string saved_name = program_name;

    // An empty root and no boot entries, for each row of a table.
    void reset_tree() {
        // The other settings and the scan hooks keep their values. Pointers into the old tree end
        // here, so callers reset before they create a build context or add images.
        opts.boot_entries.clear();
        tree.dirs.clear();
        tree.entries.clear();
        root = tree.new_dir();
        root->parent = root;
        tree.root_dir = root;
    }

    void SetUp() override {
        program_name = "prog";
        reset_tree();
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char templ[] = "/tmp/dp-boot-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        scratch = templ;
        opts.eltorito = true;
    }
    void TearDown() override {
        program_name = saved_name;
        std::string command = "rm -rf '" + scratch + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // A boot image file in the tree at `sector`, with its source file.
    tree_entry* add_image(const std::string& name, const std::string& bytes, uint32_t sector) {
        std::string path = scratch + "/" + name;
        spit(path, bytes);
        tree_entry* e = tree.new_entry();
        e->source_name = name;
        e->set_whole_path(path);
        e->byte_size = static_cast<int64_t>(bytes.size());
        e->owner_dir = root;
        e->first_sector = static_cast<int32_t>(sector);
        // The sector is stored twice, as the entry's number and in both byte orders in its
        // directory record, just as later code may look at either.
        set_both32(e->iso_record + iso_dr::extent, sector);
        // New entries go to the front of the list, so the directory holds them in the reverse
        // order of the calls. The order of boot entries comes from the settings instead.
        e->next_in_dir = root->entries;
        root->entries = e;
        return e;
    }

    // Appends a boot entry that names an image by its path in the tree. The image need not exist,
    // which the fault tests use. Callers set the further fields through the reference right away,
    // before they add another entry.
    boot_entry_options& entry(const std::string& image) {
        boot_entry_options& b = opts.boot_entries.emplace_back();
        b.image_path = image;
        b.got_options = true;
        return b;
    }

    // Adds the catalog and places it at `sector` with its file item.
    tree_entry* place_catalog(build_context& ctx, uint32_t sector) {
        eltorito_state state;
        note_catalog_path(opts, scan.hooks, "/src", state);
        // Adding the catalog creates a file entry in memory without a source file. Its sector is
        // known only when this helper sets it, in the directory record and in the file item.
        tree_entry* catalog = add_boot_catalog(opts, tree, scan, state);
        scan.hooks.filters = nullptr;  // they were the state's, which ends here
        set_both32(catalog->iso_record + iso_dr::extent, sector);
        file_item item;
        item.entry = catalog;
        item.byte_size = 2048;
        item.first_sector = static_cast<int32_t>(sector);
        catalog->entry_flags |= ENTRY_DATA_ITEM;
        // The item is how build() finds the catalog again, by its in-memory flag. It refers to the
        // entry in the tree, so the bytes filled in later are seen through it.
        ctx.files.items.push_back(item);
        return catalog;
    }

    // Builds the catalog; returns its 2048 bytes and leaves the descriptor
    // and the messages in the arguments.
    std::string build(build_context& ctx, std::vector<uint8_t>& descriptor, std::string& messages) {
        // The descriptor starts as zeros, so bytes that the build leaves alone are known. Messages
        // are captured from here on and do not include output of the preparation.
        descriptor.assign(2048, 0);
        captured_messages captured;
        build_boot_catalog(ctx, nullptr, descriptor.data());
        messages = captured.text();
        // The catalog's bytes live in the entry's table text, the first in-memory item being the
        // catalog. Without such an item the result is an empty string.
        for (const file_item& item : ctx.files.items)
            if (item.entry && (item.entry->entry_flags & ENTRY_IN_MEMORY))
                return item.entry->table_text();
        return {};
    }
};

using CatalogTree = boot_fixture;

// With the default name and source directory /src, the catalog is expected as a 2048-byte
// generated file in the root. Its content is zeros at this stage, since the sector is filled only
// by the build.
TEST_F(CatalogTree, EntryFieldsInTheRoot) {
    opts.volume_set_seqno = 3;
    eltorito_state state;
    note_catalog_path(opts, scan.hooks, "/src", state);
    EXPECT_EQ(state.catalog_source_path, "/src/boot.catalog");
    EXPECT_EQ(state.catalog_flags, ENTRY_IN_MEMORY);
    tree_entry* e = add_boot_catalog(opts, tree, scan, state);
    EXPECT_EQ(root->entries, e);
    EXPECT_EQ(e->source_name, "boot.catalog");
    // The name "boot.catalog" is cut to an extension of three letters and gets a version number.
    EXPECT_STREQ(e->iso_name(), "BOOT.CAT;1");
    EXPECT_EQ(e->byte_size, 2048);
    EXPECT_EQ(get_both32(e->iso_record + iso_dr::size), 2048u);
    EXPECT_EQ(get_le16(e->iso_record + iso_dr::volume_seqno), 3u);
    EXPECT_EQ(e->iso_flags(), 0);
    EXPECT_EQ(e->clash_rank, 0x8000);
    EXPECT_EQ(e->source_inode, GENERATED_INODE);
    EXPECT_EQ(e->source_device, NO_INODE);
    EXPECT_EQ(e->owner_dir, root);
    EXPECT_EQ(e->table_text(), std::string(2048, '\0'));
    EXPECT_FALSE(e->has_whole_path());
}

// A translation table needs the entry's table text for its own line, so the 2048 catalog bytes
// move to the whole path field. A catalog hidden from ISO 9660 gets no line and keeps its bytes in
// the table text.
TEST_F(CatalogTree, TranslationTableLineUnlessHidden) {
    opts.translation_table = 1;
    test::fake_filters filters;
    filters.on_hidden_iso = [](const std::string& s) { return s == "hidden.cat"; };
    for (const char* name : {"boot.cat", "hidden.cat"}) {
        SCOPED_TRACE(name);
        opts.boot_catalog = name;
        scan.hooks.filters = &filters;  // the last state's catalog filter is gone
        eltorito_state state;
        note_catalog_path(opts, scan.hooks, "/src/", state);
        tree_entry* e = add_boot_catalog(opts, tree, scan, state);
        if (std::string(name) == "boot.cat") {
            EXPECT_EQ(e->table_text(), "F\tboot.cat\n");
            EXPECT_EQ(e->whole_path(), std::string(2048, '\0'));
            EXPECT_EQ(e->entry_flags, ENTRY_IN_MEMORY);
        } else {
            EXPECT_EQ(e->table_text(), std::string(2048, '\0'));
            EXPECT_FALSE(e->has_whole_path());
            EXPECT_EQ(e->entry_flags, ENTRY_IN_MEMORY | ENTRY_NO_ISO9660);
        }
    }
}

TEST_F(CatalogTree, ExclusionAndHidingMatchTheSourcePath) {
    int earlier_calls = 0;
    test::fake_filters filters;
    filters.on_excluded = [&](const std::string& s) {
        ++earlier_calls;
        return s == "*.o";
    };
    filters.on_hidden_joliet = [](const std::string& s) { return s == "/src/boot.catalog"; };
    filters.on_hidden_attr = [](const std::string& s) { return s == "marked"; };
    filters.on_hidden_hfs = [](const std::string& s) { return s == "no-hfs"; };
    filters.on_sort_weight = [](const std::string& p, int32_t w) { return p == "/w" ? 9 : w; };
    scan.hooks.filters = &filters;
    eltorito_state state;
    note_catalog_path(opts, scan.hooks, "/src", state);
    // The Joliet filter matches the full source path, and its answer becomes a flag of the
    // catalog. The pointer in the hooks now leads to a wrapper that adds one exclusion to the
    // earlier filters.
    EXPECT_EQ(state.catalog_flags, ENTRY_IN_MEMORY | ENTRY_NO_JOLIET);
    ASSERT_NE(scan.hooks.filters, &filters);
    const source_filters& now = *scan.hooks.filters;
    // The comparison takes the exact source path: the bare name and a file of the same name in a
    // subdirectory stay included.
    EXPECT_TRUE(now.excluded("/src/boot.catalog"));
    EXPECT_FALSE(now.excluded("boot.catalog"));
    EXPECT_FALSE(now.excluded("/src/sub/boot.catalog"));
    EXPECT_TRUE(now.excluded("*.o"));  // the earlier list still applies
    EXPECT_GT(earlier_calls, 0);
    // Everything else is the earlier filters' answer.
    EXPECT_TRUE(now.hidden_joliet("/src/boot.catalog"));
    EXPECT_FALSE(now.hidden_iso("/src/boot.catalog"));
    EXPECT_TRUE(now.hidden_attr("marked"));
    EXPECT_TRUE(now.hidden_hfs("no-hfs"));
    EXPECT_FALSE(now.hidden_hfs("marked"));
    EXPECT_EQ(now.sort_weight("/w", 1), 9);
    EXPECT_EQ(now.sort_weight("/v", 1), 1);

    // With no earlier filters the catalog's path is all that is left out.
    scan.hooks.filters = nullptr;
    eltorito_state alone;
    note_catalog_path(opts, scan.hooks, "/src", alone);
    ASSERT_NE(scan.hooks.filters, nullptr);
    EXPECT_TRUE(scan.hooks.filters->excluded("/src/boot.catalog"));
    EXPECT_FALSE(scan.hooks.filters->excluded("*.o"));
    EXPECT_FALSE(scan.hooks.filters->hidden_iso("/src/boot.catalog"));
    // Without earlier filters the wrapper answers for itself: nothing is hidden, and the given
    // sort weight comes back unchanged.
    EXPECT_EQ(scan.hooks.filters->sort_weight("/w", 4), 4);
}

TEST_F(CatalogTree, DirectoryPartNamesAnExistingDirectory) {
    tree_dir* boot = tree.new_dir();
    boot->parent = root;
    boot->dir_name = "boot";
    root->first_child = boot;
    // The tree knows a directory in two ways, as a node and as an entry in its parent's list, and
    // the test supplies both for "boot".
    tree_entry* self = tree.new_entry();
    self->source_name = "boot";
    self->owner_dir = root;
    self->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
    root->entries = self;

    opts.boot_catalog = "boot/boot.cat";
    eltorito_state state;
    note_catalog_path(opts, scan.hooks, "/src", state);
    EXPECT_EQ(state.catalog_source_path, "/src/boot/boot.cat");
    tree_entry* e = add_boot_catalog(opts, tree, scan, state);
    EXPECT_EQ(e->owner_dir, boot);
    EXPECT_EQ(boot->entries, e);

    // No directory of this name is in the tree. A missing directory is fatal and is not created
    // for the catalog.
    opts.boot_catalog = "isolinux/boot.cat";
    captured_messages captured;
    EXPECT_THROW(add_boot_catalog(opts, tree, scan, state), program_exit);
    EXPECT_EQ(captured.text(), "prog: Uh oh, I cant find the boot catalog directory 'isolinux'!\n");
}

TEST_F(CatalogTree, EntriesWithoutImageAreRefusedOnlyBesideNamedOnes) {
    // A lone entry with options and no image passes this check and leaves the case to a later one.
    // Once a second entry names an image, the first is refused and reported by its number, counted
    // from 1.
    opts.boot_entries.emplace_back().no_emul = 1;
    EXPECT_NO_THROW(check_boot_entries(opts));  // left to "No boot image specified."
    EXPECT_FALSE(boot_image_named(opts));
    entry("a.img");
    EXPECT_TRUE(boot_image_named(opts));
    captured_messages captured;
    EXPECT_THROW(check_boot_entries(opts), program_exit);
    EXPECT_EQ(captured.text(),
              "prog: El Torito boot entry 1 has boot options but no boot image (-b).\n");
}

using Catalog = boot_fixture;

TEST_F(Catalog, NoEmulationSectorWithPublisher) {
    opts.publisher = "ACME";
    build_context ctx(opts, tree);
    add_image("boot.bin", pattern_bytes(4096), 25);
    boot_entry_options& b = entry("boot.bin");
    b.no_emul = 1;
    b.load_segment = 0x7c0;
    place_catalog(ctx, 27);
    std::vector<uint8_t> descriptor;
    std::string messages;
    std::string sector = build(ctx, descriptor, messages);

    // The boot record holds the catalog's sector at byte 71 in little-endian order and the system
    // identifier from byte 7. The identifier is padded with zeros, so it reads as a C string.
    EXPECT_EQ(get_le32(descriptor.data() + 71), 27u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(descriptor.data() + 7)),
              "EL TORITO SPECIFICATION");
    ASSERT_EQ(sector.size(), 2048u);
    auto* s = reinterpret_cast<const uint8_t*>(sector.data());
    uint8_t validation[32];
    build_validation_entry(validation, "ACME");
    EXPECT_EQ(std::memcmp(s, validation, 32), 0);
    // Bootable, no emulation, load segment 0x07c0, 4096 / 512 = 8 blocks, image at sector 25. The
    // initialiser sets the remaining bytes to zero, and all 32 are compared.
    const uint8_t expected[32] = {0x88, 0, 0xc0, 0x07, 0, 0, 8, 0, 25};
    EXPECT_EQ(std::memcmp(s + 32, expected, 32), 0);
    EXPECT_EQ(sector.find_first_not_of('\0', 64), std::string::npos);
    EXPECT_EQ(messages, "\nSize of boot image is 8 sectors -> No emulation\n");
}

TEST_F(Catalog, EmulationByOptionsAndSize) {
    // Master boot record of a hard-disk image: one partition 0/1/1..79/1/18.
    std::string hd(2880 * 512, '\0');
    const uint8_t part[16] = {0x80, 1, 1, 0, 0x06, 1, 18, 79};
    std::memcpy(hd.data() + 446, part, 16);
    hd[510] = 0x55;
    hd[511] = static_cast<char>(0xaa);

    struct row {
        const char* what;
        std::string bytes;
        int hard_disk, not_bootable, load_size;
        // Under emulation the count is 1 in these rows whatever the image's size, and the hard
        // disk row also carries the partition type 0x06 in byte 4. The third row is not bootable,
        // so its first byte is 0 instead of 0x88.
        std::vector<uint8_t> head;  // bytes 0..11 of the entry
        const char* message;
    };
    const row rows[] = {
        {"1.44 MB floppy",
         std::string(1474560, 'x'),
         0,
         0,
         0,
         {0x88, 2, 0, 0, 0, 0, 1, 0, 30, 0, 0, 0},
         "Emulating a 1440 kB floppy\n"},
        {"2.88 MB floppy",
         std::string(2949120, 'x'),
         0,
         0,
         0,
         {0x88, 3, 0, 0, 0, 0, 1, 0, 30, 0, 0, 0},
         "Emulating a 2880 kB floppy\n"},
        {"1.2 MB by load size",
         std::string(4096, 'x'),
         0,
         1,
         2400,
         {0x00, 1, 0, 0, 0, 0, 1, 0, 30, 0, 0, 0},
         "Emulating a 1200 kB floppy\n"},
        {"hard disk",
         hd,
         1,
         0,
         0,
         {0x88, 4, 0, 0, 0x06, 0, 1, 0, 30, 0, 0, 0},
         "Emulating a hard disk\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one fixture, so each starts with an empty tree and no boot entries before
        // its context is made.
        reset_tree();
        build_context ctx(opts, tree);
        add_image("img", r.bytes, 30);
        boot_entry_options& b = entry("img");
        b.hard_disk = r.hard_disk;
        b.not_bootable = r.not_bootable;
        b.load_size = r.load_size;
        place_catalog(ctx, 29);
        std::vector<uint8_t> descriptor;
        std::string messages;
        std::string sector = build(ctx, descriptor, messages);
        std::vector<uint8_t> expected = r.head;
        expected.resize(32, 0);
        EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 32, sector.begin() + 64), expected);
        // The message gives the load size if one was set, otherwise whole 2048-byte sectors
        // counted in fours: 1474560 bytes are 720 sectors, thus 2880. The third row reports 2400
        // although its file has just 4096 bytes.
        unsigned n = r.load_size ? r.load_size : 4 * ((r.bytes.size() + 2047) / 2048);
        EXPECT_EQ(messages,
                  format_string("\nSize of boot image is %u sectors -> %s", n, r.message));
    }
}

TEST_F(Catalog, FaultsOfEntriesAndCatalog) {
    struct row {
        const char* what;
        // The function receives the fixture and the context, so a row can leave out the step whose
        // absence it tests, such as placing the catalog.
        void (*prepare)(Catalog&, build_context&);
        const char* message;
    };
    const row rows[] = {
        {"floppy of load size 4",
         [](Catalog& t, build_context& c) {
             t.add_image("a.img", std::string(4096, 'x'), 30);
             t.entry("a.img").load_size = 4;
             t.place_catalog(c, 29);
         },
         "prog: Error - boot image '%s/a.img' has not an allowable size.\n"},
        {"image missing",
         [](Catalog& t, build_context& c) {
             t.entry("nothing.img");
             t.place_catalog(c, 29);
         },
         "prog: Uh oh, I cant find the boot image 'nothing.img' !\n"},
        {"catalog missing",
         [](Catalog& t, build_context&) {
             t.add_image("a.img", std::string(4096, 'x'), 30);
             t.entry("a.img").no_emul = 1;
         },
         "prog: Uh oh, I cant find the boot catalog 'boot.catalog'!\n"},
        {"catalog is a real file",
         [](Catalog& t, build_context&) {
             t.add_image("boot.catalog", std::string(2048, 'x'), 30);
             // The path exists in the tree, but as an ordinary file. The catalog must be the
             // generated in-memory entry, so the message is the same as for a missing one.
             t.entry("boot.catalog").no_emul = 1;
         },
         "prog: Uh oh, I cant find the boot catalog 'boot.catalog'!\n"},
        {"63 entries: with the section header they need 65 slots",
         [](Catalog& t, build_context& c) {
             t.add_image("a.img", std::string(4096, 'x'), 30);
             // The sector has 2048 / 32 = 64 slots. Validation entry, initial entry and section
             // header take three, and the 62 further entries make 65.
             for (int i = 0; i < 63; ++i) t.entry("a.img").no_emul = 1;
             t.place_catalog(c, 29);
         },
         "prog: Too many El Torito boot entries\n"},
        {"hard disk shorter than its MBR",
         [](Catalog& t, build_context& c) {
             // An image of 100 bytes cannot hold the 512-byte master boot record from which the
             // partition type is read.
             t.add_image("hd.img", std::string(100, 'x'), 30);
             t.entry("hd.img").hard_disk = 1;
             t.place_catalog(c, 29);
         },
         "prog: Error reading MBR from boot image '%s/hd.img'.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_tree();
        build_context ctx(opts, tree);
        r.prepare(*this, ctx);
        std::vector<uint8_t> descriptor(2048);
        captured_messages captured;
        EXPECT_THROW(build_boot_catalog(ctx, nullptr, descriptor.data()), program_exit);
        std::string text = captured.text();
        // Messages without a %s ignore the extra argument, so one call serves every row.
        std::string expected = format_string(r.message, scratch.c_str());
        // Entry messages may follow the size line; the fault ends the text.
        ASSERT_GE(text.size(), expected.size()) << text;
        // Only the end of the text is compared, because the line with the image's size may already
        // have been written when the fault is found.
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
    }
}

TEST_F(Catalog, TwoEntriesInOrderWithInfoTableAtSessionOrigin) {
    build_context ctx(opts, tree);
    // The session starts at sector 1000, so its volume descriptor is at 1016, and that number has
    // to appear in the table instead of 16.
    ctx.counters.session_origin = 1000;
    // 4100 bytes are two full sectors and one word more, which makes the checksum cover a short
    // last block.
    std::string first = pattern_bytes(4100);
    add_image("isolinux.bin", first, 1030);
    add_image("floppy.img", std::string(1474560, 'f'), 1040);
    boot_entry_options& a = entry("isolinux.bin");
    a.no_emul = 1;
    a.load_size = 4;
    a.info_table = 1;
    entry("floppy.img");
    place_catalog(ctx, 1029);
    std::vector<uint8_t> descriptor;
    std::string messages;
    std::string sector = build(ctx, descriptor, messages);
    auto* s = reinterpret_cast<const uint8_t*>(sector.data());
    EXPECT_EQ(get_le32(descriptor.data() + 71), 1029u);
    EXPECT_EQ(get_le16(s + 32 + 6), 4u);
    EXPECT_EQ(get_le32(s + 32 + 8), 1030u);
    // One final section header for the entries after the initial one.
    const uint8_t header[32] = {0x91, 0, 1, 0};
    EXPECT_EQ(std::memcmp(s + 64, header, 32), 0);
    EXPECT_EQ(s[96], 0x88);
    EXPECT_EQ(s[96 + 1], 2);
    EXPECT_EQ(get_le32(s + 96 + 8), 1040u);
    EXPECT_EQ(sector.find_first_not_of('\0', 128), std::string::npos);
    EXPECT_EQ(messages,
              "\nSize of boot image is 4 sectors -> No emulation\n"
              "\nSize of boot image is 2880 sectors -> Emulating a 1440 kB floppy\n");

    // The table: PVD sector, image sector, length, and the sum of the words
    // from byte 64 (the short last block counts as zero-padded). It is the
    // patch of the image's copy; the source keeps its bytes.
    EXPECT_EQ(slurp(scratch + "/isolinux.bin"), first);
    ASSERT_EQ(ctx.file_patches.size(), 1u);
    EXPECT_EQ(ctx.file_patches[0].extent, 1030u);
    EXPECT_EQ(ctx.file_patches[0].offset, 8u);
    std::string patched = first;
    // The patch is applied to a copy in memory by the image's sector, as the writer of the disc
    // would do, and the fields are then read at their places in the file.
    apply_file_patches(ctx.file_patches, 1030, 0, reinterpret_cast<uint8_t*>(patched.data()),
                       patched.size());
    ASSERT_EQ(ctx.file_patches[0].bytes.size(), 56u);
    uint32_t sum = 0;
    std::string padded = first + std::string(4, '\0');
    // The sum is taken from the unpatched bytes. That gives the same result, since the table fills
    // bytes 8 to 63 and the sum starts at 64. The appended zeros add nothing.
    for (size_t i = 64; i + 4 <= padded.size(); i += 4)
        sum += get_le32(reinterpret_cast<const uint8_t*>(padded.data() + i));
    auto* p = reinterpret_cast<const uint8_t*>(patched.data());
    EXPECT_EQ(get_le32(p + 8), 1016u);
    EXPECT_EQ(get_le32(p + 12), 1030u);
    EXPECT_EQ(get_le32(p + 16), 4100u);
    EXPECT_EQ(get_le32(p + 20), sum);
    // The 56 bytes of the patch are four words and 40 reserved bytes, which must be zero even
    // where the source had other data. The first 8 bytes and everything from 64 on stay as they
    // were.
    EXPECT_EQ(patched.substr(24, 40), std::string(40, '\0'));
    EXPECT_EQ(patched.substr(0, 8), first.substr(0, 8));
    EXPECT_EQ(patched.substr(64), first.substr(64));
}

// 80x86 and EFI entries: a section per run of one platform, and the count
// of a no-emulation image too large for the 16-bit field.
TEST_F(Catalog, SectionsPerPlatformRun) {
    build_context ctx(opts, tree);
    add_image("boot.bin", std::string(2048, 'b'), 40);
    add_image("efi.img", std::string(4096, 'e'), 41);
    // Only the sizes matter for these two: 40 MiB, above 65535 x 512 bytes.
    add_image("big.img", "x", 50)->byte_size = 40 << 20;
    add_image("large.bin", "x", 30000)->byte_size = 40 << 20;
    const struct {
        const char* image;
        // The first entry is the initial one. The others form two runs, two EFI entries and then
        // one for 80x86, so two section headers are expected.
        uint8_t platform;
    } entries[] = {{"boot.bin", 0}, {"efi.img", 0xef}, {"big.img", 0xef}, {"large.bin", 0}};
    for (const auto& e : entries) {
        boot_entry_options& b = entry(e.image);
        b.no_emul = 1;
        b.platform = e.platform;
    }
    place_catalog(ctx, 39);
    std::vector<uint8_t> descriptor;
    std::string messages;
    std::string sector = build(ctx, descriptor, messages);
    auto* s = reinterpret_cast<const uint8_t*>(sector.data());

    EXPECT_EQ(s[1], 0);  // the validation entry names the initial entry's platform
    // The validation entry's checksum word is chosen so that its 16-bit words add up to zero,
    // whatever platform and publisher it holds.
    EXPECT_EQ(validation_word_sum(s), 0u);
    const struct {
        size_t slot;
        std::vector<uint8_t> head;  // first 12 bytes of the slot
    } slots[] = {
        {1, {0x88, 0, 0, 0, 0, 0, 4, 0, 40, 0, 0, 0}},
        {2, {0x90, 0xef, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0x88, 0, 0, 0, 0, 0, 8, 0, 41, 0, 0, 0}},
        // The EFI image's size does not fit: 0, which firmware reads as
        // "up to the end of the medium"; other images keep the highest count.
        {4, {0x88, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0}},
        {5, {0x91, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, {0x88, 0, 0, 0, 0, 0, 0xff, 0xff, 0x30, 0x75, 0, 0}},
    };
    for (const auto& slot : slots) {
        std::vector<uint8_t> head(s + 32 * slot.slot, s + 32 * slot.slot + 12);
        EXPECT_EQ(head, slot.head) << "slot " << slot.slot;
        EXPECT_EQ(sector.substr(32 * slot.slot + 12, 20), std::string(20, '\0'))
            << "slot " << slot.slot;
    }
    EXPECT_EQ(sector.find_first_not_of('\0', 32 * 7), std::string::npos);
}

TEST_F(Catalog, ValidationEntryTakesAnEfiInitialEntry) {
    build_context ctx(opts, tree);
    add_image("efi.img", std::string(2048, 'e'), 41);
    boot_entry_options& b = entry("efi.img");
    b.no_emul = 1;
    b.platform = PLATFORM_EFI;
    opts.publisher = "ACME";
    place_catalog(ctx, 39);
    std::vector<uint8_t> descriptor;
    std::string messages;
    std::string sector = build(ctx, descriptor, messages);
    uint8_t expected[32];
    // The expected entry is built with the platform given, so the comparison also covers the
    // checksum, which depends on that byte.
    build_validation_entry(expected, "ACME", PLATFORM_EFI);
    EXPECT_EQ(std::memcmp(sector.data(), expected, 32), 0);
    EXPECT_EQ(static_cast<uint8_t>(sector[1]), 0xef);
    // One entry: no section header.
    EXPECT_EQ(sector.find_first_not_of('\0', 64), std::string::npos);
}

TEST_F(Catalog, SixtyTwoEntriesFillTheSector) {
    build_context ctx(opts, tree);
    add_image("a.img", std::string(2048, 'x'), 30);
    // The largest catalog that fits: three slots for validation, initial entry and header, plus 61
    // entries, make 64. One entry more is refused in FaultsOfEntriesAndCatalog. Several entries
    // may name the same image.
    for (int i = 0; i < 62; ++i) entry("a.img").no_emul = 1;
    place_catalog(ctx, 29);
    std::vector<uint8_t> descriptor;
    std::string messages;
    std::string sector = build(ctx, descriptor, messages);
    auto* s = reinterpret_cast<const uint8_t*>(sector.data());
    EXPECT_EQ(s[64], 0x91);
    EXPECT_EQ(get_le16(s + 66), 61u);
    // Slot 63, the last one, starts at byte 63 * 32 = 2016, so a loop that stopped early would
    // leave zeros here.
    EXPECT_EQ(s[2016], 0x88);
    EXPECT_EQ(get_le32(s + 2016 + 8), 30u);
}

using InfoTable = boot_fixture;

TEST_F(InfoTable, FaultsOfTheImageFile) {
    std::string path = scratch + "/img";
    spit(path, pattern_bytes(4096));
    struct row {
        std::string path;
        int64_t size;
        const char* message;
    };
    const row rows[] = {
        {path, 4000, "prog: Boot image file '%s/img' changed underneath us!\n"},
        {scratch + "/none", 4096,
         "prog: No such file or directory. Error opening boot image file '%s/none' for read.\n"},
    };
    for (const row& r : rows) {
        captured_messages captured;
        EXPECT_THROW(boot_info_table_patch(r.path, r.size, 16, 20), program_exit);
        EXPECT_EQ(captured.text(), format_string(r.message, scratch.c_str()));
    }
    EXPECT_EQ(slurp(path), pattern_bytes(4096));  // untouched
}

// The source is only read: a boot image without write permission (a disc
// being remastered) gets its table, and its bytes stay as they were.
TEST_F(InfoTable, ReadOnlySourceIsOnlyRead) {
    std::string path = scratch + "/ro.bin";
    std::string bytes = pattern_bytes(5000);
    spit(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // refused to writers, unless they are root
    file_patch patch = boot_info_table_patch(path, 5000, 16, 20);
    EXPECT_EQ(slurp(path), bytes);
    EXPECT_EQ(patch.extent, 20u);
    EXPECT_EQ(patch.offset, 8u);
    ASSERT_EQ(patch.bytes.size(), 56u);
    // The patch starts at byte 8 of the image, so its words are counted from there: descriptor
    // sector, image sector and length at 0, 4 and 8, the checksum at 12.
    EXPECT_EQ(get_le32(patch.bytes.data()), 16u);
    EXPECT_EQ(get_le32(patch.bytes.data() + 4), 20u);
    EXPECT_EQ(get_le32(patch.bytes.data() + 8), 5000u);
}

// The checksum is that of the copy: a patch made before it for the same
// copy counts where it lies from byte 64 on; patches of other copies and
// bytes below 64 do not.
TEST_F(InfoTable, ChecksumTakesTheCopysEarlierPatches) {
    std::string path = scratch + "/img";
    std::string bytes = pattern_bytes(3000);
    spit(path, bytes);
    // Takes its argument by value, so padding to 4096 bytes leaves the caller's string alone. The
    // words are summed from byte 64 to the padded end.
    auto sum_of = [](std::string copy) {
        copy.resize(4096, '\0');
        uint32_t sum = 0;
        for (size_t i = 64; i < copy.size(); i += 4)
            sum += get_le32(reinterpret_cast<const uint8_t*>(copy.data() + i));
        return sum;
    };
    std::vector<file_patch> earlier = {
        {20, 2040, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},         // across the first block's end
        {21, 100, {0xff, 0xff, 0xff, 0xff}},                         // another copy
        {20, 60, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},  // half below 64
    };
    std::string copy = bytes;
    copy.replace(2040, 12, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
    copy.replace(60, 8, std::string(8, '\xee'));
    file_patch patch = boot_info_table_patch(path, 3000, 16, 20, earlier);
    EXPECT_EQ(get_le32(patch.bytes.data() + 12), sum_of(copy));
    // Guards the comparison above: if the patches left the sum as it was, a checksum that ignored
    // them would pass too.
    EXPECT_NE(sum_of(copy), sum_of(bytes));
    EXPECT_EQ(slurp(path), bytes);
}

TEST_F(InfoTable, ImageShorterThanTheTableIsRefusedUntouched) {
    std::string path = scratch + "/tiny";
    spit(path, "0123456789");
    captured_messages captured;
    // The table ends at byte 64, and a 10-byte file has no room for it. Its length matches the
    // size passed in, so the refusal is due to the size alone.
    EXPECT_THROW(boot_info_table_patch(path, 10, 16, 20), program_exit);
    EXPECT_EQ(captured.text(), format_string("prog: Boot image file '%s/tiny' is too small for a "
                                             "boot information table.\n",
                                             scratch.c_str()));
    EXPECT_EQ(slurp(path), "0123456789");
}

TEST_F(InfoTable, ReadEndingOffAWordBoundaryBeforeTheEndIsFatal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        ASSERT_EQ(write(fds[1], "abc", 3), 3);
        // The pause lets the reader receive the 3 bytes as a read of their own. Three is not a
        // multiple of 4, which is allowed at the end of the file, but here 8 more bytes follow.
        usleep(200000);
        ASSERT_EQ(write(fds[1], "defghijk", 8), 8);
        close(fds[1]);
    });
    captured_messages captured;
    int64_t length = 0;
    EXPECT_THROW(boot_image_checksum(fds[0], "pipe", length), program_exit);
    // The writer is joined before the read end is closed; otherwise its second write could hit a
    // pipe without a reader and end the process with SIGPIPE.
    writer.join();
    close(fds[0]);
    EXPECT_EQ(captured.text(), "prog: Odd alignment at non-end-of-file in boot image 'pipe'.\n");
}

}  // namespace
}  // namespace dp
