/*
 * Copies the header buffer kept in the shared hybrid_state to the output, so that buffer must be
 * filled before write() runs.
 */
#include "hfs/hfs_header_emitter.hpp"

#include <algorithm>

#include "hfs/hybrid_build.hpp"
#include "layout/build_context.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {
// The header shares the 16 system-area sectors with the boot areas.
constexpr size_t MAX_HEADER_BLOCKS = 64;
}  // namespace

void hfs_header_emitter::write(output_sink& out) {
    const hybrid_layout& l = state_.layout;
    // Drops a trailing partial block; a 70-block buffer is cut to 64, which is 32768 bytes.
    size_t blocks = std::min<size_t>(l.header_buffer.size() / HFS_BLOCK, MAX_HEADER_BLOCKS);
    if (blocks > 0) out.write_bytes_padded(l.header_buffer.data(), blocks * HFS_BLOCK, true);
}

// The emitter keeps a reference, so `state` must outlive it.
std::unique_ptr<emitter> make_hfs_header_emitter(hybrid_state& state) {
    return std::make_unique<hfs_header_emitter>(state);
}

}  // namespace dp
