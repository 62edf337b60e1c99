// "Path table": the ISO9660 path tables (ECMA-119 9.4), little-endian and
// big-endian, in the order of ECMA-119 6.9.1 whatever order the directories
// were placed in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "iso9660/path_table_writer.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Sorts slots 1.. with `before` and gives each directory its position as
// `number`, repeated until no number changes (a parent's new number then
// reaches its children's places).
void settle_path_numbers(std::vector<tree_dir*>& slots, int32_t tree_dir::*number,
                         const std::function<bool(const tree_dir*, const tree_dir*)>& before);

// Two tables of `sectors` sectors from `start`, the little-endian one
// first: records where each lies and returns the sectors of both.
uint32_t reserve_path_tables(uint32_t start, uint32_t sectors, uint32_t& le, uint32_t& be);
// Writes the little-endian then the big-endian table and releases both.
void write_path_tables(output_sink& out, path_tables& tables);

// Renumbers the ISO9660 directories into path-table order: by parent
// number, then by identifier, repeated until the numbers settle (which also
// orders them by level). Returns the directories indexed by their new
// path_number (slot 0 empty).
std::vector<tree_dir*> order_path_table(build_context& ctx);

// Builds both tables (or the one in `only`) into buffers of
// ctx.iso.path_table_sectors sectors. With `partition_copy`, the extents of
// partition 1's copy (-partition_offset).
path_tables build_path_tables(build_context& ctx, bool partition_copy = false,
                              const table_order* only = nullptr);

class path_table_emitter : public emitter {
   public:
    explicit path_table_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Path table"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    path_tables tables_;
};

}  // namespace dp
