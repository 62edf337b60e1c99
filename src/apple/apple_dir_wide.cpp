// The formats with one info file per directory: PC Exchange "FINDER.DAT"
// and XINET/SGI ".HSancillary". The file is read once per directory into
// the Apple state's records of that directory; files and folders are then
// looked up by name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "apple/apple_common.hpp"
#include "apple/apple_headers.hpp"
#include "settings/settings.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Whole records read from one open file; a short read ends the list.
struct record_file {
    int fd;
    explicit record_file(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {}
    ~record_file() {
        if (fd >= 0) close(fd);
    }
    bool read(uint64_t offset, uint8_t* out, size_t count) const {
        size_t done = 0;
        while (fd >= 0 && done < count) {
            ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done == count;
    }
};

std::string folded(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// FINDER.DAT: clusters of `cluster_size` bytes, each with as many whole
// records as fit; the rest of a cluster is skipped. A cluster too small for
// one record holds none, so nothing is read.
void load_exchange(const std::string& path, int cluster_size, dir_info_list& list) {
    if (cluster_size < static_cast<int>(exchange_record::size)) return;
    uint64_t per_cluster = static_cast<uint64_t>(cluster_size) / exchange_record::size;
    record_file file(path);
    uint8_t record[exchange_record::size];
    for (uint64_t index = 0;; ++index) {
        uint64_t cluster = index / per_cluster;
        uint64_t offset = cluster * static_cast<uint64_t>(cluster_size) +
                          (index % per_cluster) * exchange_record::size;
        if (!file.read(offset, record, sizeof record)) return;
        dir_info_record r;
        if (parse_exchange_record(record, r)) list.records.push_back(std::move(r));
    }
}

void load_xinet(const std::string& path, dir_info_list& list) {
    record_file file(path);
    uint8_t record[xinet_record::size];
    for (uint64_t offset = 0;; offset += sizeof record) {
        if (!file.read(offset, record, sizeof record)) return;
        dir_info_record r;
        parse_xinet_record(record, r);
        list.records.push_back(std::move(r));
    }
}

// The directory's records, read on first use by whichever format asks first.
const dir_info_list& directory_records(apple_state& state, tree_entry& entry,
                                       const std::string& path, int kind) {
    static const dir_info_list empty;
    tree_dir* dir = entry.owner_dir;
    if (!dir) return empty;
    std::unique_ptr<dir_info_list>& slot = state.dir_records[dir];
    if (!slot) {
        auto list = std::make_unique<dir_info_list>();
        if (kind == APPLE_KIND_XINET)
            load_xinet(path, *list);
        else
            load_exchange(path, state.opts.cluster_size.value_or(0), *list);
        // Looked up ignoring case; the first record of a key wins.
        for (size_t i = 0; i < list->records.size(); ++i)
            list->index.emplace(folded(list->records[i].key), i);
        slot = std::move(list);
    }
    return *slot;
}

const dir_info_record* find_record(const dir_info_list& list, const std::string& key) {
    auto found = list.index.find(folded(key));
    return found == list.index.end() ? nullptr : &list.records[found->second];
}

// Looks the entry up and fills it; folder readers fail silently.
int read_dir_wide(apple_state& state, const std::string& path, const std::string& name,
                  tree_entry& entry, int kind, bool folder) {
    std::string key = name;
    if (kind == APPLE_KIND_XINET) std::replace(key.begin(), key.end(), ':', '%');
    const dir_info_record* r = find_record(directory_records(state, entry, path, kind), key);
    if (!r) {
        if (folder) return read_name_only(state, path, name, &entry, APPLE_KIND_NONE);
        return reader_not_applicable(state, name, &entry, kind, true);
    }
    mac_info& info = entry_info(state, entry);
    std::memcpy(info.mac_name, r->mac_name, sizeof info.mac_name);
    if (folder)
        decode_folder_finder_info(state, r->finder_info, info);
    else
        decode_file_finder_info(state, r->finder_info, info);
    return kind;
}

}  // namespace

int read_exchange_file(apple_state& state, const std::string& path, const std::string& name,
                       tree_entry* entry, int kind) {
    return entry ? read_dir_wide(state, path, name, *entry, kind, false) : 0;
}

int read_exchange_folder(apple_state& state, const std::string& path, const std::string& name,
                         tree_entry* entry, int kind) {
    return entry ? read_dir_wide(state, path, name, *entry, kind, true) : 0;
}

int read_xinet_file(apple_state& state, const std::string& path, const std::string& name,
                    tree_entry* entry, int kind) {
    return entry ? read_dir_wide(state, path, name, *entry, kind, false) : 0;
}

int read_xinet_folder(apple_state& state, const std::string& path, const std::string& name,
                      tree_entry* entry, int kind) {
    return entry ? read_dir_wide(state, path, name, *entry, kind, true) : 0;
}

void apple_release_dir_cache(apple_state& state, const tree_dir& dir) {
    state.dir_records.erase(&dir);
}

}  // namespace dp
