#include "rock/install_hooks.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "hfs/lib/mac_info.hpp"
#include "rock/rock_ridge.hpp"
#include "settings/settings.hpp"
#include "tree/attributes.hpp"

namespace dp {

namespace {

// The converter of "NM" names for the sets; none when no set changes a name.
std::optional<charset_name_converter> name_converter(const settings& opts,
                                                     const charset_choice& sets) {
    const charset* input = sets.input;
    // Macintosh names are used only with -mac-name.
    const charset* mac_names = opts.mac_name ? sets.mac_names : nullptr;
    const charset* output = sets.output;
    if (!output || ((!input || input == output) && (!mac_names || mac_names == output)))
        return std::nullopt;
    return charset_name_converter(input, mac_names, output);
}

// The entry's Apple data for "AA" and the -mac-name "NM"; has_info stays
// false for an entry without an Apple information record.
rr_apple_data apple_data_of(const tree_entry& entry) {
    rr_apple_data data;
    const mac_info* info = entry.apple_info();
    if (!info) return data;
    data.has_info = true;
    std::copy_n(info->mac_type, 4, data.type);
    std::copy_n(info->mac_creator, 4, data.creator);
    data.finder_flags = info->finder_flags;
    data.recognized = entry.apple_kind() != 0;
    data.mac_name.assign(info->mac_name, strnlen(info->mac_name, sizeof info->mac_name));
    return data;
}

}  // namespace

std::string charset_name_converter::convert(const std::string& name, bool mac) const {
    const charset* from = mac ? mac_names_ : input_;
    if (!from || from == output_) return name;
    return convert_name(name, *from, *output_);
}

rr_area_builder::rr_area_builder(const settings& opts, const charset_choice& sets)
    : opts_(opts), convert_(name_converter(opts, sets)) {}

int rr_area_builder::build(const std::string& path, const std::string& name, tree_entry& entry,
                           const file_attributes& followed, const file_attributes& link,
                           unsigned requests) const {
    rr_apple_data apple = apple_data_of(entry);
    rr_request request;
    request.flags = requests;
    request.apple = apple.has_info ? &apple : nullptr;
    request.convert_name = convert_ ? &*convert_ : nullptr;
    return build_rr_area(opts_, entry, path, name, followed, link, request);
}

bool rr_area_builder::converts_names() const {
    return opts_.rock_ridge && convert_.has_value();
}

void rr_area_builder::rename(tree_entry& entry, const std::string& name) const {
    rename_rr_area(opts_, entry, name);
}

void rr_area_builder::build_companion(tree_entry& companion) const {
    if (!opts_.apple) return;  // forks are companions only with -apple
    file_attributes followed, link;
    std::string path = companion.whole_path();
    if (get_followed_attributes(opts_, path, followed) != 0 ||
        get_link_attributes(opts_, path, link) != 0)
        return;  // the area built at its insertion stays
    build(path, companion.source_name, companion, followed, link, 0);
}

}  // namespace dp
