#include "layout/padding_emitters.hpp"

#include "layout/output_sink.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

// Zeros from the output position up to `target`; none when it is already
// there (or past it).
void pad_to(layout_counters& counters, output_sink& out, uint32_t target) {
    if (target > counters.sectors_written)
        out.write_zero_sectors(target - counters.sectors_written);
}

}  // namespace

void initial_padblock_emitter::size(uint32_t /*start*/) {
    ctx_.counters.next_free_sector = ctx_.counters.session_origin + SYSTEM_AREA_SECTORS;
}

void initial_padblock_emitter::write(output_sink& out) {
    pad_to(ctx_.counters, out, ctx_.counters.session_origin + SYSTEM_AREA_SECTORS);
}

void intermediate_padblock_emitter::size(uint32_t /*start*/) {
    ctx_.counters.next_free_sector = round_up(ctx_.counters.next_free_sector, PARTITION_ALIGNMENT);
}

void intermediate_padblock_emitter::write(output_sink& out) {
    pad_to(ctx_.counters, out, round_up(ctx_.counters.sectors_written, PARTITION_ALIGNMENT));
}

void ending_padblock_emitter::size(uint32_t /*start*/) {
    ctx_.counters.next_free_sector += ENDING_PAD_SECTORS;
}

void ending_padblock_emitter::write(output_sink& out) {
    out.write_zero_sectors(ENDING_PAD_SECTORS);
}

}  // namespace dp
