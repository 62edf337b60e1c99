/*
 * Lays out and writes the directories of the Joliet tree, a second view of the files in the
 * ISO9660 tree. During layout each directory gets a path number and an extent; during writing the
 * records are built from the ISO9660 record images, with Joliet names and directory locations put
 * in. Layout and writing walk the same list from joliet_directories, which is what makes the
 * written sectors land on the assigned extents. Directories moved to the relocation directory are
 * shown at their former places, through an index built once per write.
 */
#include "joliet/joliet_directory_emitter.hpp"

#include <algorithm>
#include <cstring>

#include "iso9660/directory_record.hpp"
#include "iso9660/partition_copy.hpp"
#include "joliet/joliet_state.hpp"
#include "joliet/joliet_tree.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// The part of an ISO9660 record image a Joliet record starts from: length
// up to the volume sequence number (ECMA-119 9.1.1-9.1.9).
constexpr size_t COPIED_FIXED_PART = iso_dr::name_length;

bool in_joliet_tree(const tree_dir* dir) {
    return !(dir->status_flags & DIR_NO_JOLIET);
}

// Descends into a directory's subdirectories: a Joliet directory's, and
// relocation_dir's (its directories are shown at their former places).
void collect(const image_tree& tree, tree_dir* dir, std::vector<tree_dir*>& out) {
    for (; dir; dir = dir->next_sibling) {
        // A directory goes in before its children and its later siblings. When one is left out,
        // its whole subtree is skipped too, unless it is relocation_dir.
        if (in_joliet_tree(dir)) out.push_back(dir);
        if (in_joliet_tree(dir) || dir == tree.relocation_dir) collect(tree, dir->first_child, out);
    }
}

// The directory whose Joliet extent and size a directory record carries.
const tree_dir* record_target(const image_tree& tree, const joliet_record_targets& targets,
                              const tree_dir* dir, const tree_entry* e) {
    if (is_dot_record(*e)) return dir;
    if (is_dotdot_record(*e)) return joliet_parent(tree, dir);
    const tree_dir* target = targets.child_with_entry(dir, e);
    // A moved directory is no longer a child of dir but hangs under relocation_dir, so that is the
    // second place to look.
    if (!target) target = targets.child_with_entry(tree.relocation_dir, e);
    if (!target) fatal("Fatal goof - unable to find directory location\n");
    return target;
}

size_t put_joliet_record(const build_context& ctx, const joliet_state& joliet,
                         const joliet_record_targets& targets, const tree_dir* dir,
                         const tree_entry* e, uint8_t* out) {
    const joliet_naming& naming = *joliet.naming;
    size_t length = e->joliet_record_length;
    // For a file the copied extent and size stay in force, so both trees point at the same data.
    memcpy(out, e->iso_record, COPIED_FIXED_PART);
    // Replaces the copied length, which belongs to the ISO9660 name.
    set_u8(out + iso_dr::length, static_cast<unsigned>(length));
    if (e->is_directory()) {
        const tree_dir* target = record_target(ctx.tree, targets, dir, e);
        // A directory has its own sectors in each tree, so the copied location would lead into the
        // ISO9660 one. The size is given in whole sectors: 3000 bytes become 4096.
        set_record_extent(out, target->joliet_extent,
                          static_cast<uint32_t>(round_up_to_sector(target->joliet_size)));
    }
    std::vector<uint8_t> id = joliet_identifier(naming, *e);
    // Cuts the identifier to the space the record has after its fixed part; the comparison
    // prevents the unsigned subtraction from wrapping around.
    size_t n = std::min(id.size(), length > iso_dr::name ? length - iso_dr::name : 0);
    set_u8(out + iso_dr::name_length, static_cast<unsigned>(n));
    memcpy(out + iso_dr::name, id.data(), n);
    return length;
}

}  // namespace

joliet_record_targets::joliet_record_targets(const image_tree& tree) {
    if (!tree.root_dir) return;
    // Every directory of the tree, the first child of a pair winning as a
    // walk of the sibling list would find it.
    std::vector<const tree_dir*> pending{tree.root_dir};
    while (!pending.empty()) {
        const tree_dir* dir = pending.back();
        pending.pop_back();
        for (const tree_dir* c = dir->first_child; c; c = c->next_sibling) {
            // emplace leaves an existing key alone, and siblings are visited in list order, so the
            // first one stays.
            children_.emplace(std::make_pair(dir, c->self_entry), c);
            pending.push_back(c);
        }
    }
    // The links run from the copy in relocation_dir to the stub; this map turns them round for
    // lookup by stub.
    if (tree.relocation_dir)
        for (const tree_entry* e = tree.relocation_dir->entries; e; e = e->next_in_dir)
            if (e->relocation_link()) copies_.emplace(e->relocation_link(), e);
}

const tree_dir* joliet_record_targets::child_with_entry(const tree_dir* dir,
                                                        const tree_entry* entry) const {
    // Null is accepted because a tree may have no relocation_dir.
    if (!dir) return nullptr;
    auto found = children_.find(std::make_pair(dir, entry));
    return found == children_.end() ? nullptr : found->second;
}

const tree_entry* joliet_record_targets::relocated_copy(const tree_entry* stub) const {
    auto found = copies_.find(stub);
    return found == copies_.end() ? nullptr : found->second;
}

std::vector<tree_dir*> joliet_directories(const image_tree& tree) {
    std::vector<tree_dir*> dirs;
    collect(tree, tree.root_dir, dirs);
    return dirs;
}

tree_dir* joliet_parent(const image_tree& tree, const tree_dir* dir) {
    // A moved directory's parent is the one that owns its stub, so ".." leads back to the former
    // place and not to relocation_dir.
    if (tree.relocation_dir && dir->parent == tree.relocation_dir && dir->self_entry &&
        dir->self_entry->relocation_link() && dir->self_entry->relocation_link()->owner_dir)
        return dir->self_entry->relocation_link()->owner_dir;
    // A directory without a parent is its own parent, as ".." in the root requires.
    return dir->parent ? dir->parent : const_cast<tree_dir*>(dir);
}

// Returns the sector after the last one assigned. From start 100, directories of 2048 and 3000
// bytes get extents 100 and 101, and the result is 103. The sizes must be known by now.
uint32_t assign_joliet_extents(build_context& ctx, joliet_state& joliet, uint32_t start) {
    uint32_t next = start;
    for (tree_dir* dir : joliet_directories(ctx.tree)) {
        dir->joliet_path_number = joliet.next_path_number++;
        // An extent that is already set is kept and takes no new sectors, though the directory
        // still gets a path number.
        if (dir->joliet_extent == 0) {
            dir->joliet_extent = next;
            next += static_cast<uint32_t>(sectors_for(dir->joliet_size));
        }
    }
    return next;
}

// For a single directory; a caller with many should build the targets once and pass them in.
std::vector<uint8_t> build_joliet_directory(const build_context& ctx, const joliet_state& joliet,
                                            const tree_dir* dir) {
    return build_joliet_directory(ctx, joliet, dir, joliet_record_targets(ctx.tree));
}

std::vector<uint8_t> build_joliet_directory(const build_context& ctx, const joliet_state& joliet,
                                            const tree_dir* dir,
                                            const joliet_record_targets& targets) {
    // The zero fill matters: bytes that no record covers stay zero.
    std::vector<uint8_t> sectors(round_up_to_sector(dir->joliet_size), 0);
    directory_sectors records(sectors.data(), sectors.size());
    for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next) {
        const tree_entry* shown = e;
        // The stub only marks the former place; the record shown there comes from the moved
        // directory's own entry.
        if (e->entry_flags & ENTRY_RELOCATED_STUB) {
            shown = targets.relocated_copy(e);
            if (!shown) fatal("Unable to locate relocated directory\n");
        }
        size_t length = shown->joliet_record_length;
        // A file of more than one extent: one record per extent, as in the
        // ISO9660 tree.
        size_t count = extent_record_count(*shown, ctx.opts.iso_level);
        for (size_t index = 0; index < count; ++index) {
            records.add(length, [&](uint8_t* out, size_t room) {
                // The length is returned even when there is no buffer or too little room, and then
                // nothing is written.
                if (out && length <= room) {
                    put_joliet_record(ctx, joliet, targets, dir, shown, out);
                    // Has to follow the record, whose copied fixed part would otherwise overwrite
                    // the piece's values.
                    if (count > 1) set_extent_piece(out, shown->byte_size, index);
                }
                return length;
            });
        }
    }
    uint64_t pos = records.end();
    if (pos != dir->joliet_size)
        warning("Unexpected joliet directory length %d expected: %d '%s'\n",
                static_cast<int>(dir->joliet_size), static_cast<int>(pos), dir->dir_name.c_str());
    return sectors;
}

uint32_t joliet_directory_emitter::sectors(uint32_t start) {
    // Keeps the count for the partition copy's emitter. A second call would find the extents set
    // and yield 0, while the path numbers went on.
    joliet_.directory_sectors = assign_joliet_extents(ctx_, joliet_, start) - start;
    return joliet_.directory_sectors;
}

void joliet_directory_emitter::write(output_sink& out) {
    joliet_record_targets targets(ctx_.tree);
    for (const tree_dir* dir : joliet_directories(ctx_.tree)) {
        // Extents below the session's origin are not part of what this session writes.
        if (dir->joliet_extent < ctx_.counters.session_origin) continue;
        std::vector<uint8_t> sectors = build_joliet_directory(ctx_, joliet_, dir, targets);
        out.write_bytes_padded(sectors.data(), sectors.size(), false);
        if (partition_copy_on(ctx_.opts)) {
            // Partition 1's copy, with its addresses, for the copy's emitter.
            std::vector<uint8_t>& run = ctx_.iso.joliet_directory_copy;
            size_t at = run.size();
            // The insertion may move the buffer, so the new part is found again by its offset.
            // Mapping changes only this copy; the original sectors have already gone out.
            run.insert(run.end(), sectors.begin(), sectors.end());
            map_directory_addresses(ctx_, run.data() + at, sectors.size(), false, nullptr, 0, 0);
        }
    }
}

uint32_t partition_joliet_directory_emitter::sectors(uint32_t /*start*/) {
    // The same count as the original directories, so their emitter's sectors must have been called
    // before.
    return joliet_.directory_sectors;
}

void partition_joliet_directory_emitter::write(output_sink& out) {
    // The run is filled while the original directories are written, so this has to be written
    // after them.
    write_partition_copy(*this, ctx_.iso.joliet_directory_copy, out);
}

}  // namespace dp
