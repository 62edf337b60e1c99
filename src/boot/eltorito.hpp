// El Torito in the image tree: the generated boot catalog file and the
// checks of the boot entries given on the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "tree/tree.hpp"

namespace dp {

// The scan's filters with a source file at the catalog's place left out, as
// if its path were one more -m pattern tried before the earlier filters'
// (null: none); everything else is theirs.
class catalog_exclusion final : public source_filters {
   public:
    catalog_exclusion(std::string catalog_path, const source_filters* earlier)
        : catalog_path_(std::move(catalog_path)), earlier_(earlier) {}
    bool excluded(const std::string& name_or_path) const override;
    bool hidden_iso(const std::string& name_or_path) const override;
    bool hidden_attr(const std::string& name_or_path) const override;
    bool hidden_joliet(const std::string& name_or_path) const override;
    bool hidden_hfs(const std::string& name_or_path) const override;
    int32_t sort_weight(const std::string& path, int32_t weight) const override;

   private:
    std::string catalog_path_;
    const source_filters* earlier_;
};

// What note_catalog_path prepares for add_boot_catalog.
struct eltorito_state {
    std::string catalog_source_path;  // source root + "/" + the -c value
    uint32_t catalog_flags = 0;       // ENTRY_IN_MEMORY, and the hiding flags
    // The scan's filters while the catalog's source path is left out.
    std::unique_ptr<catalog_exclusion> filters;
};

// Before the scan: works out the catalog's source path and flags, and makes
// the scan exclude a real file at that path (hooks.filters becomes a
// catalog_exclusion in `state` in front of the filters installed before).
void note_catalog_path(const settings& opts, scan_hooks& hooks, const std::string& root_path,
                       eltorito_state& state);

// After the scan, before directory finishing: creates the catalog's entry
// in the directory named by -c, with a zeroed 2048-byte content that the
// boot record emitter fills. Fatal when that directory is not in the tree.
tree_entry* add_boot_catalog(const settings& opts, image_tree& tree, scan_state& scan,
                             const eltorito_state& state);

// Refuses a boot entry that received options but names no boot image, when
// some other entry names one (with no -b at all, the boot record emitter
// reports "No boot image specified.").
void check_boot_entries(const settings& opts);

// Whether any entry names a boot image (-b).
bool boot_image_named(const settings& opts);

}  // namespace dp
