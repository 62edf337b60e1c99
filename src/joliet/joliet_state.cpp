#include "joliet/joliet_state.hpp"

#include <memory>

#include "layout/build_context.hpp"

namespace dp {

joliet_state& joliet_state_of(build_context& ctx) {
    if (!ctx.joliet) ctx.joliet = std::make_shared<joliet_state>();
    return *ctx.joliet;
}

const joliet_state& joliet_state_of(const build_context& ctx) {
    static const joliet_state none;
    return ctx.joliet ? *ctx.joliet : none;
}

}  // namespace dp
