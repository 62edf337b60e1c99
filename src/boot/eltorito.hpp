// El Torito in the image tree: the generated boot catalog file and the
// checks of the boot entries given on the command line.
#pragma once

#include <cstdint>
#include <string>

#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "tree/tree.hpp"

namespace dp {

// What note_catalog_path prepares for add_boot_catalog.
struct eltorito_state {
    std::string catalog_source_path;  // source root + "/" + the -c value
    uint32_t catalog_flags = 0;       // ENTRY_IN_MEMORY, and the hiding flags
};

// Before the scan: works out the catalog's source path and flags, and makes
// the scan exclude a real file at that path (through the exclusion hook,
// kept in front of any installed one).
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
