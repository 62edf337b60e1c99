// What lives for the whole of one run, owned in one place: the settings,
// the character sets, the previous session, the tree and the scan's
// results, each format's state and the build. The phases of the run
// (main_sequence.cpp) fill it in turn.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "apple/apple.hpp"
#include "apple/apple_hooks.hpp"
#include "boot/eltorito.hpp"
#include "charset/charset.hpp"
#include "driver/format_states.hpp"
#include "driver/output_file.hpp"
#include "driver/pathspec.hpp"
#include "joliet/joliet_tree.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter_chain.hpp"
#include "multi/previous_session.hpp"
#include "output/output_sink.hpp"
#include "rock/install_hooks.hpp"
#include "scan/pattern_lists.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "tree/finish.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"
#include "udf/dvd_hooks.hpp"

namespace dp {

struct run_state {
    run_state(int argc, char** argv) : argc(argc), argv(argv) {}
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;

    int argc;
    char** argv;
    settings opts;

    charset_registry charsets;
    charset_choice chosen;

    // The previous session (-M), and the file it is read from, which the
    // output must not be.
    old_session previous;
    session_file session_id;
    layout_counters session_counters;

    // The path specifications: the command line's and the path list's.
    pathspec_source specs;
    std::string first_spec;
    bool have_spec = false;
    std::string root_path;  // the source of the first path specification

    // The scan and what it fills.
    image_tree tree;
    scan_state scan;
    pattern_lists patterns;
    iso_charset_hook iso_charsets;
    apple_state apple{opts};
    eltorito_state boot;  // with -c, also the filters that leave the catalog out

    // What the scan's and the tree's hooks point at: the pattern lists'
    // filters, and each wanted format's part, made by its row's install step.
    pattern_filters filters{patterns};
    std::unique_ptr<rr_area_builder> rr_areas;    // -R/-r, -XA/-xa
    std::unique_ptr<tree_relocation> relocation;  // with the areas
    std::unique_ptr<dvd_file_weights> dvd_weights;
    std::unique_ptr<apple_file_hooks> apple_files;  // -apple, -hfs

    // Finishing: the ISO9660 tree's sizes and the Joliet tree's.
    finish_results finished;
    std::optional<joliet_naming> joliet;
    joliet_results joliet_finished;

    // The build: each format's state, the context every emitter shares,
    // the output and the chain.
    format_states formats;
    build_context ctx{opts, tree};
    output_target output;
    std::unique_ptr<output_sink> sink;
    emitter_chain chain;

    // Heap use when the scan starts, for the final statistics.
    size_t heap_mark = 0;
};

}  // namespace dp
