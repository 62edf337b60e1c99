/*
 * Runs the emitters in link order through placing, finalizing and writing. Placing must come
 * first, since the write pass checks the output position against the starts and the end sector it
 * stored.
 */
#include "layout/emitter_chain.hpp"

#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

uint32_t run_end(uint32_t start, uint64_t sectors) {
    // The sum is taken in 64 bits so that it cannot wrap: from 4294967000, 295 sectors still fit
    // and 296 stop the build.
    uint64_t end = static_cast<uint64_t>(start) + sectors;
    if (end > UINT32_MAX) fatal("The image would be larger than %u sectors.\n", UINT32_MAX);
    return static_cast<uint32_t>(end);
}

emitter& emitter_chain::link_emitter(std::unique_ptr<emitter> e) {
    e->start = 0;
    e->length = 0;
    chain_.push_back(std::move(e));
    // The reference stays valid as the chain grows, because the vector moves only the owning
    // pointers.
    return *chain_.back();
}

void emitter_chain::place(layout_counters& counters) {
    counters.next_free_sector = counters.session_origin;
    for (auto& e : chain_) {
        e->start = counters.next_free_sector;
        // The start is stored before the call and the length after it, so an emitter can rely on
        // its start here but not yet on its length.
        e->length = e->sectors(e->start);
        // A -C origin so near the last sector that the session does not
        // fit after it.
        if (counters.session_origin != 0 && uint64_t{e->start} + e->length > UINT32_MAX)
            fatal("Malformed burnkit parameters\n");
        counters.next_free_sector = run_end(e->start, e->length);
    }
}

void emitter_chain::finalize() {
    for (auto& e : chain_) e->finalize();
}

void emitter_chain::write_pass(layout_counters& counters, output_sink& out, int verbose) {
    for (auto& e : chain_) {
        uint32_t at = counters.sectors_written;
        bool in_run = e->fills_to_end() && at >= e->start && at <= e->start + e->length;
        if (at != e->start && !in_run)
            fatal("Implementation botch: %s should start at %u but starts at %u.\n", e->name(),
                  e->start, at);
        if (verbose >= 2) plain_message("Writing:   %-40sStart Block %u\n", e->name(), at);
        e->write(out);
        if (verbose >= 2)
            plain_message("Done with: %-40sBlock(s)    %d\n", e->name(),
                          static_cast<int>(counters.sectors_written - at));
    }
    // Catches a last emitter that wrote too little or too much, which no following start check
    // would notice.
    if (counters.next_free_sector != counters.sectors_written)
        fatal("Implementation botch: FS should end at %u but ends at %u.\n",
              counters.next_free_sector, counters.sectors_written);
    out.finish();
}

}  // namespace dp
