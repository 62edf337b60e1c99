/*
 * Adapts the DVD weight and layout functions to the hooks of scan and placement; pads come from
 * the layout last built and are 0 before a build or after release.
 */
#include "udf/dvd_hooks.hpp"

#include <optional>

#include "udf/dvd_layout.hpp"
#include "udf/dvd_order.hpp"

namespace dp {

bool dvd_file_weights::weigh(const std::string& name, const tree_dir* dir, int32_t& weight) const {
    int32_t given = dvd_file_weight(name, dir, tree_.root_dir, weight);
    // False means the weight stays as passed in, not that the name was rejected.
    if (given == weight) return false;
    weight = given;
    return true;
}

std::unique_ptr<const dvd_video_hooks> make_dvd_video_hooks() {
    // One layout, shared by the three hooks (copyable functions).
    auto layout = std::make_shared<std::optional<dvd_layout>>();
    auto hooks = std::make_unique<dvd_video_hooks>();
    // A failed build also discards the previous layout, so later pads are 0.
    hooks->build_layout = [layout](const std::string& root) {
        *layout = build_dvd_layout(root);
        return layout->has_value();
    };
    hooks->file_pad = [layout](const std::string& name) {
        return layout->has_value() ? dvd_file_pad(**layout, name) : 0;
    };
    hooks->release_layout = [layout] { layout->reset(); };
    return hooks;
}

}  // namespace dp
