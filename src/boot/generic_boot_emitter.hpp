// "Generic Boot": the -G file's first 16 sectors as the system area
// (sectors 0 to 15 of the session). After a Sun label, whose sector already
// holds the file's first sector, only the other 15 are written.
#pragma once

#include <memory>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

constexpr uint32_t GENERIC_BOOT_SECTORS = 16;

class generic_boot_emitter : public emitter {
   public:
    explicit generic_boot_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Generic Boot"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

std::unique_ptr<emitter> make_generic_boot_emitter(build_context& ctx);

}  // namespace dp
