// The previous session as the driver runs it: opened early, its descriptor
// and extensions read before the scan, merged into the tree after it.
#pragma once

#include "layout/emitter.hpp"
#include "multi/previous_session.hpp"

namespace dp {

struct settings;
struct image_tree;
struct iso_charset_hook;

// With -M naming a drive: opens it; called while the program still holds
// its privileges. "Unable to open previous session image %s" when it
// cannot be.
void open_session_drive(const settings& opts, old_session& session);
// With -M: opens the previous session (an image file, or the drive opened
// before); "Unable to open previous session image %s" when it cannot be.
void open_session_source(const settings& opts, old_session& session);

// The layout counters from -C; with -M also the old primary descriptor and
// the extension lines of the old root.
void prepare_previous_session(const settings& opts, old_session& session,
                              layout_counters& counters);

// With -M: merges the old tree into the scanned one ("Cannot merge previous
// session." on failure), closes the session and pairs old relocations.
void merge_previous_session(const settings& opts, image_tree& tree, old_session& session,
                            const iso_charset_hook* charsets);

}  // namespace dp
