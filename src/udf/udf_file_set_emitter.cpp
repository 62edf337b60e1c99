// "UDF file set": the file set descriptor at logical block 0 of the
// partition and its terminating descriptor at block 1.
#include <cstring>

#include "output/output_sink.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_file_structures.hpp"
#include "udf/udf_tree.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace dp {

namespace {

constexpr uint32_t FILE_SET_SECTORS = 2;

class udf_file_set_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    const char* name() const override { return "UDF file set"; }
    // The partition starts here, which makes this sector logical block 0. Block numbers are
    // relative to it, so it must be set before sectors are converted to blocks.
    uint32_t sectors(uint32_t here) override {
        layout_.udf_partition_start = here;
        return FILE_SET_SECTORS;
    }
    // Needs the root directory's sector, which the directory emitter assigns in its own sectors()
    // call, so it can run only after that placement.
    void write(output_sink& out) override {
        uint8_t sectors[FILE_SET_SECTORS * SECTOR_SIZE] = {};
        uint32_t root = udf_block(layout_, udf_dir_sector(ctx_.tree.root_dir));
        build_udf_file_set(sectors, udf_volume_info_of(ctx_, layout_), root);
        // The terminating descriptor fills the second sector, hence location 1.
        build_udf_terminating(sectors + SECTOR_SIZE, 1);
        out.write_bytes_padded(sectors, sizeof sectors, false);
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_file_set_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_file_set_emitter>(ctx, layout);
}

}  // namespace dp
