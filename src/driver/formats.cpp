#include "driver/formats.hpp"

#include <memory>

#include "apple/apple.hpp"
#include "apple/apple_hooks.hpp"
#include "boot/eltorito.hpp"
#include "boot/sun_label_emitter.hpp"
#include "driver/run_state.hpp"
#include "hfs/hybrid_build.hpp"
#include "iso9660/path_table_writer.hpp"
#include "joliet/joliet_tree.hpp"
#include "multi/multisession.hpp"
#include "rock/install_hooks.hpp"
#include "scan/scan.hpp"
#include "support/diagnostics.hpp"
#include "tree/relocate.hpp"
#include "udf/dvd_hooks.hpp"

namespace dp {

namespace {

// Multisession (-M): the previous session's tree joins the new one, and the
// cleanup points its relocated directories at their new extents.
bool multisession_wanted(const run_state& run) {
    return run.opts.previous_session.has_value();
}
void merge_session(run_state& run) {
    merge_previous_session(run.opts, run.tree, run.previous, &run.iso_charsets);
}
void prepare_session_emitters(run_state& run) {
    run.formats.previous = &run.previous;
}

// Rock Ridge (and the XA areas of -XA/-xa): an area per entry, and deep
// directories relocated below the root.
bool rock_ridge_wanted(const run_state& run) {
    return run.opts.system_use_areas;
}
void install_rock_ridge(run_state& run) {
    run.rr_areas = std::make_unique<rr_area_builder>(run.opts, run.chosen);
    run.scan.hooks.rr_areas = run.rr_areas.get();
    run.relocation = std::make_unique<tree_relocation>();
    run.scan.hooks.relocation = run.relocation.get();
}
// A relocation directory whose contents are all hidden is hidden.
void hide_relocation_dir(run_state& run) {
    if (run.tree.relocation_dir &&
        (!run.opts.hide_patterns.empty() || !run.opts.hide_lists.empty()))
        hide_empty_relocation_dir(run.tree);
}

// DVD-Video: the weights of VIDEO_TS's files, and their layout and pads.
bool dvd_video_wanted(const run_state& run) {
    return run.opts.dvd_video;
}
void install_dvd_video(run_state& run) {
    run.dvd_weights = std::make_unique<dvd_file_weights>(run.tree);
    run.scan.hooks.dvd_video = run.dvd_weights.get();
}
void prepare_dvd_video(run_state& run) {
    run.formats.dvd_video = make_dvd_video_hooks();
}

// Apple files (-apple, -hfs): the side files read with each file, the
// root's information, and the mapping and magic data dropped once the scan
// is done.
bool apple_wanted(const run_state& run) {
    return run.opts.apple_active;
}
void install_apple(run_state& run) {
    run.apple_files = std::make_unique<apple_file_hooks>(run.apple, run.scan.hooks);
    install_apple_hooks(*run.apple_files, run.scan.hooks);
}
void apple_at_root(run_state& run) {
    if (run.opts.root_info) apple_root_info(run.apple, *run.tree.root_dir, *run.opts.root_info);
}
void apple_after_scan(run_state& run) {
    apple_cleanup(run.apple);
}

// El Torito: the boot entries checked and the catalog's name kept out of
// the scan, then the catalog added to the tree.
bool eltorito_wanted(const run_state& run) {
    return run.opts.eltorito;
}
void install_eltorito(run_state& run) {
    if (!run.have_spec) return;
    check_boot_entries(run.opts);
    note_catalog_path(run.opts, run.scan.hooks, run.root_path, run.boot);
}
void add_catalog(run_state& run) {
    add_boot_catalog(run.opts, run.tree, run.scan, run.boot);
}

// Joliet (-J, and -udf, which takes its names from the Joliet tree): its
// order and sizes once the ISO9660 tree is finished.
bool joliet_wanted(const run_state& run) {
    return run.opts.joliet || run.opts.udf;
}
void finish_joliet(run_state& run) {
    run.joliet.emplace(joliet_naming{run.opts, *run.chosen.input, run.chosen.mac_names, {}});
    if (finish_joliet_tree(*run.joliet, run.tree, run.joliet_finished) != 0)
        fatal("Joliet tree sort failed.\n");
}
void prepare_joliet(run_state& run) {
    auto state = std::make_unique<joliet_state>();
    state->naming = &*run.joliet;
    state->path_table_bytes = run.joliet_finished.path_table_bytes;
    state->path_table_sectors = path_table_sector_count(run.joliet_finished.path_table_bytes);
    run.formats.joliet = std::move(state);
}

// UDF (-udf): its structures' layout, named from the Joliet tree.
bool udf_wanted(const run_state& run) {
    return run.opts.udf;
}
void prepare_udf(run_state& run) {
    run.formats.udf = std::make_unique<udf_layout>();
    run.formats.udf->naming = &*run.joliet;
}

// Stream-file mode (-stream-media-size): standard input as the one file.
bool stream_wanted(const run_state& run) {
    return run.opts.stream_media_size.has_value();
}
void prepare_stream(run_state& run) {
    run.formats.stream = std::make_unique<stream_state>();
}

// Sun disk labels (-sparc-boot, -sunx86-boot): the boot images are read as
// soon as the options are, so that a faulty one stops the run first.
bool sun_label_wanted(const run_state& run) {
    return run.opts.sun_label;
}
void read_sun_label(run_state& run) {
    run.formats.sun_label = setup_sun_label(run.opts);
}

// Appended partitions (-append_partition): where each lies, set as they are
// placed after the volume and read by the catalog and the tables.
bool appended_wanted(const run_state& run) {
    return !run.opts.appended_partitions.empty();
}
void prepare_appended(run_state& run) {
    run.formats.appended = std::make_unique<appended_state>();
}

// The HFS hybrid (-hfs) and the PReP boot partition's table (-prep-boot).
bool hybrid_wanted(const run_state& run) {
    return run.opts.hfs_header;
}
void prepare_hybrid(run_state& run) {
    run.formats.hybrid = make_hybrid_state(run.opts);
}

// The rows, in the order their steps run.
const format_row FORMAT_ROWS[] = {
    // name, wanted, after options, scan hooks, at root, after scan, finish, emitters
    {"Sun labels", sun_label_wanted, read_sun_label, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"multisession", multisession_wanted, nullptr, nullptr, nullptr, merge_session, nullptr,
     prepare_session_emitters},
    {"Rock Ridge", rock_ridge_wanted, nullptr, install_rock_ridge, nullptr, hide_relocation_dir,
     nullptr, nullptr},
    {"DVD-Video", dvd_video_wanted, nullptr, install_dvd_video, nullptr, nullptr, nullptr,
     prepare_dvd_video},
    {"Apple files", apple_wanted, nullptr, install_apple, apple_at_root, apple_after_scan, nullptr,
     nullptr},
    {"El Torito", eltorito_wanted, nullptr, install_eltorito, nullptr, add_catalog, nullptr,
     nullptr},
    {"Joliet", joliet_wanted, nullptr, nullptr, nullptr, nullptr, finish_joliet, prepare_joliet},
    {"UDF", udf_wanted, nullptr, nullptr, nullptr, nullptr, nullptr, prepare_udf},
    {"stream file", stream_wanted, nullptr, nullptr, nullptr, nullptr, nullptr, prepare_stream},
    {"HFS", hybrid_wanted, nullptr, nullptr, nullptr, nullptr, nullptr, prepare_hybrid},
    {"appended partitions", appended_wanted, nullptr, nullptr, nullptr, nullptr, nullptr,
     prepare_appended},
};

}  // namespace

std::span<const format_row> format_rows() {
    return FORMAT_ROWS;
}

void for_each_format(run_state& run, void (*format_row::*step)(run_state&)) {
    for (const format_row& row : FORMAT_ROWS)
        if (row.*step && row.wanted(run)) (row.*step)(run);
}

}  // namespace dp
