// Catalog operations of the HFS library: files, folders, their Finder
// information and the current folder.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hfs/lib/catalog_internal.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// Joins the encoded key and `data_size` zeroed bytes, which `encode` then fills. `data` must point
// to the struct that `encode` casts to, as nothing checks the untyped pointer.
std::vector<uint8_t> leaf_record(const catalog_key& key, size_t data_size,
                                 void (*encode)(uint8_t*, const void*), const void* data) {
    std::vector<uint8_t> record = encode_catalog_leaf_key(key);
    size_t at = record.size();
    record.resize(at + data_size, 0);
    encode(&record[at], data);
    return record;
}

void encode_folder(uint8_t* p, const void* d) {
    encode_folder_record(p, *static_cast<const catalog_folder*>(d));
}
void encode_file(uint8_t* p, const void* d) {
    encode_file_record(p, *static_cast<const catalog_file*>(d));
}
void encode_thread(uint8_t* p, const void* d) {
    encode_thread_record(p, *static_cast<const catalog_thread*>(d));
}

bool writable(hfs_volume& volume) {
    if (volume.layout == nullptr) return hfs_fail(volume.error, EINVAL, "no volume is current");
    if (volume.volume_flags & VOLUME_READ_ONLY) return hfs_fail(volume.error, EROFS);
    return true;
}

// The length is counted in bytes. A colon is refused because resolve splits paths at it, so such a
// name could not be reached.
bool check_name(hfs_volume& volume, const std::string& name) {
    if (name.size() > HFS_MAX_NAME)
        return hfs_fail(volume.error, ENAMETOOLONG, "name must be 1-31 chars");
    if (name.empty()) return hfs_fail(volume.error, EINVAL, "name must be 1-31 chars");
    if (name.find(':') != std::string::npos)
        return hfs_fail(volume.error, EINVAL, "name may not contain colons");
    return true;
}

// The thread of folder `id`: its parent and name.
bool folder_thread(hfs_volume& volume, uint32_t id, catalog_thread& thread) {
    tree_node leaf;
    std::vector<uint8_t> record;
    // The key of a thread is the folder's own ID with an empty name, unlike that of the folder
    // record, which is the parent's ID and the folder's name.
    if (!find_catalog_record(volume, catalog_key{id, ""}, leaf, record)) return false;
    size_t at = record_data_offset(record.data());
    if (!decode_thread_record(&record[at], record.size() - at, thread))
        return hfs_fail(volume.error, EIO, "bad thread record");
    return true;
}

// One resolved catalog object: its key and its record data.
struct catalog_object {
    catalog_key key;
    std::vector<uint8_t> record;
    uint8_t type() const { return record[record_data_offset(record.data())]; }
    const uint8_t* data() const { return &record[record_data_offset(record.data())]; }
    size_t size() const { return record.size() - record_data_offset(record.data()); }
};

// Takes two lookups: the thread under `id` gives the parent and name, and these form the key of
// the folder's own record.
bool folder_object(hfs_volume& volume, uint32_t id, catalog_object& object) {
    catalog_thread thread;
    if (!folder_thread(volume, id, thread)) {
        // A missing thread is turned into EIO, so that a caller does not take it for an ordinary
        // name that was not found.
        if (volume.error.code == ENOENT) volume.error = {EIO, "can't find parent directory"};
        return false;
    }
    object.key = {thread.parent, thread.name};
    tree_node leaf;
    return find_catalog_record(volume, object.key, leaf, object.record);
}

// Resolves a path of ":"-separated components: one without ":" or starting
// with ":" is relative to the current folder, each further ":" moves up.
bool resolve(hfs_volume& volume, const std::string& path, catalog_object& object) {
    if (path.empty()) return hfs_fail(volume.error, ENOENT, "empty path");
    uint32_t folder = volume.current_folder;
    size_t at = 0;
    // The part before the first colon is skipped without being compared, and the path starts at
    // the root folder: "Disk:A::B" enters A, goes back up and ends at B in the root folder.
    if (path.find(':') != std::string::npos && path[0] != ':') {
        folder = HFS_ROOT_ID;
        at = path.find(':') + 1;
    } else if (path[0] == ':') {
        at = 1;
    }
    // The starting folder is the result when no component follows, so ":" names the current folder
    // and "Disk:" the root folder.
    if (!folder_object(volume, folder, object)) return false;
    while (at < path.size()) {
        // Without a further colon, find gives npos and min cuts it to the end of the path. `at`
        // then moves past the colon, so a single one at the end adds no component: "Disk:A:" leads
        // to the same object as "Disk:A".
        size_t end = std::min(path.find(':', at), path.size());
        std::string name = path.substr(at, end - at);
        at = end + 1;
        if (object.type() != CATALOG_FOLDER)
            return hfs_fail(volume.error, ENOTDIR, "invalid pathname");
        catalog_folder f;
        decode_folder_record(object.data(), object.size(), f);
        if (name.empty()) {
            catalog_thread thread;
            if (f.id == HFS_ROOT_ID) continue;
            if (!folder_thread(volume, f.id, thread) ||
                !folder_object(volume, thread.parent, object))
                return false;
            continue;
        }
        if (name.size() > HFS_MAX_NAME) return hfs_fail(volume.error, ENAMETOOLONG);
        object.key = {f.id, name};
        tree_node leaf;
        if (!find_catalog_record(volume, object.key, leaf, object.record)) return false;
    }
    if (object.type() != CATALOG_FOLDER && object.type() != CATALOG_FILE)
        return hfs_fail(volume.error, EIO, "unexpected catalog record");
    return true;
}

// A new item in folder `parent`: its valence and date, and the volume counts.
bool count_new_item(hfs_volume& volume, uint32_t parent, bool folder) {
    // Runs after the item's own records have been inserted. The volume totals count each new item,
    // the root counters only those directly in the root folder.
    hfs_mdb& m = volume.mdb;
    if (folder) {
        ++m.dir_count;
        if (parent == HFS_ROOT_ID) ++m.root_dirs;
    } else {
        ++m.file_count;
        if (parent == HFS_ROOT_ID) ++m.root_files;
    }
    volume.volume_flags |= VOLUME_MDB_CHANGED;
    // The root folder itself has no parent folder whose record could be updated.
    if (parent == HFS_ROOT_PARENT_ID) return true;
    catalog_object object;
    catalog_folder f;
    if (!folder_object(volume, parent, object) ||
        !decode_folder_record(object.data(), object.size(), f))
        return hfs_fail(volume.error, EIO, "can't find parent directory");
    ++f.valence;
    f.modified = mac_now(volume);
    uint8_t data[folder_off::size] = {};
    encode_folder_record(data, f);
    return replace_catalog_data(volume, object.key, data, sizeof data);
}

// Succeeds when the lookup fails with ENOENT, and then clears that error so that it does not
// outlast a successful call. Other errors stay set.
bool name_free(hfs_volume& volume, const catalog_key& key) {
    tree_node leaf;
    std::vector<uint8_t> record;
    if (find_catalog_record(volume, key, leaf, record)) return hfs_fail(volume.error, EEXIST);
    if (volume.error.code != ENOENT) return false;
    volume.error = {};
    return true;
}

// Copies at most four bytes and fills the rest with zeros: "AB" becomes A, B, 0, 0, and a null
// pointer gives four zeros. strnlen stops at four, so a full code needs no terminator.
void copy_code(std::array<char, 4>& to, const char* from) {
    to.fill(0);
    if (from != nullptr) std::memcpy(to.data(), from, strnlen(from, 4));
}

// Sets the fields that apply to folders; the others keep what the caller put there, which is why
// read_info clears `info` first.
void fill_info_from_folder(const catalog_folder& f, long utc, mac_info& info) {
    info.mac_flags = MAC_FLAG_FOLDER;
    info.node_id = f.id;
    info.created = static_cast<int32_t>(unix_date(f.created, utc));
    info.modified = static_cast<int32_t>(unix_date(f.modified, utc));
    info.backed_up = static_cast<int32_t>(unix_date(f.backed_up, utc));
    info.finder_flags = f.finder_flags;
    info.icon_v = f.icon_v;
    info.icon_h = f.icon_h;
    info.item_count = f.valence;
    std::copy(f.window_rect.begin(), f.window_rect.end(), info.window_rect);
    info.window_view = f.view;
    info.scroll_v = f.scroll_v;
    info.scroll_h = f.scroll_h;
}

// The folder's ID and valence are not taken from `info`, so a caller cannot change them through
// write_info.
void fill_folder_from_info(const mac_info& info, long utc, catalog_folder& f) {
    f.created = mac_date(info.created, utc);
    f.modified = mac_date(info.modified, utc);
    f.backed_up = mac_date(info.backed_up, utc);
    f.finder_flags = info.finder_flags;
    f.icon_v = info.icon_v;
    f.icon_h = info.icon_h;
    std::copy(info.window_rect, info.window_rect + 4, f.window_rect.begin());
    f.view = info.window_view;
    f.scroll_v = info.scroll_v;
    f.scroll_h = info.scroll_h;
}

}  // namespace

void fill_info_from_file(const catalog_file& f, long utc, mac_info& info) {
    info.mac_flags = (f.flags & FILE_FLAG_LOCKED) ? MAC_FLAG_LOCKED : 0;
    info.node_id = f.id;
    info.created = static_cast<int32_t>(unix_date(f.created, utc));
    info.modified = static_cast<int32_t>(unix_date(f.modified, utc));
    info.backed_up = static_cast<int32_t>(unix_date(f.backed_up, utc));
    info.finder_flags = f.finder_flags;
    info.icon_v = f.icon_v;
    info.icon_h = f.icon_h;
    info.data_length = f.data_length;
    info.rsrc_length = f.rsrc_length;
    std::memcpy(info.mac_type, f.type.data(), 4);
    info.mac_type[4] = 0;
    std::memcpy(info.mac_creator, f.creator.data(), 4);
    info.mac_creator[4] = 0;
}

// Leaves the ID and the fork lengths as they are in `f`, which should therefore hold the decoded
// record already. The flags are set as a whole, to locked or to zero.
void fill_file_from_info(const mac_info& info, long utc, catalog_file& f) {
    f.flags = (info.mac_flags & MAC_FLAG_LOCKED) ? FILE_FLAG_LOCKED : 0;
    f.created = mac_date(info.created, utc);
    f.modified = mac_date(info.modified, utc);
    f.backed_up = mac_date(info.backed_up, utc);
    f.finder_flags = info.finder_flags;
    f.icon_v = info.icon_v;
    f.icon_h = info.icon_h;
    copy_code(f.type, info.mac_type);
    copy_code(f.creator, info.mac_creator);
}

// `record` is a copy for reading, while `leaf` keeps the whole node, so that a caller can change
// the record in place and write it back. On success the record has at least one data byte, which
// catalog_object::type relies on.
bool find_catalog_record(hfs_volume& volume, const catalog_key& key, tree_node& leaf,
                         std::vector<uint8_t>& record) {
    std::vector<uint8_t> raw = encode_catalog_leaf_key(key);
    if (!find_record(volume.catalog_tree, raw.data(), leaf)) return false;
    record = leaf.records[leaf.record_index];
    if (record_data_offset(record.data()) + 1 > record.size())
        return hfs_fail(volume.error, EIO, "unexpected catalog record");
    return true;
}

bool replace_catalog_data(hfs_volume& volume, const catalog_key& key, const uint8_t* data,
                          size_t size) {
    tree_node leaf;
    std::vector<uint8_t> record;
    if (!find_catalog_record(volume, key, leaf, record)) return false;
    size_t at = record_data_offset(record.data());
    // An equal size keeps the other records of the node where they are, and as the key stays the
    // same, no index node needs a change.
    if (record.size() - at != size) return hfs_fail(volume.error, EIO, "unexpected catalog record");
    std::memcpy(&leaf.records[leaf.record_index][at], data, size);
    return write_node(volume.catalog_tree, leaf);
}

// Adds two records, hence the room for two: a folder "Docs" with ID 20 in folder 17 gets its own
// record under (17, "Docs") and a thread under (20, ""). The name and write access are not checked
// here; make_folder does that before the call.
bool add_folder(hfs_volume& volume, uint32_t parent, const std::string& name, uint32_t* id) {
    catalog_key key{parent, name};
    if (!name_free(volume, key) || !make_room(volume.catalog_tree, 2)) return false;
    catalog_folder folder;
    folder.id = volume.mdb.next_node_id++;
    folder.created = folder.modified = mac_now(volume);
    catalog_thread thread{parent, name};
    // The chain stops at the first failure, and the parent is counted last, once both records are
    // in. `id` is set only when all of it succeeded.
    bool ok =
        insert_record(volume.catalog_tree,
                      leaf_record(key, folder_off::size, encode_folder, &folder)) &&
        insert_record(volume.catalog_tree, leaf_record(catalog_key{folder.id, ""}, thread_off::size,
                                                       encode_thread, &thread)) &&
        count_new_item(volume, parent, true);
    if (ok && id != nullptr) *id = folder.id;
    return ok;
}

bool create_file(hfs_volume& volume, const std::string& name, const char* type,
                 const char* creator) {
    if (!writable(volume) || !check_name(volume, name)) return false;
    catalog_key key{volume.current_folder, name};
    // The name is tested first, so a duplicate does not make the tree grow. Room for one record is
    // enough, since a file gets no thread here.
    if (!name_free(volume, key) || !make_room(volume.catalog_tree, 1)) return false;
    catalog_file file;
    file.id = volume.mdb.next_node_id++;
    file.created = file.modified = mac_now(volume);
    copy_code(file.type, type);
    copy_code(file.creator, creator);
    return insert_record(volume.catalog_tree,
                         leaf_record(key, file_off::size, encode_file, &file)) &&
           count_new_item(volume, volume.current_folder, false);
}

bool make_folder(hfs_volume& volume, const std::string& name, uint32_t* id) {
    return writable(volume) && check_name(volume, name) &&
           add_folder(volume, volume.current_folder, name, id);
}

bool read_info(hfs_volume& volume, const std::string& path, mac_info& info) {
    if (volume.layout == nullptr) return hfs_fail(volume.error, EINVAL, "no volume is current");
    catalog_object object;
    if (!resolve(volume, path, object)) return false;
    // Clearing also terminates the name: at most sizeof info.mac_name - 1 bytes are copied, so a
    // zero byte remains after them. Fields that do not apply to the kind of object stay zero.
    info = mac_info{};
    size_t n = std::min(object.key.name.size(), sizeof info.mac_name - 1);
    std::memcpy(info.mac_name, object.key.name.data(), n);
    info.parent_id = object.key.parent;
    catalog_folder folder;
    catalog_file file;
    if (decode_folder_record(object.data(), object.size(), folder))
        fill_info_from_folder(folder, volume.utc_offset, info);
    else if (decode_file_record(object.data(), object.size(), file))
        fill_info_from_file(file, volume.utc_offset, info);
    else
        return hfs_fail(volume.error, EIO, "unexpected catalog record");
    return true;
}

// The record is decoded, overlaid with `info` and encoded again, so members that `info` does not
// set go back as they were read. The name and parent in `info` are not used, so this cannot rename
// or move an item.
bool write_info(hfs_volume& volume, const std::string& path, const mac_info& info) {
    catalog_object object;
    if (!writable(volume) || !resolve(volume, path, object)) return false;
    catalog_folder folder;
    catalog_file file;
    std::vector<uint8_t> data(object.size(), 0);
    if (decode_folder_record(object.data(), object.size(), folder)) {
        fill_folder_from_info(info, volume.utc_offset, folder);
        encode_folder_record(data.data(), folder);
    } else if (decode_file_record(object.data(), object.size(), file)) {
        fill_file_from_info(info, volume.utc_offset, file);
        encode_file_record(data.data(), file);
    } else {
        return hfs_fail(volume.error, EIO, "unexpected catalog record");
    }
    return replace_catalog_data(volume, object.key, data.data(), data.size());
}

uint32_t current_folder(const hfs_volume& volume) {
    return volume.current_folder;
}

// The lookup of the thread proves that the folder exists; on failure the current folder stays as
// it was.
bool set_current_folder(hfs_volume& volume, uint32_t id) {
    catalog_thread thread;
    if (!folder_thread(volume, id, thread)) return false;
    volume.current_folder = id;
    return true;
}

// `name` may be a whole path, as resolve handles it. A file at its end gives ENOTDIR, and the
// current folder then stays as it was.
bool enter_folder(hfs_volume& volume, const std::string& name) {
    catalog_object object;
    if (!resolve(volume, name, object)) return false;
    catalog_folder folder;
    if (!decode_folder_record(object.data(), object.size(), folder))
        return hfs_fail(volume.error, ENOTDIR);
    volume.current_folder = folder.id;
    return true;
}

bool set_blessed_folder(hfs_volume& volume, uint32_t id) {
    volume.mdb.finder_info[0] = id;
    volume.volume_flags |= VOLUME_MDB_CHANGED;
    return true;
}

// Used by the fork operations.
bool open_catalog_file(hfs_volume& volume, const std::string& name, catalog_key& key,
                       catalog_file& file) {
    // `key` is handed back so that the record can be found again later, as store_file_record does
    // with the key kept in the open file.
    catalog_object object;
    if (!resolve(volume, name, object)) return false;
    catalog_folder folder;
    if (decode_folder_record(object.data(), object.size(), folder))
        return hfs_fail(volume.error, EISDIR);
    if (!decode_file_record(object.data(), object.size(), file))
        return hfs_fail(volume.error, EIO, "unexpected catalog record");
    key = object.key;
    return true;
}

// Encodes the whole record over zeros and replaces the old data, which must have the same size.
// `changed` is cleared only after the write succeeds, so after a failure the record still counts
// as unwritten.
bool store_file_record(hfs_file& file) {
    uint8_t data[file_off::size] = {};
    encode_file_record(data, file.record);
    if (!replace_catalog_data(*file.volume, file.key, data, sizeof data)) return false;
    file.changed = false;
    return true;
}

}  // namespace dp
