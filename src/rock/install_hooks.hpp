// The Rock Ridge area builder the tree and the scanner call for each entry.
#pragma once

#include <optional>
#include <string>

#include "charset/charset.hpp"
#include "rock/rock_ridge.hpp"
#include "tree/entry_hooks.hpp"

namespace dp {

struct settings;

// "NM" names from the input set (Macintosh names from the HFS input set)
// to the output set; a null set leaves its names as they are.
class charset_name_converter final : public rr_name_converter {
   public:
    charset_name_converter(const charset* input, const charset* mac_names, const charset* output)
        : input_(input), mac_names_(mac_names), output_(output) {}
    std::string convert(const std::string& name, bool mac) const override;

   private:
    const charset* input_;
    const charset* mac_names_;
    const charset* output_;
};

// With -R/-r or -XA/-xa: every entry the scanner, the finisher or the
// relocation makes gets its System Use area from here, with "NM" names
// converted from the input to the output character set (the HFS input set
// for Macintosh names) when the sets differ. `opts` and the sets must
// outlive the scan.
class rr_area_builder final : public rock_ridge_areas {
   public:
    rr_area_builder(const settings& opts, const charset_choice& sets);
    int build(const std::string& path, const std::string& short_name, tree_entry& entry,
              const file_attributes& followed, const file_attributes& link,
              unsigned requests) const override;
    // With -R/-r, when some set changes a name.
    bool converts_names() const override;
    void rename(tree_entry& entry, const std::string& name) const override;
    // A resource fork's area is made again once its data file is finished:
    // it now bears the file's ISO9660 name and the filled Apple information.
    // The attributes are the fork's own, taken afresh from its source.
    void build_companion(tree_entry& companion) const override;

   private:
    const settings& opts_;
    std::optional<charset_name_converter> convert_;  // none: no set changes a name
};

}  // namespace dp
