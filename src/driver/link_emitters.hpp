// Links the emitters a run's options call for, in the fixed chain order.
#pragma once

namespace dp {

struct build_context;
class emitter_chain;

// Every emitter the options call for, in chain order.
void link_emitters(build_context& ctx, emitter_chain& chain);

}  // namespace dp
