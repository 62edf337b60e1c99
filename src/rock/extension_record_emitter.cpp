#include "rock/extension_record_emitter.hpp"

#include "layout/output_sink.hpp"

namespace dp {

void extension_record_emitter::size(uint32_t start_sector) {
    start = start_sector;
    record_ = rock_ridge_extension_record();
    ctx_.extension_record_sector = start_sector;
    if (tree_entry* dot = root_dot_entry(ctx_.tree))
        point_root_continuation(*dot, start_sector, record_.length);
    ctx_.counters.next_free_sector += 1;
}

void extension_record_emitter::write(output_sink& out) {
    out.write_bytes_padded(record_.block.data(), record_.block.size(), false);
}

}  // namespace dp
