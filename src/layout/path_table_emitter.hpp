// "Path table": the ISO9660 path tables (ECMA-119 9.4), little-endian and
// big-endian, in the order of ECMA-119 6.9.1 whatever order the directories
// were placed in.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Offsets of the fields of a path table record (ECMA-119 9.4).
namespace iso_pt {
constexpr size_t name_length = 0;      // 8 bits
constexpr size_t ext_attr_length = 1;  // 8 bits
constexpr size_t extent = 2;           // 32 bits, the table's byte order
constexpr size_t parent = 6;           // 16 bits, the table's byte order
constexpr size_t name = 8;             // identifier bytes
constexpr size_t fixed_length = 8;
}  // namespace iso_pt

constexpr uint32_t MAX_PATH_TABLE_PARENT = 65535;

struct path_tables {
    std::vector<uint8_t> little_endian;
    std::vector<uint8_t> big_endian;
    uint32_t bytes = 0;  // bytes of records produced
};

// Renumbers the ISO9660 directories into path-table order: by parent
// number, then by identifier, repeated until the numbers settle (which also
// orders them by level). Returns the directories indexed by their new
// path_number (slot 0 empty).
std::vector<tree_dir*> order_path_table(build_context& ctx);

// Builds both tables into buffers of ctx.path_table_sectors sectors.
path_tables build_path_tables(build_context& ctx);

class path_table_emitter : public emitter {
public:
    explicit path_table_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Path table"; }
    bool has_generate() const override { return true; }
    void size(uint32_t start) override;
    void generate() override;
    void write(output_sink& out) override;

private:
    build_context& ctx_;
    path_tables tables_;
};

}  // namespace dp
