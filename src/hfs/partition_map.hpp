// The partition tables of a hybrid image's first 16 blocks: the Apple
// driver descriptor and partition map (-part, -boot-hfs-file) and the
// PC-style table of PReP boot partitions (-prep-boot).
#pragma once

namespace dp {

struct hybrid_state;
struct build_context;

// Writes the Apple map (and takes in the HFS boot file); 0, or -1 with the
// message in state.error_text.
int write_partition_map(hybrid_state& state, build_context& ctx);

// Writes the PReP entries and the 0x55 0xAA signature into block 0.
void write_prep_table(hybrid_state& state, build_context& ctx);

}  // namespace dp
