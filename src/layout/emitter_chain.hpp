// The chain of emitters in link order, and the passes over it: placing asks
// every emitter for its sectors and gives each its start, finalizing builds
// what needs the final layout, writing sends the sectors to the output in
// chain order and checks that each emitter starts where it was placed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "layout/emitter.hpp"

namespace dp {

class output_sink;

class emitter_chain {
   public:
    // Appends an emitter at the tail of the chain.
    emitter& link_emitter(std::unique_ptr<emitter> e);
    // Gives every emitter its start (from session_origin on) and adds up
    // their sectors into next_free_sector.
    void place(layout_counters& counters);
    // Calls every finalize operation in chain order.
    void finalize();
    // Writes every emitter in chain order, checking each start and the end
    // of the image, then flushes the output.
    void write_pass(layout_counters& counters, output_sink& out, int verbose);

    const std::vector<std::unique_ptr<emitter>>& emitters() const { return chain_; }

   private:
    std::vector<std::unique_ptr<emitter>> chain_;
};

}  // namespace dp
