/*
 * Builds the record in finalize, which needs start already set and must run before write, because
 * write only emits the stored block.
 */
#include "rock/extension_record_emitter.hpp"

#include "output/output_sink.hpp"

namespace dp {

uint32_t extension_record_emitter::sectors(uint32_t /*start*/) {
    return 1;
}

void extension_record_emitter::finalize() {
    record_ = rock_ridge_extension_record();
    // With no root dot entry nothing is patched, yet the sector is still written.
    if (tree_entry* dot = root_dot_entry(ctx_.tree))
        point_root_continuation(*dot, start, record_.length);
}

void extension_record_emitter::write(output_sink& out) {
    out.write_bytes_padded(record_.block.data(), record_.block.size(), false);
}

}  // namespace dp
