// The in-memory image tree: a tree_dir per directory of the volume and a
// tree_entry per name listed in a directory. Records live for the whole run
// in the pointer-stable store of image_tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iso9660/iso9660_format.hpp"
#include "tree/hash_tables.hpp"
#include "tree/path_store.hpp"
#include "tree/record_store.hpp"
#include "tree/spare_string.hpp"

namespace dp {

struct tree_dir;
struct tree_entry;
struct mac_info;

constexpr uint64_t NO_INODE = 0x7fffffff;
constexpr uint64_t GENERATED_INODE = 0x7ffffffe;

// tree_dir::status_flags
constexpr uint16_t DIR_DOT_ADDED = 0x002;
constexpr uint16_t DIR_DOTDOT_ADDED = 0x004;
constexpr uint16_t DIR_NO_JOLIET = 0x008;
constexpr uint16_t DIR_NO_ISO9660 = 0x040;
constexpr uint16_t DIR_SCANNED = 0x200;

// tree_entry::entry_flags
constexpr uint16_t ENTRY_OLD_SESSION = 0x001;
constexpr uint16_t ENTRY_NO_JOLIET = 0x008;
constexpr uint16_t ENTRY_RELOCATED_STUB = 0x020;
constexpr uint16_t ENTRY_NO_ISO9660 = 0x040;
constexpr uint16_t ENTRY_IN_MEMORY = 0x080;
constexpr uint16_t ENTRY_HIDDEN_ATTR = 0x100;
constexpr uint16_t ENTRY_DATA_ITEM = 0x200;  // owns a placed run of file data

// A stat-like snapshot of a source path (or of synthetic_attributes).
struct file_attributes {
    uint64_t device = 0;
    uint64_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint64_t special_device = 0;  // rdev of a device node
    int64_t size = 0;
    time_t atime = 0;
    time_t mtime = 0;
    time_t ctime = 0;
    // The modification time as the file system gave it: the times above
    // are limited by SOURCE_DATE_EPOCH.
    time_t found_mtime = 0;
};

// The fields of an entry that an ordinary file does not have: kept apart,
// and made on first use, so that the record of every file stays small.
struct tree_entry_extras {
    // A relocated directory's stub <-> its moved copy.
    tree_entry* relocation_link = nullptr;
    // The fork entry of an Apple file, or the associated file of an old
    // session's entry.
    tree_entry* companion = nullptr;
    mac_info* apple_info = nullptr;
    // Where the entry's data starts in its source file.
    int64_t data_offset = 0;
    int32_t apple_kind = 0;
    // The translation-table line, or the content of an in-memory entry.
    std::string table_text;
};

// Owns an entry's extras; copying an entry copies them.
class entry_extras_box {
   public:
    entry_extras_box() = default;
    entry_extras_box(const entry_extras_box& other) { *this = other; }
    entry_extras_box(entry_extras_box&&) noexcept = default;
    entry_extras_box& operator=(const entry_extras_box& other) {
        if (this != &other)
            box_ = other.box_ ? std::make_unique<tree_entry_extras>(*other.box_) : nullptr;
        return *this;
    }
    entry_extras_box& operator=(entry_extras_box&&) noexcept = default;

    const tree_entry_extras* get() const { return box_.get(); }
    tree_entry_extras& make() {
        if (!box_) box_ = std::make_unique<tree_entry_extras>();
        return *box_;
    }

   private:
    std::unique_ptr<tree_entry_extras> box_;
};

struct tree_entry {
    // Members go from the widest to the narrowest, so that no padding
    // sits between them: there is one record per file.
    tree_entry* next_in_dir = nullptr;
    tree_entry* joliet_next = nullptr;
    tree_dir* owner_dir = nullptr;
    // The source path (see whole_path): the node of the source directory,
    // to which "/" and source_name are added, or else the path in whole.
    const path_node* path_dir = nullptr;
    entry_extras_box extras_box;
    spare_string path_text;
    std::string source_name;
    std::string iso_ident;  // the ISO9660 name; see iso_name()
    std::vector<uint8_t> rr_area;
    int64_t byte_size = 0;
    uint64_t source_inode = NO_INODE;
    uint64_t source_device = NO_INODE;
    int32_t first_sector = 0;
    int32_t rr_inline_length = 0;
    int32_t rr_total_length = 0;
    int32_t sort_weight = 0;
    int32_t udf_entry_sector = 0;
    // The low 32 bits of the source's modification time (seconds) at the
    // scan, against which the copy checks that the file did not change.
    uint32_t source_mtime = 0;
    uint16_t entry_flags = 0;
    uint16_t clash_rank = 0;
    uint8_t joliet_record_length = 0;
    uint8_t name_from_rr = 0;  // 1: the old session's name came from Rock Ridge
    // The fixed fields of the entry's ISO9660 record; the name is kept
    // apart in iso_ident, as long as it is.
    uint8_t iso_record[iso_dr::fixed_length] = {};

    // The extras, made on first use; read them through the accessors
    // below, which make none.
    tree_entry_extras& extras() { return extras_box.make(); }
    bool has_extras() const { return extras_box.get() != nullptr; }

    tree_entry* relocation_link() const { return read_extra(&tree_entry_extras::relocation_link); }
    void set_relocation_link(tree_entry* e) { write_extra(&tree_entry_extras::relocation_link, e); }
    tree_entry* companion() const { return read_extra(&tree_entry_extras::companion); }
    void set_companion(tree_entry* e) { write_extra(&tree_entry_extras::companion, e); }
    mac_info* apple_info() const { return read_extra(&tree_entry_extras::apple_info); }
    void set_apple_info(mac_info* info) { write_extra(&tree_entry_extras::apple_info, info); }
    int64_t data_offset() const { return read_extra(&tree_entry_extras::data_offset); }
    void set_data_offset(int64_t offset) { write_extra(&tree_entry_extras::data_offset, offset); }
    int32_t apple_kind() const { return read_extra(&tree_entry_extras::apple_kind); }
    void set_apple_kind(int32_t kind) { write_extra(&tree_entry_extras::apple_kind, kind); }
    // The translation-table line or in-memory content; empty: absent.
    const std::string& table_text() const {
        static const std::string none;
        return has_extras() ? extras_box.get()->table_text : none;
    }
    void set_table_text(std::string text) {
        if (!text.empty() || has_extras()) extras().table_text = std::move(text);
    }
    // Empties the text and frees its memory.
    void clear_table_text() {
        if (has_extras()) std::string().swap(extras().table_text);
    }

    // The source path of the entry; empty for a generated one.
    std::string whole_path() const;
    bool has_whole_path() const { return path_dir || !path_text.empty(); }
    // Keeps `path` as given.
    void set_whole_path(std::string path) {
        path_dir = nullptr;
        path_text = std::move(path);
    }
    // Keeps `path` through the node of its directory when it ends in "/"
    // and source_name (the case of every scanned object), else whole.
    // source_name must not change afterwards.
    void share_whole_path(path_store& paths, std::string_view path);
    void clear_whole_path() { set_whole_path(std::string()); }
    // Hands over a text parked in place of the path (see set_whole_path).
    std::string take_whole_path() {
        std::string out = path_dir ? whole_path() : path_text.take();
        clear_whole_path();
        return out;
    }

    // The ISO9660 name, NUL-terminated, and its bytes (0 past its end).
    const char* iso_name() const { return iso_ident.c_str(); }
    uint8_t iso_name_byte(size_t i) const {
        return i < iso_ident.size() ? static_cast<uint8_t>(iso_ident[i]) : 0;
    }
    // Keeps at most the name_area - 1 bytes a name can have; the record's
    // name length is set by the caller.
    void set_iso_name(std::string_view name) {
        iso_ident.assign(name.substr(0, iso_dr::name_area - 1));
    }
    // Ends the name after `length` bytes.
    void cut_iso_name(size_t length) {
        if (length < iso_ident.size()) iso_ident.resize(length);
    }
    // Puts the first `n` name bytes at `out`, zeros past the name's end.
    void put_iso_name(uint8_t* out, size_t n) const;
    uint8_t iso_flags() const { return iso_record[iso_dr::flags]; }
    bool is_directory() const { return (iso_record[iso_dr::flags] & ISO_FLAG_DIRECTORY) != 0; }

   private:
    template <typename T>
    T read_extra(T tree_entry_extras::*field) const {
        return has_extras() ? extras_box.get()->*field : T{};
    }
    // Setting the default value to an entry without extras makes none.
    template <typename T>
    void write_extra(T tree_entry_extras::*field, T value) {
        if (value != T{} || has_extras()) extras().*field = value;
    }
};

// One record per file: a guard against growth.
static_assert(sizeof(tree_entry) <= 224, "tree_entry grew");

struct tree_dir {
    tree_dir* next_sibling = nullptr;
    tree_dir* first_child = nullptr;
    tree_dir* parent = nullptr;
    tree_entry* entries = nullptr;
    tree_entry* joliet_entries = nullptr;
    tree_entry* self_entry = nullptr;
    // The source directory's path; none for a generated directory.
    const path_node* source_path = nullptr;
    std::string dir_name;
    uint32_t continuation_bytes = 0;
    uint32_t nesting_depth = 0;
    uint32_t iso_size = 0;
    uint32_t iso_extent = 0;
    uint32_t joliet_size = 0;
    uint32_t joliet_extent = 0;
    int32_t path_number = 0;
    int32_t joliet_path_number = 0;
    uint16_t status_flags = 0;
    mac_info* apple_info = nullptr;
    int32_t default_weight = 0;

    std::string whole_path() const { return source_path ? source_path->whole() : std::string(); }
    bool has_whole_path() const { return source_path != nullptr; }
    void set_whole_path(path_store& paths, std::string_view path) {
        source_path = path.empty() ? nullptr : paths.intern(path);
    }

    // Kept by the functions below, so that finding a name costs the same
    // however many entries or subdirectories a directory has.
    tree_dir* last_child = nullptr;
    // Hash of a source_name -> the first entry of that name in list order
    // (one per name; names that share a hash have one record each). The
    // names stay in the entries, so that the index holds no copy of them.
    std::unordered_multimap<size_t, tree_entry*> entry_index;
    // Hash of a dir_name -> the first subdirectory of that name in sibling
    // order (one per name, as in entry_index); the names stay in the
    // directories. A linked directory's dir_name does not change.
    std::unordered_multimap<size_t, tree_dir*> child_index;
};

// Every entry and subdirectory is linked into a directory through these,
// which keep the name indexes and the last-child pointer in step with the
// lists.

// Puts `entry` at the head of the directory's list.
void add_entry(tree_dir* dir, tree_entry* entry);
// The first entry in list order whose source_name is `name`, or null.
tree_entry* find_entry(const tree_dir* dir, const std::string& name);
// Rebuilds the entry index after the list was relinked in a new order.
void reindex_entries(tree_dir* dir);

// Links `child` after the last subdirectory of `parent` (or before the
// first one with at_front).
void add_child_dir(tree_dir* parent, tree_dir* child, bool at_front = false);
// The first subdirectory in sibling order whose dir_name is `name`, or null.
tree_dir* find_child_dir(const tree_dir* parent, const std::string& name);
// Unlinks `child` from its parent's list of subdirectories; false when it
// is not there.
bool remove_child_dir(tree_dir* parent, tree_dir* child);
// Frees the name indexes of every directory below `root`, once the tree is
// finished: the layout and the writers only walk the lists. Names linked
// afterwards are indexed again, but names linked before are no longer found.
void release_name_indexes(tree_dir* root);

// Owner of every record of the tree; records are never freed one by one.
struct image_tree {
    record_store<tree_dir> dirs;
    record_store<tree_entry> entries;
    tree_dir* root_dir = nullptr;
    tree_dir* relocation_dir = nullptr;
    // The attributes of the root's source directory, once the scan has met
    // it: also those of the ".." of directories made right below the root.
    std::optional<file_attributes> root_snapshot;

    // Default attributes for entries without a source object; filled on
    // first use by synthetic_attributes().
    file_attributes synthetic;
    bool synthetic_ready = false;

    // Source directories already scanned, and files already given an extent.
    dir_inode_table dir_inodes;
    file_inode_table file_extents;
    // The source directories' paths, shared by their entries.
    path_store paths;

    tree_dir* new_dir() { return &dirs.emplace_back(); }
    tree_entry* new_entry() { return &entries.emplace_back(); }
};

struct settings;

// The default attributes of generated entries: owner and group from -uid and
// -gid where given, else the real ids; all times the current time. Callers
// set mode and link count just before use.
file_attributes& synthetic_attributes(image_tree& tree, const settings& opts);

// Finds the entry named by a "/"-separated image path below `start`.
tree_entry* search_tree_file(tree_dir* start, const std::string& path);

// Name of a mode's file type for messages ("regular file", "dir", ...).
std::string file_type_name(mode_t mode);

// Depth-first walk: a directory, then its subdirectories, recursively.
template <typename F>
void walk_dirs(tree_dir* dir, F&& visit) {
    visit(dir);
    for (tree_dir* child = dir->first_child; child; child = child->next_sibling)
        walk_dirs(child, visit);
}

// Directory dump at verbose level 3: "%4d %5d %s" per directory.
void dump_directories(tree_dir* root);

// The records of an entry at `iso_level`: levels 1 and 2 know one extent per
// file only, and the scan leaves out what does not fit one.
inline size_t extent_record_count(const tree_entry& entry, int iso_level) {
    return iso_level < 3 || entry.is_directory() ? 1 : extent_record_count(entry.byte_size);
}

}  // namespace dp
