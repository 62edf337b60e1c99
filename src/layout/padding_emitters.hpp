// Zero-filled runs of sectors: the 16 system sectors before the volume
// descriptors, the alignment before Sun boot partitions, and the 150 sectors
// of padding at the end of the image.
#pragma once

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Sectors from the session start up to the first volume descriptor.
constexpr uint32_t SYSTEM_AREA_SECTORS = 16;
// Sectors of zeros after the image with padding on.
constexpr uint32_t ENDING_PAD_SECTORS = 150;
// Boot partitions start on a multiple of this many sectors.
constexpr uint32_t PARTITION_ALIGNMENT = 16;

// "Initial Padbock" (the name is shown as spelled): zeros up to sector 16 of
// the session, fewer when a label or boot area was written before it.
class initial_padblock_emitter : public emitter {
   public:
    explicit initial_padblock_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Initial Padbock"; }
    bool fills_to_end() const override { return true; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

// "Intermediate Padblock": zeros up to the next multiple of 16 sectors.
class intermediate_padblock_emitter : public emitter {
   public:
    explicit intermediate_padblock_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Intermediate Padblock"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

// "Ending Padblock": 150 zero sectors.
class ending_padblock_emitter : public emitter {
   public:
    explicit ending_padblock_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Ending Padblock"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

}  // namespace dp
