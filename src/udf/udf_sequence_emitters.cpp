// "UDF main seq", "UDF second seq" (the reserve copy) and "UDF integ seq".
// Their contents use the final layout, so they are built at write time.
#include <vector>

#include "output/output_sink.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace dp {

namespace {

// A volume descriptor sequence whose first sector goes into one field of
// the layout.
class udf_sequence_emitter : public udf_emitter {
   public:
    // The member pointer lets one class serve both copies: it selects the layout field that
    // sectors() fills and write() reads back.
    udf_sequence_emitter(build_context& ctx, udf_layout& layout, uint32_t udf_layout::*first,
                         const char* name)
        : udf_emitter(ctx, layout), first_(first), name_(name) {}
    const char* name() const override { return name_; }
    // Must run before write(), and for both copies before any anchor is built, because the
    // anchor's two extents are taken from these fields.
    uint32_t sectors(uint32_t here) override {
        layout_.*first_ = here;
        return UDF_SEQUENCE_SECTORS;
    }
    // The recorded start numbers the descriptors' tags. The main and reserve copies share their
    // names, date and layout, so they differ only in the tags.
    void write(output_sink& out) override {
        std::vector<uint8_t> sectors =
            build_udf_volume_sequence(layout_.*first_, udf_volume_info_of(ctx_, layout_), layout_);
        out.write_bytes_padded(sectors.data(), sectors.size(), false);
    }

   private:
    uint32_t udf_layout::*first_;
    const char* name_;
};

class udf_integrity_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    const char* name() const override { return "UDF integ seq"; }
    // The logical volume descriptor points at this sector, so it has to be recorded before either
    // volume sequence is written.
    uint32_t sectors(uint32_t here) override {
        layout_.udf_integrity_start = here;
        return UDF_INTEGRITY_SECTORS;
    }
    // The descriptor holds the file and directory counts, the last file entry and the partition
    // length, so the layout must have all of these by now.
    void write(output_sink& out) override {
        std::vector<uint8_t> sectors = build_udf_integrity_sequence(
            layout_.udf_integrity_start, udf_volume_info_of(ctx_, layout_), layout_);
        out.write_bytes_padded(sectors.data(), sectors.size(), false);
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_main_seq_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_sequence_emitter>(ctx, layout, &udf_layout::udf_main_seq_start,
                                                  "UDF main seq");
}

// Same contents as the main sequence, at a start of its own that anchors list as the second
// extent.
std::unique_ptr<emitter> make_udf_second_seq_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_sequence_emitter>(ctx, layout, &udf_layout::udf_reserve_seq_start,
                                                  "UDF second seq");
}

std::unique_ptr<emitter> make_udf_integrity_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_integrity_emitter>(ctx, layout);
}

}  // namespace dp
