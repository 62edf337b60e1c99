// The scanner's Apple hooks, over the Apple module's functions.
#include "apple/apple_hooks.hpp"

#include <cstring>

#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/iso_name.hpp"

namespace dp {

namespace {

bool is_companion(const tree_entry& e) {
    return (e.iso_flags() & ISO_FLAG_ASSOCIATED) != 0;
}

// A fork bears the name of its file.
void copy_iso_name(const tree_entry& from, tree_entry& to) {
    std::memcpy(to.iso_record + iso_dr::name_length, from.iso_record + iso_dr::name_length, 1);
    to.iso_ident = from.iso_ident;
    to.iso_record[iso_dr::length] = from.iso_record[iso_dr::length];
}

void attach_info(apple_state& state, tree_entry& e, const file_attributes& attrs,
                 int64_t data_length) {
    mac_info* info = e.apple_info ? e.apple_info : (e.apple_info = new_mac_info(state));
    info->created = static_cast<int32_t>(attrs.ctime);
    info->modified = static_cast<int32_t>(attrs.mtime);
    // A fork's length is the resource fork's; the file that takes over the
    // record then stores its own as the data fork's.
    if (is_companion(e))
        info->rsrc_length = static_cast<uint32_t>(data_length);
    else
        info->data_length = static_cast<uint32_t>(data_length);
}

void finish_file(apple_state& state, const scan_hooks& hooks, tree_entry& e) {
    if (is_companion(e)) return;
    const settings& opts = state.opts;
    apple_fill_file(state, e.whole_path(), e.source_name, e);
    if (opts.mac_name && e.apple_info)
        make_iso_name(opts, e.apple_info->mac_name, e, false, hooks.iso_charsets);
    if (opts.verbose > 2) apple_print_entry(e);
    if (e.companion) copy_iso_name(e, *e.companion);
    if (opts.hfs) e.source_inode = e.source_device = NO_INODE;
    if (e.companion && e.companion->byte_size == 0) apple_drop_empty_fork(e);
}

void fill_dir(apple_state& state, const scan_hooks& hooks, tree_entry& e) {
    apple_fill_dir(state, e.whole_path(), e.source_name, e);
    if (state.opts.mac_name && e.apple_info)
        make_iso_name(state.opts, e.apple_info->mac_name, e, true, hooks.iso_charsets);
}

}  // namespace

void install_apple_hooks(apple_state& state, scan_hooks& hooks) {
    const scan_hooks* h = &hooks;
    hooks.apple_is_metadata_name = [&state](const std::string& name) {
        return apple_is_metadata_name(state, name);
    };
    hooks.apple_find_fork = [&state](tree_dir*, const std::string& path, const std::string& name,
                                     int& kind, std::string& fork_path) {
        kind = apple_find_fork(state, path, name, fork_path);
        return kind != 0;
    };
    hooks.apple_attach_info = [&state](tree_entry& e, const file_attributes& attrs,
                                       int64_t data_length) {
        attach_info(state, e, attrs, data_length);
    };
    hooks.apple_fill_dir = [&state, h](tree_entry& e) { fill_dir(state, *h, e); };
    hooks.apple_finish_file = [&state, h](tree_entry& e) { finish_file(state, *h, e); };
    hooks.apple_release_dir_cache = [&state](tree_dir* dir) {
        if (dir) apple_release_dir_cache(state, *dir);
    };
}

}  // namespace dp
