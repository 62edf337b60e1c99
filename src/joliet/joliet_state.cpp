/*
 * Both overloads reach the same per-build state through module_state; the const one serves
 * read-only callers.
 */
#include "joliet/joliet_state.hpp"

#include <memory>

#include "layout/build_context.hpp"

namespace dp {

joliet_state& joliet_state_of(build_context& ctx) {
    return module_state(ctx.joliet);
}

const joliet_state& joliet_state_of(const build_context& ctx) {
    return module_state(ctx.joliet);
}

}  // namespace dp
