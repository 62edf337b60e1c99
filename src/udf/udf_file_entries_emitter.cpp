// "UDF file entries": one file entry per sector for every file of the UDF
// tree, pointing at the data the ISO9660 layout placed.
#include <vector>

#include "output/output_sink.hpp"
#include "udf/udf_directories.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"
#include "udf/udf_tree.hpp"

namespace dp {

namespace {

class udf_file_entries_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    const char* name() const override { return "UDF file entries"; }
    uint32_t sectors(uint32_t start) override {
        return place_udf_file_entries(ctx_.tree, layout_, start) - start;
    }
    // The entries of one directory go out in one write.
    void write(output_sink& out) override {
        std::vector<uint8_t> sectors;
        for (const tree_dir* dir : udf_directories(ctx_.tree)) {
            sectors.clear();
            for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next) {
                if (!udf_has_file_entry(*e)) continue;
                sectors.resize(sectors.size() + SECTOR_SIZE, 0);
                build_udf_file_entry_of(&sectors[sectors.size() - SECTOR_SIZE], layout_, *e);
            }
            if (!sectors.empty()) out.write_bytes_padded(sectors.data(), sectors.size(), false);
        }
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_file_entries_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_file_entries_emitter>(ctx, layout);
}

}  // namespace dp
