// "Sun Boot": the boot partitions named by the Sun label, after the image
// padded to a whole cylinder. Its sectors are counted by
// place_boot_partitions, so it has no size operation.
#pragma once

#include <memory>

#include "boot/sun_label.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

class sun_boot_emitter : public emitter {
   public:
    sun_boot_emitter(build_context& ctx, std::shared_ptr<sun_label_state> state)
        : ctx_(ctx), state_(std::move(state)) {}
    const char* name() const override { return "Sun Boot"; }
    bool has_size() const override { return false; }
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    std::shared_ptr<sun_label_state> state_;
};

// The late-emitter sources of the Sun label in the build context.
std::unique_ptr<emitter> make_sun_boot_emitter(build_context& ctx);
uint32_t place_sun_boot_partitions(build_context& ctx);

}  // namespace dp
