// The fields of a new entry that the scan fills from its source object:
// hiding, sort weight, data length, translation-table line and Apple data.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scan/scan_common.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

std::string link_target(source_at at) {
    char buffer[SCAN_PATH_BUFFER];
    ssize_t n = readlinkat(at.dir_fd, at.name, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void set_data_length(tree_entry& entry, int64_t size) {
    entry.byte_size = size;
    set_both32(entry.iso_record + iso_dr::size, static_cast<uint32_t>(size));
}

void apply_hiding(const settings& opts, image_tree& tree, const scan_hooks& hooks, tree_dir* dir,
                  tree_entry& e, const std::string& path, bool dot) {
    const std::string& name = e.source_name;
    if (dir->status_flags & DIR_NO_ISO9660) {
        e.entry_flags = ENTRY_NO_ISO9660;
    } else if (!dot) {
        if (matches(hooks.filters, &source_filters::hidden_iso, name, path)) {
            e.entry_flags |= ENTRY_NO_ISO9660;
            if (opts.verbose > 1) plain_message("Hidden from ISO9660 tree: %s\n", path.c_str());
        }
        if (matches(hooks.filters, &source_filters::hidden_attr, name, path)) {
            e.entry_flags |= ENTRY_HIDDEN_ATTR;
            if (opts.verbose > 1) plain_message("Hidden ISO9660 attribute: %s\n", path.c_str());
        }
    }
    if ((dir->status_flags & DIR_NO_JOLIET) && dir != tree.relocation_dir) {
        e.entry_flags |= ENTRY_NO_JOLIET;
    } else if (!dot && matches(hooks.filters, &source_filters::hidden_joliet, name, path)) {
        e.entry_flags |= ENTRY_NO_JOLIET;
        if (opts.verbose > 1) plain_message("Hidden from Joliet tree: %s\n", path.c_str());
    }
}

int32_t entry_weight(const settings& opts, scan_state& state, tree_dir* dir,
                     const std::string& name, const std::string& path, bool dot) {
    int32_t weight = dir->default_weight;
    if (opts.dvd_video && state.hooks.dvd_video && state.hooks.dvd_video->weigh(name, dir, weight))
        state.dvd_sorting = true;
    if ((!opts.sort_files.empty() || state.dvd_sorting) && !dot && state.hooks.filters)
        weight = state.hooks.filters->sort_weight(path, weight);
    return weight;
}

bool has_no_data(mode_t mode) {
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISLNK(mode);
}

// The entry's line of the translation table, chosen by the link snapshot.
std::string table_line(const object_view& v, source_at at, const std::string& name) {
    const char* n = name.c_str();
    unsigned long dev_major = device_major(v.followed.special_device);
    unsigned long dev_minor = device_minor(v.followed.special_device);
    switch (v.link.mode & S_IFMT) {
        case S_IFBLK: return format_string("B\t%s\t%lu %lu\n", n, dev_major, dev_minor);
        case S_IFCHR: return format_string("C\t%s\t%lu %lu\n", n, dev_major, dev_minor);
        case S_IFLNK: return format_string("L\t%s\t%s\n", n, link_target(at).c_str());
        case S_IFSOCK: return format_string("S\t%s\n", n);
        case S_IFIFO: return format_string("P\t%s\n", n);
        case S_IFDIR: return format_string("D\t%s\n", n);
        default: return format_string("F\t%s\n", n);
    }
}

// Apple data of a new entry: a fork is an associated file; an ordinary
// object takes over the fork inserted just before it as its companion.
void attach_apple_data(scan_state& state, tree_entry& e, const object_view& v, int companion_kind,
                       int fork_kind, int64_t size, bool dot) {
    e.set_apple_kind(fork_kind);
    if (companion_kind) {
        e.iso_record[iso_dr::flags] |= ISO_FLAG_ASSOCIATED;
        e.set_apple_kind(companion_kind);
        e.entry_flags |= ENTRY_NO_JOLIET;
    } else if (e.next_in_dir && (e.next_in_dir->iso_flags() & ISO_FLAG_ASSOCIATED)) {
        e.set_companion(e.next_in_dir);
        e.set_apple_info(e.companion()->apple_info());
        e.set_apple_kind(e.companion()->apple_kind());
    }
    if (!dot && state.hooks.apple_info) state.hooks.apple_info->attach(e, v.link, size);
}

void finish_apple_entry(scan_state& state, tree_entry& e, const object_view& v) {
    if (S_ISREG(v.link.mode) || e.is_directory()) {
        if (S_ISREG(v.link.mode) && state.hooks.apple) state.hooks.apple->finish_file(e);
        return;
    }
    // Only files and directories carry Apple data; a stub shares the record
    // of its moved copy and merely lets go of it.
    e.set_apple_info(nullptr);
}

}  // namespace dp
