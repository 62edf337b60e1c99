// "Sun Boot": the boot partitions named by the Sun label, after the image
// padded to a whole cylinder.
#pragma once

#include <memory>

#include "boot/sun_label.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

class sun_boot_emitter : public emitter {
   public:
    sun_boot_emitter(build_context& ctx, sun_label_state& state) : ctx_(ctx), state_(state) {}
    const char* name() const override { return "Sun Boot"; }
    // The cylinder pad and the partitions, placed from `start`.
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    sun_label_state& state_;
};

std::unique_ptr<emitter> make_sun_boot_emitter(build_context& ctx, sun_label_state& label);

}  // namespace dp
