#include "rock/install_hooks.hpp"

#include <algorithm>
#include <cstring>

#include "hfs/lib/mac_info.hpp"
#include "rock/rock_ridge.hpp"
#include "settings/settings.hpp"

namespace dp {

namespace {

// Conversion of an "NM" name to the output set; empty when no set changes it.
rr_name_converter name_converter(const settings& opts, const charset_choice& sets) {
    const charset* input = sets.input;
    // Macintosh names are used only with -mac-name.
    const charset* mac_names = opts.mac_name ? sets.mac_names : nullptr;
    const charset* output = sets.output;
    if (!output || ((!input || input == output) && (!mac_names || mac_names == output))) return {};
    return [input, mac_names, output](const std::string& name, bool mac) {
        const charset* from = mac ? mac_names : input;
        if (!from || from == output) return name;
        return convert_name(name, *from, *output);
    };
}

// The entry's Apple data for "AA" and the -mac-name "NM"; has_info stays
// false for an entry without an Apple information record.
rr_apple_data apple_data_of(const tree_entry& entry) {
    rr_apple_data data;
    const mac_info* info = entry.apple_info;
    if (!info) return data;
    data.has_info = true;
    std::copy_n(info->mac_type, 4, data.type);
    std::copy_n(info->mac_creator, 4, data.creator);
    data.finder_flags = info->finder_flags;
    data.recognized = entry.apple_kind != 0;
    data.mac_name.assign(info->mac_name, strnlen(info->mac_name, sizeof info->mac_name));
    return data;
}

int build_area(const settings& opts, const rr_name_converter& convert, tree_entry& entry,
               const std::string& path, const std::string& name, const file_attributes& followed,
               const file_attributes& link, unsigned requests) {
    rr_apple_data apple = apple_data_of(entry);
    rr_request request;
    request.flags = requests;
    request.apple = apple.has_info ? &apple : nullptr;
    request.convert_name = convert;
    return build_rr_area(opts, entry, path, name, followed, link, request);
}

// A resource fork's area is made again once its data file is finished: it
// now bears the file's ISO9660 name and the filled Apple information. The
// attributes are the fork's own, taken afresh from its source.
void rebuild_companion_area(const settings& opts, const rr_name_converter& convert,
                            tree_entry& companion) {
    file_attributes followed, link;
    std::string path = companion.whole_path();
    if (get_followed_attributes(opts, path, followed) != 0 ||
        get_link_attributes(opts, path, link) != 0)
        return;  // the area built at its insertion stays
    build_area(opts, convert, companion, path, companion.source_name, followed, link, 0);
}

}  // namespace

void install_rock_ridge_hooks(const settings& opts, const charset_choice& sets, scan_hooks& hooks) {
    if (!opts.system_use_areas) return;
    rr_name_converter convert = name_converter(opts, sets);
    hooks.build_rr_area = [&opts, convert](const std::string& path, const std::string& name,
                                           tree_entry& entry, const file_attributes& followed,
                                           const file_attributes& link, unsigned requests) {
        return build_area(opts, convert, entry, path, name, followed, link, requests);
    };
    if (opts.rock_ridge && convert)
        hooks.rename_rr_area = [&opts](tree_entry& entry, const std::string& name) {
            rename_rr_area(opts, entry, name);
        };
    if (opts.apple)
        hooks.apple_build_companion_area = [&opts, convert](tree_entry& companion) {
            rebuild_companion_area(opts, convert, companion);
        };
}

}  // namespace dp
