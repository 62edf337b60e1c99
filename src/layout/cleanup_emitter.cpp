/*
 * Frees the per-entry buffers of the whole tree in the write step, by which time the emitters
 * ahead of it in the chain have used them, and runs the Rock Ridge hook earlier, in finalize.
 */
#include "layout/cleanup_emitter.hpp"

#include <string>
#include <vector>

namespace dp {

void release_entry_buffers(image_tree& tree) {
    if (!tree.root_dir) return;
    walk_dirs(tree.root_dir, [](tree_dir* dir) {
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
            // The data of a placed item is released as it is written.
            if (!(e->entry_flags & ENTRY_DATA_ITEM)) {
                e->clear_whole_path();
                e->clear_table_text();
            }
            // Swapping with an empty vector gives the memory back; clear() would keep the
            // capacity.
            std::vector<uint8_t>().swap(e->rr_area);
        }
    });
}

uint32_t cleanup_emitter::sectors(uint32_t /*start*/) {
    if (ctx_.opts.verbose >= 3 && ctx_.tree.root_dir) dump_directories(ctx_.tree.root_dir);
    return 0;
}

void cleanup_emitter::finalize() {
    if (ctx_.opts.rock_ridge && rock_ridge_fixups_) rock_ridge_fixups_(ctx_);
}

void cleanup_emitter::write(output_sink& /*out*/) {
    release_entry_buffers(ctx_.tree);
}

}  // namespace dp
