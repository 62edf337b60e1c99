// What the tree asks of the formats beside it for the entries it makes or
// renames itself (the directory of a graft point, "." and "..", the
// relocation directory and its moved copies, translation tables): their
// Rock Ridge areas, their Apple information and the level-4 name
// conversion. Each concern is a small interface that its format implements
// in its own folder; the run owns the objects, and a null pointer means the
// format is off ("nothing to do"). The scan's hooks add their own to these.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

// The SUSP/Rock Ridge area of an entry (with -R/-r or -XA/-xa).
class rock_ridge_areas {
   public:
    virtual ~rock_ridge_areas() = default;
    // Builds the entry's area from its source's two snapshots; `requests`
    // asks for the entries only the caller knows of (rr_requests.hpp).
    virtual int build(const std::string& path, const std::string& short_name, tree_entry& entry,
                      const file_attributes& followed, const file_attributes& link,
                      unsigned requests) const = 0;
    // Whether Rock Ridge names are converted to another character set (two
    // source names may then meet in one, and rename is called).
    virtual bool converts_names() const = 0;
    // Builds the entry's area again with `name`, already in the output set,
    // as its "NM" name.
    virtual void rename(tree_entry& entry, const std::string& name) const = 0;
    // Builds the area of a companion (resource fork) entry again once its
    // data file is finished (with -apple).
    virtual void build_companion(tree_entry& companion) const = 0;
};

// The Apple information of an entry (with -apple or -hfs).
class apple_entry_info {
   public:
    virtual ~apple_entry_info() = default;
    // Makes the entry's Apple information record if it has none, and stores
    // the data-fork length and the change and modification times.
    virtual void attach(tree_entry& entry, const file_attributes& attrs, int64_t data_length) = 0;
    // Fills a directory's Apple information (with -mac-name also renames it).
    virtual void fill_dir(tree_entry& entry) = 0;
};

struct entry_hooks {
    const rock_ridge_areas* rr_areas = nullptr;
    apple_entry_info* apple_info = nullptr;
    // Character-set conversion of ISO9660 names at -iso-level 4.
    const iso_charset_hook* iso_charsets = nullptr;
};

// Builds the entry's area when Rock Ridge or XA records are wanted.
inline void build_area(const settings& opts, const entry_hooks& hooks, const std::string& path,
                       const std::string& short_name, tree_entry& entry,
                       const file_attributes& followed, const file_attributes& link,
                       unsigned requests) {
    if (opts.system_use_areas && hooks.rr_areas)
        hooks.rr_areas->build(path, short_name, entry, followed, link, requests);
}

// The recording date and volume sequence number every record carries.
inline void set_record_basics(const settings& opts, tree_entry& entry, time_t moment) {
    iso_date7(entry.iso_record + iso_dr::date, moment);
    set_both16(entry.iso_record + iso_dr::volume_seqno,
               static_cast<unsigned>(opts.volume_set_seqno));
}

}  // namespace dp
