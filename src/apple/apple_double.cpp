// The AppleDouble family (Netatalk, AppleDouble "%", DAVE, MacOS X "._")
// and AppleSingle: a header with a table of entries giving the resource
// fork, the real name, the dates and the Finder information.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "apple/apple_common.hpp"
#include "apple/apple_headers.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Fills a tree entry's Macintosh information and fork extents from files made of a header and an
// entry table. Both the side-file readers and the AppleSingle reader load the start of the file
// into the shared `state.probe`, parse the table and walk its descriptors. Dates go straight into
// the entry's record, while the Finder information and real name are gathered in a
// `double_result`, which `finish_record` decodes after the loop. Side-file entries are read from
// the file at their offsets; AppleSingle takes its small entries from the probe buffer and sets
// its forks only once the whole table has been accepted. AppleSingle is first called with a null
// entry to probe, then with the entry to read.
constexpr size_t REAL_NAME_BUFFER = 64;
constexpr size_t FINDER_BUFFER = 316;
constexpr size_t DATES_BUFFER = 16;
constexpr size_t DATES_NEEDED = 8;  // creation and modification

// Dates entry (ID 7 or 8): creation at 0, modification at 4.
constexpr size_t DATE_CREATED = 0;
constexpr size_t DATE_MODIFIED = 4;

// Gives 0 when stat fails, so every fork entry with a length then counts as lying past the end.
uint64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The sum is made in 64 bits because both fields are 32 bits wide: offset 0xFFFFFFF0 with length
// 0x20 gives 0x100000010 here, where a 32-bit sum would wrap to 0x10 and pass.
bool lies_within(const apple_entry_descriptor& d, uint64_t size) {
    return static_cast<uint64_t>(d.offset) + d.length <= size;
}

// Needs at least DATES_NEEDED readable bytes at `p`. Version 1 dates are converted as unsigned
// Macintosh dates, version 2 dates as signed values; with version 0 the dates in `info` stay as
// they were.
void take_dates(apple_state& state, const uint8_t* p, int version, mac_info& info) {
    uint32_t created = get_be32(p + DATE_CREATED);
    uint32_t modified = get_be32(p + DATE_MODIFIED);
    if (version == 1) {
        info.created = unix_from_mac_date(state, created);
        info.modified = unix_from_mac_date(state, modified);
    } else if (version == 2) {
        info.created = unix_from_v2_date(state, static_cast<int32_t>(created));
        info.modified = unix_from_v2_date(state, static_cast<int32_t>(modified));
    }
}

// What the entries of a header gave.
struct double_result {
    uint8_t finder[FINDER_BUFFER] = {};
    bool have_finder = false;
    uint8_t real_name[REAL_NAME_BUFFER] = {};
    // Zero or less means no usable name, which covers both no entry and a read that gave nothing;
    // `finish_record` then uses the Unix name.
    long real_name_length = -1;
};

// Finishes a record from what the entries gave: Finder information (or the
// mapping when there is none) and the name.
void finish_record(apple_state& state, const std::string& name, tree_entry& entry, bool folder,
                   const double_result& r) {
    // A folder without Finder information gets only its name here; the mapping is for files.
    mac_info& info = entry_info(state, entry);
    if (folder) {
        if (r.have_finder) decode_folder_finder_info(state, r.finder, info);
    } else if (r.have_finder) {
        decode_file_finder_info(state, r.finder, info);
    } else {
        read_mapped_file(state, entry.whole_path(), name, &entry, APPLE_KIND_NONE);
    }
    // The name is set last, after the Finder information or the mapping, and a stored real name
    // takes precedence over the Unix one.
    if (r.real_name_length > 0)
        mac_name_from_real_name(r.real_name, static_cast<size_t>(r.real_name_length),
                                info.mac_name);
    else
        mac_name_from_unix(state, name, info.mac_name);
}

// Drops the companion's data unless a fork entry set it: a side file that
// is not used must not become the resource fork as a whole.
int double_fails(apple_state& state, const std::string& name, tree_entry& entry, int kind,
                 bool folder, bool fork_set) {
    // A fork extent already taken from the table is kept even though a later entry failed. Folders
    // have no fork to reset.
    if (!folder && !fork_set && entry.companion()) set_fork_extent(*entry.companion(), 0, 0);
    return reader_not_applicable(state, name, &entry, kind, !folder);
}

int read_double(apple_state& state, const std::string& path, const std::string& name,
                tree_entry& entry, int kind, bool folder) {
    // Overwrites the shared probe buffer, so bytes of another file held there are gone after this
    // call. A failed read counts as length 0.
    long n = read_file_bytes(path, 0, state.probe.data(), state.probe.size());
    state.probe_length = n > 0 ? static_cast<size_t>(n) : 0;
    double_header h;
    // Only Netatalk files are accepted with a magic or version other than the standard ones.
    bool any_magic = kind == APPLE_KIND_NETATALK;
    if (!parse_double_header(state.probe.data(), state.probe_length, any_magic, h))
        return double_fails(state, name, entry, kind, folder, false);

    // Version 0 stands for an unknown version, which can get this far only for Netatalk;
    // `take_dates` then sets nothing.
    int version = h.version == APPLE_VERSION_1 ? 1 : h.version == APPLE_VERSION_2 ? 2 : 0;
    // The size of the side file itself, since the descriptor offsets count from its start and not
    // from that of the entry's data file.
    uint64_t size = file_size(path);
    mac_info& info = entry_info(state, entry);
    double_result r;
    // Remembers that the companion already has its extent, so that a failure further down the
    // table does not empty it.
    bool fork_set = false;
    for (const apple_entry_descriptor& d : h.entries) {
        switch (d.id) {
            case APPLE_ID_RESOURCE_FORK:
                if (folder) break;
                if (!lies_within(d, size)) {
                    // With no companion to hold the fork, a bad extent does no harm and the entry
                    // is skipped; otherwise the record is reported as damaged.
                    if (!entry.companion()) break;
                    return reader_damaged(state, name, &entry, kind, "resource fork past the end");
                }
                if (entry.companion()) set_fork_extent(*entry.companion(), d.offset, d.length);
                info.rsrc_length = d.length;
                fork_set = true;
                break;
            case APPLE_ID_REAL_NAME:
                // Read from the file and not from the probe buffer, since the entry may lie beyond
                // the bytes probed. The length is capped at the buffer, so a declared 200 bytes
                // reads at most 64.
                r.real_name_length = read_file_bytes(path, d.offset, r.real_name,
                                                     std::min<size_t>(d.length, REAL_NAME_BUFFER));
                break;
            case APPLE_ID_FILE_INFO:
            case APPLE_ID_FILE_DATES: {
                if (folder) break;
                // Version 1 Netatalk files have their ID 7 dates read as version 2 dates. The
                // change to `version` lasts for the rest of the table, so it also affects a later
                // ID 8 entry.
                if (d.id == APPLE_ID_FILE_INFO && kind == APPLE_KIND_NETATALK && version == 1)
                    version = 2;
                uint8_t dates[DATES_BUFFER] = {};
                long got = read_file_bytes(path, d.offset, dates,
                                           std::min<size_t>(d.length, DATES_BUFFER));
                // A dates entry that yields fewer than 8 bytes makes the whole side file not
                // applicable, where AppleSingle merely skips such an entry.
                if (got < static_cast<long>(DATES_NEEDED))
                    return double_fails(state, name, entry, kind, folder, fork_set);
                take_dates(state, dates, version, info);
                break;
            }
            case APPLE_ID_FINDER_INFO: {
                long got = read_file_bytes(path, d.offset, r.finder,
                                           std::min<size_t>(d.length, FINDER_BUFFER));
                // The buffer starts zeroed, so an entry that holds the basic Finder information
                // but no more leaves the bytes after it zero.
                if (got < static_cast<long>(FILE_FINDER_INFO_SIZE))
                    return double_fails(state, name, entry, kind, folder, fork_set);
                r.have_finder = true;
                break;
            }
            default: break;
        }
    }
    finish_record(state, name, entry, folder, r);
    return kind;
}

}  // namespace

int read_double_file(apple_state& state, const std::string& path, const std::string& name,
                     tree_entry* entry, int kind) {
    if (!entry) return 0;
    return read_double(state, path, name, *entry, kind, false);
}

int read_double_folder(apple_state& state, const std::string& path, const std::string& name,
                       tree_entry* entry, int kind) {
    if (!entry) return 0;
    return read_double(state, path, name, *entry, kind, true);
}

// AppleSingle: the probe checks the header in the probe buffer and keeps
// the entry table; the reader takes the forks, the name, the dates and the
// Finder information from them.
int read_single_file(apple_state& state, const std::string& path, const std::string& name,
                     tree_entry* entry, int kind) {
    if (!entry) {
        // Cleared before parsing, so a failed probe leaves no table from an earlier file.
        state.single_table.clear();
        double_header h;
        if (!parse_single_header(state.probe.data(), state.probe_length, h)) return 0;
        state.single_table = std::move(h.entries);
        return kind;
    }
    // The companion is dereferenced below without another test, so it must exist before a read.
    if (!entry->companion()) fatal("TYPE_SGL error - shouldn't happen!\n");
    // Read again because the probe buffer is shared and may hold another file's bytes by now.
    long n = read_file_bytes(path, 0, state.probe.data(), state.probe.size());
    state.probe_length = n > 0 ? static_cast<size_t>(n) : 0;
    double_header h;
    if (!parse_single_header(state.probe.data(), state.probe_length, h))
        return double_fails(state, name, *entry, kind, false, false);
    state.single_table.clear();

    int version = h.version == APPLE_VERSION_1 ? 1 : 2;
    uint64_t size = static_cast<uint64_t>(std::max<int64_t>(entry->byte_size, 0));
    size_t in_probe = state.probe_length;
    mac_info& info = entry_info(state, *entry);
    double_result r;
    // These point into `h.entries`, which must not change while they are in use. If an ID occurs
    // twice, the last descriptor wins.
    const apple_entry_descriptor* forks[2] = {nullptr, nullptr};
    for (const apple_entry_descriptor& d : h.entries) {
        // Name, dates and Finder information are copied from the probe buffer, so they must lie
        // wholly within the bytes read; forks are checked against the file size instead.
        bool probe_fit = lies_within(d, in_probe);
        switch (d.id) {
            case APPLE_ID_DATA_FORK:
            case APPLE_ID_RESOURCE_FORK:
                if (!lies_within(d, size))
                    return reader_damaged(state, name, entry, kind, "fork past the end");
                forks[d.id == APPLE_ID_DATA_FORK ? 0 : 1] = &d;
                break;
            case APPLE_ID_REAL_NAME:
                // A name beyond the probed bytes is ignored and the Unix name is used, while
                // unreachable Finder information counts as damage.
                if (!probe_fit) break;
                r.real_name_length = std::min<long>(d.length, REAL_NAME_BUFFER);
                std::memcpy(r.real_name, state.probe.data() + d.offset,
                            static_cast<size_t>(r.real_name_length));
                break;
            case APPLE_ID_FILE_DATES:
                if (probe_fit && d.length >= DATES_NEEDED)
                    take_dates(state, state.probe.data() + d.offset, version, info);
                break;
            case APPLE_ID_FINDER_INFO:
                if (!probe_fit || d.length < FILE_FINDER_INFO_SIZE)
                    return reader_damaged(state, name, entry, kind,
                                          "Finder information unreadable");
                std::memcpy(r.finder, state.probe.data() + d.offset,
                            std::min<size_t>(d.length, FINDER_BUFFER));
                r.have_finder = true;
                break;
            default: break;
        }
    }
    // Finder information is required. This test comes before the extents are set, so a refused
    // file does not have its data narrowed to the data fork.
    if (!r.have_finder) return double_fails(state, name, *entry, kind, false, false);
    // The data fork is the entry's data, the resource fork its companion's;
    // a fork the file does not hold is empty.
    const apple_entry_descriptor none{};
    const apple_entry_descriptor& data = forks[0] ? *forks[0] : none;
    const apple_entry_descriptor& rsrc = forks[1] ? *forks[1] : none;
    set_fork_extent(*entry, data.offset, data.length);
    info.data_length = data.length;
    set_fork_extent(*entry->companion(), rsrc.offset, rsrc.length);
    info.rsrc_length = rsrc.length;
    finish_record(state, name, *entry, false, r);
    return kind;
}

}  // namespace dp
