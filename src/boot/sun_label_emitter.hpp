// "Sun Disk Label": the first sector of the image, holding the SPARC label
// or the PC partition table and the x86 label, laid over the first sector of
// the -G file when there is one.
#pragma once

#include <memory>

#include "boot/sun_label.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

class sun_label_emitter : public emitter {
   public:
    sun_label_emitter(build_context& ctx, const sun_label_state& state)
        : ctx_(ctx), state_(state) {}
    const char* name() const override { return "Sun Disk Label"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const sun_label_state& state_;
};

// The label model from -sparc-boot or -sunx86-boot and its label text; null
// without either option. Every boot image is checked here, so the driver
// calls it as soon as the options are read.
std::unique_ptr<sun_label_state> setup_sun_label(const settings& opts);

// The emitter of the label model in the build context (built there first
// when the driver has not), which the boot partitions share.
std::unique_ptr<emitter> make_sun_label_emitter(build_context& ctx, const sun_label_state& label);

}  // namespace dp
