// "UDF directory tree": each taking-part directory's file entry and
// identifiers, depth first from the root.
#include "output/output_sink.hpp"
#include "udf/udf_directories.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_tree.hpp"

namespace dp {

namespace {

class udf_directory_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    const char* name() const override { return "UDF directory tree"; }
    // Placing has side effects: it stores the sectors in the tree and adds to udf_dir_count, so a
    // second call would count the directories again. The difference from `start` is the number of
    // sectors used.
    uint32_t sectors(uint32_t start) override {
        return place_udf_directories(ctx_.tree, *layout_.naming, layout_, start) - start;
    }
    // Walks the directories in the order of placement, and each buffer has the length reserved
    // there, so every directory lands on its assigned sector.
    void write(output_sink& out) override {
        for (const tree_dir* dir : udf_directories(ctx_.tree)) {
            std::vector<uint8_t> sectors =
                build_udf_directory(ctx_.tree, *layout_.naming, layout_, dir);
            out.write_bytes_padded(sectors.data(), sectors.size(), false);
        }
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_directory_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_directory_emitter>(ctx, layout);
}

}  // namespace dp
