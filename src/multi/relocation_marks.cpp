// Old relocated directories: the "CL" stubs and "RE" entries met while old
// directories are imported, paired once the merge is done, and pointed at
// the new extents after layout.
#include <algorithm>
#include <unordered_map>

#include "multi/merge.hpp"
#include "multi/old_area.hpp"
#include "multi/previous_session.hpp"
#include "rock/rock_ridge.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr size_t CL_LOCATION = 4;  // both-endian 32

}  // namespace

void note_relocation_marks(old_session& session, tree_entry* entry) {
    if (entry->rr_area.empty()) return;
    area_span span = skip_xa_header(session, entry->rr_area.data(), entry->rr_area.size());
    // The area is gathered: its continuations lie in it.
    walk_susp_entries(span.data, span.length, [&](const susp_entry_view& e) {
        if (!good_entry_version(e)) warn_bad_version(e);
        if (e.is("CL") && e.length >= CL_LOCATION + 8)
            session.cl_marks.push_back({get_le32(e.data + CL_LOCATION), entry});
        else if (e.is("RE"))
            session.re_marks.push_back({static_cast<uint32_t>(entry->first_sector), entry});
        return true;
    });
}

void link_old_relocations(old_session& session, image_tree& tree) {
    // The newest mark comes first, as on a list pushed at its head.
    for (auto r = session.re_marks.rbegin(); r != session.re_marks.rend(); ++r) {
        auto c = std::find_if(session.cl_marks.rbegin(), session.cl_marks.rend(),
                              [&](const relocation_mark& m) { return m.sector == r->sector; });
        if (c == session.cl_marks.rend() || !r->entry) continue;
        r->entry->set_relocation_link(c->entry);
        r->entry->owner_dir = c->entry->owner_dir;
        if (!tree.relocation_dir) continue;
        for (tree_entry* e = tree.relocation_dir->entries; e; e = e->next_in_dir)
            if (e == r->entry) {
                // Finished like a directory relocated in this session.
                r->entry = nullptr;
                break;
            }
    }
}

void fix_old_relocations(old_session& session, image_tree& tree) {
    if (session.re_marks.empty()) return;
    // The old relocation directory comes back as an ordinary directory when
    // this session relocates nothing itself, so the moved directories are
    // looked up wherever they are in the tree.
    std::unordered_map<const tree_entry*, tree_dir*> dir_of;
    if (tree.root_dir)
        walk_dirs(tree.root_dir, [&](tree_dir* d) { dir_of.emplace(d->self_entry, d); });
    for (auto r = session.re_marks.rbegin(); r != session.re_marks.rend(); ++r) {
        tree_entry* e = r->entry;
        if (!e || (e->entry_flags & ENTRY_NO_ISO9660)) continue;
        auto found = dir_of.find(e);
        if (found == dir_of.end()) fatal("Unable to locate directory parent\n");
        tree_dir* moved = found->second;
        if (!e->owner_dir || !e->relocation_link()) continue;
        tree_entry* dotdot = moved->entries ? moved->entries->next_in_dir : nullptr;
        if (dotdot) set_link_location(*dotdot, "PL", e->owner_dir->iso_extent);
        set_link_location(*e->relocation_link(), "CL", moved->iso_extent);
    }
    session.cl_marks.clear();
    session.re_marks.clear();
}

}  // namespace dp
