/*
 * Takes a previous session from opening its source, through finding its root directory, to merging
 * it into the new tree. Preparation must precede the merge, which starts from the root record held
 * in the session.
 */
#include "multi/multisession.hpp"

#include <cerrno>

#include "multi/merge.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "tree/tree.hpp"

namespace dp {

void open_session_drive(const settings& opts, old_session& session) {
    if (!opts.previous_session || !names_drive(*opts.previous_session)) return;
    if (!open_previous_drive(session, *opts.previous_session))
        fatal_sys("Unable to open previous session image %s\n", opts.previous_session->c_str());
}

void open_session_source(const settings& opts, old_session& session) {
    if (!opts.previous_session) return;
    if (!open_previous_session(session, *opts.previous_session))
        fatal_sys("Unable to open previous session image %s\n", opts.previous_session->c_str());
}

void prepare_previous_session(const settings& opts, old_session& session,
                              layout_counters& counters) {
    session.old_rr_off = opts.no_rr > 0;
    if (!opts.previous_session) {
        if (opts.session_params) read_session_params(opts, counters, nullptr);
        return;
    }
    // A stale errno would be reported as the cause; when the search fails without setting one,
    // GENERIC_FAILURE stands in.
    errno = 0;
    if (!find_previous_pvd(session, opts, counters)) {
        if (errno == 0) errno = GENERIC_FAILURE;
        fatal_sys("Unable to find previous session PVD %s\n", opts.previous_session->c_str());
    }
    // One sector suffices: the root's first record is ".", where SUSP puts the entry announcing
    // its extensions.
    uint8_t first[SECTOR_SIZE];
    read_old_sectors(session, get_le32(session.root_record.data() + iso_dr::extent), first, 1);
    report_old_extensions(session, opts, detect_old_extensions(session, first, sizeof first));
}

void merge_previous_session(const settings& opts, image_tree& tree, old_session& session,
                            const iso_charset_hook* charsets) {
    if (!opts.previous_session) return;
    merge_context m{opts, tree, session, charsets};
    // Only a negative result is a failure; 0 means an empty old root.
    if (merge_old_tree(m, tree.root_dir, session.root_record.data()) < 0)
        fatal("Cannot merge previous session.\n");
    // The merge reads old directories from the source, so closing waits for it. Relocations are
    // linked last because a stub and its directory can be noted in different parts of the tree.
    close_previous_session(session);
    link_old_relocations(session, tree);
}

}  // namespace dp
