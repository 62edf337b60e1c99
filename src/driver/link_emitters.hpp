// Links the emitters a run's options call for, in the fixed chain order.
#pragma once

namespace dp {

struct build_context;
struct format_states;
class emitter_chain;

// Every emitter the options call for, in chain order, each made with its
// format's state.
void link_emitters(build_context& ctx, format_states& states, emitter_chain& chain);

}  // namespace dp
