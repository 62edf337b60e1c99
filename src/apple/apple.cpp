// Set-up of the Apple module, and what the scanner asks of it for each
// file and folder: its resource fork and its Apple information.
#include "apple/apple.hpp"

#include <unistd.h>

#include "apple/apple_common.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Indexes the table without a range check, so a caller must pass a kind from 0 to APPLE_KIND_COUNT
// - 1.
const apple_format& row_of(int kind) {
    return apple_formats()[static_cast<size_t>(kind)];
}

// A format_count of 0, set by apple_setup for an empty selection, makes every kind inactive
// whatever its flags say.
bool active(const apple_state& state, int kind) {
    return state.format_count > 0 && !(state.format_flags[static_cast<size_t>(kind)] & FMT_OFF);
}

// A missing file and one without read permission give the same answer, so both count as an absent
// side file.
bool readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Both names are needed; a format with only one of them goes the container way in apple_find_fork.
bool has_side_files(const apple_format& row) {
    return row.info_name[0] != '\0' && row.fork_name[0] != '\0';
}

// The search starts one character before the end, so a trailing slash is not taken for the
// separator: "a/b/" gives "b/", then "b".
std::string last_component(const std::string& path) {
    size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

}  // namespace

// Entries keep the returned pointer. A deque leaves its elements in place when it grows at the
// end, which a vector would not.
mac_info* new_mac_info(apple_state& state) {
    return &state.records.emplace_back();
}

void apple_setup(apple_state& state, const std::string& map_file, uint16_t default_finder_flags,
                 unsigned selection) {
    state.selection = selection;
    for (int kind = 0; kind < APPLE_KIND_COUNT; ++kind) {
        // The table's own FMT_OFF is cleared first, so the selection alone decides. Selection 6
        // (bits 1 and 2) leaves kinds 1 and 2 on and turns off those from 3 up; kind 0 is not
        // turned off here.
        uint32_t flags = row_of(kind).format_flags & ~FMT_OFF;
        if (kind > 0 && !(selection & (1u << kind))) flags |= FMT_OFF;
        state.format_flags[static_cast<size_t>(kind)] = flags;
    }
    state.format_count = selection != 0 ? APPLE_KIND_COUNT : 0;

    type_mapping& map = state.mapping;
    if (state.opts.magic_file) {
        read_magic_file(*state.opts.magic_file, map.magic);
        map.magic_loaded = true;
    }
    set_default_mapping(map, state.opts.hfs_type, state.opts.hfs_creator, default_finder_flags);
    if (!map_file.empty()) read_mapping_file(map, map_file, default_finder_flags);
    map.order =
        state.opts.magic_before_mapping ? lookup_order::magic_first : lookup_order::mapping_first;
}

// Kinds are tried in ascending number and the first match wins, so the numbering is also the order
// of preference.
int apple_find_fork(apple_state& state, const std::string& source_path, const std::string& name,
                    std::string& fork_path) {
    bool probed = false;
    bool probe_ok = false;
    for (int kind = 1; kind < APPLE_KIND_COUNT; ++kind) {
        const apple_format& row = row_of(kind);
        if (!active(state, kind) || (row.format_flags & FMT_NATIVE)) continue;
        if (has_side_files(row)) {
            if (!readable(apple_info_path(kind, source_path, name, false))) continue;
            std::string fork = apple_fork_path(kind, source_path, name);
            // A format with an optional fork matches on its info file alone, so fork_path may then
            // name a file that does not exist.
            if ((row.format_flags & FMT_FORK_OPTIONAL) || readable(fork)) {
                fork_path = fork;
                return kind;
            }
            // A side-file format is settled by its names; its reader is not tried on the file's
            // own bytes.
            continue;
        }
        // The containers are recognised from the file's first bytes. An
        // unreadable or empty file is no container, but may still have
        // side files of a later format.
        if (!probed) {
            probed = true;
            // One read serves all container formats through state.probe. Both -1 (cannot be
            // opened) and 0 (empty) set the length to 0, so the previous file's length does not
            // linger.
            long n = read_file_bytes(source_path, 0, state.probe.data(), state.probe.size());
            state.probe_length = n > 0 ? static_cast<size_t>(n) : 0;
            probe_ok = n > 0;
        }
        // The null entry asks the reader only to recognise the file. A reader such as
        // read_mapped_file answers 0 to that, which cannot equal a kind counted from 1.
        if (probe_ok && row.read_file(state, source_path, name, nullptr, kind) == kind) {
            fork_path = source_path;
            return kind;
        }
    }
    return 0;
}

// Tries the kind already set on the entry, then the other formats with an info file, and last the
// type mapping.
int apple_fill_file(apple_state& state, const std::string& source_path, const std::string& name,
                    tree_entry& entry) {
    int current = entry.apple_kind();
    if (current > 0 && current < APPLE_KIND_COUNT) {
        std::string info = apple_info_path(current, source_path, name, false);
        // A reader that does not apply may already have filled the record as a plain file; the
        // steps below then write over it.
        if (row_of(current).read_file(state, info, name, &entry, current) == current)
            return current;
    }
    for (int kind = 1; kind < APPLE_KIND_COUNT; ++kind) {
        const apple_format& row = row_of(kind);
        if (!active(state, kind) || row.info_name[0] == '\0' || (row.format_flags & FMT_NATIVE) ||
            kind == current)
            continue;
        std::string info = apple_info_path(kind, source_path, name, false);
        if (!readable(info)) continue;
        // The first readable info file ends the search even when its reader refuses it; the 0 it
        // returns is then the entry's kind.
        entry.set_apple_kind(row.read_file(state, info, name, &entry, kind));
        return entry.apple_kind();
    }
    read_mapped_file(state, source_path, name, &entry, APPLE_KIND_NONE);
    return APPLE_KIND_NONE;
}

void apple_fill_dir(apple_state& state, const std::string& source_path, const std::string& name,
                    tree_entry& entry) {
    int chosen = APPLE_KIND_NONE;
    int fallback = APPLE_KIND_NONE;
    std::string info = source_path;
    for (int kind = 1; kind < APPLE_KIND_COUNT; ++kind) {
        const apple_format& row = row_of(kind);
        if (!active(state, kind) || row.info_name[0] == '\0') continue;
        if (row.format_flags & FMT_NATIVE) {
            // A native format has no side file to test for, so it is only remembered. A readable
            // info file of any later kind still wins, and of several native kinds the last one
            // stays.
            fallback = kind;
            continue;
        }
        std::string path = apple_info_path(kind, source_path, name, true);
        if (readable(path)) {
            chosen = kind;
            info = path;
            break;
        }
    }
    if (chosen == APPLE_KIND_NONE) chosen = fallback;
    // When no info file was found, info is still the folder's own path, which is what a native
    // reader gets.
    entry.set_apple_kind(row_of(chosen).read_folder(state, info, name, &entry, chosen));
}

void apple_root_info(apple_state& state, tree_dir& root, const std::string& path) {
    mac_info* info = new_mac_info(state);
    root.apple_info = info;
    // The root and its own entry share one record, so what the readers store through the scratch
    // entry below shows in both.
    if (root.self_entry) root.self_entry->set_apple_info(info);
    // The readers work on an entry of their own, in a directory of its own,
    // so that no per-directory records of the file's directory stay behind
    // on the root.
    tree_dir scratch_dir;
    tree_entry scratch;
    scratch.set_whole_path(path);
    scratch.owner_dir = &scratch_dir;
    scratch.set_apple_info(info);
    std::string name = last_component(path);
    for (int kind = 1; kind < APPLE_KIND_COUNT; ++kind) {
        const apple_format& row = row_of(kind);
        if (!active(state, kind) || row.read_file == read_mapped_file) continue;
        // A reader that returns another kind may have left a name in the record; the next one that
        // applies works on the same record.
        if (row.read_folder(state, path, name, &scratch, kind) == kind) break;
    }
    // The cache is keyed by the directory's address. This one is a local, so its records must go
    // before the address can be used again.
    apple_release_dir_cache(state, scratch_dir);
}

void apple_print_entry(const tree_entry& entry) {
    const mac_info* info = entry.apple_info();
    int kind =
        entry.apple_kind() >= 0 && entry.apple_kind() < APPLE_KIND_COUNT ? entry.apple_kind() : 0;
    plain_message("Name: %s\n", entry.whole_path().c_str());
    plain_message("\tFile type: %s\n", row_of(kind).label);
    plain_message("\tHFS Name: %s\n", info ? info->mac_name : "");
    plain_message("\tISO Name: %s\n", entry.iso_name());
    plain_message("\tCREATOR: %s\n", info ? info->mac_creator : "");
    plain_message("\tTYPE:\t%s\n", info ? info->mac_type : "");
}

void apple_drop_empty_fork(tree_entry& entry) {
    tree_entry* fork = entry.companion();
    if (!fork) return;
    // Unlinking rewrites only entry.next_in_dir. Were the fork further down the list, the entries
    // in between would be lost with it.
    if (entry.next_in_dir != fork)
        fatal("Resource fork is not next to its file %s\n", entry.whole_path().c_str());
    entry.next_in_dir = fork->next_in_dir;
    entry.set_companion(nullptr);
    if (entry.apple_info()) entry.apple_info()->rsrc_length = 0;
    // The fork's entry is emptied, not freed, and its Apple record stays in state.records.
    fork->next_in_dir = nullptr;
    fork->source_name.clear();
    fork->clear_whole_path();
    fork->clear_table_text();
    fork->set_apple_info(nullptr);
}

void apple_cleanup(apple_state& state) {
    release_type_mapping(state.mapping);
}

}  // namespace dp
