// Links the emitters a run's options call for, in the fixed chain order.
#pragma once

namespace dp {

struct build_context;
class emitter_chain;

// The emitters before the file data (and the file data itself).
void link_emitters(build_context& ctx, emitter_chain& chain);

// The emitters after the file data, each sized at once.
void link_late_emitters(build_context& ctx, emitter_chain& chain);

}  // namespace dp
