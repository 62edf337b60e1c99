// What the tree asks of the formats beside it for the entries it makes or
// renames itself (the directory of a graft point, "." and "..", the
// relocation directory and its moved copies, translation tables): their
// Rock Ridge areas, their Apple information and the level-4 name
// conversion. The scan's hooks add their own to these. An empty hook means
// "nothing to do".
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

struct entry_hooks {
    // Builds the entry's SUSP/Rock Ridge area (with -R/-r or -XA/-xa).
    std::function<int(const std::string& path, const std::string& short_name, tree_entry& entry,
                      const file_attributes& followed, const file_attributes& link,
                      unsigned requests)>
        build_rr_area;
    // Set when Rock Ridge names are converted to another character set (two
    // source names may then meet in one): builds the entry's area again with
    // `name`, already in the output set, as its "NM" name.
    std::function<void(tree_entry& entry, const std::string& name)> rename_rr_area;

    // Makes the entry's Apple information record if it has none, and stores
    // the data-fork length and the change and modification times.
    std::function<void(tree_entry& entry, const file_attributes& attrs, int64_t data_length)>
        apple_attach_info;
    // Fills a directory's Apple information (with -mac-name also renames it).
    std::function<void(tree_entry& entry)> apple_fill_dir;
    // Character-set conversion of ISO9660 names at -iso-level 4.
    const iso_charset_hook* iso_charsets = nullptr;
};

// Builds the entry's area when Rock Ridge or XA records are wanted.
inline void build_area(const settings& opts, const entry_hooks& hooks, const std::string& path,
                       const std::string& short_name, tree_entry& entry,
                       const file_attributes& followed, const file_attributes& link,
                       unsigned requests) {
    if (opts.system_use_areas && hooks.build_rr_area)
        hooks.build_rr_area(path, short_name, entry, followed, link, requests);
}

// The recording date and volume sequence number every record carries.
inline void set_record_basics(const settings& opts, tree_entry& entry, time_t moment) {
    iso_date7(entry.iso_record + iso_dr::date, moment);
    set_both16(entry.iso_record + iso_dr::volume_seqno,
               static_cast<unsigned>(opts.volume_set_seqno));
}

}  // namespace dp
