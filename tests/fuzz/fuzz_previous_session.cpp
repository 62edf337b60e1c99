// Fuzz target of the previous-session reader. The input is the medium: the
// descriptor search starts at sector 0, the old root's extensions are
// detected, and the whole old tree is imported into an empty root as
// -check-session does at -iso-level 3, names re-made and areas walked. A
// damaged input must end with a message (a fatal program_exit), never a
// read past a buffer.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "multi/merge.hpp"
#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "tree/tree.hpp"

namespace {

void read_previous_session(const uint8_t* data, size_t size) {
    std::vector<uint8_t> medium = fuzz::exact_copy(data, 0, size);
    dp::settings opts;
    opts.session_params = "0,0";
    opts.check_oldnames = 1;
    // Files in several extents are joined and merged, not left out.
    opts.iso_level = 3;
    dp::old_session session;
    dp::use_previous_session_image(session, medium.data(), medium.size());
    dp::layout_counters counters;
    if (!dp::find_previous_pvd(session, opts, counters)) return;
    std::vector<uint8_t> first(dp::SECTOR_SIZE);
    dp::read_old_sectors(session, dp::get_le32(session.root_record.data() + dp::iso_dr::extent),
                         first.data(), 1);
    dp::report_old_extensions(session, opts,
                              dp::detect_old_extensions(session, first.data(), first.size()));
    dp::image_tree tree;
    tree.root_dir = tree.new_dir();
    dp::merge_context m{opts, tree, session};
    dp::merge_old_tree(m, tree.root_dir, session.root_record.data());
    dp::link_old_relocations(session, tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_guarded([&] { read_previous_session(data, size); });
    return 0;
}
