// "UDF Anchor volume" at sector 256 of the session and "UDF Anchor end
// volume" after the file data: anchor volume descriptor pointers to both
// descriptor sequences (ECMA-167 3/8.4.2).
#include "output/output_sink.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace dp {

namespace {

class udf_anchor_emitter : public udf_emitter {
   public:
    // `ends_partition`: the end anchor, which marks the end of the partition
    // unless a padding emitter after it moves that end.
    udf_anchor_emitter(build_context& ctx, udf_layout& layout, bool ends_partition,
                       const char* name)
        : udf_emitter(ctx, layout), ends_partition_(ends_partition), name_(name) {}
    const char* name() const override { return name_; }
    uint32_t sectors(uint32_t here) override {
        at_ = here;
        if (ends_partition_) layout_.udf_partition_end = here;
        return 1;
    }
    void write(output_sink& out) override {
        uint8_t sector[SECTOR_SIZE];
        build_udf_anchor(sector, at_, layout_);
        out.write_bytes_padded(sector, SECTOR_SIZE, false);
    }

   private:
    bool ends_partition_;
    const char* name_;
    uint32_t at_ = 0;
};

}  // namespace

std::unique_ptr<emitter> make_udf_anchor_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_anchor_emitter>(ctx, layout, false, "UDF Anchor volume");
}

std::unique_ptr<emitter> make_udf_anchor_end_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_anchor_emitter>(ctx, layout, true, "UDF Anchor end volume");
}

}  // namespace dp
