/*
 * Makes the names and date shared by the UDF descriptors on the first request and keeps them in
 * the layout, since a later clock() reading could give a different set identifier.
 */
#include "udf/udf_layout.hpp"

#include <cstdio>
#include <ctime>
#include <memory>

#include "joliet/joliet_tree.hpp"
#include "support/encoders.hpp"
#include "udf/udf_fields.hpp"

namespace dp {

const udf_volume_info& udf_volume_info_of(const build_context& ctx, udf_layout& layout) {
    if (layout.volume) return *layout.volume;
    udf_volume_info& info = layout.volume.emplace();
    // The primary volume descriptor, written before any UDF structure,
    // fixes the volume's creation moment.
    time_t created = ctx.iso.volume_time;
    iso_date7(info.creation_date, created);
    char set_text[24];
    // Sixteen hex digits and the terminator take 17 of the 24 bytes.
    snprintf(set_text, sizeof set_text, "%08X%08X", static_cast<uint32_t>(created),
             static_cast<uint32_t>(ctx.opts.source_date_epoch ? 0 : clock()));
    // Without a naming both names stay empty.
    if (const joliet_naming* naming = layout.naming) {
        const charset& input = naming->input;
        info.volume_name = udf_name_ucs2(ctx.opts.volume_id, input);
        info.volume_set = udf_name_ucs2(set_text, input);
    }
    return info;
}

}  // namespace dp
