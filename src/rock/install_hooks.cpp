#include "rock/install_hooks.hpp"

#include "driver/settings.hpp"
#include "rock/rock_ridge.hpp"

namespace dp {

namespace {

// Byte-by-byte conversion of an "NM" name; empty when no set changes it.
rr_name_converter name_converter(const settings& opts, const charset_choice& sets) {
    const charset* input = sets.input;
    // Macintosh names are used only with -mac-name.
    const charset* hfs_input = opts.mac_name ? sets.hfs_input : nullptr;
    const charset* output = sets.output;
    if (!output || ((!input || input == output) && (!hfs_input || hfs_input == output))) return {};
    return [input, hfs_input, output](const std::string& name, bool mac) {
        const charset* from = mac ? hfs_input : input;
        if (!from || from == output) return name;
        std::string converted = name;
        for (char& c : converted)
            c = static_cast<char>(convert_char(static_cast<unsigned char>(c), *from, *output));
        return converted;
    };
}

}  // namespace

void install_rock_ridge_hooks(const settings& opts, const charset_choice& sets, scan_hooks& hooks) {
    if (!opts.rock_ridge && !opts.xa && !opts.rational_xa) return;
    rr_name_converter convert = name_converter(opts, sets);
    hooks.build_rr_area = [&opts, convert](const std::string& path, const std::string& name,
                                           tree_entry& entry, const file_attributes& followed,
                                           const file_attributes& link, unsigned requests) {
        rr_request request;
        request.flags = requests;
        request.convert_name = convert;
        return build_rr_area(opts, entry, path, name, followed, link, request);
    };
}

}  // namespace dp
