// Patches made to finished areas once directory extents are known: "PX"
// link counts of directories and the "PL"/"CL" locations of relocation.
#include <algorithm>

#include "rock/rock_ridge.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"

namespace dp {

namespace {

// Yields a pointer into the entry's own rr_area, so setters patch the finished bytes in place; it
// holds only while that vector is not resized.
uint8_t* find_in_area(tree_entry& entry, const char* signature) {
    if (entry.rr_area.empty()) return nullptr;
    // The search stops at the smaller of the buffer size and the recorded total, so neither a
    // stale total nor spare bytes are read.
    size_t length = std::min(entry.rr_area.size(), static_cast<size_t>(entry.rr_total_length));
    return find_susp_entry(entry.rr_area.data(), length, signature);
}

// A field of `field_end` bytes must lie inside the entry found.
uint8_t* find_field(tree_entry& entry, const char* signature, size_t field_end) {
    uint8_t* p = find_in_area(entry, signature);
    // The entry's own length byte decides, so a truncated entry is left alone rather than written
    // past its end.
    return p && p[susp::length] >= field_end ? p : nullptr;
}

tree_entry* find_dot_entry(tree_dir* dir, const char* name) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->source_name == name && !(e->entry_flags & ENTRY_NO_ISO9660)) return e;
    return nullptr;
}

void set_link_count_of(tree_entry* entry, uint32_t count) {
    if (entry) set_link_count(*entry, count);
}

void add_link_count_of(tree_entry* entry) {
    if (entry) add_link_count(*entry);
}

}  // namespace

void set_link_count(tree_entry& entry, uint32_t count) {
    // The + 8 covers a 32-bit value stored twice, little-endian then big-endian.
    if (uint8_t* px = find_field(entry, "PX", susp::px::links + 8))
        set_both32(px + susp::px::links, count);
}

void add_link_count(tree_entry& entry) {
    if (uint8_t* px = find_field(entry, "PX", susp::px::links + 8))
        set_both32(px + susp::px::links, get_both32(px + susp::px::links) + 1);
}

void set_link_location(tree_entry& entry, const char* signature, uint32_t sector) {
    if (uint8_t* p = find_field(entry, signature, susp::LINK_LOCATION + 8))
        set_both32(p + susp::LINK_LOCATION, sector);
}

void fix_link_counts(tree_dir* dir) {
    // Returning here also leaves out everything below a hidden directory.
    if (dir->status_flags & DIR_NO_ISO9660) return;
    // Two links stand for the directory's name and its own "."; each visible subdirectory adds one
    // through its "..". Two visible children, one hidden child and one relocated stub give 2 + 2 +
    // 1 = 5.
    uint32_t links = 2;
    for (tree_dir* child = dir->first_child; child; child = child->next_sibling)
        if (!(child->status_flags & DIR_NO_ISO9660)) ++links;
    // A relocated directory is no longer among the children here, so its stub is counted in its
    // place.
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if ((e->entry_flags & ENTRY_RELOCATED_STUB) && !(e->entry_flags & ENTRY_NO_ISO9660))
            ++links;
    set_link_count_of(dir->self_entry, links);
    set_link_count_of(find_dot_entry(dir, "."), links);
    // The root's ".." describes the root itself.
    if (dir->parent == dir) set_link_count_of(find_dot_entry(dir, ".."), links);
    // A child's ".." describes this directory and must show the same count.
    for (tree_dir* child = dir->first_child; child; child = child->next_sibling)
        set_link_count_of(find_dot_entry(child, ".."), links);
    for (tree_dir* child = dir->first_child; child; child = child->next_sibling)
        fix_link_counts(child);
}

void finish_relocation(image_tree& tree) {
    tree_dir* moved = tree.relocation_dir;
    if (!moved) return;
    for (tree_entry* e = moved->entries; e; e = e->next_in_dir) {
        if (e->source_name == "." || e->source_name == "..") continue;
        if (e->entry_flags & ENTRY_NO_ISO9660) continue;
        tree_dir* sub = moved->first_child;
        while (sub && sub->self_entry != e) sub = sub->next_sibling;
        if (!sub) fatal("Unable to locate directory parent\n");
        // Until now owner_dir still names the original parent, which "PL" needs; "CL" on the stub
        // leads the other way, to the moved directory.
        if (e->owner_dir && e->relocation_link()) {
            if (tree_entry* dotdot = find_dot_entry(sub, ".."))
                set_link_location(*dotdot, "PL", e->owner_dir->iso_extent);
            set_link_location(*e->relocation_link(), "CL", sub->iso_extent);
        }
        // This overwrites the original parent, so a second run would point "PL" at the relocation
        // directory.
        e->owner_dir = moved;
    }
    // relocation_dir adds one link to the root.
    tree_dir* root = tree.root_dir;
    add_link_count_of(find_dot_entry(root, "."));
    add_link_count_of(find_dot_entry(root, ".."));
    for (tree_dir* child = root->first_child; child; child = child->next_sibling)
        add_link_count_of(find_dot_entry(child, ".."));
}

void finish_rock_ridge(image_tree& tree) {
    // Relocation goes first because fix_link_counts stores absolute counts; in reverse order the
    // increments would land on top of finished totals.
    if (tree.relocation_dir) finish_relocation(tree);
    if (tree.root_dir) fix_link_counts(tree.root_dir);
}

}  // namespace dp
