// "Extension record": the one sector holding the Rock Ridge extension
// reference, reached through the last "CE" of the root "." area.
#pragma once

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "rock/rock_ridge.hpp"

namespace dp {

class extension_record_emitter : public emitter {
   public:
    explicit extension_record_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Extension record"; }
    uint32_t sectors(uint32_t start) override;
    // Points the root's continuation entry at the record.
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    extension_record record_;
};

}  // namespace dp
