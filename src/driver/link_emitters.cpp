#include "driver/link_emitters.hpp"

#include <memory>

#include "boot/appended_partitions.hpp"
#include "boot/efi_partition_emitter.hpp"
#include "boot/eltorito_emitter.hpp"
#include "boot/generic_boot_emitter.hpp"
#include "boot/hybrid_mbr_emitter.hpp"
#include "boot/sun_boot_emitter.hpp"
#include "boot/sun_label_emitter.hpp"
#include "driver/format_states.hpp"
#include "hfs/hfs_header_emitter.hpp"
#include "hfs/hybrid_build.hpp"
#include "iso9660/directory_emitter.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/stream_file.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "joliet/joliet_descriptor_emitter.hpp"
#include "joliet/joliet_directory_emitter.hpp"
#include "joliet/joliet_path_table_emitter.hpp"
#include "layout/build_context.hpp"
#include "layout/cleanup_emitter.hpp"
#include "layout/emitter_chain.hpp"
#include "layout/file_data_emitter.hpp"
#include "layout/padding_emitters.hpp"
#include "multi/merge.hpp"
#include "iso9660/partition_copy.hpp"
#include "rock/extension_record_emitter.hpp"
#include "rock/rock_ridge.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "udf/udf_emitters.hpp"

namespace dp {

namespace {

using factory = std::unique_ptr<emitter> (*)(build_context&, format_states&);

// The state of a format the options want: the run made it before linking,
// so its absence is a fault of the program.
template <typename T>
T& made(const std::unique_ptr<T>& state, const char* format) {
    if (!state) fatal("Implementation botch: no %s state for its emitters.\n", format);
    return *state;
}

template <typename T>
std::unique_ptr<emitter> make(build_context& ctx, format_states&) {
    return std::make_unique<T>(ctx);
}
template <typename T>
std::unique_ptr<emitter> make_joliet(build_context& ctx, format_states& s) {
    return std::make_unique<T>(ctx, made(s.joliet, "Joliet"));
}
template <typename T>
std::unique_ptr<emitter> make_stream(build_context& ctx, format_states& s) {
    return std::make_unique<T>(ctx, made(s.stream, "stream file"));
}
template <std::unique_ptr<emitter> (*maker)(build_context&, udf_layout&)>
std::unique_ptr<emitter> make_udf(build_context& ctx, format_states& s) {
    return maker(ctx, made(s.udf, "UDF"));
}
std::unique_ptr<emitter> make_sun_label(build_context& ctx, format_states& s) {
    return make_sun_label_emitter(ctx, made(s.sun_label, "Sun label"));
}
std::unique_ptr<emitter> make_sun_boot(build_context& ctx, format_states& s) {
    return make_sun_boot_emitter(ctx, made(s.sun_label, "Sun label"));
}
std::unique_ptr<emitter> make_appended(build_context& ctx, format_states& s) {
    return make_appended_partitions_emitter(ctx, made(s.appended, "appended partitions"));
}
// The catalog and the partition tables may name appended partitions.
std::unique_ptr<emitter> make_eltorito_descriptor(build_context& ctx, format_states& s) {
    return std::make_unique<eltorito_descriptor_emitter>(ctx, s.appended.get());
}
template <std::unique_ptr<emitter> (*maker)(build_context&, const appended_state*)>
std::unique_ptr<emitter> make_tables(build_context& ctx, format_states& s) {
    return maker(ctx, s.appended.get());
}
std::unique_ptr<emitter> make_hfs_header(build_context&, format_states& s) {
    return make_hfs_header_emitter(made(s.hybrid, "HFS"));
}
template <std::unique_ptr<emitter> (*maker)(build_context&)>
std::unique_ptr<emitter> make_plain(build_context& ctx, format_states&) {
    return maker(ctx);
}

// wanted is asked first, so create may rely on its options being present.
struct link_row {
    bool (*wanted)(const settings&);
    factory create;
};

bool always(const settings&) {
    return true;
}
bool level_four(const settings& o) {
    return o.iso_level >= 4;
}
// -stream-media-size replaces the path tables, directories and file data.
bool stream_mode(const settings& o) {
    return o.stream_media_size.has_value();
}
bool image_mode(const settings& o) {
    return !o.stream_media_size;
}
bool eltorito_on(const settings& o) {
    return o.eltorito;
}
bool joliet_on(const settings& o) {
    return o.joliet > 0;
}
bool rock_ridge_on(const settings& o) {
    return o.rock_ridge > 0;
}
bool udf_on(const settings& o) {
    return o.udf > 0;
}

// With Rock Ridge the cleanup patches relocation links and link counts,
// with a previous session also those of its relocated directories.
std::unique_ptr<emitter> make_cleanup(build_context& ctx, format_states& s) {
    old_session* previous = s.previous;
    return std::make_unique<cleanup_emitter>(ctx, [previous](build_context& c) {
        finish_rock_ridge(c.tree);
        if (previous) fix_old_relocations(*previous, c.tree);
    });
}
// With -dvd-video the files of VIDEO_TS are followed by their pads.
std::unique_ptr<emitter> make_file_data(build_context& ctx, format_states& s) {
    file_data_hooks hooks;
    hooks.dvd = s.dvd_video.get();
    if (s.hybrid) hooks = hybrid_file_data_hooks(ctx, *s.hybrid, s.dvd_video.get());
    // The EFI image of a hybrid table goes last, after every other file.
    if (ctx.opts.hybrid_system_area)
        hooks.placed_last = [&ctx]() -> const tree_entry* { return hybrid_efi_image(ctx); };
    return std::make_unique<file_data_emitter>(ctx, std::move(hooks));
}
// The HFS header (or the PReP table alone) comes first on the image.
bool hybrid_header_on(const settings& o) {
    return o.hfs_header;
}
bool sun_label_given(const settings& o) {
    return o.sun_label;
}
bool generic_boot_given(const settings& o) {
    return o.generic_boot.has_value();
}
// The option checks keep the other writers of the first sectors away.
// The hybrid tables, when asked for, list the EFI partition themselves.
bool efi_partition_given(const settings& o) {
    return o.efi_boot_partition > 0 && !o.hybrid_system_area;
}
bool hybrid_mbr_given(const settings& o) {
    return o.hybrid_system_area;
}
// -partition_offset: partition 1's descriptors after the image's, its
// copies of the path tables and directories after the image's own.
bool partition_on(const settings& o) {
    return partition_copy_on(o);
}
bool partition_joliet(const settings& o) {
    return partition_copy_on(o) && joliet_on(o);
}
// The appended partitions follow everything that ends the volume, and with
// UDF the anchors that readers look for near the image's end follow them.
bool appended_given(const settings& o) {
    return !o.appended_partitions.empty();
}
bool udf_appended(const settings& o) {
    return udf_on(o) && appended_given(o);
}
// The backup GPT is the image's last run.
bool gpt_given(const settings& o) {
    return hybrid_gpt_on(o);
}

// After the file data: the UDF closing anchor and pad; the Sun boot
// partitions between an intermediate and an ending pad; or the ending pad
// alone.
bool padded(const settings& o) {
    return o.padding != 0;
}
// A GPT's backup comes after the pad, which then holds the UDF anchor that
// readers look for 256 sectors before the end: padded even with -no-pad.
bool udf_padded(const settings& o) {
    return udf_on(o) && (padded(o) || hybrid_gpt_on(o));
}
bool sun_padded(const settings& o) {
    return sun_label_given(o) && padded(o);
}
bool plain_end_pad(const settings& o) {
    return !udf_on(o) && !sun_label_given(o) && padded(o);
}

// The chain in its fixed order.
const link_row CHAIN[] = {
    {hybrid_header_on, make_hfs_header},
    {sun_label_given, make_sun_label},
    {generic_boot_given, make_plain<make_generic_boot_emitter>},
    {efi_partition_given, make_plain<make_efi_partition_emitter>},
    {hybrid_mbr_given, make_tables<make_hybrid_mbr_emitter>},
    {always, make<initial_padblock_emitter>},
    {always, make<primary_descriptor_emitter>},
    {eltorito_on, make_eltorito_descriptor},
    {level_four, make<enhanced_descriptor_emitter>},
    {joliet_on, make_joliet<joliet_descriptor_emitter>},
    {always, make<end_descriptor_emitter>},
    {udf_on, make_udf<make_udf_recognition_emitter>},
    {always, make<version_block_emitter>},
    {partition_on, make<partition_pad_emitter>},
    {partition_on, make<partition_descriptors_emitter>},
    {udf_on, make_udf<make_udf_pad_32_emitter>},
    {udf_on, make_udf<make_udf_main_seq_emitter>},
    {udf_on, make_udf<make_udf_second_seq_emitter>},
    {udf_on, make_udf<make_udf_integrity_emitter>},
    {udf_on, make_udf<make_udf_pad_256_emitter>},
    {udf_on, make_udf<make_udf_anchor_emitter>},
    {udf_on, make_udf<make_udf_file_set_emitter>},
    {udf_on, make_udf<make_udf_directory_emitter>},
    {udf_on, make_udf<make_udf_file_entries_emitter>},
    {image_mode, make<path_table_emitter>},
    {stream_mode, make<stream_path_table_emitter>},
    {joliet_on, make_joliet<joliet_path_table_emitter>},
    {image_mode, make<directory_emitter>},
    {joliet_on, make_joliet<joliet_directory_emitter>},
    {partition_on, make<partition_path_table_emitter>},
    {partition_joliet, make_joliet<partition_joliet_path_table_emitter>},
    {partition_on, make<partition_directory_emitter>},
    {partition_joliet, make_joliet<partition_joliet_directory_emitter>},
    {always, make_cleanup},
    {rock_ridge_on, make<extension_record_emitter>},
    {image_mode, make_file_data},
    {stream_mode, make_stream<stream_file_emitter>},
    {stream_mode, make_stream<stream_directory_emitter>},
    {udf_on, make_udf<make_udf_anchor_end_emitter>},
    {udf_padded, make_udf<make_udf_pad_end_emitter>},
    {plain_end_pad, make<ending_padblock_emitter>},
    {sun_padded, make<intermediate_padblock_emitter>},
    {sun_label_given, make_sun_boot},
    {sun_padded, make<ending_padblock_emitter>},
    {appended_given, make_appended},
    {udf_appended, make_udf<make_udf_appended_anchors_emitter>},
    {gpt_given, make_tables<make_gpt_backup_emitter>},
};

}  // namespace

void link_emitters(build_context& ctx, format_states& states, emitter_chain& chain) {
    for (const link_row& row : CHAIN)
        if (row.wanted(ctx.opts)) chain.link_emitter(row.create(ctx, states));
}

}  // namespace dp
