// The scanner's and the tree's Apple hooks, over the Apple module's functions.
#include "apple/apple_hooks.hpp"

#include <cstring>

#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/iso_name.hpp"

namespace dp {

namespace {

// Tells the resource fork's own entry from its file's entry by the ISO9660 associated-file flag.
bool is_companion(const tree_entry& e) {
    return (e.iso_flags() & ISO_FLAG_ASSOCIATED) != 0;
}

// A fork bears the name of its file.
void copy_iso_name(const tree_entry& from, tree_entry& to) {
    // The name's length byte, the identifier and the record's length byte go together: an ISO9660
    // record's length includes its identifier, so copying one without the others would leave the
    // fork's record inconsistent.
    std::memcpy(to.iso_record + iso_dr::name_length, from.iso_record + iso_dr::name_length, 1);
    to.iso_ident = from.iso_ident;
    to.iso_record[iso_dr::length] = from.iso_record[iso_dr::length];
}

}  // namespace

void apple_file_hooks::attach(tree_entry& e, const file_attributes& attrs, int64_t data_length) {
    // An entry that already has its record keeps it; a further call then refreshes the dates and
    // one of the two lengths.
    if (!e.apple_info()) e.set_apple_info(new_mac_info(state_));
    mac_info* info = e.apple_info();
    info->created = static_cast<int32_t>(attrs.ctime);
    info->modified = static_cast<int32_t>(attrs.mtime);
    // A fork's length is the resource fork's; the file that takes over the
    // record then stores its own as the data fork's.
    if (is_companion(e))
        info->rsrc_length = static_cast<uint32_t>(data_length);
    else
        info->data_length = static_cast<uint32_t>(data_length);
}

// apple_fill_dir goes first because the ISO9660 name is made from the Macintosh name found in the
// entry's info afterwards.
void apple_file_hooks::fill_dir(tree_entry& e) {
    apple_fill_dir(state_, e.whole_path(), e.source_name, e);
    if (state_.opts.mac_name && e.apple_info())
        make_iso_name(state_.opts, e.apple_info()->mac_name, e, true, hooks_.iso_charsets);
}

bool apple_file_hooks::is_metadata_name(const std::string& name) {
    return apple_is_metadata_name(state_, name);
}

bool apple_file_hooks::find_fork(tree_dir*, const std::string& path, const std::string& name,
                                 int& kind, std::string& fork_path) {
    kind = apple_find_fork(state_, path, name, fork_path);
    return kind != 0;
}

// Completes a file and, through it, its fork. A fork's own entry returns at once, as its name is
// copied from its file here.
void apple_file_hooks::finish_file(tree_entry& e) {
    if (is_companion(e)) return;
    const settings& opts = state_.opts;
    apple_fill_file(state_, e.whole_path(), e.source_name, e);
    if (opts.mac_name && e.apple_info())
        make_iso_name(opts, e.apple_info()->mac_name, e, false, hooks_.iso_charsets);
    if (opts.verbose > 2) apple_print_entry(e);
    // Must follow make_iso_name, or the fork would get the name from before the Macintosh name was
    // applied.
    if (e.companion()) copy_iso_name(e, *e.companion());
    if (opts.hfs) e.source_inode = e.source_device = NO_INODE;
    // Comes last, after the other uses of the companion.
    if (e.companion() && e.companion()->byte_size == 0) apple_drop_empty_fork(e);
}

void apple_file_hooks::release_dir_cache(tree_dir* dir) {
    if (dir) apple_release_dir_cache(state_, *dir);
}

}  // namespace dp
