#include "multi/merge.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "multi/old_area.hpp"
#include "multi/old_directory.hpp"
#include "multi/previous_session.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"

namespace dp {

namespace {

// Old directories nested deeper than this are a damaged tree.
constexpr uint32_t MAX_OLD_NESTING = 1000;

// The time stamps of a "TF" entry follow its flags, as many as they name.
constexpr size_t TF_TIMES = susp::tf::flags + 1;

bool is_dot_or_dotdot(const tree_entry* e) {
    return e->source_name == "." || e->source_name == "..";
}

void push_entry(tree_dir* dir, tree_entry* e) {
    e->owner_dir = dir;
    add_entry(dir, e);
}

// The subdirectories of `dir` by the entry that names them, built on the
// first lookup: a directory with many subdirectories is walked once, not
// once per matched name.
class child_lookup {
   public:
    // The map is filled once and not refreshed, so a subdirectory added to the directory after the
    // first find stays unseen. merge_old_tree keeps to this by importing old directories only
    // after its last lookup.
    explicit child_lookup(tree_dir* dir) : dir_(dir) {}
    tree_dir* find(const tree_entry* self) {
        if (!built_) {
            built_ = true;
            // The first subdirectory in sibling order wins, as a list walk
            // would find it.
            for (tree_dir* c = dir_->first_child; c; c = c->next_sibling)
                by_entry_.emplace(c->self_entry, c);
        }
        auto found = by_entry_.find(self);
        return found == by_entry_.end() ? nullptr : found->second;
    }

   private:
    tree_dir* dir_;
    bool built_ = false;
    std::unordered_map<const tree_entry*, tree_dir*> by_entry_;
};

void clear_extent(tree_entry* e) {
    set_both32(e->iso_record + iso_dr::extent, 0);
}

// Encodes the moment in the same 7-byte form and compares bytes, so the zone offset counts too:
// one instant recorded under two offsets is taken as different.
bool same_date7(const uint8_t* old_time, time_t moment) {
    uint8_t now[iso_date::length];
    iso_date7(now, moment);
    return memcmp(old_time, now, iso_date::length) == 0;
}

}  // namespace

int compare_old_attributes(merge_context& m, tree_entry* old, tree_entry* entry,
                           const file_attributes& link) {
    // A negative inline length counts as 0, and the cut to the size of the area keeps the walk
    // inside the buffer.
    size_t own =
        std::min(old->rr_area.size(), static_cast<size_t>(std::max(0, old->rr_inline_length)));
    area_span span = skip_xa_header(m.session, old->rr_area.data(), own);
    int result = 1;
    bool types_differ = false, bad = false;
    // Only the entries of the record itself are compared.
    walk_susp_entries(span.data, span.length, [&](const susp_entry_view& e) {
        if (!good_entry_version(e)) {
            warn_bad_version(e);
            bad = true;
            return false;
        }
        if (e.is("PX") && e.length >= susp::px::mode + 8) {
            // 0xF000 keeps the file type of a POSIX mode and drops the permissions: 0x81A4 and
            // 0x81ED both give 0x8000, so changed permissions alone are no difference here.
            if ((get_le32(e.data + susp::px::mode) & 0xF000) != (link.mode & 0xF000)) {
                types_differ = true;
                result = 0;
            }
        } else if (e.is("TF") && e.length > susp::tf::flags) {
            unsigned flags = e.data[susp::tf::flags];
            size_t at = TF_TIMES;
            if (flags & 1) {
                if (at + iso_date::length > e.length || !same_date7(e.data + at, link.ctime))
                    result = 0;
                // The position moves only when the first time is present: flags of 3 put the
                // modification time 7 bytes after TF_TIMES, flags of 2 put it at TF_TIMES itself.
                at += iso_date::length;
            }
            if (flags & 2) {
                if (at + iso_date::length > e.length || !same_date7(e.data + at, link.mtime))
                    result = 0;
            }
        }
        return true;
    });
    if (bad) return -1;
    // Differing times still leave the new entry marked as known to the old session, which
    // add_old_entries looks at before it keeps an old table. The result of 0 separately stops
    // match_old_entry from taking over the old data.
    if (!types_differ) entry->entry_flags |= ENTRY_OLD_SESSION;
    return result;
}

old_name_index::old_name_index(std::vector<tree_entry*>& old) : slots(old), next_same(old.size()) {
    // Built back to front, so that each chain runs in array order.
    for (size_t i = old.size(); i-- > 0;) {
        tree_entry* e = old[i];
        next_same[i] = NO_SLOT;
        if (!e || is_dot_or_dotdot(e)) continue;
        // With one name in slots 2 and 5, slot 5 is entered first; slot 2 then links to 5 and
        // becomes the head. The keys are views of source_name, so the entries must outlive the
        // index with their names unchanged.
        auto [at, added] = first.try_emplace(e->source_name, i);
        if (!added) {
            next_same[i] = at->second;
            at->second = i;
        }
    }
}

tree_entry** old_name_index::take_slot(std::string_view name) {
    auto at = first.find(name);
    if (at == first.end()) return nullptr;
    // Slots taken out elsewhere are passed over and dropped from the chain.
    size_t i = at->second;
    while (i != NO_SLOT && !slots[i]) i = next_same[i];
    if (i == NO_SLOT) {
        first.erase(at);
        return nullptr;
    }
    // The head moves past the slot handed out, so the next call with this name gets the next
    // duplicate.
    at->second = next_same[i];
    if (at->second == NO_SLOT) first.erase(at);
    return &slots[i];
}

int match_old_entry(merge_context& m, old_name_index& old, tree_entry* entry,
                    const file_attributes& link, tree_entry*& found) {
    found = nullptr;
    // The slot is emptied before any comparison, so an old entry that turns out to differ is
    // dropped and add_old_entries cannot link it beside the new entry of the same name.
    if (tree_entry** slot = old.take_slot(entry->source_name)) {
        tree_entry* o = *slot;
        *slot = nullptr;
        // A name that changed between file and directory is a plain
        // replacement: nothing of the old entry is taken over.
        if (o->is_directory() != entry->is_directory()) return 1;
        if (entry->is_directory()) {
            found = o;
            return 2;
        }
        if (!o->rr_area.empty()) {
            int same = compare_old_attributes(m, o, entry, link);
            if (same < 0) return -1;
            if (same == 0) return 1;
        }
        // Equal size and recording date stand for unchanged content; the data itself is not
        // compared.
        if (o->byte_size == entry->byte_size &&
            memcmp(o->iso_record + iso_dr::date, entry->iso_record + iso_dr::date,
                   iso_date::length) == 0) {
            // The extent is stored in both byte orders, hence 8 bytes. first_sector is taken over
            // with it so that both name the old location.
            memcpy(entry->iso_record + iso_dr::extent, o->iso_record + iso_dr::extent, 8);
            entry->first_sector = o->first_sector;
            entry->entry_flags |= ENTRY_OLD_SESSION;
        }
        return 1;
    }
    return 0;
}

int merge_old_tree(merge_context& m, tree_dir* dir, const uint8_t* old_record) {
    std::vector<tree_entry*> old =
        read_old_directory(m.session, m.opts, m.tree, old_record, m.charsets);
    old_name_index by_name(old);
    child_lookup children(dir);
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        file_attributes followed, link;
        if (e->has_whole_path()) {
            std::string path = e->whole_path();
            get_followed_attributes(m.opts, path, followed);
            get_link_attributes(m.opts, path, link);
        }
        tree_entry* found = nullptr;
        int matched = match_old_entry(m, by_name, e, link, found);
        if (matched < 0) return -1;
        if (matched != 2 || !found || is_dot_or_dotdot(e)) continue;
        tree_dir* sub = children.find(e);
        if (sub && merge_old_tree(m, sub, found->iso_record) < 0) return -1;
    }
    // Comes after the loop because it links entries into the very list the loop walks; linked
    // earlier, old entries would be matched as if they came from the sources.
    add_old_entries(m, dir, old);
    return old.empty() ? 0 : 1;
}

void add_old_entries(merge_context& m, tree_dir* dir, std::vector<tree_entry*>& old) {
    const std::string& table_name = m.opts.table_name;
    tree_entry* table = nullptr;
    for (tree_entry*& slot : old) {
        tree_entry* e = slot;
        if (!e) continue;
        if (!e->source_name.empty() && !e->has_whole_path())
            e->set_whole_path(dir->dir_name + "/" + e->source_name);
        // Only the table the old session wrote; a file of that name in a
        // session without tables is an old file like any other.
        if (m.session.translation_tables.count(e)) {
            table = e;
            continue;
        }
        slot = nullptr;
        if (e->is_directory()) {
            if (is_dot_or_dotdot(e)) continue;
            import_old_directory(m, e, dir);
        }
        push_entry(dir, e);
    }
    if (!table || get_le32(table->iso_record + iso_dr::extent) == 0) return;
    // The old table stays only while every name of the directory is old.
    tree_entry* existing = nullptr;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (is_dot_or_dotdot(e)) continue;
        if (e->source_name == table_name) {
            existing = e;
            continue;
        }
        if (!(e->entry_flags & ENTRY_OLD_SESSION)) return;
    }
    if (existing) {
        plain_message("Should never get here\n");
        memcpy(existing->iso_record + iso_dr::extent, table->iso_record + iso_dr::extent, 8);
        return;
    }
    for (tree_entry*& slot : old)
        if (slot == table) slot = nullptr;
    push_entry(dir, table);
}

tree_dir* import_old_directory(merge_context& m, tree_entry* entry, tree_dir* parent) {
    // A parent at depth 999 still gets a child, one at 1000 does not. The limit ends the recursion
    // when a damaged record leads back to a directory above it.
    if (parent->nesting_depth + 1 > MAX_OLD_NESTING)
        fatal("Damaged directory in previous session: directories nest deeper than %u\n",
              MAX_OLD_NESTING);
    tree_dir* dir = m.tree.new_dir();
    dir->self_entry = entry;
    dir->parent = parent;
    dir->nesting_depth = parent->nesting_depth + 1;
    dir->dir_name = parent->dir_name + "/" + entry->source_name;
    dir->set_whole_path(m.tree.paths, dir->dir_name);
    add_child_dir(parent, dir);

    std::vector<tree_entry*> old =
        read_old_directory(m.session, m.opts, m.tree, entry->iso_record, m.charsets);
    for (size_t i = 0; i < old.size(); ++i) {
        tree_entry* e = old[i];
        e->entry_flags |= ENTRY_OLD_SESSION;
        // Subdirectories are imported in turn below; "." and ".." are kept
        // from the first two records only.
        if (e->is_directory() && (i >= 2 || !is_dot_or_dotdot(e))) continue;
        if (e->is_directory()) {
            uint16_t flag = e->source_name == "." ? DIR_DOT_ADDED : DIR_DOTDOT_ADDED;
            // A repeated "." or ".." stays in its slot, and add_old_entries then discards it.
            if (dir->status_flags & flag) continue;
            dir->status_flags |= flag;
            clear_extent(e);
        }
        note_relocation_marks(m.session, e);
        e->set_whole_path(dir->whole_path() + "/" + e->source_name);
        push_entry(dir, e);
        old[i] = nullptr;
    }
    note_relocation_marks(m.session, entry);
    // The directory is written again, so its old location must not survive in the record.
    clear_extent(entry);
    // What remains is subdirectories and surplus dot entries; files, an old table among them, were
    // linked by the loop above.
    add_old_entries(m, dir, old);
    return dir;
}

}  // namespace dp
