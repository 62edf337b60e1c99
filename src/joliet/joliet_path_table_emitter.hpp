// "Joliet path table": the path tables of the Joliet hierarchy, little-endian
// then big-endian, with relocated directories under the directory they were
// found in.
#pragma once

#include <vector>

#include "joliet/joliet_state.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "layout/path_table_emitter.hpp"

namespace dp {

// Renumbers the Joliet directories into path-table order (the root first,
// then by parent number, then by name) until the numbers settle. Returns
// the directories indexed by joliet_path_number (slot 0 empty).
std::vector<tree_dir*> order_joliet_path_table(build_context& ctx);

// Builds both tables (or the one in `only`) into buffers of
// joliet_state_of(ctx).path_table_sectors sectors.
path_tables build_joliet_path_tables(build_context& ctx, const table_order* only = nullptr);

class joliet_path_table_emitter : public emitter {
   public:
    explicit joliet_path_table_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Joliet path table"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    path_tables tables_;
};

}  // namespace dp
