/*
 * Builds small directory trees, lays them out for Joliet and checks the bytes of the resulting
 * descriptor, path tables and directories. Tests create the tree first and then call lay_out(),
 * which names and sorts the entries and assigns extents; the builders read those results from the
 * tree and the shared Joliet state. The recurring case is a directory that was moved to rr_moved
 * for the ISO 9660 tree: Joliet has to show it where it was found and leave rr_moved out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "joliet/joliet_descriptor_emitter.hpp"
#include "joliet/joliet_directory_emitter.hpp"
#include "joliet/joliet_path_table_emitter.hpp"
#include "joliet/joliet_state.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "unit/joliet/joliet_test_tree.hpp"

namespace dp {
namespace {

using iso_test::add_file;
using iso_test::add_subdir;
using iso_test::make_root;
using joliet_test::ucs2;

// The tree pointers stay null until a test builds its tree, and lay_out() depends on that tree
// being complete.
struct joliet_layout_test : joliet_test::naming_fixture {
    build_context ctx{opts, tree};
    joliet_state joliet;
    tree_dir* root = nullptr;
    tree_dir* a = nullptr;
    tree_dir* b = nullptr;
    tree_dir* deep = nullptr;
    tree_entry* stub = nullptr;

    // root: rr_moved (relocation_dir), b, a; "deep" was found in a and
    // moved to rr_moved.
    void build_tree() {
        root = make_root(tree);
        tree_dir* moved = add_subdir(tree, root, "rr_moved");
        // Both the directory and its entry in the root carry the mark. Its child "deep" is not
        // marked and so still gets an extent and a path number.
        moved->status_flags |= DIR_NO_JOLIET;
        moved->self_entry->entry_flags |= ENTRY_NO_JOLIET;
        tree.relocation_dir = moved;
        // Added before "a" on purpose of order: the expected path numbers and records put "a"
        // first, so they depend on sorting and not on insertion.
        b = add_subdir(tree, root, "b");
        a = add_subdir(tree, root, "a");
        deep = add_subdir(tree, moved, "deep");
        stub = add_file(tree, a, "deep");
        stub->entry_flags |= ENTRY_RELOCATED_STUB;
        // Ties the moved directory to the stub left in "a". Joliet records for "a" follow this
        // link to find the extent of "deep".
        deep->self_entry->set_relocation_link(stub);
    }

    // Sorting and sizing come first, because extents are handed out from the sizes they produce,
    // starting at sector 40. A failed assertion leaves only this helper, not the calling test.
    void lay_out() {
        joliet_results out;
        ASSERT_EQ(finish_joliet_tree(*naming, tree, out), 0);
        joliet.naming = naming.get();
        joliet.path_table_bytes = out.path_table_bytes;
        joliet.path_table_sectors = 2;
        ctx.counters.next_free_sector = assign_joliet_extents(ctx, joliet, 40);
    }
};

TEST(joliet_descriptor, escape_sequence_follows_the_ucs_level) {
    const struct {
        int level;
        uint8_t last;
    } cases[] = {{1, 0x40}, {2, 0x43}, {3, 0x45}};
    for (const auto& c : cases) {
        EXPECT_EQ(ucs_level_escape(c.level), c.last) << c.level;
    }
}

TEST_F(joliet_layout_test, descriptor_converts_the_primary_descriptor) {
    build_tree();
    lay_out();
    opts.ucs_level = 1;
    opts.volume_id = "CD\xC3\xA9";  // "CDé" in UTF-8
    opts.copyright_file = "COPY";
    joliet.path_table_le = 21;
    joliet.path_table_be = 23;
    uint8_t root_record[ROOT_RECORD_LENGTH];
    build_root_record(root_record, root->joliet_extent, root->joliet_size, iso_test::SOME_TIME, 1);
    std::vector<uint8_t> sector(SECTOR_SIZE);
    // The Joliet descriptor is made in place from the finished primary one, so both calls use the
    // same buffer in this order.
    build_primary_descriptor(ctx, iso_test::SOME_TIME, root_record, sector.data());
    make_joliet_descriptor(ctx, joliet, naming->input, root_record, sector.data());

    EXPECT_EQ(sector[iso_pvd::type], 2);
    // The escape sequence takes bytes 88 to 90, and its last byte, "@" (0x40), stands for level 1.
    EXPECT_EQ(0, memcmp(&sector[88], "%/@", 3));
    EXPECT_EQ(sector[91], 0);
    EXPECT_EQ(get_le32(&sector[iso_pvd::path_table_size]), joliet.path_table_bytes);
    // The size is stored twice, little-endian first and big-endian four bytes later.
    EXPECT_EQ(get_be32(&sector[iso_pvd::path_table_size + 4]), joliet.path_table_bytes);
    EXPECT_EQ(get_le32(&sector[iso_pvd::l_table]), 21u);
    EXPECT_EQ(get_be32(&sector[iso_pvd::m_table]), 23u);
    EXPECT_EQ(get_le32(&sector[iso_pvd::root_record + iso_dr::extent]), root->joliet_extent);

    // 32-byte field: 16 characters, the name then blanks.
    std::vector<uint8_t> volume = {0, 'C', 0, 'D', 0x00, 0xE9};
    for (int i = 0; i < 13; ++i) volume.insert(volume.end(), {0, ' '});
    EXPECT_EQ(std::vector<uint8_t>(&sector[iso_pvd::volume_id], &sector[iso_pvd::volume_id + 32]),
              volume);
    // 37-byte field: 18 characters and a zero byte.
    std::vector<uint8_t> copyright = ucs2("COPY");
    // 4 + 14 blanks = 18 characters, or 36 bytes; the odd 37th byte cannot hold a character and is
    // zero.
    for (int i = 0; i < 14; ++i) copyright.insert(copyright.end(), {0, ' '});
    copyright.push_back(0);
    EXPECT_EQ(std::vector<uint8_t>(&sector[iso_pvd::copyright_file],
                                   &sector[iso_pvd::copyright_file + 37]),
              copyright);
}

TEST_F(joliet_layout_test, path_table_puts_relocated_directories_under_their_finders) {
    build_tree();
    lay_out();
    path_tables t = build_joliet_path_tables(ctx, joliet);
    // The size computed during layout has to match the table built later, as the descriptor
    // records the former: 10 + 10 + 10 + 16 = 46 bytes.
    EXPECT_EQ(t.bytes, joliet.path_table_bytes);
    EXPECT_EQ(root->joliet_path_number, 1);
    EXPECT_EQ(a->joliet_path_number, 2);
    EXPECT_EQ(b->joliet_path_number, 3);
    EXPECT_EQ(deep->joliet_path_number, 4);

    // Root: identifier length 1, one zero byte, parent 1.
    const uint8_t* le = t.little_endian.data();
    const uint8_t* be = t.big_endian.data();
    EXPECT_EQ(le[0], 1);
    EXPECT_EQ(get_le32(le + 2), root->joliet_extent);
    EXPECT_EQ(get_le16(le + 6), 1u);
    // "deep" after root (10), a (10) and b (10): parent a, name in UCS-2.
    const size_t at = 30;
    // The length counts bytes, not characters: four UCS-2 characters make 8.
    EXPECT_EQ(le[at], 8);
    EXPECT_EQ(get_le32(le + at + 2), deep->joliet_extent);
    EXPECT_EQ(get_be32(be + at + 2), deep->joliet_extent);
    // Parent 2 is the path number of "a", although the tree holds "deep" under rr_moved.
    EXPECT_EQ(get_le16(le + at + 6), 2u);
    EXPECT_EQ(get_be16(be + at + 6), 2u);
    EXPECT_EQ(std::vector<uint8_t>(le + at + 8, le + at + 16), ucs2("deep"));
}

TEST_F(joliet_layout_test, directories_show_relocated_ones_at_their_former_place) {
    build_tree();
    lay_out();
    EXPECT_EQ(tree.relocation_dir->joliet_path_number, 0);
    EXPECT_EQ(tree.relocation_dir->joliet_extent, 0u);

    std::vector<uint8_t> sectors = build_joliet_directory(ctx, joliet, a);
    ASSERT_EQ(sectors.size(), SECTOR_SIZE);
    const uint8_t* dot = sectors.data();
    const uint8_t* dotdot = dot + 34;
    const uint8_t* moved = dotdot + 34;
    EXPECT_EQ(get_le32(dot + iso_dr::extent), a->joliet_extent);
    // The recorded size is rounded up to a whole sector; the records themselves take 34 + 34 + 42
    // = 110 bytes.
    EXPECT_EQ(get_le32(dot + iso_dr::size), 2048u);
    EXPECT_EQ(get_le32(dotdot + iso_dr::extent), root->joliet_extent);
    // 33 fixed bytes, 8 name bytes and one pad byte give 42.
    EXPECT_EQ(moved[iso_dr::length], 34 + 8);
    EXPECT_EQ(get_le32(moved + iso_dr::extent), deep->joliet_extent);
    // The entry in "a" is a file stub, yet its record is flagged as a directory and points to the
    // extent of "deep".
    EXPECT_NE(moved[iso_dr::flags] & ISO_FLAG_DIRECTORY, 0);
    EXPECT_EQ(moved[iso_dr::name_length], 8);
    EXPECT_EQ(std::vector<uint8_t>(moved + iso_dr::name, moved + iso_dr::name + 8), ucs2("deep"));

    // The relocated directory's ".." is the directory it was found in.
    std::vector<uint8_t> deep_sectors = build_joliet_directory(ctx, joliet, deep);
    EXPECT_EQ(get_le32(deep_sectors.data() + 34 + iso_dr::extent), a->joliet_extent);

    // The root lists ".", "..", "a" and "b", not rr_moved.
    std::vector<uint8_t> root_sectors = build_joliet_directory(ctx, joliet, root);
    // Each one-letter name takes 33 + 2 bytes plus a pad byte, 36 in all. This size is the plain
    // sum, 140, not rounded to a sector.
    EXPECT_EQ(root->joliet_size, 34u + 34u + 36u + 36u);
    // UCS-2 here stores the high byte first, so the letter is in the second byte of the name.
    EXPECT_EQ(root_sectors[68 + iso_dr::name + 1], 'a');
    EXPECT_EQ(root_sectors[104 + iso_dr::name + 1], 'b');
}

TEST_F(joliet_layout_test, file_records_keep_the_iso9660_fields) {
    root = make_root(tree);
    tree_entry* hidden = add_file(tree, root, "h", 0, ISO_FLAG_EXISTENCE);
    // Extent and size are set in the ISO 9660 record before the layout, and the Joliet record has
    // to take them over along with flags and date.
    set_record_extent(hidden->iso_record, 77, 1234);
    lay_out();
    std::vector<uint8_t> sectors = build_joliet_directory(ctx, joliet, root);
    // Skips "." and "..", 34 bytes each.
    const uint8_t* record = sectors.data() + 68;
    EXPECT_EQ(record[iso_dr::length], 36);
    EXPECT_EQ(record[iso_dr::flags], ISO_FLAG_EXISTENCE);
    EXPECT_EQ(get_le32(record + iso_dr::extent), 77u);
    EXPECT_EQ(get_be32(record + iso_dr::size + 4), 1234u);
    EXPECT_EQ(0, memcmp(record + iso_dr::date, hidden->iso_record + iso_dr::date, 7));
    EXPECT_EQ(std::vector<uint8_t>(record + iso_dr::name, record + iso_dr::name + 2), ucs2("h"));
}

TEST_F(joliet_layout_test, a_stub_without_its_copy_stops_the_program) {
    build_tree();
    lay_out();
    // The link is cut after the layout has succeeded, so the failure arises while the directory of
    // "a" is being built.
    deep->self_entry->set_relocation_link(nullptr);
    iso_test::captured_messages messages;
    EXPECT_THROW(build_joliet_directory(ctx, joliet, a), program_exit);
    EXPECT_NE(messages.text().find("Unable to locate relocated directory"), std::string::npos);
}

}  // namespace
}  // namespace dp
