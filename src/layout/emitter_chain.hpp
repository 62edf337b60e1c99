// The chain of emitters in link order, and the passes over it: sizing
// assigns every sector, generating builds what needs the final layout,
// writing sends the sectors to the output in chain order and checks that
// each emitter starts where sizing put it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

class output_sink;

class emitter_chain {
   public:
    // Appends an emitter at the tail of the chain, with its start cleared.
    emitter& link_emitter(std::unique_ptr<emitter> e);
    // Gives every emitter its start (from session_origin on) and sizes it.
    void size_pass(layout_counters& counters);
    // Calls every generate operation in chain order.
    void generate_pass();
    // Links an emitter that follows the file data and sizes it at once at
    // next_free_sector; its start stays 0, so no write check applies to it.
    emitter& link_late_emitter(std::unique_ptr<emitter> e, layout_counters& counters);
    // Writes every emitter in chain order, checking each recorded start and
    // the end of the image, then flushes the output.
    void write_pass(layout_counters& counters, output_sink& out, int verbose);

    const std::vector<std::unique_ptr<emitter>>& emitters() const { return chain_; }

   private:
    std::vector<std::unique_ptr<emitter>> chain_;
};

using emitter_factory = std::function<std::unique_ptr<emitter>(build_context&)>;

// The late emitters that other modules own, supplied by the driver.
struct late_emitter_sources {
    emitter_factory udf_anchor_end;  // "UDF Anchor end volume"
    emitter_factory udf_pad_end;     // "UDF Pad end"
    emitter_factory sun_boot;        // "Sun Boot"
    // Places the Sun boot partitions; returns the sectors they take.
    std::function<uint32_t(build_context&)> place_boot_partitions;
};

// Links the emitters that follow the file data: the UDF closing anchor and
// pad, the Sun boot partitions between an intermediate and an ending pad,
// or the ending pad alone.
void link_late_emitters(build_context& ctx, emitter_chain& chain,
                        const late_emitter_sources& sources);

}  // namespace dp
