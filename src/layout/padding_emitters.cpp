/*
 * Plans and writes runs of zero sectors. The initial and intermediate runs are worked out again at
 * write time from the sectors written so far, while the ending run has a fixed length.
 */
#include "layout/padding_emitters.hpp"

#include "output/output_sink.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

// Zeros from the output position up to `target`; none when it is already
// there (or past it).
void pad_to(layout_counters& counters, output_sink& out, uint32_t target) {
    // The counts are unsigned, so a position past the target would wrap to a huge run.
    if (target > counters.sectors_written)
        out.write_zero_sectors(target - counters.sectors_written);
}

}  // namespace

uint32_t initial_padblock_emitter::sectors(uint32_t start) {
    // With an origin of 1000 and a start of 1004, 4 sectors are used and 12 remain.
    uint32_t used = start - ctx_.counters.session_origin;
    return used < SYSTEM_AREA_SECTORS ? SYSTEM_AREA_SECTORS - used : 0;
}

void initial_padblock_emitter::write(output_sink& out) {
    pad_to(ctx_.counters, out, ctx_.counters.session_origin + SYSTEM_AREA_SECTORS);
}

uint32_t intermediate_padblock_emitter::sectors(uint32_t start) {
    // A start of 35 gives 13 sectors, and an aligned 48 gives none.
    return round_up(start, PARTITION_ALIGNMENT) - start;
}

void intermediate_padblock_emitter::write(output_sink& out) {
    pad_to(ctx_.counters, out, round_up(ctx_.counters.sectors_written, PARTITION_ALIGNMENT));
}

uint32_t ending_padblock_emitter::sectors(uint32_t /*start*/) {
    return ENDING_PAD_SECTORS;
}

void ending_padblock_emitter::write(output_sink& out) {
    out.write_zero_sectors(ENDING_PAD_SECTORS);
}

}  // namespace dp
