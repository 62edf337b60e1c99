// "Directory tree cleanup": the last word on the ISO9660 tree once every
// directory has its extent. It writes no sectors.
#pragma once

#include <functional>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Drops the per-entry buffers no later writer needs (source paths,
// translation-table texts, system use areas) for every directory. The
// records themselves stay: they live in the tree's store until the end.
void release_entry_buffers(image_tree& tree);

class cleanup_emitter : public emitter {
   public:
    // `rock_ridge_fixups` runs in the finalize operation with Rock Ridge
    // on (relocation finishing and link counts); it may be empty.
    explicit cleanup_emitter(build_context& ctx,
                             std::function<void(build_context&)> rock_ridge_fixups = {})
        : ctx_(ctx), rock_ridge_fixups_(std::move(rock_ridge_fixups)) {}
    const char* name() const override { return "Directory tree cleanup"; }
    // Takes no sectors; with -v -v -v shows the directories as placed.
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    std::function<void(build_context&)> rock_ridge_fixups_;
};

}  // namespace dp
