// "Joliet path table": the path tables of the Joliet hierarchy, little-endian
// then big-endian, with relocated directories under the directory they were
// found in.
#pragma once

#include <vector>

#include "iso9660/path_table_emitter.hpp"
#include "joliet/joliet_state.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Renumbers the Joliet directories into path-table order (the root first,
// then by parent number, then by name) until the numbers settle. Returns
// the directories indexed by joliet_path_number (slot 0 empty).
std::vector<tree_dir*> order_joliet_path_table(build_context& ctx, const joliet_state& joliet);

// Builds both tables (or the one in `only`) into buffers of
// joliet.path_table_sectors sectors. With `partition_copy`, the extents of
// partition 1's copy (-partition_offset).
path_tables build_joliet_path_tables(build_context& ctx, const joliet_state& joliet,
                                     bool partition_copy = false,
                                     const table_order* only = nullptr);

class joliet_path_table_emitter : public emitter {
   public:
    joliet_path_table_emitter(build_context& ctx, joliet_state& joliet)
        : ctx_(ctx), joliet_(joliet) {}
    const char* name() const override { return "Joliet path table"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    joliet_state& joliet_;
    path_tables tables_;
};

// Partition 1's copy of the Joliet path tables (-partition_offset).
class partition_joliet_path_table_emitter : public emitter {
   public:
    partition_joliet_path_table_emitter(build_context& ctx, const joliet_state& joliet)
        : ctx_(ctx), joliet_(joliet) {}
    const char* name() const override { return "Partition Joliet path table"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const joliet_state& joliet_;
    path_tables tables_;
};

}  // namespace dp
