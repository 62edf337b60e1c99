// The formats an image may carry besides its ISO9660 tree, one row each:
// whether the options want it, what it reads as soon as the options are
// read, the scan hooks it installs, what it sets on the root before the
// sources are scanned into it, what it does once every source is in the
// tree, what it finishes with the trees, and the state it prepares for its
// emitters. Its emitters are its rows of the chain
// (link_emitters.cpp), each made with that state; the chain stays one table
// because the order on the medium interleaves the formats.
#pragma once

#include <span>

namespace dp {

struct run_state;

struct format_row {
    const char* name;
    bool (*wanted)(const run_state& run);
    // Each step may be absent; the run calls the steps of every wanted
    // format in the order of the rows.
    void (*after_options)(run_state& run);
    void (*install_scan_hooks)(run_state& run);
    void (*at_root)(run_state& run);
    void (*after_scan)(run_state& run);
    void (*finish)(run_state& run);
    void (*prepare_emitters)(run_state& run);
};

std::span<const format_row> format_rows();

// Runs one step of every wanted format, in row order.
void for_each_format(run_state& run, void (*format_row::*step)(run_state&));

}  // namespace dp
