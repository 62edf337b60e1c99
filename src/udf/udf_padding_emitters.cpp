// "UDF pad to sector 32" and "UDF pad to sector 256" put the descriptor
// sequences and the first anchor at their fixed places in the session;
// "UDF Pad end" fills the padding after the end anchor with anchors.
#include <vector>

#include "output/output_sink.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace dp {

namespace {

constexpr uint32_t SEQUENCE_SECTOR = 32;
constexpr uint32_t ANCHOR_SECTOR = 256;
constexpr uint32_t END_PAD_SECTORS = 150;
// With a GPT, whose backup takes the image's last sectors after the pad,
// the pad reaches 256 sectors back from the last one, where readers look
// for an anchor when the last sector holds none.
constexpr uint32_t GPT_END_PAD_SECTORS = 256;
// With a SPARC label the padding ends where Sun boot partitions may start.
constexpr uint32_t SPARC_ALIGNMENT = 16;
constexpr uint32_t SPARC_PAD_REACH = 31;

// Zeros up to a sector of the session.
class udf_pad_to_emitter : public udf_emitter {
   public:
    udf_pad_to_emitter(build_context& ctx, udf_layout& layout, uint32_t target, const char* name)
        : udf_emitter(ctx, layout), target_(target), name_(name) {}
    const char* name() const override { return name_; }
    uint32_t sectors(uint32_t start) override {
        uint32_t target = ctx_.counters.session_origin + target_;
        return start < target ? target - start : 0;
    }
    void write(output_sink& out) override {
        uint32_t target = ctx_.counters.session_origin + target_;
        if (ctx_.counters.sectors_written < target)
            out.write_zero_sectors(target - ctx_.counters.sectors_written);
    }

   private:
    uint32_t target_;
    const char* name_;
};

// A run of sectors that each hold an anchor, readers' way in from the end.
class udf_anchor_run_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    void write(output_sink& out) override {
        std::vector<uint8_t> sectors(static_cast<size_t>(count_) * SECTOR_SIZE, 0);
        for (uint32_t i = 0; i < count_; ++i)
            build_udf_anchor(&sectors[i * SECTOR_SIZE], first_ + i, layout_);
        out.write_bytes_padded(sectors.data(), sectors.size(), false);
    }

   protected:
    uint32_t first_ = 0;
    uint32_t count_ = 0;
};

class udf_pad_end_emitter : public udf_anchor_run_emitter {
   public:
    using udf_anchor_run_emitter::udf_anchor_run_emitter;
    const char* name() const override { return "UDF Pad end"; }
    uint32_t sectors(uint32_t here) override {
        layout_.udf_partition_end = here;
        first_ = here;
        count_ = hybrid_gpt_on(ctx_.opts) ? GPT_END_PAD_SECTORS : END_PAD_SECTORS;
        if (ctx_.opts.sparc_boot)
            count_ = (here + SPARC_PAD_REACH) / SPARC_ALIGNMENT * SPARC_ALIGNMENT - here;
        return count_;
    }
};

// After appended partitions, which move the image's end away from the UDF
// pad: anchors again, in the last sector, or with a GPT's backup there in
// the 256 sectors before it.
class udf_appended_anchors_emitter : public udf_anchor_run_emitter {
   public:
    using udf_anchor_run_emitter::udf_anchor_run_emitter;
    const char* name() const override { return "UDF anchors after appended partitions"; }
    uint32_t sectors(uint32_t here) override {
        first_ = here;
        count_ = hybrid_gpt_on(ctx_.opts) ? GPT_END_PAD_SECTORS : 1;
        return count_;
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_appended_anchors_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_appended_anchors_emitter>(ctx, layout);
}

std::unique_ptr<emitter> make_udf_pad_32_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_pad_to_emitter>(ctx, layout, SEQUENCE_SECTOR,
                                                "UDF pad to sector 32");
}

std::unique_ptr<emitter> make_udf_pad_256_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_pad_to_emitter>(ctx, layout, ANCHOR_SECTOR,
                                                "UDF pad to sector 256");
}

std::unique_ptr<emitter> make_udf_pad_end_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_pad_end_emitter>(ctx, layout);
}

}  // namespace dp
